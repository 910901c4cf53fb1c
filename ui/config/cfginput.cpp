/*
 * Builds and runs the input configuration page: its controls come from a dialog-unit template, and
 * OnInitDialog fills them from the monitor window's device and capture queries and from the stored
 * settings in theApp.Histry. The Source button opens the driver's video source dialog and reads
 * back the chosen input. The audio button starts the desktop's sound settings through rundll32.exe
 * and keeps that process's handles until the next start or the page's destruction. OnApply sends
 * the sound choice to the capture window and stores it.
 */
#include "ui/config/cfginput.h"

#include <array>
#include <string>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "platform/dialogs/uitext.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"
#include "ui/config/cfgids.h"
#include "ui/config/configdlg.h"
#include "ui/monitor/monitorframe.h"
#include "ui/widgets/dlgtemplate.h"
#include "ui/widgets/uilog.h"

namespace {

// Positions and sizes are in dialog units of the 199 by 109 page; kGroup on the On button opens
// the radio group that Stereo and Off join.
constexpr DlgItem kTemplate[] = {
    {IDC_LBL_INPUT_SOURCE, DlgItemKind::Static, "Source", 5, 10, 60, 8},
    {IDC_CHNGE_SOURCE, DlgItemKind::PushButton, "&SOURCE", 70, 6, 65, 14},
    {IDC_LBL_INPUT_FORMAT, DlgItemKind::Static, "Format", 5, 25, 60, 8},
    {IDC_VLE_INPUT_FORMAT, DlgItemKind::Static, "Format", 70, 25, 125, 8},
    {IDC_LBL_INPUT_AUDIO_SOURCE, DlgItemKind::Static, "Source", 5, 43, 60, 8},
    {IDC_CHNGE_AUDIO_SOURCE, DlgItemKind::PushButton, "&Propety", 70, 40, 65, 14},
    {IDC_LBL_INPUT_SOUND, DlgItemKind::Static, "Sound", 6, 59, 60, 8},
    {IDC_RD_SD_MONO, DlgItemKind::RadioButton, "O&n", 71, 59, 24, 10, kGroup},
    {IDC_RD_SD_STEREO, DlgItemKind::RadioButton, "&Stereo", 80, 90, 35, 10, kDisabled},
    {IDC_RD_SD_NONE, DlgItemKind::RadioButton, "O&ff", 110, 60, 25, 10},
    {IDC_ED_HELP, DlgItemKind::HelpBox, "", 4, 75, 191, 30},
};

// Maps each control id to its key in the page's help section; the id 0 entry supplies the text
// shown while the pointer is over the page itself.
constexpr KeyEntry kHelpKeys[] = {
    {IDC_VLE_INPUT_FORMAT, "IDC_VLE_INPUT_FORMAT"},
    {IDC_RD_SD_MONO, "IDC_RD_SD_MONO"},
    {IDC_RD_SD_STEREO, "IDC_RD_SD_STEREO"},
    {IDC_RD_SD_NONE, "IDC_RD_SD_NONE"},
    {IDC_CHNGE_SOURCE, "IDC_CHNGE_SOURCE"},
    {IDC_CHNGE_AUDIO_SOURCE, "IDC_CHNGE_AUDIO_SOURCE"},
    {0, "DEFAULT"},
};

// Titles of the multimedia control panel's window, in the order they are tried.
constexpr const char* kControlPanelTitles[] = {
    "ﾏﾙﾁﾒﾃﾞｨｱ プロパティ",
    "ﾏﾙﾁﾒﾃﾞｨｱ のﾌﾟﾛﾊﾟﾃｨ",
    "ﾏﾙﾁﾒﾃﾞｨｱのﾌﾟﾛﾊﾟﾃｨ",
};
constexpr const char* kVideoSourceTitle = "Video Source";
// The first page of the multimedia control panel, through the control panel's runner.
constexpr const char* kControlPanelCommand = " shell32.dll,Control_RunDLL mmsys.cpl,@0";

// Number of video formats the catalogue names.
constexpr int kVideoFormatNames = 8;

}  // namespace

// Template 132, with the page's tab caption.
CCfgInput::CCfgInput() : CCfgPage(IDD_CFG_INPUT, "入力ソース") {}

CCfgInput::~CCfgInput() {
    // Closes the handles of the sound settings process the page started last, if there is one.
    CloseControlPanelHandles();
}

void CCfgInput::CreateControls() {
    CreateDlgItems(this, 199, 109, kTemplate);
    OnItemClicked(IDC_CHNGE_SOURCE, [this] { OnChangeSource(); });
    OnItemClicked(IDC_CHNGE_AUDIO_SOURCE, [this] { OnChangeAudioSource(); });
}

BOOL CCfgInput::OnInitDialog() {
    // Must run first: it sets m_pSheet, without which Monitor() returns null and every query below
    // is skipped.
    CCfgPage::OnInitDialog();

    SetCaption(IDC_LBL_INPUT_SOURCE, MSG_CONFIG_INPUT_SRC_LBL);
    SetCaption(IDC_LBL_INPUT_FORMAT, MSG_CONFIG_INPUT_FORMAT_LBL);
    SetCaption(IDC_LBL_INPUT_SOUND, MSG_CONFIG_INPUT_SOUND_LBL);
    // These three controls take their catalogue text under their own control id.
    SetCaption(IDC_CHNGE_AUDIO_SOURCE, IDC_CHNGE_AUDIO_SOURCE);
    SetCaption(IDC_CHNGE_SOURCE, IDC_CHNGE_SOURCE);
    SetCaption(IDC_LBL_INPUT_AUDIO_SOURCE, IDC_LBL_INPUT_AUDIO_SOURCE);

    CMonitorFrame* monitor = Monitor();
    int format = -1;
    // The format comes from the card and picks one of the eight catalogue names by offset, e.g. 3
    // gives MSG_CONFIG_VIDEO_FORMAT_1 + 3; a failed query or a value outside 0 to 7 leaves the box
    // empty.
    if (monitor && monitor->GetDeviceParam(DeviceCode::VideoStandard, &format, Owner()) &&
        format >= 0 && format < kVideoFormatNames) {
        SetCaption(IDC_VLE_INPUT_FORMAT, MSG_CONFIG_VIDEO_FORMAT_1 + static_cast<DWORD>(format));
    } else {
        SetDlgItemText(this, IDC_VLE_INPUT_FORMAT, "");
    }

    int hasAudio = 0;
    if (!monitor || !monitor->GetCaptureParam(CaptureCode::AudioHardware, &hasAudio, Owner())) {
        // A failed query counts as no audio hardware.
        hasAudio = 0;
    }
    // Only On is disabled, so Off stays selectable without audio hardware.
    EnableItem(IDC_RD_SD_MONO, hasAudio != 0);

    // AudioType 2 means no sound; every other value checks On, even when On has just been
    // disabled.
    CheckItem(theApp.Histry.AudioAttrib.AudioType == 2 ? IDC_RD_SD_NONE : IDC_RD_SD_MONO, true);

    LoadHelpTable("CCfgInput", kHelpKeys);

    // The greyed Stereo button lies inside the help box, where it would cover the help text's
    // second line: it stays there, disabled, with its hover help, but unseen.
    if (QWidget* stereo = GetDlgItem(this, IDC_RD_SD_STEREO)) {
        stereo->hide();
    }

    int bound = 0;
    if (!monitor || !monitor->GetDeviceParam(DeviceCode::CardPresent, &bound, Owner())) {
        bound = 0;
    }
    // The Source button needs the card query both to succeed and to report a card.
    EnableItem(IDC_CHNGE_SOURCE, bound != 0);
    return TRUE;
}

void CCfgInput::OnChangeSource() {
    // A video source dialog that is already open is raised instead of a second one being opened.
    if (m_pSheet && m_pSheet->FindAndRaise(kDialogClass, uitext::Text(kVideoSourceTitle).c_str())) {
        return;
    }
    if (CMonitorFrame* monitor = Monitor()) {
        // Opens the driver's video source dialog owned by this page; input then starts as the
        // stored input, so a failed read keeps that value.
        monitor->SetCaptureParam(CaptureCode::VideoSourceDialog, 0, Owner());
        int input = theApp.Histry.CapAttrib.InputSource;
        if (monitor->GetDeviceParam(DeviceCode::VideoInput, &input, Owner())) {
            theApp.Histry.CapAttrib.InputSource = input;
        }
    }
    // Reached whenever no dialog was already open, with or without a monitor window, and asks the
    // main window to refresh its status.
    PostMessageA(GetMainWindow(), WM_NOTIFY_STATUS, NotifyCode(StatusNotify::Refresh), 0);
    setFocus(Qt::OtherFocusReason);
}

void CCfgInput::OnChangeAudioSource() {
    // Each title is tried in order; the first open window found is raised and nothing is started.
    for (const char* title : kControlPanelTitles) {
        if (m_pSheet && m_pSheet->FindAndRaise(kDialogClass, title)) {
            return;
        }
    }
    std::string program;
    const OSClass os = GetOSClass();
    // rundll32.exe is taken from the system folder on NT4 and 2000 and from the Windows folder on
    // any other OS class.
    if (os == OSClass::WinNT4 || os == OSClass::Win2000) {
        theApp.GetSysDir(program);
    } else {
        theApp.GetWinDir(program);
    }
    program += "\\rundll32.exe";
    // A writable copy, since CreateProcessA may write into its command line buffer.
    std::string commandLine = kControlPanelCommand;

    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &startup, &started)) {
        // The design shows nothing; the reason still goes to the log.
        qCWarning(vidorraUi, "the sound settings program could not be started (error %lu)",
                  static_cast<unsigned long>(GetLastError()));
        return;
    }
    // Only one process's handles are kept: the previous pair is closed before the new one is
    // stored.
    CloseControlPanelHandles();
    m_ControlPanel = started;
}

void CCfgInput::CloseControlPanelHandles() {
    // The handles are nulled after closing, so a later call, such as the destructor's after a
    // restart, closes nothing twice.
    if (m_ControlPanel.hThread) {
        CloseHandle(m_ControlPanel.hThread);
    }
    if (m_ControlPanel.hProcess) {
        CloseHandle(m_ControlPanel.hProcess);
    }
    m_ControlPanel.hThread = nullptr;
    m_ControlPanel.hProcess = nullptr;
}

BOOL CCfgInput::OnApply() {
    UpdateData(TRUE);
    // Only On counts as sound on; Off gives 0.
    const int soundOn = IsItemChecked(IDC_RD_SD_MONO) ? 1 : 0;
    if (CMonitorFrame* monitor = Monitor()) {
        monitor->SetCaptureParam(CaptureCode::CaptureAudio, soundOn, nullptr);
    }
    // Stored as 0 for on and 2 for off, the values OnInitDialog reads back.
    theApp.Histry.AudioAttrib.AudioType = soundOn ? 0 : 2;
    return CPropertyPage::OnApply();
}
