// The main control panel: a small fixed-size dialog (template 102) with the power, zoom, select,
// record, snapshot, configuration and adjust buttons, the viewer's open/play/stop buttons and
// position slider, and the place of the status panel. It checks for a running instance, loads
// the settings at start and saves them when it goes away or the desktop session ends.
#pragma once

#include <QDialog>

#include "app/strmsg.h"
#include "platform/win32/types.h"
#include "platform/window/window.h"

class CBitmapButton;
class QPushButton;
class QSlider;

// Control ids of template 102.
inline constexpr int IDC_POWER = 1000;
inline constexpr int IDC_REC = 1001;
inline constexpr int IDC_SNAP = 1002;
inline constexpr int IDC_CONFIG = 1003;
inline constexpr int IDC_SELECT_CAP_VIEW = 1006;
inline constexpr int IDC_PLAY = 1009;
inline constexpr int IDC_STOP = 1012;
inline constexpr int IDC_OPEN = 1014;
inline constexpr int IDC_ZOOM = 1016;
inline constexpr int IDC_ADJUST = 1017;
inline constexpr int IDC_SLD_AVIPLAY = 1024;
inline constexpr int IDC_STATUS_PANEL = 1051;

inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_ENDSESSION = 0x0016;

// Size of a tooltip request's text buffer, terminator included.
inline constexpr int kToolTipBufferSize = 80;

class CVidorraDlg : public QDialog, public MessageTarget {
    Q_OBJECT
  public:
    explicit CVidorraDlg(QWidget* parent = nullptr);
    ~CVidorraDlg() override;

    // Runs the panel: initialisation, then the modal loop unless this start is a second
    // instance. Returns the code EndDialog gave (1 for Power), or -1 for a second instance.
    int DoModal();

    // Initialisation; FALSE when the start is a second instance (the panel then goes away) or a
    // later step failed.
    BOOL OnInitDialog();
    // The shutdown routine: saves the settings (only when this instance loaded them), closes the
    // single-instance mutex, releases the adjust dialog and the monitor window. Nothing happens
    // when `ending` is FALSE; a second run does no harm.
    void Shutdown(BOOL ending);

    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The tooltip text of a control id, cut to what the request's buffer holds; FALSE for id 0
    // (no control), which is not handled.
    BOOL ToolTipText(int controlId, std::string& text) const;

    bool IsSecondInstance() const { return secondInstance_; }
    void EndDialog(int result);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void CheckSingleInstance();
    void MarkRegistry();
    void OnPower();
    void OnDestroy();

    // Template 102's controls.
    QPushButton* power_ = nullptr;
    QPushButton* zoom_ = nullptr;
    QPushButton* select_ = nullptr;
    QPushButton* config_ = nullptr;
    QPushButton* adjust_ = nullptr;
    QPushButton* statusPlace_ = nullptr;
    CBitmapButton* rec_ = nullptr;
    CBitmapButton* snap_ = nullptr;
    CBitmapButton* open_ = nullptr;
    CBitmapButton* play_ = nullptr;
    CBitmapButton* stop_ = nullptr;
    QSlider* slider_ = nullptr;

    int ConfigOpen = 0;
    int StopRequested = 0;
    HANDLE mutex_ = nullptr;
    CStrTable toolTips_;
    bool secondInstance_ = false;
    bool settingsLoaded_ = false;
    bool destroyed_ = false;
    // The monitor window, the status panel and the adjust dialog are created here once they
    // exist; until then the panel runs without them and the shutdown routine skips them.
};
