/*
 * Handles the configuration sheet's window duties. It raises another top-level window, swallows F1
 * so no help starts, and asks the main window for a status refresh once the sheet closes.
 */
#include "ui/config/configdlg.h"

#include <QKeyEvent>

#include "app/notify.h"
#include "platform/desktop/desktop.h"
#include "platform/window/window.h"

CConfigDlg::CConfigDlg(const char* caption, CMonitorFrame* monitor, QWidget* parent,
                       UINT selectPage)
    : CPropertySheet(caption, parent, selectPage), m_pMonitor(monitor) {}

CConfigDlg::~CConfigDlg() = default;

BOOL CConfigDlg::FindAndRaise(const char* windowClass, const char* title) const {
    if (!windowClass || !title) {
        return FALSE;
    }
    HWND window = FindWindowA(windowClass, title);
    if (!window || !IsWindow(window)) {
        return FALSE;
    }
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    return TRUE;
}

void CConfigDlg::keyPressEvent(QKeyEvent* event) {
    // F1 asks for help, which the program does not have.
    if (event->key() == Qt::Key_F1) {
        event->accept();
        return;
    }
    CPropertySheet::keyPressEvent(event);
}

void CConfigDlg::OnDestroy() {
    // The message is posted, not sent, so the main window redraws the status panel later from its
    // own queue rather than inside the sheet's teardown.
    PostMessageA(GetMainWindow(), WM_NOTIFY_STATUS, NotifyCode(StatusNotify::Refresh), 0);
}
