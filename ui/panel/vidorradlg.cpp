#include "ui/panel/vidorradlg.h"
#include "ui/panel/windowplacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/notify.h"
#include "app/settingscheck.h"
#include "app/vidorraapp.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/embed.h"
#include "platform/dialogs/msgbox.h"
#include "platform/dialogs/uitext.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/textcodec.h"
#include "platform/window/showwindow.h"
#include "ui/widgets/bitmapbutton.h"
#include "ui/widgets/buttonbitmaps.h"
#include "ui/widgets/dialogunits.h"
#include "ui/widgets/tooltiptext.h"

int DiskFull = 0;

namespace {

Q_LOGGING_CATEGORY(lcPanel, "vidorra.ui")

constexpr const char* kInstanceMutex = "CVidorraDlg::OnInitDialog";
constexpr const char* kRegistryMark = "Software\\S3\\BusmasterDevices\\Timer\\vidorra.exe";

// The tooltip key table of section "CVidorraDlg"; the Stop button has no row.
constexpr KeyEntry kToolTipKeys[] = {
    {IDC_OPEN, "IDC_OPEN"},
    {IDC_SLD_AVIPLAY, "IDC_SLD_AVIPLAY"},
    {IDC_PLAY, "IDC_PLAY"},
    {IDC_ADJUST, "IDC_ADJUST"},
    {IDC_CONFIG, "IDC_CONFIG"},
    {IDC_POWER, "IDC_POWER"},
    {IDC_ZOOM, "IDC_ZOOM"},
    {IDC_SELECT_CAP_VIEW, "IDC_SELECT_CAP_VIEW"},
    {IDC_REC, "IDC_REC"},
    {IDC_SNAP, "IDC_SNAP"},
    {0, "DEFAULT"},
};
static_assert(std::size(kToolTipKeys) == 11);

}  // namespace

CVidorraDlg::CVidorraDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(LoadAppIcon());
    CreateControls();
    // The adjust dialog exists before the panel's initialisation; it starts hidden. The panel
    // goes on without it when it cannot be made.
    adjustDlg_ = std::make_unique<CCapAdjust>(&monitor_);
    if (!adjustDlg_->Create(this)) {
        qCWarning(lcPanel) << "the adjust dialog could not be created";
    }
}

CVidorraDlg::~CVidorraDlg() = default;

void CVidorraDlg::CreateControls() {
    const QFont font = DialogFont();
    setFont(font);
    const DialogUnits du(font);
    setFixedSize(du.X(243), du.Y(95));

    auto push = [&](int id, const char* text, int x, int y, int w, int h) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        SetDlgCtrlID(b, id);
        b->setGeometry(du.Rect(x, y, w, h));
        b->setAutoDefault(false);
        b->installEventFilter(this);
        return b;
    };
    auto bitmap = [&](int id, const char* text, int x, int y, int w, int h) {
        auto* b = new CBitmapButton(this);
        b->setText(uitext::QText(text));
        SetDlgCtrlID(b, id);
        b->setGeometry(du.Rect(x, y, w, h));
        b->setFocusPolicy(Qt::StrongFocus);
        b->installEventFilter(this);
        return b;
    };

    power_ = push(IDC_POWER, "&POWER", 0, 0, 40, 14);
    zoom_ = push(IDC_ZOOM, "&ZOOM", 0, 44, 40, 14);
    select_ = push(IDC_SELECT_CAP_VIEW, "S&ELECT", 0, 62, 40, 14);
    rec_ = bitmap(IDC_REC, "REC（&R）", 202, 0, 40, 25);
    snap_ = bitmap(IDC_SNAP, "SNAP（&S）", 202, 30, 40, 25);
    config_ = push(IDC_CONFIG, "&CONFIG...", 203, 58, 40, 15);
    adjust_ = push(IDC_ADJUST, "&ADJUST...", 203, 77, 40, 15);
    open_ = bitmap(IDC_OPEN, "&Open", 42, 78, 20, 15);
    play_ = bitmap(IDC_PLAY, "▲", 64, 78, 20, 15);
    stop_ = bitmap(IDC_STOP, "■", 64, 78, 20, 15);
    stop_->hide();

    slider_ = new QSlider(Qt::Horizontal, this);
    SetDlgCtrlID(slider_, IDC_SLD_AVIPLAY);
    slider_->setGeometry(du.Rect(87, 77, 114, 15));
    slider_->setTickPosition(QSlider::NoTicks);
    slider_->installEventFilter(this);

    statusPlace_ = push(IDC_STATUS_PANEL, "", 41, 0, 160, 75);
    statusPlace_->setFlat(true);
    statusPlace_->setEnabled(false);

    connect(power_, &QPushButton::clicked, this, [this] { OnPower(); });
    connect(rec_, &QAbstractButton::clicked, this, [this] { OnRecord(); });
    connect(snap_, &QAbstractButton::clicked, this, [this] { OnSnapShot(); });
    connect(config_, &QPushButton::clicked, this, [this] { OnConfig(); });
    connect(select_, &QPushButton::clicked, this, [this] { OnSelect(); });
    connect(play_, &QAbstractButton::clicked, this, [this] { OnPlayStop(); });
    connect(stop_, &QAbstractButton::clicked, this, [this] { OnPlayStop(); });
    connect(open_, &QAbstractButton::clicked, this, [this] { OnOpen(); });
    connect(zoom_, &QPushButton::clicked, this, [this] { OnZoom(); });
    connect(adjust_, &QPushButton::clicked, this, [this] { OnAdjust(); });
    // Only the user's moves reach the handler: the panel's own positioning blocks the signal.
    connect(slider_, &QSlider::valueChanged, this, [this] { OnSliderMoved(); });
}

int CVidorraDlg::DoModal() {
    SetMainWindow(HwndOf(this));
    if (!OnInitDialog() && secondInstance_) {
        return -1;
    }
    if (sessionEnded_) {
        // Saved and unlocked already: the program ends rather than run on without its lock.
        OnDestroy();
        return 0;
    }
    const int result = exec();
    OnDestroy();
    return result;
}

BOOL CVidorraDlg::OnInitDialog() {
    CheckSingleInstance();
    if (secondInstance_) {
        hide();
        destroyed_ = true;
        return FALSE;
    }
    // The standard window menu's Restore, Size and Maximize are absent: the panel has a fixed
    // size and no maximize button (see the window flags).
    setWindowIcon(LoadAppIcon());

    theApp.LoadSettings();
    settingsLoaded_ = true;
    ReportUnusableSettingsFile();
    MarkRegistry();

    // Another start finds this panel by its title and asks it to come to the top.
    ListenForWindowRequests();
    QPointer<CVidorraDlg> self(this);
    // The end of the desktop session saves as WM_ENDSESSION does; a termination signal also
    // ends the panel, so the process finishes normally. A recording running then is stopped; it
    // finishes its file before the panel's modal loop can end.
    OnSessionEnd([self](SessionEnd why) {
        if (!self) {
            return;
        }
        if (theApp.Histry.CapAttrib.Capturing) {
            self->monitor_.StopCapture();
        }
        self->OnMessage(WM_ENDSESSION, TRUE, 0);
        if (why != SessionEnd::Signal) {
            return;
        }
        // No box may hold the program up: the ones open go as with Cancel (a box of the start,
        // the end message of a recording, a question), and the ones still to come (what the
        // stopped recording reports at its end) are not shown, their words going to standard
        // error.
        if (!self->boxesWithheld_) {
            self->boxesWithheld_ = std::make_unique<MessageBoxesWithheld>();
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QDialog*>(widget);
            if (box && box != self && box->isVisible() && box->isModal()) {
                box->reject();
            }
        }
        if (self->isVisible()) {
            self->done(0);
            return;
        }
        // Still starting: the panel never shows.
        self->sessionEnded_ = true;
    });

    // The session manager's commit request is the log-off question.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [self](QSessionManager& manager) {
        if (self && !self->OnMessage(WM_QUERYENDSESSION, 0, 0)) {
            manager.cancel();
        }
    });

    CStrMsg msg;
    if (!monitor_.Create(msg.GetText(MSG_TV_MONITOR_NAME))) {
        return FALSE;
    }
    monitorCreated_ = true;
    if (monitor_.IsDeviceReady()) {
        ReadDeviceState();
        monitor_.ActivateFrame(-1);
        SetViewMode(kCaptureView);
    } else {
        EnableCaptureButtons(FALSE);
        SetViewMode(kViewerMode);
        SendMessageA(HwndOf(this), WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::CardNotReady), 0);
    }
    EmbedMonitor();
    monitor_.GetCaptureParam(CaptureCode::AudioFormat, &theApp.Histry.CapAttrib.AudioFormat,
                             HwndOf(&monitor_));
    SetWindowPos(HwndOf(this), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ApplySettings();

    toolTips_.Load(theApp.GetProfilePath(), "CVidorraDlg", kToolTipKeys,
                   static_cast<int>(std::size(kToolTipKeys)));
    slider_->setEnabled(false);

    const QRect place = statusPlace_->rect();
    statusPanel_ = std::make_unique<CPanel>();
    statusPanel_->SetMonitor(&monitor_);
    statusPanel_->Create(WS_CHILD,
                         RECT{place.left(), place.top(), place.right() + 1, place.bottom() + 1},
                         statusPlace_, 1);
    statusPanel_->show();

    open_->LoadBitmaps(160, 162, 161, 163);
    play_->LoadBitmaps(164, 166, 165, 167);
    rec_->LoadBitmaps(169, 168, 171, 170);
    snap_->LoadBitmaps(173, 175, 172, 174);
    stop_->LoadBitmaps(176, 178, 177, 179);

    setWindowTitle(QString::fromUtf8(msg.GetText(MSG_APLICATION_NAME)));
    if (adjustDlg_) {
        adjustDlg_->EnablePictureControls(theApp.Histry.MonitorMode == kCaptureView);
    }
    return TRUE;
}

void CVidorraDlg::CheckSingleInstance() {
    mutex_ = CreateMutexA(nullptr, FALSE, kInstanceMutex);
    if (mutex_ && GetLastError() != ERROR_ALREADY_EXISTS) {
        return;
    }
    secondInstance_ = true;
    if (mutex_) {
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
    CStrMsg msg;
    if (HWND running = FindWindowA(nullptr, msg.GetText(MSG_APLICATION_NAME))) {
        SetWindowPos(running, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

void CVidorraDlg::ReportUnusableSettingsFile() {
    const std::string path = theApp.GetProfilePath();
    const SettingsFileState state = CheckSettingsFile(path);
    if (state == SettingsFileState::Usable) {
        return;
    }
    // The catalogue is what is missing, so the words come from the program itself.
    const std::string text = SettingsFileProblemText(state, path);
    qCCritical(lcPanel).noquote() << QString::fromStdString(text);
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONSTOP, 0);
}

void CVidorraDlg::MarkRegistry() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRegistryMark, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, &disposition) == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
}

void CVidorraDlg::Shutdown(BOOL ending) {
    if (!ending) {
        return;
    }
    // A settings file that lost its texts (or never was there) is not written: the keyed values
    // alone would make every later start blank, even after the file was put back.
    if (settingsLoaded_) {
        const std::string path = theApp.GetProfilePath();
        if (const SettingsFileState state = CheckSettingsFile(path);
            state == SettingsFileState::Usable) {
            theApp.SaveSettings();
        } else if (!settingsUnsavedTold_) {
            settingsUnsavedTold_ = true;
            qCWarning(lcPanel).noquote()
                << "the settings are not saved: the settings file" << QString::fromStdString(path)
                << (state == SettingsFileState::NoTexts ? "holds no texts"
                                                        : "is missing or unreadable");
        }
    }
    if (mutex_) {
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
    adjustDlg_.reset();
    // A recording still running
    // (the session ends in its middle) keeps the capture window until it has ended; the
    // window then goes with the monitor window.
    if (monitorCreated_ && !theApp.Histry.CapAttrib.Capturing) {
        monitor_.Shutdown();
    }
}

void CVidorraDlg::OnDestroy() {
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    Shutdown(TRUE);
}

void CVidorraDlg::EndDialog(int result) {
    done(result);
}

BOOL CVidorraDlg::ToolTipText(int controlId, std::string& text) const {
    return TableToolTipText(toolTips_, controlId, text);
}

bool CVidorraDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && PreTranslateKey(static_cast<QKeyEvent*>(event))) {
        return true;
    }
    if (AnswerToolTipRequest(watched, event,
                             [this](int id, std::string& text) { return ToolTipText(id, text); })) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CVidorraDlg::EmbedMonitor() {
    // The command line is the handle (hexadecimal, no prefix) of a window to hold the monitor
    // window. Anything else than hexadecimal digits, or a number too large for a window id,
    // names no window: the monitor window stays top-level.
    const std::optional<std::uint32_t> value = ParseNativeWindowId(theApp.CmdLine);
    if (!value) {
        if (!theApp.CmdLine.empty()) {
            qCWarning(lcPanel) << "the command line" << theApp.CmdLine.c_str()
                               << "names no window; the monitor window stays top-level";
        }
        return;
    }
    monitorEmbedded_ = EmbedInNativeWindow(&monitor_, *value) != FALSE;
}

BOOL CVidorraDlg::ApplySettings() {
    auto& h = theApp.Histry;
    const HWND self = HwndOf(this);
    monitor_.SetDeviceParam(DeviceCode::Brightness, h.CapAttrib.Brightness, self);
    monitor_.SetDeviceParam(DeviceCode::Contrast, h.CapAttrib.Contrast, self);
    monitor_.SetDeviceParam(DeviceCode::Saturation, h.CapAttrib.Saturation, self);
    monitor_.SetDeviceParam(DeviceCode::Hue, h.CapAttrib.Hue, self);
    monitor_.SetDeviceParam(DeviceCode::VideoStandard, 2, self);
    monitor_.SetCaptureParam(CaptureCode::FrameRate, h.CapAttrib.FrameRate, self);
    monitor_.SetCaptureParam(CaptureCode::TimeLimit, h.CapAttrib.MaxRecTime, self);
    monitor_.SetCaptureParam(CaptureCode::LimitEnabled, h.CapAttrib.RecLimit, self);
    int audioHardware = 0;
    monitor_.GetCaptureParam(CaptureCode::AudioHardware, &audioHardware, self);
    if (audioHardware != 0) {
        monitor_.SetCaptureParam(CaptureCode::CaptureAudio, h.AudioAttrib.AudioType != 2 ? 1 : 0,
                                 self);
    } else {
        h.AudioAttrib.AudioType = 2;
    }
    monitor_.SetVolume(h.AudioAttrib.Volume);
    monitor_.SetMute(h.AudioAttrib.Mute);
    if (!h.FileName.empty()) {
        monitor_.SetCaptureParam(CaptureCode::CaptureFile,
                                 reinterpret_cast<LPARAM>(h.FileName.c_str()), self);
    }
    return TRUE;
}

BOOL CVidorraDlg::ReadDeviceState() {
    auto& cap = theApp.Histry.CapAttrib;
    const HWND self = HwndOf(this);
    monitor_.GetDeviceParam(DeviceCode::VideoInput, &cap.InputSource, self);
    monitor_.GetDeviceParam(DeviceCode::ImageFormat, &cap.VideoFormat, self);
    return TRUE;
}

void CVidorraDlg::SetViewMode(int mode) {
    monitor_.SetMode(mode == kViewerMode ? kViewerMode : kCaptureView);
    if (placed_) {
        PlaceMonitor(false);  // the other mode's picture has its own size
    }
    UpdateControls();
    ShowPlayPosition();
}

void CVidorraDlg::UpdateControls() {
    const auto& h = theApp.Histry;
    const bool ready = monitor_.IsDeviceReady();
    if (h.MonitorMode == kViewerMode) {
        const bool p = h.AviAttrib.Playing != 0;
        rec_->setEnabled(false);
        snap_->setEnabled(!p);
        select_->setEnabled(ready && !p);
        config_->setEnabled(!p);
        open_->setEnabled(!p);
        play_->setEnabled(!p);
        stop_->setEnabled(p);
        zoom_->setEnabled(!p);
        slider_->setEnabled(!p);
        ShowPlayButton(!p);
        monitor_.SetResizable(!p);
    } else {
        const bool c = h.CapAttrib.Capturing != 0;
        rec_->setEnabled(!c);
        snap_->setEnabled(!c);
        select_->setEnabled(ready && !c);
        config_->setEnabled(!c);
        open_->setEnabled(false);
        play_->setEnabled(false);
        stop_->setEnabled(c);
        zoom_->setEnabled(!c);
        const QSignalBlocker quiet(slider_);
        slider_->setValue(0);
        slider_->setEnabled(false);
    }
    if (adjustDlg_) {
        adjustDlg_->EnablePictureControls(h.MonitorMode == kCaptureView);
    }
}

void CVidorraDlg::ShowPlayButton(BOOL play) {
    if (!play_) {
        return;
    }
    play_->setVisible(play);
    stop_->setVisible(!play);
}

void CVidorraDlg::EnableCaptureButtons(BOOL enable) {
    select_->setEnabled(enable);
    rec_->setEnabled(enable);
    snap_->setEnabled(enable);
}

void CVidorraDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!placed_) {
        placed_ = true;
        QTimer::singleShot(0, this, [this] { PlaceAtStart(20); });
    }
}

void CVidorraDlg::PlaceAtStart(int tries) {
    // A window manager frames the panel a moment after it is shown: until its frame is known the
    // place is taken again, so that the title bar is not left off the screen. Without a window
    // manager there is no frame and the place stays as it is.
    PlaceMonitor(true);
    if (frameGeometry() == geometry() && tries > 0) {
        QTimer::singleShot(100, this, [this, tries] { PlaceAtStart(tries - 1); });
    }
}

void CVidorraDlg::PlaceMonitor(bool start) {
    if (!monitorCreated_ || monitorEmbedded_ || !monitor_.isVisible() || monitor_.isMaximized() ||
        monitor_.isMinimized() || !isVisible()) {
        KeepPanelAbove();
        return;
    }
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect available = screen->availableGeometry();
    QRect area = frameGeometry();
    const QPoint offset = area.topLeft();
    if (adjustDlg_) {
        area = area.united(QRect(area.left(), area.bottom() + 1, area.width(),
                                 adjustDlg_->frameGeometry().height()));
    }
    const QSize monitorFrame = monitor_.frameGeometry().size();
    std::optional<QPoint> beside = placement::BesidePanel(area, monitorFrame, available);
    if (start || !beside) {
        // The first start, or no room where the panel is: the panel to the corner, the monitor
        // window beside it.
        const placement::StartPlaces places = placement::ForStart(area, monitorFrame, available);
        if (start || places.monitor) {
            move(places.panel + (offset - area.topLeft()));
            DockAdjust();
            beside = places.monitor;
        }
    }
    if (beside) {
        monitor_.move(*beside);
    } else {
        qCInfo(lcPanel) << "the monitor window" << monitorFrame
                        << "finds no room beside the panel on the screen" << available
                        << "; the panel stays above it";
    }
    KeepPanelAbove();
}

void CVidorraDlg::KeepPanelAbove() {
    if (!isVisible()) {
        return;
    }
    raise();
    if (adjustDlg_ && adjustDlg_->isVisible()) {
        adjustDlg_->raise();
    }
}

void CVidorraDlg::DockAdjust() {
    if (!adjustDlg_) {
        return;
    }
    const QRect panel = frameGeometry();
    adjustDlg_->move(panel.left(), panel.bottom() + 1);
    adjustDlg_->resize(panel.width(), adjustDlg_->height());
}
