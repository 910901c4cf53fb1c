// Takes the codecs that the settings file names as unsuitable for the capture format out of the
// system's codec list while the compression dialog is open, and installs the default codecs
// again afterwards.
//
// Settings file sections: "<class>_Codec_<format>_<width>" (class 4 Windows NT 4, 5 Windows
// 2000, 0 otherwise) with keys "0", "1", ... naming handler codes to hide, and "Codec_Def" with
// keys "0", "1", ... of the form "<handler>,<driver>" to install again.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

class CCodecFilter {
  public:
    // Lists come from the program's settings file (theApp.GetProfilePath()) unless another file
    // is given.
    CCodecFilter();
    explicit CCodecFilter(std::string settingsPath);
    virtual ~CCodecFilter();

    void SetKey(int width, SHORT formatCode);
    void HideUnsuitable();
    BOOL RestoreDefaults();

    // Name of the hiding section for the current key ("0_Codec_-1_640").
    std::string HidingSection() const;

  private:
    // Values of the section's keys "0", "1", ... up to the first missing or empty one, skipping
    // values shorter than four characters.
    std::vector<std::string> ReadList(const char* section) const;

    std::string settingsPath_;
    int width_ = 0;
    SHORT formatCode_ = -1;
};
