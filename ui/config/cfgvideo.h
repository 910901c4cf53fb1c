// The video page (template 133, "ビデオ"): frame rate, time limit and whether it applies, the
// recording file with the free space on its drive, and the driver's video format and compression
// dialogs (with the codecs that do not suit the format hidden while the latter is open), and
// whether recordings end near 2 GB (files AVI 1.0 programs read whole) or go on.
#pragma once

#include <string>

#include "ui/config/cfgpage.h"

class CCfgVideo : public CCfgPage {
    Q_OBJECT
  public:
    CCfgVideo();

    BOOL OnInitDialog() override;
    BOOL OnApply() override;
    BOOL OnKillActive() override;

    void OnVideoConfig();
    void OnRecFileName();
    void OnVideoCompression();
    void OnMaxTime();
    // The free-space line for the text of the file name box.
    void UpdateDiskFree();

  protected:
    void CreateControls() override;
    void DoDataExchange(CDataExchange* dx) override;

  private:
    std::string m_FileName;
    UINT m_FrameRate = 0;
    UINT m_MaxTime = 0;
};
