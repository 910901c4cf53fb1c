// The other page (template 135, "その他"): overlay or preview (switched at once), where
// snapshots go, whether capture is used at all (from the next start), and the program's version
// and legal lines.
#pragma once

#include "ui/config/cfgpage.h"

class CCfgOther : public CCfgPage {
    Q_OBJECT
  public:
    CCfgOther();

    BOOL OnInitDialog() override;
    BOOL OnApply() override;

    void OnOverlay();
    void OnPreview();

  protected:
    void CreateControls() override;

  private:
    // Sets the Overlay setting, switches preview on and overlay as set; a refused switch turns
    // the setting back.
    void SwitchOverlay(int overlay);
};
