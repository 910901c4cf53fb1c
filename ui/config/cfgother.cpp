/*
 * Builds the other page from its template and fills it from theApp.Histry.CapAttrib, the monitor
 * window's overlay and card queries and the program's version strings. The Overlay and Preview
 * buttons switch the capture window at once through SwitchOverlay, while the snapshot destination
 * and the capture switch are only stored in OnApply.
 */
#include "ui/config/cfgother.h"

#include <string>

#include "app/vidorraapp.h"
#include "platform/dialogs/msgbox.h"
#include "ui/config/cfgids.h"
#include "ui/config/configdlg.h"
#include "ui/monitor/monitorframe.h"
#include "ui/widgets/dlgtemplate.h"

namespace {

// Each radio pair is led by a static label carrying kGroup, which starts its group; the icon and
// the two text lines sit in the group box below them.
constexpr DlgItem kTemplate[] = {
    {IDC_LBL_OTHER_MOVIE, DlgItemKind::Static, "MOVIE", 10, 10, 35, 8, kGroup},
    {IDC_RD_OVERLAY, DlgItemKind::RadioButton, "&Overlay", 50, 10, 38, 10},
    {IDC_RD_PREVIEW, DlgItemKind::RadioButton, "&Preview", 100, 10, 39, 10},
    {IDC_LBL_OTHER_SNAP, DlgItemKind::Static, "SNAP", 10, 25, 35, 8, kGroup},
    {IDC_RD_SNAP_CLIP, DlgItemKind::RadioButton, "&Clipboard", 50, 25, 43, 10},
    {IDC_RD_SNAP_BITMAP, DlgItemKind::RadioButton, "&Bitmap", 100, 25, 37, 10},
    {IDC_ENABLE_CAPTURE, DlgItemKind::CheckBox, "ENABLE_CAPTURE", 50, 41, 99, 10},
    {IDC_STATIC, DlgItemKind::StaticIcon, "", 20, 57, 20, 20},
    {IDC_VLE_VERSION, DlgItemKind::Static, "Vidorra Version 1.0", 45, 59, 119, 8, kNoPrefix},
    {IDC_VLE_COPYRIGHT, DlgItemKind::Static, "Copyright (C)", 45, 71, 119, 8},
    {IDC_STATIC, DlgItemKind::GroupBox, "", 3, 51, 190, 31},
    {IDC_ED_HELP, DlgItemKind::HelpBox, "", 3, 85, 191, 20},
};

constexpr KeyEntry kHelpKeys[] = {
    {IDC_LBL_OTHER_MOVIE, "IDC_LBL_OTHER_MOVIE"}, {IDC_RD_OVERLAY, "IDC_RD_OVERLAY"},
    {IDC_RD_PREVIEW, "IDC_RD_PREVIEW"},           {IDC_LBL_OTHER_SNAP, "IDC_LBL_OTHER_SNAP"},
    {IDC_RD_SNAP_CLIP, "IDC_RD_SNAP_CLIP"},       {IDC_RD_SNAP_BITMAP, "IDC_RD_SNAP_BITMAP"},
    {IDC_ENABLE_CAPTURE, "IDC_ENABLE_CAPTURE"},   {0, "DEFAULT"},
};

}  // namespace

CCfgOther::CCfgOther() : CCfgPage(IDD_CFG_OTHER, "その他") {}

void CCfgOther::CreateControls() {
    CreateDlgItems(this, 199, 109, kTemplate);
    // Only the two display buttons act on click; the other choices wait for OnApply.
    OnItemClicked(IDC_RD_OVERLAY, [this] { OnOverlay(); });
    OnItemClicked(IDC_RD_PREVIEW, [this] { OnPreview(); });
}

BOOL CCfgOther::OnInitDialog() {
    CCfgPage::OnInitDialog();
    CCapAttrib& cap = theApp.Histry.CapAttrib;
    CMonitorFrame* monitor = Monitor();

    int hasOverlay = 0;
    if (!monitor || !monitor->GetCaptureParam(CaptureCode::HasOverlay, &hasOverlay, Owner())) {
        // A failed query counts as no overlay support.
        hasOverlay = 0;
    }
    if (!hasOverlay) {
        // Without overlay support Preview is checked whatever the stored Overlay value is.
        EnableItem(IDC_RD_OVERLAY, false);
        CheckItem(IDC_RD_PREVIEW, true);
    } else {
        CheckItem(cap.Overlay ? IDC_RD_OVERLAY : IDC_RD_PREVIEW, true);
    }
    // SnapShotMethod 0 is the clipboard; every other value checks Bitmap.
    CheckItem(cap.SnapShotMethod == 0 ? IDC_RD_SNAP_CLIP : IDC_RD_SNAP_BITMAP, true);

    SetCaption(IDC_LBL_OTHER_MOVIE, MSG_CONFIG_OTHER_LBL_OTHER_MOVIE);
    SetCaption(IDC_LBL_OTHER_SNAP, MSG_CONFIG__LBL_OTHER_SNAP);
    SetCaption(IDC_RD_OVERLAY, MSG_CONFIG_OTHER_RD_OVERLAY);
    SetCaption(IDC_RD_PREVIEW, MSG_CONFIG_RD_PREVIEW);
    SetCaption(IDC_RD_SNAP_CLIP, MSG_CONFIG_RD_SNAP_CLIP);
    SetCaption(IDC_RD_SNAP_BITMAP, MSG_CONFIG_RD_SNAP_BITMAP);

    CheckItem(IDC_ENABLE_CAPTURE, cap.EnableCap != 0);
    SetCaption(IDC_ENABLE_CAPTURE, IDC_ENABLE_CAPTURE);

    std::string name;
    std::string version;
    std::string legal;
    theApp.GetVersionString("InternalName", name);
    theApp.GetVersionString("FileVersion", version);
    theApp.GetVersionString("LegalCopyright", legal);
    SetDlgItemText(this, IDC_VLE_VERSION, (name + " Version " + version).c_str());
    SetDlgItemText(this, IDC_VLE_COPYRIGHT, legal.c_str());

    LoadHelpTable("CCfgOther", kHelpKeys);

    int bound = 0;
    if (!monitor || !monitor->GetDeviceParam(DeviceCode::CardPresent, &bound, Owner())) {
        bound = 0;
    }
    // Preview is usable only with a reported card; Overlay keeps the state set above.
    EnableItem(IDC_RD_PREVIEW, bound != 0);
    return TRUE;
}

void CCfgOther::SwitchOverlay(int overlay) {
    CCapAttrib& cap = theApp.Histry.CapAttrib;
    // Stored first, so the inversion below turns back the requested value.
    cap.Overlay = overlay;
    CMonitorFrame* monitor = Monitor();
    if (monitor) {
        // Preview is switched on before overlay is set; its result is not checked.
        monitor->SetCaptureParam(CaptureCode::Preview, 1, nullptr);
    }
    if (!monitor || !monitor->SetCaptureParam(CaptureCode::Overlay, cap.Overlay, nullptr)) {
        // With no monitor or a refused switch the stored value is inverted, e.g. a refused overlay
        // 1 leaves Overlay at 0.
        cap.Overlay = cap.Overlay ? 0 : 1;
    }
}

void CCfgOther::OnOverlay() {
    SwitchOverlay(1);
}

void CCfgOther::OnPreview() {
    SwitchOverlay(0);
}

BOOL CCfgOther::OnApply() {
    UpdateData(TRUE);
    CHistry& histry = theApp.Histry;
    // Clipboard gives 0 and Bitmap 1, stored in both the capture and the AVI settings.
    const int snapshot = IsItemChecked(IDC_RD_SNAP_CLIP) ? 0 : 1;
    histry.CapAttrib.SnapShotMethod = snapshot;
    histry.AviAttrib.SnapShotMethod = snapshot;

    const int enable = IsItemChecked(IDC_ENABLE_CAPTURE) ? 1 : 0;
    // The confirmation is asked only when the check box differs from the stored value; on Cancel
    // the stored value is kept and the page is still applied.
    if (enable != histry.CapAttrib.EnableCap && MsgBox(MSG_ENABLE_CAPTURE, MB_OKCANCEL) == IDOK) {
        histry.CapAttrib.EnableCap = enable;
    }
    return CPropertyPage::OnApply();
}
