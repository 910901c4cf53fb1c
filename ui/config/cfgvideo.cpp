/*
 * Builds the video page, whose frame rate and time limit edits are tied to up-down controls and
 * checked against fixed ranges by DoDataExchange, and whose file name box keeps a free-space line
 * current. The format and compression buttons open the capture window's driver dialogs; a format
 * dialog that changes the format or window width is followed by the compression dialog, which
 * shows only codecs a CCodecFilter keeps. OnKillActive refuses to leave the page with invalid
 * values or an unusable file, and OnApply writes the values to theApp.Histry and the capture
 * window.
 */
#include "ui/config/cfgvideo.h"

#include <QLineEdit>

#include "app/vidorraapp.h"
#include "device/codec/codecfilter.h"
#include "platform/dialogs/msgbox.h"
#include "platform/dialogs/uitext.h"
#include "platform/kernel/kernel.h"
#include "ui/config/cfgids.h"
#include "ui/config/configdlg.h"
#include "ui/monitor/monitorframe.h"
#include "ui/widgets/dlgtemplate.h"
#include "ui/widgets/filedialog.h"
#include "ui/widgets/updown.h"

namespace {

// Each up-down shares its edit's origin; SpinOf later makes the edit its buddy.
constexpr DlgItem kTemplate[] = {
    {IDC_ED_FRAME, DlgItemKind::Edit, "", 50, 5, 35, 14, kNumber | kRightAlign},
    {IDC_SPIN_FRAME, DlgItemKind::UpDown, "", 50, 5, 9, 14},
    {IDC_CHK_VIDEO_MAX_TIME, DlgItemKind::CheckBox, "&Max", 114, 5, 35, 10},
    {IDC_ED_MAX_SIZE, DlgItemKind::Edit, "", 150, 5, 35, 14, kNumber | kRightAlign},
    {IDC_SPIN_MAX_SIZE, DlgItemKind::UpDown, "", 150, 5, 9, 14},
    {IDC_ED_REC_FILE_NAME, DlgItemKind::Edit, "", 50, 25, 95, 14, kAutoHScroll},
    {IDC_VLE_DISK_FREE, DlgItemKind::Static, "", 50, 50, 90, 8},
    {IDC_BTN_REC_FILENAME, DlgItemKind::PushButton, "&FILENAME", 150, 25, 45, 15},
    {IDC_VIDEO_CONFIG, DlgItemKind::PushButton, "&CFG", 150, 42, 45, 14},
    {IDC_VIDEO_COMPRESSION, DlgItemKind::PushButton, "C&MP", 150, 57, 45, 14},
    {IDC_LBL_FPS, DlgItemKind::Static, "fps", 87, 10, 9, 8},
    {IDC_LBL_REC_FILE, DlgItemKind::Static, "FILE", 5, 27, 20, 8},
    {IDC_LBL_REC_METHOD, DlgItemKind::Static, "REC_METHOD", 5, 50, 43, 8},
    {IDC_LBL_FRAME, DlgItemKind::Static, "FRAME", 5, 7, 40, 8},
    {IDC_ED_HELP, DlgItemKind::HelpBox, "", 3, 75, 192, 30, kTabStop},
    {IDC_STATIC, DlgItemKind::Static, "s", 189, 10, 8, 8},
    {IDC_CHK_LIMIT_2GB, DlgItemKind::CheckBox, "2GB", 5, 62, 72, 10},
    // The driver's display choice for interlaced formats, kept by the driver.
    {IDC_CHK_DEINTERLACE, DlgItemKind::CheckBox, "&Deinterlace", 80, 62, 66, 10},
};

constexpr KeyEntry kHelpKeys[] = {
    {IDC_ED_FRAME, "IDC_ED_FRAME"},
    {IDC_CHK_VIDEO_MAX_TIME, "IDC_CHK_VIDEO_MAX_TIME"},
    {IDC_ED_MAX_SIZE, "IDC_ED_MAX_SIZE"},
    {IDC_ED_REC_FILE_NAME, "IDC_ED_REC_FILE_NAME"},
    {IDC_BTN_REC_FILENAME, "IDC_BTN_REC_FILENAME"},
    {IDC_VIDEO_CONFIG, "IDC_VIDEO_CONFIG"},
    {IDC_VIDEO_COMPRESSION, "IDC_VIDEO_COMPRESSION"},
    {IDC_CHK_LIMIT_2GB, "IDC_CHK_LIMIT_2GB"},
    {IDC_CHK_DEINTERLACE, "IDC_CHK_DEINTERLACE"},
    {0, "DEFAULT"},
};

constexpr const char* kVideoFormatTitle = "Video Format";
constexpr const char* kCompressionTitle = "ﾋﾞﾃﾞｵの圧縮";

// These bounds serve both the up-down ranges and the checks in DoDataExchange, so both allow the
// same values: 1 to 30 frames per second and 1 to 3000 for the time limit.
constexpr UINT kMinFrameRate = 1;
constexpr UINT kMaxFrameRate = 30;
constexpr UINT kMinTimeLimit = 1;
constexpr UINT kMaxTimeLimit = 3000;

CSpinButtonCtrl* SpinOf(QWidget* page, int id, int buddy) {
    // The up-down and its edit are both found by id, and the edit becomes the up-down's buddy.
    auto* spin = qobject_cast<CSpinButtonCtrl*>(GetDlgItem(page, id));
    spin->SetBuddy(qobject_cast<QLineEdit*>(GetDlgItem(page, buddy)));
    return spin;
}

// Whether a recording can go to `path`: an existing file that can be read, or a new file that can
// be made (it is removed again). An existing file is never emptied or removed; a folder is no
// file.
bool CanRecordTo(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A folder fails at once; a missing path falls through to the open attempts.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    // A read-only, shared open: an existing file proves the path without being changed.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    // CREATE_NEW fails on any existing file, such as one that could not be read above, so this
    // only ever makes a new file, which is removed again below.
    file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    DeleteFileA(path.c_str());
    return true;
}

}  // namespace

CCfgVideo::CCfgVideo() : CCfgPage(IDD_CFG_VIDEO, "ビデオ") {}

void CCfgVideo::CreateControls() {
    CreateDlgItems(this, 199, 109, kTemplate);
    OnItemClicked(IDC_VIDEO_CONFIG, [this] { OnVideoConfig(); });
    OnItemClicked(IDC_BTN_REC_FILENAME, [this] { OnRecFileName(); });
    OnItemClicked(IDC_VIDEO_COMPRESSION, [this] { OnVideoCompression(); });
    OnItemClicked(IDC_CHK_VIDEO_MAX_TIME, [this] { OnMaxTime(); });
    // Each change of the file name, typed or set by the program, refreshes the free-space line.
    connect(qobject_cast<QLineEdit*>(GetDlgItem(this, IDC_ED_REC_FILE_NAME)),
            &QLineEdit::textChanged, this, [this] { UpdateDiskFree(); });
}

void CCfgVideo::DoDataExchange(CDataExchange* dx) {
    // Each range check follows the field it checks; the help box is exchanged here too, as this
    // override stands in for the base one.
    DDX_Text(dx, IDC_ED_REC_FILE_NAME, m_FileName);
    DDX_Text(dx, IDC_ED_FRAME, m_FrameRate);
    DDV_MinMaxUInt(dx, m_FrameRate, kMinFrameRate, kMaxFrameRate);
    DDX_Text(dx, IDC_ED_HELP, m_HelpText);
    DDX_Text(dx, IDC_ED_MAX_SIZE, m_MaxTime);
    DDV_MinMaxUInt(dx, m_MaxTime, kMinTimeLimit, kMaxTimeLimit);
}

BOOL CCfgVideo::OnInitDialog() {
    CCfgPage::OnInitDialog();
    CCapAttrib& cap = theApp.Histry.CapAttrib;

    SetCaption(IDC_LBL_FRAME, MSG_CONFIG_VIDEO_LBL_VIDEO_FRAME_RATE);
    SetCaption(IDC_CHK_VIDEO_MAX_TIME, MSG_CONFIG_VIDEO_LBL_VIDEO_MAX_TIME);
    SetCaption(IDC_LBL_REC_FILE, MSG_CONFIG_VIDEO_LBL_REC_FILE);
    SetCaption(IDC_BTN_REC_FILENAME, MSG_CONFIG_VIDEO_BTN_REC_FILENAME);
    SetCaption(IDC_LBL_REC_METHOD, MSG_CONFIG_VIDEO_LBL_REC_METHOD);
    SetCaption(IDC_VIDEO_CONFIG, IDC_VIDEO_CONFIG);
    SetCaption(IDC_VIDEO_COMPRESSION, IDC_VIDEO_COMPRESSION);
    SetCaption(IDC_CHK_LIMIT_2GB, MSG_CONFIG_VIDEO_CH_LIMIT_2GB);
    SetCaption(IDC_CHK_DEINTERLACE, MSG_CONFIG_VIDEO_CH_DEINTERLACE);
    CheckItem(IDC_CHK_LIMIT_2GB, cap.Limit2GB != 0);

    CheckItem(IDC_CHK_VIDEO_MAX_TIME, cap.RecLimit != 0);
    // Set from the stored flag first; the card check below decides again.
    EnableItem(IDC_ED_MAX_SIZE, cap.RecLimit != 0);
    EnableItem(IDC_SPIN_MAX_SIZE, cap.RecLimit != 0);

    CSpinButtonCtrl* frameSpin = SpinOf(this, IDC_SPIN_FRAME, IDC_ED_FRAME);
    frameSpin->SetRange(static_cast<int>(kMinFrameRate), static_cast<int>(kMaxFrameRate));
    // Both the member and the up-down take the stored value; UpdateData(FALSE) below writes the
    // members into the edits.
    m_FrameRate = static_cast<UINT>(cap.FrameRate);
    frameSpin->SetPos(cap.FrameRate);
    CSpinButtonCtrl* limitSpin = SpinOf(this, IDC_SPIN_MAX_SIZE, IDC_ED_MAX_SIZE);
    limitSpin->SetRange(static_cast<int>(kMinTimeLimit), static_cast<int>(kMaxTimeLimit));
    m_MaxTime = static_cast<UINT>(cap.MaxRecTime);
    limitSpin->SetPos(cap.MaxRecTime);

    m_FileName = theApp.Histry.FileName;
    UpdateData(FALSE);
    // With no stored name the free-space line keeps its empty template text.
    if (!m_FileName.empty()) {
        UpdateDiskFree();
    }

    LoadHelpTable("CCfgVideo", kHelpKeys);

    int bound = 0;
    CMonitorFrame* monitor = Monitor();
    if (!monitor || !monitor->GetDeviceParam(DeviceCode::CardPresent, &bound, Owner())) {
        bound = 0;
    }
    // Without a card these four are disabled, while the file name, the frame up-down and the 2GB
    // box stay usable; the casts give the list one element type.
    for (int id : {static_cast<int>(IDC_VIDEO_CONFIG), IDC_ED_FRAME, IDC_CHK_VIDEO_MAX_TIME,
                   static_cast<int>(IDC_VIDEO_COMPRESSION)}) {
        EnableItem(id, bound != 0);
    }
    // Deinterlacing is the driver's choice: shown as it stands, usable with a bound card.
    LONG deinterlace = 1;
    // A failed read leaves 1, so the box shows checked when the driver's value cannot be read.
    if (!monitor || !monitor->GetCaptureParam(CaptureCode::Deinterlace, &deinterlace, Owner())) {
        deinterlace = 1;
    }
    CheckItem(IDC_CHK_DEINTERLACE, deinterlace != 0);
    EnableItem(IDC_CHK_DEINTERLACE, bound != 0);
    // The time-limit box and its up-down are usable together, when the Max check box is both
    // usable and checked, so that the box, its up-down and the check box always agree.
    const bool limitUsable = bound != 0 && cap.RecLimit != 0;
    EnableItem(IDC_ED_MAX_SIZE, limitUsable);
    EnableItem(IDC_SPIN_MAX_SIZE, limitUsable);
    return TRUE;
}

void CCfgVideo::UpdateDiskFree() {
    const std::string name =
        qobject_cast<QLineEdit*>(GetDlgItem(this, IDC_ED_REC_FILE_NAME))->text().toStdString();
    const ULONGLONG free = theApp.GetDiskFree(name.c_str());
    // Zero free space is taken as unknown and shown as the unknown text.
    if (free == 0) {
        SetDlgItemText(this, IDC_VLE_DISK_FREE, uitext::Text("不明").c_str());
        return;
    }
    // Whole megabytes, rounded down, e.g. 5,368,709,120 bytes gives 5120 MB.
    const int megabytes = static_cast<int>(free / 1024 / 1024);
    SetDlgItemText(this, IDC_VLE_DISK_FREE, QStringLiteral("%1 MB").arg(megabytes).toUtf8());
}

void CCfgVideo::OnMaxTime() {
    // Follows the check box alone; the check box itself is disabled without a card.
    const bool on = IsItemChecked(IDC_CHK_VIDEO_MAX_TIME);
    EnableItem(IDC_ED_MAX_SIZE, on);
    EnableItem(IDC_SPIN_MAX_SIZE, on);
}

void CCfgVideo::OnRecFileName() {
    std::string path;
    // A save-style dialog for .avi files; cancelling leaves the name as it was.
    if (!ChooseFileName(this, TRUE, "avi", "AVI (*.avi)|*.avi|",
                        OFN_PATHMUSTEXIST | OFN_EXTENSIONDIFFERENT, path)) {
        return;
    }
    m_FileName = path;
    // Writes every member back, the new name included, before the free-space line is brought up to
    // date.
    UpdateData(FALSE);
    UpdateDiskFree();
}

void CCfgVideo::OnVideoConfig() {
    if (m_pSheet && m_pSheet->FindAndRaise(kDialogClass, uitext::Text(kVideoFormatTitle).c_str())) {
        return;
    }
    CMonitorFrame* monitor = Monitor();
    CCapAttrib& cap = theApp.Histry.CapAttrib;
    // 0xFFFF stays when nothing could be read; as a SHORT it compares as -1.
    WORD before = 0xFFFF;
    if (monitor) {
        monitor->GetDeviceParam(DeviceCode::ImageFormat, &before, Owner());
    }
    // FitToVideo may change the window's width, so the width before it is kept for the comparison
    // below.
    const LONG widthBefore = cap.WindowRect.right;
    if (monitor) {
        // Opens the driver's format dialog, reads the resulting format into the stored VideoFormat
        // and fits the window to the video.
        monitor->SetCaptureParam(CaptureCode::VideoFormatDialog, 0, Owner());
        monitor->GetDeviceParam(DeviceCode::ImageFormat, &cap.VideoFormat, Owner());
        monitor->FitToVideo();
    }
    // A changed format or window width leads straight into the compression dialog, whose codec
    // filter is keyed on picture width and format.
    if (static_cast<SHORT>(before) != static_cast<SHORT>(cap.VideoFormat) ||
        widthBefore != cap.WindowRect.right) {
        OnVideoCompression();
    }
    setFocus(Qt::OtherFocusReason);
}

void CCfgVideo::OnVideoCompression() {
    if (m_pSheet && m_pSheet->FindAndRaise(kDialogClass, uitext::Text(kCompressionTitle).c_str())) {
        return;
    }
    CMonitorFrame* monitor = Monitor();
    CCapAttrib& cap = theApp.Histry.CapAttrib;
    // Stays all zero without a monitor window, keying the filter on width 0.
    RECT picture{};
    if (monitor) {
        monitor->GetCaptureParam(CaptureCode::VideoRect, &picture, Owner());
        monitor->GetDeviceParam(DeviceCode::ImageFormat, &cap.VideoFormat, Owner());
    }
    CCodecFilter filter;
    // Unsuitable codecs are hidden before the dialog is opened and RestoreDefaults runs once that
    // call returns, so they are hidden only for the dialog.
    filter.SetKey(picture.right, static_cast<SHORT>(cap.VideoFormat));
    filter.HideUnsuitable();
    if (monitor) {
        monitor->SetCaptureParam(CaptureCode::CompressionDialog, 0, Owner());
    }
    filter.RestoreDefaults();
    setFocus(Qt::OtherFocusReason);
}

BOOL CCfgVideo::OnKillActive() {
    // A failed exchange keeps this page active.
    if (!UpdateData(TRUE)) {
        return FALSE;
    }
    const std::string name =
        qobject_cast<QLineEdit*>(GetDlgItem(this, IDC_ED_REC_FILE_NAME))->text().toStdString();
    if (!name.empty()) {
        // An empty name passes; any other needs nonzero free space from GetDiskFree and a path
        // CanRecordTo accepts.
        if (theApp.GetDiskFree(name.c_str()) == 0 || !CanRecordTo(name)) {
            MsgBox(ERR_INVALID_FILENAME, MB_OK);
            return FALSE;
        }
    }
    return CPropertyPage::OnKillActive();
}

BOOL CCfgVideo::OnApply() {
    if (!UpdateData(TRUE)) {
        return FALSE;
    }
    CCapAttrib& cap = theApp.Histry.CapAttrib;
    // Only values that passed the exchange reach the settings.
    cap.FrameRate = static_cast<int>(m_FrameRate);
    cap.MaxRecTime = static_cast<int>(m_MaxTime);
    cap.RecLimit = IsItemChecked(IDC_CHK_VIDEO_MAX_TIME) ? 1 : 0;
    cap.Limit2GB = IsItemChecked(IDC_CHK_LIMIT_2GB) ? 1 : 0;
    if (CMonitorFrame* monitor = Monitor()) {
        monitor->SetCaptureParam(CaptureCode::FrameRate, cap.FrameRate, nullptr);
        monitor->SetCaptureParam(CaptureCode::TimeLimit, cap.MaxRecTime, nullptr);
        monitor->SetCaptureParam(CaptureCode::LimitEnabled, cap.RecLimit, nullptr);
        // The deinterlace choice is sent only while its box is enabled, that is when a card was
        // reported at initialisation.
        if (GetDlgItem(this, IDC_CHK_DEINTERLACE)->isEnabled()) {
            monitor->SetCaptureParam(CaptureCode::Deinterlace,
                                     IsItemChecked(IDC_CHK_DEINTERLACE) ? 1 : 0, nullptr);
        }
    }
    // The file name is stored even without a monitor window.
    theApp.Histry.FileName = m_FileName;
    return CPropertyPage::OnApply();
}
