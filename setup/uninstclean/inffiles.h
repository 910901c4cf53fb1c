// Finding and deleting the card's setup information (INF) files.
#pragma once

#include <string>
#include <string_view>

namespace uninst {

// The path of the sub-folder of `parent` named `name` without regard to case (as Windows finds
// it); parent + "/" + name when there is none.
std::string FindFolderNoCase(const std::string& parent, std::string_view name);

// True when the lines of an INF file's INSTALL_SECTION (as read into a 256-byte buffer) install
// the card: before any line beginning with "Restart", a line whose value after "=" has, in a
// field other than the first, a field beginning with the card's hardware ID.
bool InstallsCard(const char* section, std::size_t used);

// Searches `folder` and its plain subfolders (depth first) for "*.inf" files that install the
// card and deletes them. Nothing outside `boundary` is read, searched or deleted, also not
// through symbolic links.
void DeleteCardInfFiles(const std::string& folder, const std::string& boundary);

}  // namespace uninst
