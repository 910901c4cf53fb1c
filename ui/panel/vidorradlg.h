// The main control panel: a small fixed-size dialog (template 102) with the power, zoom, select,
// record, snapshot, configuration and adjust buttons, the viewer's open/play/stop buttons and
// position slider, and the place of the status panel. It checks for a running instance, loads
// the settings at start and saves them when it goes away or the desktop session ends. It owns
// the monitor window and drives everything through it; the playback and capture engines report
// back with WM_USER+1 and WM_USER+2 (app/notify.h).
//
// Everything here runs on the UI thread. The only other thread that reaches the panel is a
// recording's limit thread, which sends WM_USER+2 (5) and shares nothing else with it.
#pragma once

#include <QDialog>

#include "app/strmsg.h"
#include "platform/dialogs/msgbox.h"
#include "platform/win32/types.h"
#include "platform/window/window.h"
#include "ui/adjust/capadjust.h"
#include "ui/monitor/monitorframe.h"
#include "ui/status/panel.h"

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
inline constexpr UINT WM_HELP = 0x0053;

// The fixed end-of-recording text.
inline constexpr const char* kCaptureEndedText = "キャプチャを終了しました。";

// Set when the disk watchdog stopped a recording (to one of the two values below: the disk was
// full, or the file reached its size limit); cleared at every recording start and after the end
// message. UI thread only.
extern int DiskFull;
inline constexpr int kStoppedAtDiskFull = 1;
inline constexpr int kStoppedAtFileSizeLimit = 2;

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

    // State of the controls (initialisation and state).
    BOOL ApplySettings();
    BOOL ReadDeviceState();
    void SetViewMode(int mode);
    void UpdateControls();
    void ShowPlayButton(BOOL play);
    void EnableCaptureButtons(BOOL enable);
    void DockAdjust();
    // Places the monitor window beside the panel, so that neither covers the other; at the first
    // start the panel goes to the screen's top-left corner first. Where the screen has no room
    // for both, the panel stays above the monitor window.
    void PlaceMonitor(bool start);
    // Puts the panel and its docked adjust dialog above the monitor window, without taking the
    // keyboard focus: whatever raised the monitor window, the panel is never hidden under it.
    void KeepPanelAbove();
    // The first placement, taken again up to `tries` times until the window manager has framed
    // the panel.
    void PlaceAtStart(int tries);

    // Commands.
    void OnPower();
    void OnRecord();
    void OnSnapShot();
    void OnConfig();
    void OnSelect();
    void OnPlayStop();
    void OnOpen();
    void OnZoom();
    void OnAdjust();
    void OnSliderMoved();
    BOOL ChooseMovie(BOOL open);
    BOOL OpenMovie(const std::string& path);
    void SyncSlider(int flag);
    void ShowPlayPosition();

    CMonitorFrame& Monitor() { return monitor_; }
    // The status panel; null before OnInitDialog has created it.
    CPanel* StatusPanel() { return statusPanel_.get(); }
    CCapAdjust* AdjustDialog() { return adjustDlg_.get(); }
    int IsConfigOpen() const { return ConfigOpen; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;

  private:
    void CreateControls();
    void CheckSingleInstance();
    void MarkRegistry();
    // Tells the user, on standard error and in a message box, that the settings file is missing
    // or holds no texts.
    void ReportUnusableSettingsFile();
    void OnDestroy();
    void EmbedMonitor();
    LRESULT OnPlaybackNotify(WPARAM code, LPARAM value);
    LRESULT OnStatusNotify(WPARAM code, LPARAM value);
    void OnCaptureState(LPARAM started);
    // Asks ERR_NOW_CAPTURING while recording; FALSE when the user keeps the recording going.
    BOOL ConfirmEndWhileCapturing();
    // The keyboard rules; true when the key was swallowed.
    bool PreTranslateKey(QKeyEvent* event);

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

    // The monitor window: a top-level frame of its own, created in OnInitDialog.
    CMonitorFrame monitor_;

    int ConfigOpen = 0;
    int StopRequested = 0;
    // The running recording's limit thread; it deletes itself when it ends, so the pointer is
    // only a record and never used after the start.
    class CCapTimer* limitThread_ = nullptr;
    HANDLE mutex_ = nullptr;
    CStrTable toolTips_;
    bool secondInstance_ = false;
    bool settingsLoaded_ = false;
    bool settingsUnsavedTold_ = false;
    bool destroyed_ = false;
    // The session ended (a termination signal) before the panel was shown, while a start-up
    // box was open: the panel is not shown afterwards, the program ends.
    bool sessionEnded_ = false;
    // Made by a termination signal: the program is ending, and message boxes are not shown.
    std::unique_ptr<MessageBoxesWithheld> boxesWithheld_;
    bool monitorCreated_ = false;
    // The monitor window lives in another program's window (command line): it is not placed.
    bool monitorEmbedded_ = false;
    // Whether the windows have had their first placement.
    bool placed_ = false;
    // The status panel, created inside the placeholder 1051 in OnInitDialog.
    std::unique_ptr<CPanel> statusPanel_;
    // The adjust dialog: created hidden with the panel, released by the shutdown routine.
    std::unique_ptr<CCapAdjust> adjustDlg_;
};
