// The multimedia control panel of Windows is, here, the desktop's sound settings program: the
// first one installed of pavucontrol, the GNOME and KDE sound settings, and alsamixer in xterm.
// Its window is found by the control panel's Windows titles: a top-level window of one of these
// programs (by its X11 window class) stands for a window with such a title.
#pragma once

#include <string>
#include <vector>

namespace vidorra::process {

struct SoundSettingsProgram {
    std::string executable;              // looked up in PATH
    std::vector<std::string> arguments;  // after the program name
    std::vector<std::string> windowClasses;
};

// The candidates, in the order they are tried.
const std::vector<SoundSettingsProgram>& SoundSettingsPrograms();
// Whether `commandLine` (of the control panel runner) asks for the multimedia control panel.
bool IsMultimediaControlPanel(const std::string& commandLine);
// Whether `title` is one of the multimedia control panel's window titles.
bool IsControlPanelTitle(const std::string& title);
// The window classes of every candidate.
std::vector<std::string> SoundSettingsWindowClasses();

}  // namespace vidorra::process
