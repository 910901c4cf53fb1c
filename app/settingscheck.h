// Whether the settings file can serve the program. All of its texts live in that file: without
// it every label, button and message is blank. A start without a usable file is told in words
// that do not come from the file, and a file without the texts is never written, so that a
// later start (with the file put back or repaired) is not made blank by this one.
#pragma once

#include <string>

enum class SettingsFileState {
    Usable,
    Missing,     // no file at the path, or something else than a regular file
    Unreadable,  // a file the program may not read
    NoTexts,     // read, but the message catalogue (section "CStrMsg") is absent or broken
};

// Looks at the settings file at `path` as the program will use it.
SettingsFileState CheckSettingsFile(const std::string& path);

// What the user is told about a settings file in `state` (not Usable), in English and in
// Japanese; it names the file and says what to do.
std::string SettingsFileProblemText(SettingsFileState state, const std::string& path);
