// The application object: owns the settings and the path of the settings file, runs the main
// control panel.
#pragma once

#include <string>

#include "app/histry.h"
#include "app/sysutil.h"

class CVidorraApp : public CSysUtil {
  public:
    CVidorraApp();

    // Runs the program: the panel as a modal dialog. Always FALSE.
    BOOL InitInstance();
    int ExitInstance();

    // Full path of the settings file: the executable's base name + ".INI", beside the executable
    // (or the user's own copy of it where the program is installed, app/settingsfile.h).
    const char* GetProfilePath();
    void LoadSettings() { Histry.Load(); }
    void SaveSettings() { Histry.Save(); }

    CHistry Histry;
    // The command line after the program name (the framework's m_lpCmdLine).
    std::string CmdLine;

  private:
    std::string profilePath_;
};

extern CVidorraApp theApp;
