// Private-profile (INI) files: the reading and editing behind GetPrivateProfileStringA and friends,
// also used by the kernel for its own configuration.
//
// A file is read as lines ending in LF, CR LF or a lone CR. After trimming spaces and tabs, a line
// starting with '[' opens a section (the name runs to the first ']'), a line starting with ';' is a
// comment, any other non-empty line is an entry: the key runs to the first '=' and the value
// follows it, both trimmed; a line without '=' is a key with an empty value. Section and key names
// compare without regard to ASCII case. A section named twice is read as one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace vidorra::kernel {

// The value of `key` (trimmed, surrounding quotes not stripped), or nothing when the file, the
// section or the key is missing.
std::optional<std::string> ReadProfileValue(const std::string& path, std::string_view section,
                                            std::string_view key);

// Section names, key names of one section, and the lines of one section as
// GetPrivateProfileSectionA returns them ("key=value", a key without '=', comments).
std::vector<std::string> ReadProfileSectionNames(const std::string& path);
std::vector<std::string> ReadProfileKeyNames(const std::string& path, std::string_view section);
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
