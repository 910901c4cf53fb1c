#include <QApplication>

#include "app/vidorraapp.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            theApp.CmdLine += ' ';
        }
        theApp.CmdLine += argv[i];
    }
    theApp.InitInstance();
    return theApp.ExitInstance();
}
