// The start routine lives with the program rather than in the core library: it runs the panel,
// which belongs to the user interface built on top of the core.
#include "app/vidorraapp.h"
#include "ui/panel/vidorradlg.h"

BOOL CVidorraApp::InitInstance() {
    {
        CVidorraDlg dialog;
        dialog.DoModal();
    }
    return FALSE;
}
