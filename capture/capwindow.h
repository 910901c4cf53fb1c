// The wrapper of the program's one capture window: connection to the first capture driver,
// preview and overlay, the driver's dialogs, the audio format chooser, the parameters of the
// next recording, picture size and zoom, frame grabs, the recording itself and its stop.
#pragma once

#include "device/card/cardcontrol.h"
#include "platform/avicap/avicap.h"
#include "platform/win32/types.h"

// The capture codes of SetCaptureParam (settings) and GetCaptureParam (queries); any other value
// is refused with FALSE.
enum class CaptureCode : int {
    VideoFormatDialog = 0,    // set: the driver's video format dialog
    VideoRect = 1,            // get: RECT of the picture at native size
    ClientRect = 2,           // get: client RECT of the capture window
    Preview = 3,              // set: preview off (0) or on (1)
    Overlay = 4,              // set: overlay off (0) or on (1)
    CompressionDialog = 5,    // set: the video compression dialog
    HasOverlay = 6,           // get: 32-bit flag, the driver has an overlay
    WindowReady = 7,          // get: 32-bit value 1
    AudioFormat = 9,          // get: the current audio format (18-byte WAVEFORMATEX)
    AudioFormatChooser = 10,  // set: the audio format chooser on an 18-byte WAVEFORMATEX
    UsingDOSMemory = 12,      // set: fUsingDOSMemory of the next recording
    FrameRate = 13,           // set: frames per second of the next recording
    TimeLimit = 14,           // set: time limit in seconds of the next recording
    CaptureFile = 15,         // set: path of the next recording
    LimitEnabled = 16,        // set: whether the time limit applies
    CaptureAudio = 17,        // set: whether the next recording has sound
    VideoSourceDialog = 18,   // set: the driver's video source dialog
    AudioHardware = 19,       // get: 32-bit flag, the hardware can record sound
    Deinterlace = 20,         // set / get (32-bit flag): interlaced live picture deinterlaced
};

class CCapWindow {
  public:
    CCapWindow();
    virtual ~CCapWindow();
    CCapWindow(const CCapWindow&) = delete;
    CCapWindow& operator=(const CCapWindow&) = delete;

    BOOL Create(int left, int top, int width, int height, HWND parent, int id, DWORD style);
    BOOL Connect(int driverIndex);
    int CountDrivers();
    void Disconnect();
    void Release();
    BOOL Resize(int left, int top, int width, int height, BOOL repaintParent);
    BOOL Stop();
    // Runs a recording into the capture file; returns when it has ended.
    BOOL Record();
    // Kind 0: frame to the clipboard; 1: frame as a bitmap file at `path`; others: FALSE.
    BOOL SnapShot(int kind, const char* path);
    // zoom 1..16, or -1 to step; `limit` (width, height) only checked when stepping.
    void SetZoom(int zoom, const SIZE* limit = nullptr);
    BOOL GetVideoRect(RECT* rect, BOOL zoomed);
    BOOL SetCaptureParam(CaptureCode code, LPARAM value, HWND owner);
    BOOL GetCaptureParam(CaptureCode code, void* result, HWND owner);
    BOOL IsReady() const { return window_ != nullptr && connected_; }
    CCardControl* GetCardControl() { return card_.IsBound() ? &card_ : nullptr; }

    HWND GetWindow() const { return window_; }
    unsigned GetZoom() const { return zoom_; }
    const CAPTUREPARMS& GetSequenceParams() const { return params_; }
    const char* GetCaptureFile() const { return captureFile_; }

  private:
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) const;
    BOOL ChooseAudioFormat(WAVEFORMATEX* format, HWND owner);

    HWND window_ = nullptr;
    CCardControl card_;
    HWND parent_ = nullptr;
    char captureFile_[MAX_PATH] = {};
    CAPSTATUS status_{};
    CAPTUREPARMS params_{};
    CAPDRIVERCAPS caps_{};
    BOOL connected_ = FALSE;
    int driverCount_ = 0;
    BOOL yield_ = FALSE;
    unsigned zoom_ = 4;
};

// The disk watchdog of a recording (the capture window's video-stream callback): asks the
// main window to stop the recording (WM_NOTIFY_STATUS, DiskLimit, with the reason) when the disk
// runs low or, when files are limited to 2 GB (`Limit2GB`), the file nears 2 GB. Always TRUE.
LRESULT CapDiskWatchdog(HWND window, VIDEOHDR* header);

namespace capwatchdog {
enum class Stop { None, DiskFull, FileSize };
// Whether the watchdog asks for a stop, and why, from the free space now, the bytes reserved
// for sound and the recording file's own size (counted only when files are limited). Other
// programs writing to the same disk move the free space, not the file's size.
Stop StopNeeded(LONGLONG freeNow, LONGLONG reserve, ULONGLONG fileSize, bool limitFileSize);
// The size of the file at `path`, 0 when it cannot be read.
ULONGLONG FileSize(const char* path);
inline constexpr LONGLONG kMinimumFree = 20971520;       // 20 MiB
inline constexpr LONGLONG kMaximumWritten = 2055208960;  // 1960 MiB
}  // namespace capwatchdog
