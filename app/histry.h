// The settings container and its three records. Fields with an INI key carry the key's name;
// the others are run-time state shared by the panel, the monitor window, the capture engine, the
// player and the configuration pages. Every access happens on the UI thread; there is no locking.
#pragma once

#include <string>

#include "platform/win32/types.h"

class CCapAttrib {
  public:
    void Read();  // section "CCapAttrib" of the settings file
    void Write();

    int EnableCap = 1;
    int InputSource = 0;
    int Overlay = 0;
    int Capturing = 0;
    int FrameRate = 15;
    int MaxRecTime = 10;
    int RecSeconds = 0;
    int RecLimit = 1;
    int SnapShotMethod = 1;
    int RecMethod = 0;
    BYTE Brightness = 126;
    BYTE Contrast = 126;
    BYTE Saturation = 126;
    BYTE Hue = 126;
    WAVEFORMATEX AudioFormat{};
    RECT WindowRect{0, 0, 640, 480};
    WORD VideoFormat = 0xFFFF;
    int Limit2GB = 0;  // files end near 2 GB (AVI 1.0), else they go on as OpenDML
};

class CAudioAttrib {
  public:
    void Read();  // section "CAudioAttrib"
    void Write();

    BYTE Balance = 126;
    BYTE Volume = 126;
    BYTE Mute = 0;
    int AudioType = 2;
};

class CAviAttrib {
  public:
    void Read();  // section "CAviAttrib"
    void Write();

    int Playing = 0;
    int FileLength = 0;
    int PlayPosition = 0;
    RECT WindowRect{0, 0, 0, 0};
    int SnapShotMethod = 1;
};

class CHistry {
  public:
    virtual ~CHistry() = default;

    void Load();  // reads every keyed field of the four sections
    void Save();  // writes every keyed field except FullScreen

    std::string FileName;
    int MonitorMode = 0;
    RECT FrameRect{0, 0, 0, 0};
    CCapAttrib CapAttrib;
    CAudioAttrib AudioAttrib;
    CAviAttrib AviAttrib;
    int FullScreen = 0;

  private:
    void Read();  // section "CHistry"
    void Write();
};
