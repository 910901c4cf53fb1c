// The input page (template 132, "入力ソース"): the driver's video source dialog, the current video
// format of the card, the desktop's sound settings, and whether recordings have sound.
#pragma once

#include "platform/process/process.h"
#include "ui/config/cfgpage.h"

class CCfgInput : public CCfgPage {
    Q_OBJECT
  public:
    CCfgInput();
    ~CCfgInput() override;

    BOOL OnInitDialog() override;
    BOOL OnApply() override;

    void OnChangeSource();
    void OnChangeAudioSource();

    // The sound settings program the page started last (handles closed again with the page).
    const PROCESS_INFORMATION& ControlPanelProcess() const { return m_ControlPanel; }

  protected:
    void CreateControls() override;

  private:
    void CloseControlPanelHandles();

    PROCESS_INFORMATION m_ControlPanel{};
};
