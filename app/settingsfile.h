// Where the settings file lies.
//
// As designed it lies beside the executable, named after it ("vidorra.INI"), and the program
// reads its texts from it and writes its settings back into it. That holds wherever the
// executable's folder is the user's to write: a build folder, a portable copy.
//
// An installed program's folder belongs to the system: the install rules mark it with the file
// `kInstalledMarker`, and an ordinary user cannot write it anyway. There each user gets an own
// copy in the per-user configuration folder ($XDG_CONFIG_HOME/vidorra/vidorra.INI), made from
// the installed file at the first start; the installed file is never changed. When a later
// installation ships a different file (new texts), the user's copy is rebuilt from it and keeps
// the user's settings: the keyed sections of the settings store. The installed file the copy
// was last made from is kept beside the copy (".shipped") to notice that.
//
// The installation ships one settings file per language (text set): "vidorra.INI" in Japanese,
// the design's own, and "vidorra.en.INI" in English. The user's copy is made from the set of the
// user's locale (LC_ALL, LC_MESSAGES, LANG: Japanese for "ja*", English otherwise) and is later
// brought up to date from the set of its own language (its section [Language]), so a user who
// changed the language keeps it.
#pragma once

#include <string>

namespace settingsfile {

inline constexpr const char* kInstalledMarker = "vidorra.installed";

// The path of the settings file `fileName` of an executable in `exeFolder`, preparing the
// user's copy where one is needed. Never fails: a copy that cannot be made is still named, and
// reading it gives the defaults, as for any missing settings file.
std::string Locate(const std::string& exeFolder, const std::string& fileName);

// The language of the user's locale: "ja" when the first set of LC_ALL, LC_MESSAGES and LANG
// begins with "ja", else "en".
std::string LocaleLanguage();

// The name of the text set in `language` of the settings file `fileName`: Japanese is the file
// itself, another language is "<base>.<language><extension>" ("vidorra.en.INI").
std::string TextSetName(const std::string& fileName, const std::string& language);

// The installed settings file the user's copy `copy` is made from: the set of the copy's own
// language, else of the locale; the Japanese file where the installation has no such set.
std::string InstalledTextSet(const std::string& exeFolder, const std::string& fileName,
                             const std::string& copy);

}  // namespace settingsfile
