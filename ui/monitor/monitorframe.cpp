/*
 * Drives the monitor window: it creates the capture window, the playback view and the mixer,
 * switches between the live and playback modes, and sizes the client area to the zoomed picture.
 * Most operations forward to the capture window, its card control, the view or the mixer. The
 * mode, full-screen state, picture rect and each mode's window size live in theApp.Histry, which
 * SetMode, FitToVideo and OnSize read and write. Create must run before OnSize positions the
 * children, which created_ records. Window-state events keep the frame from being maximized or
 * resized freely during a recording.
 */
#include "ui/monitor/monitorframe.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QScreen>

#include <cstdio>
#include <string>

#include "app/notify.h"
#include "app/strmsg.h"
#include "app/sysutil.h"
#include "app/vidorraapp.h"
#include "platform/desktop/desktop.h"
#include "platform/dialogs/uitext.h"
#include "platform/kernel/kernel.h"
#include "platform/mixer/mixer.h"
#include "platform/window/showwindow.h"
#include "ui/widgets/buttonbitmaps.h"

namespace {

Q_LOGGING_CATEGORY(lcMonitor, "vidorra.ui.monitor")

constexpr UINT WM_CLOSE_MESSAGE = 0x0010;
// The low word of wParam carries the command id, which OnMessage checks.
constexpr UINT kCommand = 0x0111;  // WM_COMMAND
// The x position beyond which a recording frame gets its sizing back (a frame moved off the
// desktop's visible area).
constexpr int kFarRight = 2500;

}  // namespace

CMonitorFrame::CMonitorFrame() {
    HwndOf(this);
}

CMonitorFrame::~CMonitorFrame() = default;

BOOL CMonitorFrame::Create(const char* title) {
    // A second call returns FALSE and leaves the existing children alone; created_ also tells
    // OnSize that the children can be positioned.
    if (created_) {
        return FALSE;
    }
    created_ = true;
    setWindowFlags(Qt::Window);
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    setAttribute(Qt::WA_OpaquePaintEvent);

    // The capture view's stored window size.
    const RECT& stored = theApp.Histry.CapAttrib.WindowRect;
    // Only right and bottom of the stored rect serve as width and height; a zero or negative
    // stored size gives a 1 x 1 window instead of an empty one.
    resize(std::max<LONG>(stored.right, 1), std::max<LONG>(stored.bottom, 1));

    // A failed capture window does not stop creation: the view and the mixer are still made, so
    // files can still be played.
    if (!capture_.Create(0, 0, width(), height(), HwndOf(this), IDC_CAPTURE_WINDOW,
                         WS_CHILD | WS_VISIBLE)) {
        qCInfo(lcMonitor) << "no capture window; the frame works as a viewer only";
    }
    mixerUsable_ = OpenMixer();
    view_.Create(0, 0, width(), height(), this, IDC_PLAYBACK_VIEW, WS_CHILD | WS_VISIBLE);
    setWindowIcon(LoadAppIcon());
    return TRUE;
}

void CMonitorFrame::ActivateFrame(int /*command*/) {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

BOOL CMonitorFrame::SetMode(int mode) {
    theApp.Histry.MonitorMode = mode;
    const HWND self = HwndOf(this);
    // Viewer mode turns preview and overlay off and tells the main window that playback has
    // stopped. Capture mode turns preview on and overlay back to the stored setting.
    if (mode == kViewerMode) {
        capture_.SetCaptureParam(CaptureCode::Preview, 0, self);
        capture_.SetCaptureParam(CaptureCode::Overlay, 0, self);
        SendMessageA(GetMainWindow(), WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::Stopped), 0);
    } else {
        capture_.SetCaptureParam(CaptureCode::Preview, 1, self);
        capture_.SetCaptureParam(CaptureCode::Overlay, theApp.Histry.CapAttrib.Overlay, self);
    }
    BOOL result = FALSE;
    const bool viewer = mode == kViewerMode;
    // Only the child of the current mode stays visible; the capture window is touched only if its
    // window exists.
    if (HWND window = capture_.GetWindow(); IsWindow(window)) {
        result = ShowWindow(window, viewer ? SW_HIDE : SW_SHOW);
    }
    result = ShowWindow(HwndOf(&view_), viewer ? SW_SHOW : SW_HIDE);
    UpdateCaption();
    // A stored full-screen state wins over fitting, so a maximized frame stays maximized across
    // mode changes.
    if (theApp.Histry.FullScreen) {
        showMaximized();
    } else {
        FitToVideo();
    }
    return result;
}

BOOL CMonitorFrame::FitToVideo() {
    const int mode = theApp.Histry.MonitorMode;
    RECT native{};
    if (mode == kViewerMode) {
        // The unzoomed rect is stored in FrameRect in every mode; only modes 0 and 1 go on to
        // resize the frame.
        view_.GetFrameRect(&native, FALSE);
    } else {
        capture_.GetVideoRect(&native, FALSE);
    }
    theApp.Histry.FrameRect = native;
    if (mode == kCaptureView || mode == kViewerMode) {
        RECT zoomed{};
        const BOOL read = mode == kViewerMode ? view_.GetFrameRect(&zoomed, TRUE)
                                              : capture_.GetVideoRect(&zoomed, TRUE);
        if (!read) {
            return FALSE;
        }
        // The client area takes the picture's size; the window manager adds the frame.
        const int w = std::max<LONG>(zoomed.right - zoomed.left, 1);
        const int h = std::max<LONG>(zoomed.bottom - zoomed.top, 1);
        // A non-resizable frame is set to a fixed size again, because a plain resize would be
        // clamped by its equal minimum and maximum.
        if (!resizable_) {
            setFixedSize(w, h);
        } else {
            resize(w, h);
        }
        // OnSize is called directly so the settings, children and caption follow the new size even
        // when no resize event arrives, as when the size did not change.
        OnSize();
    }
    PostMessageA(GetMainWindow(), WM_NOTIFY_STATUS, NotifyCode(StatusNotify::Refresh), 0);
    return TRUE;
}

BOOL CMonitorFrame::Zoom(int zoom) {
    // The zoom limit is the frame's screen, or else the primary one; 1280 x 1024 applies only when
    // neither exists.
    SIZE limit{1280, 1024};
    if (const QScreen* screen =
            this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        limit = SIZE{screen->geometry().width(), screen->geometry().height()};
    }
    if (theApp.Histry.MonitorMode == kViewerMode) {
        view_.NextZoom(static_cast<DWORD>(zoom), &limit);
    } else {
        capture_.SetZoom(zoom, &limit);
    }
    return FitToVideo();
}

BOOL CMonitorFrame::OpenFile(const char* path) {
    // Existence is checked first so that a missing file and an unopenable one reach the caller as
    // different error codes.
    if (!path || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        throw CMExcept(ERR_NOT_EXIST_FILENAME);
    }
    if (!view_.OpenFile(path)) {
        throw CMExcept(ERR_ANIMATE_OPEN);
    }
    SetMode(kViewerMode);
    // The view may already be up with the previous file's picture: the new one's is drawn now.
    view_.update();
    return TRUE;
}

void CMonitorFrame::CloseFile() {
    view_.CloseFile();
}

BOOL CMonitorFrame::Record() {
    return capture_.Record();
}

BOOL CMonitorFrame::StopCapture() {
    return capture_.Stop();
}

BOOL CMonitorFrame::CaptureSnapShot(int kind, const char* path) {
    return capture_.SnapShot(kind, path);
}

BOOL CMonitorFrame::ViewerSnapShot(int kind, const char* path) {
    return view_.SnapShot(kind, path);
}

BOOL CMonitorFrame::PlayPause(int command) {
    switch (command) {
        case 0:
            return view_.Play();
        case 1:
            return view_.Pause();
        default:
            return FALSE;
    }
}

BOOL CMonitorFrame::GetPlayTimes(LONG* current, LONG* length) {
    return view_.GetPlayTimes(current, length);
}

BOOL CMonitorFrame::Seek(LONG time) {
    const BOOL result = view_.SetPlayTime(time);
    if (result) {
        // The view repaints at once, and only on success, so the picture at the new position shows
        // without waiting for a queued paint.
        view_.repaint();
    }
    return result;
}

BOOL CMonitorFrame::HasVideo() {
    return view_.HasVideo();
}

BOOL CMonitorFrame::SetCaptureParam(CaptureCode code, LPARAM value, HWND owner) {
    return capture_.SetCaptureParam(code, value, owner);
}

BOOL CMonitorFrame::GetCaptureParam(CaptureCode code, void* result, HWND owner) {
    return capture_.GetCaptureParam(code, result, owner);
}

BOOL CMonitorFrame::SetDeviceParam(DeviceCode code, int value, HWND owner) {
    // These three codes pass even before the capture window is capture-ready; all other codes
    // return FALSE until it is.
    const bool always = code == DeviceCode::SoundRoutingA || code == DeviceCode::SoundRoutingB ||
                        code == DeviceCode::Unused12;
    if (!always && !capture_.IsReady()) {
        return FALSE;
    }
    CCardControl* card = capture_.GetCardControl();
    return card ? card->SetParam(code, value, owner) : FALSE;
}

BOOL CMonitorFrame::GetDeviceParam(DeviceCode code, void* result, HWND owner) {
    if (code != DeviceCode::Bt878 && !capture_.IsReady()) {
        return FALSE;
    }
    CCardControl* card = capture_.GetCardControl();
    return card ? card->GetParam(code, result, owner) : FALSE;
}

BOOL CMonitorFrame::IsDeviceReady() {
    const HWND self = HwndOf(this);
    int windowReady = 0;
    GetCaptureParam(CaptureCode::WindowReady, &windowReady, self);
    // On NT4 the card-present query is skipped, and the window flag alone decides.
    if (GetOSClass() == OSClass::WinNT4) {
        return windowReady;
    }
    int cardPresent = 0;
    GetDeviceParam(DeviceCode::CardPresent, &cardPresent, self);
    // This is a bitwise AND: 1 and 1 give 1. A query refused before capture is ready leaves its 0
    // and so gives 0.
    return windowReady & cardPresent;
}

void CMonitorFrame::SetResizable(BOOL flag) {
    if (isMaximized()) {
        return;
    }
    resizable_ = flag ? TRUE : FALSE;
    if (resizable_) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // A fixed size: the window manager offers neither sizing nor maximizing.
        setFixedSize(size());
    }
}

BOOL CMonitorFrame::UpdateCaption() {
    CStrMsg msg;
    std::string title = msg.GetText(MSG_APLICATION_NAME);
    const int mode = theApp.Histry.MonitorMode;
    if (mode == kCaptureView) {
        title += "  --- Live ---";
    } else if (mode == kViewerMode) {
        title += "  --- Play ---";
    }
    char size[64];
    // For example, a 640 x 480 client area in capture mode gives the application name followed by
    // "  --- Live ---     [ 640 X 480 ] ".
    std::snprintf(size, sizeof size, "     [ %d X %d ] ", width(), height());
    title += size;
    setWindowTitle(QString::fromUtf8(title));
    return TRUE;
}

void CMonitorFrame::Shutdown() {
    CloseFile();
    capture_.Release();
}

LRESULT CMonitorFrame::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MM_MIXM_CONTROL_CHANGE) {
        return mixer_.OnControlChange(wParam, lParam);
    }
    // A close message is passed on to the main window instead of closing the frame.
    if (message == WM_CLOSE_MESSAGE) {
        PostMessageA(GetMainWindow(), WM_CLOSE_MESSAGE, 0, 0);
        return 0;
    }
    if (message == kCommand && (wParam & 0xFFFF) == ID_SHOW_CONTROL) {
        OnShowControl();
    }
    return 0;
}

void CMonitorFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

void CMonitorFrame::OnSize() {
    auto& histry = theApp.Histry;
    // Maximized sets FullScreen; minimized leaves the settings untouched, so the stored sizes keep
    // the last normal size.
    if (isMaximized()) {
        histry.FullScreen = 1;
    } else if (!isMinimized()) {
        histry.FullScreen = 0;
        if (histry.MonitorMode == kCaptureView) {
            histry.CapAttrib.WindowRect.right = width();
            histry.CapAttrib.WindowRect.bottom = height();
            // Once a recording runs, each resize sets the frame to a fixed size at its current
            // dimensions.
            if (histry.CapAttrib.Capturing) {
                SetResizable(FALSE);
            }
        } else if (histry.MonitorMode == kViewerMode) {
            histry.AviAttrib.WindowRect.right = width();
            histry.AviAttrib.WindowRect.bottom = height();
        }
    }
    if (created_) {
        view_.setGeometry(0, 0, width(), height());
        // The capture window is not resized while minimized; changeEvent runs OnSize again on
        // restore to catch up.
        if (IsWindow(capture_.GetWindow()) && !minimized_) {
            capture_.Resize(0, 0, width(), height(), TRUE);
        }
    }
    UpdateCaption();
}

void CMonitorFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The frame paints black behind the children; with WA_OpaquePaintEvent set in Create, Qt draws
    // no background of its own.
    painter.fillRect(rect(), Qt::black);
}

void CMonitorFrame::closeEvent(QCloseEvent* event) {
    // Closing the monitor window is the panel's close command; the frame stays.
    event->ignore();
    PostMessageA(GetMainWindow(), WM_CLOSE_MESSAGE, 0, 0);
}

void CMonitorFrame::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* show = menu.addAction(uitext::QText("&Show Control"));
    show->setData(ID_SHOW_CONTROL);
    connect(show, &QAction::triggered, this, [this] { OnShowControl(); });
    menu.exec(event->globalPos());
}

void CMonitorFrame::OnShowControl() {
    const HWND main = GetMainWindow();
    if (!main) {
        return;
    }
    // A minimized main window is restored before it is raised, since raising alone would leave it
    // iconic.
    if (IsIconic(main)) {
        ShowWindow(main, SW_RESTORE);
    }
    SetWindowPos(main, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CMonitorFrame::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) {
        return;
    }
    if (isMinimized()) {
        minimized_ = TRUE;
        return;
    }
    // The flag is read before it is cleared, so only a restore from the minimized state triggers
    // OnSize.
    const bool wasMinimized = minimized_;
    minimized_ = FALSE;
    // Maximizing during a recording is undone at once, and the early return skips the restore
    // resize.
    if (isMaximized() && theApp.Histry.CapAttrib.Capturing) {
        // No maximizing during a recording.
        showNormal();
        return;
    }
    if (wasMinimized) {
        OnSize();
    }
}

void CMonitorFrame::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (x() > kFarRight && theApp.Histry.CapAttrib.Capturing) {
        SetResizable(TRUE);
    }
}

BOOL CMonitorFrame::OpenMixer() {
    const HWND self = HwndOf(this);
    // The mixer asks for device values through this callback, which goes through GetDeviceParam
    // with the frame's handle and so follows the same readiness rule.
    return mixer_.OpenMixer(self, [this, self](DeviceCode code, int* result) {
        return GetDeviceParam(code, result, self);
    });
}

void CMonitorFrame::SetVolume(BYTE level) {
    mixer_.SetVolume(level);
}

BOOL CMonitorFrame::SetMute(DWORD mute) {
    return mixer_.SetMute(mute);
}
