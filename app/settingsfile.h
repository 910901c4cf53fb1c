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
#pragma once

#include <string>

namespace settingsfile {

inline constexpr const char* kInstalledMarker = "vidorra.installed";

// The path of the settings file `fileName` of an executable in `exeFolder`, preparing the
// user's copy where one is needed. Never fails: a copy that cannot be made is still named, and
// reading it gives the defaults, as for any missing settings file.
std::string Locate(const std::string& exeFolder, const std::string& fileName);

}  // namespace settingsfile
