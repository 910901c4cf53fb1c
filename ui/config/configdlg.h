// The configuration sheet: a modal property sheet with the input, video, sound and other pages.
// The pages reach the capture window, the card control and the viewer through the monitor window
// the sheet was given. When its window goes, the sheet asks the main window to refresh the status
// panel. F1 starts no help.
#pragma once

#include "ui/widgets/propertysheet.h"

class CMonitorFrame;

class CConfigDlg : public CPropertySheet {
    Q_OBJECT
  public:
    // `monitor` is not owned and is not the sheet's parent; no parent: the main window owns it.
    CConfigDlg(const char* caption, CMonitorFrame* monitor, QWidget* parent = nullptr,
               UINT selectPage = 0);
    ~CConfigDlg() override;

    CMonitorFrame* GetMonitor() const { return m_pMonitor; }

    // Brings the top-level window of that class and title to the top without moving or sizing
    // it; FALSE when either is null or no such window exists.
    BOOL FindAndRaise(const char* windowClass, const char* title) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void OnDestroy() override;

  private:
    CMonitorFrame* m_pMonitor;
};
