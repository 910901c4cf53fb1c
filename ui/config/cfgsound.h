// The sound page (template 134, "サウンド"): the audio format chooser of the capture window.
#pragma once

#include "ui/config/cfgpage.h"

class CCfgSound : public CCfgPage {
    Q_OBJECT
  public:
    CCfgSound();

    BOOL OnInitDialog() override;
    void OnAudioConfig();

  protected:
    void CreateControls() override;
};
