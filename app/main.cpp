#include <QApplication>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/vidorraapp.h"
#include "platform/desktop/displayplatform.h"
#include "platform/dialogs/uitext.h"
#include "platform/kernel/fileutil.h"
#include "platform/kernel/userfiles.h"

namespace {

constexpr const char* kUsage =
    "Usage: vidorra [WINDOW]\n"
    "Vidorra video capture: watch, record, snap and play back a capture card's or camera's\n"
    "picture.\n"
    "\n"
    "  WINDOW     hexadecimal handle (no prefix) of an X11 window to place the monitor window in\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

// Answers --help and --version, as a Linux user tries them first, without starting the user
// interface (no display needed). Returns true when the program is done.
bool AnswerInformationRequest(int argc, char** argv, int& exitCode) {
    if (argc != 2) {
        return false;
    }
    const std::string_view argument = argv[1];
    if (argument == "--help" || argument == "-h") {
        std::fputs(kUsage, stdout);
        exitCode = 0;
        return true;
    }
    if (argument == "--version") {
        std::string version;
        if (!theApp.GetVersionString("FileVersion", version)) {
            std::fputs("vidorra: the program's version block cannot be read\n", stderr);
            exitCode = 1;
            return true;
        }
        std::printf("vidorra %s\n", version.c_str());
        exitCode = 0;
        return true;
    }
    return false;
}

// The program keeps its settings, registry and lock files only in the user's own folders. A
// missing home, or a folder another user owns or may write, ends the start with a message on
// standard error: another user could otherwise plant settings or code there. Returns whether
// the program may run; on the way it removes what its own earlier runs left (temporary files of
// a write that was killed).
bool CheckUserPlaces() {
    std::string problem = vidorra::kernel::CheckUserFolders();
    const std::string settings = problem.empty() ? theApp.GetProfilePath() : std::string();
    if (problem.empty()) {
        problem = vidorra::kernel::ForeignFolderProblem(vidorra::kernel::DirName(settings));
    }
    if (!problem.empty()) {
        std::fprintf(stderr,
                     "vidorra: %s.\nVidorra keeps its settings only in folders of the user who "
                     "runs it and does not start.\n",
                     problem.c_str());
        return false;
    }
    vidorra::kernel::RemoveStaleTemporaries(vidorra::kernel::DirName(settings));
    vidorra::kernel::RemoveStaleSystemTemporaries();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (int exitCode = 0; AnswerInformationRequest(argc, argv, exitCode)) {
        return exitCode;
    }
    if (!CheckUserPlaces()) {
        return 1;
    }
    vidorra::desktop::ChooseDisplayPlatform(argc, argv);
    QApplication application(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            theApp.CmdLine += ' ';
        }
        theApp.CmdLine += argv[i];
    }
    // The built-in texts and Qt's own follow the language of the settings file's text set.
    uitext::UseTextSet(theApp.GetProfilePath());
    theApp.InitInstance();
    return theApp.ExitInstance();
}
