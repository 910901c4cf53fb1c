// Private-profile (INI) files: the reading and editing behind GetPrivateProfileStringA and friends,
// also used by the kernel for its own configuration. The line model is in profiletext.h.
//
// Section and key names compare without regard to ASCII case. A section named twice counts only
// where it first appears, and a key named twice in it only where it first appears, as on Windows.
// A UTF-8 byte-order mark at the start of a file is skipped when reading and kept when the file is
// rewritten (Windows would take it as part of the first line and lose that line's section).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/profilewrite.h"
#include "platform/win32/types.h"

namespace vidorra::kernel {

// The value of `key` (trimmed, surrounding quotes not stripped), or nothing when the file, the
// section or the key is missing.
std::optional<std::string> ReadProfileValue(const std::string& path, std::string_view section,
                                            std::string_view key);

// Every section header's name in file order, a name given twice listed twice; nothing when the
// file cannot be read.
std::optional<std::vector<std::string>> ReadProfileSectionNames(const std::string& path);
// The names of the entries with '=' of a section, a key given twice listed twice.
std::vector<std::string> ReadProfileKeyNames(const std::string& path, std::string_view section);
// The lines of a section as GetPrivateProfileSectionA returns them ("key=value", an entry
// without '=', comments), or nothing when the section is missing.
std::optional<std::vector<std::string>> ReadProfileSectionLines(const std::string& path,
                                                                std::string_view section);

// The Windows integer rule: leading blanks, an optional sign, then "0x" and hex digits or decimal
// digits up to the first other character; the value wraps at 32 bits; no digits give 0.
UINT ParseProfileInt(std::string_view text);

// Edits of a file's text; each returns the new text, or nothing when the text stays unchanged.
// A null value deletes the key; new sections go to the end, new keys to the end of their section,
// existing keys are replaced in place. Everything else is kept byte for byte.
std::optional<std::string> EditProfileKey(std::string_view text, std::string_view section,
                                          std::string_view key, const char* value);
std::optional<std::string> DeleteProfileSection(std::string_view text, std::string_view section);
std::optional<std::string> ReplaceProfileSection(std::string_view text, std::string_view section,
                                                 const std::vector<std::string>& lines);

}  // namespace vidorra::kernel
