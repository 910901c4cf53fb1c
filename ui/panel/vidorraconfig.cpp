// The panel's configuration command: the configuration sheet with its four pages, run modally;
// a recording file name changed on the video page is opened in the viewer afterwards.
#include <QWindow>

#include <string>

#include "app/strmsg.h"
#include "app/vidorraapp.h"
#include "ui/config/cfginput.h"
#include "ui/config/cfgother.h"
#include "ui/config/cfgsound.h"
#include "ui/config/cfgvideo.h"
#include "ui/config/configdlg.h"
#include "ui/panel/vidorradlg.h"

void CVidorraDlg::OnConfig() {
    CStrMsg msg;
    CConfigDlg sheet(msg.GetText(MSG_CAPTION_CONFIG), &monitor_, nullptr, 0);
    CCfgInput input;
    CCfgVideo video;
    CCfgSound sound;
    CCfgOther other;
    for (CPropertyPage* page :
         {static_cast<CPropertyPage*>(&input), static_cast<CPropertyPage*>(&video),
          static_cast<CPropertyPage*>(&sound), static_cast<CPropertyPage*>(&other)}) {
        page->m_psp.dwFlags &= ~PSP_HASHELP;
        sheet.AddPage(page);
    }
    sheet.m_psh.dwFlags &= ~PSH_HASHELP;
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;

    // The panel owns the monitor window.
    if (QWindow* frame = monitor_.windowHandle()) {
        frame->setTransientParent(windowHandle());
    }

    CHistry& h = theApp.Histry;
    const std::string remembered = h.MonitorMode == kViewerMode ? h.FileName : std::string();
    ConfigOpen = 1;
    sheet.DoModal();
    if (!remembered.empty() && remembered != h.FileName) {
        OpenMovie(h.FileName);
    }
    ConfigOpen = 0;
}
