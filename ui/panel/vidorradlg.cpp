#include "ui/panel/vidorradlg.h"

#include <QCloseEvent>
#include <QHelpEvent>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolTip>

#include <string_view>

#include "app/vidorraapp.h"
#include "platform/desktop/desktop.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/textcodec.h"
#include "ui/widgets/bitmapbutton.h"
#include "ui/widgets/buttonbitmaps.h"
#include "ui/widgets/dialogunits.h"

namespace {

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

// Keeps the longest run of whole characters whose code page 932 size fits `limit` bytes.
void CutToCp932(std::string& text, std::size_t limit) {
    text.resize(vidorra::kernel::Cp932Floor(text, limit));
}

}  // namespace

CVidorraDlg::CVidorraDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(LoadAppIcon());
    CreateControls();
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
        b->setText(QString::fromUtf8(text));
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
}

int CVidorraDlg::DoModal() {
    SetMainWindow(HwndOf(this));
    if (!OnInitDialog() && secondInstance_) {
        return -1;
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
    MarkRegistry();

    // Another start finds this panel by its title and asks it to come to the top.
    ListenForWindowRequests();
    QPointer<CVidorraDlg> self(this);
    // The end of the desktop session saves as WM_ENDSESSION does; a termination signal also
    // ends the panel, so the process finishes normally.
    OnSessionEnd([self](SessionEnd why) {
        if (!self) {
            return;
        }
        self->OnMessage(WM_ENDSESSION, TRUE, 0);
        if (why == SessionEnd::Signal && self->isVisible()) {
            self->done(0);
        }
    });

    SetWindowPos(HwndOf(this), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

    toolTips_.Load(theApp.GetProfilePath(), "CVidorraDlg", kToolTipKeys,
                   static_cast<int>(std::size(kToolTipKeys)));
    slider_->setEnabled(false);

    open_->LoadBitmaps(160, 162, 161, 163);
    play_->LoadBitmaps(164, 166, 165, 167);
    rec_->LoadBitmaps(169, 168, 171, 170);
    snap_->LoadBitmaps(173, 175, 172, 174);
    stop_->LoadBitmaps(176, 178, 177, 179);

    CStrMsg msg;
    setWindowTitle(QString::fromUtf8(msg.GetText(MSG_APLICATION_NAME)));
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
    if (settingsLoaded_) {
        theApp.SaveSettings();
    }
    if (mutex_) {
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
    // The adjust dialog and the monitor window are released here once the panel has them.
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

void CVidorraDlg::OnPower() {
    EndDialog(1);
}

LRESULT CVidorraDlg::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
        case WM_ENDSESSION:
            Shutdown(wParam ? TRUE : FALSE);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_CLOSE:
            close();
            return 0;
        default:
            return 0;
    }
}

void CVidorraDlg::closeEvent(QCloseEvent* event) {
    if (ConfigOpen) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

BOOL CVidorraDlg::ToolTipText(int controlId, std::string& text) const {
    text.clear();
    if (controlId == 0) {
        return FALSE;
    }
    toolTips_.Lookup(static_cast<DWORD>(controlId), text);
    CutToCp932(text, kToolTipBufferSize - 1);
    return TRUE;
}

bool CVidorraDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* control = qobject_cast<QWidget*>(watched);
        std::string text;
        if (control && ToolTipText(GetDlgCtrlID(control), text)) {
            const auto* help = static_cast<QHelpEvent*>(event);
            if (text.empty()) {
                QToolTip::hideText();
            } else {
                QToolTip::showText(help->globalPos(), QString::fromUtf8(text), control);
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
