/*
 * Builds the sound page with one button, which opens the capture window's audio format chooser on
 * the stored audio format, raising a chooser that is already open instead of opening another.
 */
#include "ui/config/cfgsound.h"

#include "app/vidorraapp.h"
#include "platform/dialogs/msgbox.h"
#include "platform/dialogs/uitext.h"
#include "ui/config/cfgids.h"
#include "ui/config/configdlg.h"
#include "ui/monitor/monitorframe.h"
#include "ui/widgets/dlgtemplate.h"

namespace {

constexpr DlgItem kTemplate[] = {
    {IDC_ED_HELP, DlgItemKind::HelpBox, "", 3, 75, 190, 30},
    {IDC_AUDIO_CONFIG, DlgItemKind::PushButton, "Audio", 65, 8, 50, 14},
    {IDC_LBL_AUDIO_SET, DlgItemKind::Static, "&Config", 10, 10, 50, 8},
};

constexpr KeyEntry kHelpKeys[] = {
    {IDC_AUDIO_CONFIG, "IDC_AUDIO_CONFIG"},
    {0, "DEFAULT"},
};

constexpr const char* kChooserTitle = "ｻｳﾝﾄﾞの選択";

}  // namespace

CCfgSound::CCfgSound() : CCfgPage(IDD_CFG_SOUND, "サウンド") {}

void CCfgSound::CreateControls() {
    CreateDlgItems(this, 199, 109, kTemplate);
    OnItemClicked(IDC_AUDIO_CONFIG, [this] { OnAudioConfig(); });
}

BOOL CCfgSound::OnInitDialog() {
    CCfgPage::OnInitDialog();
    SetCaption(IDC_AUDIO_CONFIG, MSG_CONFIG_AUDIO_CONFIG);
    SetCaption(IDC_LBL_AUDIO_SET, IDC_LBL_AUDIO_SET);
    LoadHelpTable("CCfgSound", kHelpKeys);
    return TRUE;
}

void CCfgSound::OnAudioConfig() {
    if (m_pSheet && m_pSheet->FindAndRaise(kDialogClass, uitext::Text(kChooserTitle).c_str())) {
        return;
    }
    CMonitorFrame* monitor = Monitor();
    // The chooser is given the address of the stored format itself, passed as the LPARAM.
    const LPARAM format = reinterpret_cast<LPARAM>(&theApp.Histry.CapAttrib.AudioFormat);
    if (!monitor || !monitor->SetCaptureParam(CaptureCode::AudioFormatChooser, format, Owner())) {
        // An error box is shown when there is no monitor window or the request is refused.
        MsgBox(ERR_CONFIG_AUDIO, MB_ICONSTOP);
    }
}
