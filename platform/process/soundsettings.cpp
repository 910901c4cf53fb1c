/*
 * Holds the fixed list of sound settings programs and the tests that tie the Windows multimedia
 * control panel to them: the command line when it is started, and the window title or class when
 * its window is looked for.
 */
#include "platform/process/soundsettings.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace vidorra::process {

const std::vector<SoundSettingsProgram>& SoundSettingsPrograms() {
    // Built once on first call. The list order is the order StartSoundSettings tries the entries.
    // Each entry gives the executable, its arguments and the X11 window classes its window
    // carries; the terminal entry sets its own class so its window can be found.
    static const std::vector<SoundSettingsProgram> programs = {
        {"pavucontrol", {}, {"pavucontrol", "Pavucontrol"}},
        {"gnome-control-center", {"sound"}, {"gnome-control-center", "Gnome-control-center"}},
        {"kcmshell5", {"kcm_pulseaudio"}, {"kcmshell5"}},
        {"xterm",
         {"-class", "VidorraSoundSettings", "-T", "alsamixer", "-e", "alsamixer"},
         {"VidorraSoundSettings"}},
    };
    return programs;
}

bool IsMultimediaControlPanel(const std::string& commandLine) {
    std::string lower = commandLine;
    // Only a lowercased copy is searched, and both substrings may sit anywhere.
    // "shell32.dll,Control_RunDLL MMSYS.CPL,,0" matches, but "control_rundll desk.cpl" does not.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("control_rundll") != std::string::npos &&
           lower.find("mmsys.cpl") != std::string::npos;
}

bool IsControlPanelTitle(const std::string& title) {
    // The titles of the multimedia control panel's window in the Japanese releases.
    static const char* const titles[] = {
        "ﾏﾙﾁﾒﾃﾞｨｱ プロパティ",
        "ﾏﾙﾁﾒﾃﾞｨｱ のﾌﾟﾛﾊﾟﾃｨ",
        "ﾏﾙﾁﾒﾃﾞｨｱのﾌﾟﾛﾊﾟﾃｨ",
    };
    // Compares bytes exactly against the stored strings, with no case folding or trimming, so the
    // title must arrive in the same encoding.
    return std::find(std::begin(titles), std::end(titles), title) != std::end(titles);
}

std::vector<std::string> SoundSettingsWindowClasses() {
    std::vector<std::string> classes;
    for (const SoundSettingsProgram& program : SoundSettingsPrograms()) {
        // Classes are collected in candidate order, including those of programs that are not
        // installed.
        classes.insert(classes.end(), program.windowClasses.begin(), program.windowClasses.end());
    }
    return classes;
}

}  // namespace vidorra::process
