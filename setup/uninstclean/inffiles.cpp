/*
 * Finds and deletes the INF files that install the card. DeleteCardInfFiles builds a Search around
 * the canonical boundary and walks the folder tree depth first. Every folder and file is resolved
 * to its real location and must lie within the boundary. Each INF file's INSTALL_SECTION is read
 * into a 256-byte buffer and judged by InstallsCard; a match is deleted.
 */
#include "setup/uninstclean/inffiles.h"

#include <array>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/kernel/kernel.h"
#include "setup/uninstclean/inisection.h"

namespace uninst {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCardId = "PCI\\VEN_109E&DEV_036E";
constexpr std::size_t kSectionBuffer = 256;

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// "*.inf" as Windows matches it: the extension in any case.
bool HasInfExtension(std::string_view name) {
    // Only the last four bytes are compared: "SETUP.INF" matches, but "a.inf.bak" and names
    // shorter than four bytes do not.
    return name.size() >= 4 && LowerAscii(name.substr(name.size() - 4)) == ".inf";
}

// Full path of an entry, or empty when it would not fit the 260-character path limit.
std::string Join(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name;
    // The +1 counts the terminating zero: a 259-character path fits, while one of 260 gives 261 >
    // MAX_PATH and is dropped.
    return path.size() + 1 > MAX_PATH ? std::string() : path;
}

class Search {
  public:
    explicit Search(const std::string& boundary) {
        std::error_code ec;
        // If the boundary cannot be resolved it stays empty, and Inside then rejects every path,
        // so the search does nothing.
        boundary_ = fs::canonical(boundary, ec);
    }

    void Folder(const std::string& folder) {
        const fs::path real = Inside(folder);
        // The set of real locations already searched keeps a folder reached twice, for example
        // through links, from being searched again, so cycles end.
        if (real.empty() || !visited_.insert(real).second) {
            return;
        }
        std::vector<std::string> infFiles;
        std::vector<std::string> subfolders;
        std::error_code ec;
        // A listing error quietly ends the listing. Names are collected first, so files are
        // deleted only after the listing is done.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (HasInfExtension(name)) {
                infFiles.push_back(name);
            }
            subfolders.push_back(name);
        }
        for (const auto& name : infFiles) {
            File(Join(folder, name));
        }
        for (const auto& name : subfolders) {
            const std::string path = Join(folder, name);
            // Only plain folders: hidden, read-only, system ... folders are left alone.
            if (!path.empty() && GetFileAttributesA(path.c_str()) == FILE_ATTRIBUTE_DIRECTORY) {
                Folder(path);
            }
        }
    }

  private:
    void File(const std::string& path) {
        if (path.empty() || Inside(path).empty()) {
            return;
        }
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            return;
        }
        std::array<char, kSectionBuffer> section{};
        const DWORD used = GetPrivateProfileSectionA("INSTALL_SECTION", section.data(),
                                                     kSectionBuffer, path.c_str());
        if (InstallsCard(section.data(), std::min<std::size_t>(used, kSectionBuffer))) {
            DeleteFileA(path.c_str());
        }
    }

    // The real location of path when it lies within the boundary, else empty.
    fs::path Inside(const std::string& path) const {
        std::error_code ec;
        const fs::path real = fs::canonical(path, ec);
        if (ec || boundary_.empty()) {
            return {};
        }
        // Compares path components: the path is inside only when every boundary component matches
        // its start, so with boundary /w, /w/inf is inside and /wx is not.
        const auto [b, r] =
            std::mismatch(boundary_.begin(), boundary_.end(), real.begin(), real.end());
        return b == boundary_.end() ? real : fs::path();
    }

    fs::path boundary_;
    std::set<fs::path> visited_;
};

}  // namespace

std::string FindFolderNoCase(const std::string& parent, std::string_view name) {
    std::error_code ec;
    std::string fallback = parent + "/" + std::string(name);
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry == name) {
            return fallback;
        }
        // An entry of equal length that is equal after folding A-Z replaces the result, so for
        // "INF" an entry listed as "inf" gives parent/inf. An exactly equal entry ends the
        // listing, and with no match the unchanged parent/name is returned.
        if (entry.size() == name.size() && LowerAscii(entry) == LowerAscii(name)) {
            fallback = parent + "/" + entry;
        }
    }
    return fallback;
}

bool InstallsCard(const char* section, std::size_t used) {
    for (const std::string& line : SplitSection(section, used)) {
        // A line beginning with "Restart" ends the check with false, even when a later line names
        // the card.
        if (line.starts_with("Restart")) {
            return false;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string_view value = std::string_view(line).substr(equals + 1);
        std::size_t start = value.find(',');  // the first field is never the card's
        while (start != std::string_view::npos) {
            // Each field runs from just after a comma to the next comma or the end, and matches by
            // prefix: for the value "a,ID&X,b", "ID&X" and then "b" are checked.
            const std::size_t end = value.find(',', start + 1);
            const std::string_view field =
                value.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
            if (field.starts_with(kCardId)) {
                return true;
            }
            start = end;
        }
    }
    return false;
}

void DeleteCardInfFiles(const std::string& folder, const std::string& boundary) {
    Search(boundary).Folder(folder);
}

}  // namespace uninst
