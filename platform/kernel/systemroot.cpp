/*
 * Chooses the folder that stands for the emulated system's root and derives the Windows, system,
 * registry and run folders from it, making each one the first time it is asked for. Every getter
 * calls SystemRoot again, so the environment is read on each call; only the private fallback
 * folder is made once per process. Kernel settings come from kernel.ini in the root and are read
 * anew on each lookup. The ASCII case helpers make name matching here and in the registry work
 * alike.
 */
#include "platform/kernel/systemroot.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernellog.h"
#include "platform/kernel/profile.h"
#include "platform/kernel/userfiles.h"

namespace vidorra::kernel {

namespace {

void MakeFolders(const std::string& path) {
    // mkdir -p without exceptions; errors show up later when the folder is used.
    std::string partial;
    partial.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        partial.push_back(path[i]);
        // mkdir runs on each prefix that ends in '/' and on the whole path: "/a/b" makes "/a/" and
        // then "/a/b". The leading '/' alone is skipped, and mkdir simply fails on folders that
        // exist.
        if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
            ::mkdir(partial.c_str(), 0755);
        }
    }
}

std::string EnsureFolder(std::string path) {
    struct stat st {};
    // Only a failing stat starts creation, so a path that exists, folder or not, is returned as it
    // is.
    if (::stat(path.c_str(), &st) != 0) {
        MakeFolders(path);
    }
    return path;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The root of a process that has no home to keep one in: a fresh folder only this process's
// user may enter, so nothing is shared and nothing is kept.
std::string PrivateRoot() {
    // Made once per process: later calls return the same folder, or the same unusable path if
    // creation failed.
    static const std::string root = [] {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR counts only when it is absolute. mkdtemp replaces the six X's and makes a folder
        // that only its owner may use.
        std::string pattern =
            std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/vidorra-nohome.XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            ReportProblem("no home folder and no private folder for the system root");
            return std::string("/nonexistent/vidorra");
        }
        ReportProblem("no home folder: the system root is the private folder " + pattern +
                      " and is not kept");
        return pattern;
    }();
    return root;
}

}  // namespace

std::string SystemRoot() {
    std::string root;
    // The first match wins: the named root, then XDG_DATA_HOME, then the home folder. Relative
    // values are ignored.
    if (const char* env = std::getenv("VIDORRA_SYSTEM_ROOT"); env && *env == '/') {
        root = env;
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        root = std::string(xdg) + "/vidorra/system";
    } else if (std::string home = HomeDirectory(); !home.empty()) {
        root = home + "/.local/share/vidorra/system";
    } else {
        return PrivateRoot();
    }
    // Trailing slashes are dropped so joined paths don't double them: "/data/" becomes "/data",
    // while "/" stays.
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return EnsureFolder(root);
}

bool SystemRootIsOwn() {
    const std::string root = SystemRoot();
    struct stat st {};
    // True only when the root exists and ForeignFolderProblem finds nothing wrong with it.
    return ::stat(root.c_str(), &st) == 0 && ForeignFolderProblem(root).empty();
}

std::string CheckUserFolders() {
    // Mirrors the first two choices in SystemRoot, so that without them and without a home the
    // check returns before SystemRoot would make a private folder.
    const bool rootNamed = [] {
        const char* env = std::getenv("VIDORRA_SYSTEM_ROOT");
        const char* xdg = std::getenv("XDG_DATA_HOME");
        return (env && *env == '/') || (xdg && *xdg == '/');
    }();
    if (!rootNamed && HomeDirectory().empty()) {
        return ForeignFolderProblem({});
    }
    const std::string root = SystemRoot();
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        return "the folder " + root + " cannot be made: " + std::strerror(errno);
    }
    if (std::string problem = ForeignFolderProblem(root); !problem.empty()) {
        return problem;
    }
    const std::string config = UserConfigDirectory();
    if (config.empty()) {
        return ForeignFolderProblem({});
    }
    return ForeignFolderProblem(config);
}

void RemoveStaleSystemTemporaries() {
    // Each getter also makes its folder when it is missing.
    for (const std::string& folder :
         {SystemRoot(), WindowsDirectory(), SystemDirectory(), RegistryDirectory()}) {
        RemoveStaleTemporaries(folder);
    }
}

std::string WindowsDirectory() {
    return EnsureFolder(SystemRoot() + "/WINDOWS");
}

std::string SystemDirectory() {
    // A Windows 9x platform ID gets SYSTEM and any other gets SYSTEM32. Without a setting the
    // platform is NT.
    const char* name = EmulatedPlatformId() == VER_PLATFORM_WIN32_WINDOWS ? "/SYSTEM" : "/SYSTEM32";
    return EnsureFolder(WindowsDirectory() + name);
}

std::string RegistryDirectory() {
    return EnsureFolder(SystemRoot() + "/registry");
}
std::string RunDirectory() {
    return EnsureFolder(SystemRoot() + "/run");
}
std::string KernelConfigPath() {
    return SystemRoot() + "/kernel.ini";
}

std::string KernelConfigString(std::string_view section, std::string_view key,
                               std::string_view defaultValue) {
    auto value = ReadProfileValue(KernelConfigPath(), section, key);
    if (!value) {
        return std::string(defaultValue);
    }
    std::string_view text = *value;
    // One pair of matching quotes is removed: 'abc' gives abc. A value that opens with one kind of
    // quote and closes with the other is kept as written.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    return std::string(text);
}

int KernelConfigInt(std::string_view section, std::string_view key, int defaultValue) {
    auto value = ReadProfileValue(KernelConfigPath(), section, key);
    // A key that is missing or empty gives the default.
    if (!value || value->empty()) {
        return defaultValue;
    }
    return static_cast<int>(ParseProfileInt(*value));
}

DWORD EmulatedPlatformId() {
    return static_cast<DWORD>(KernelConfigInt("Version", "PlatformId", VER_PLATFORM_WIN32_NT));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Only A to Z are folded, so all other bytes must match exactly. LowerAscii folds the same
    // way, which keeps the registry's map keys and this comparison in step.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string FindNoCase(const std::string& folder, std::string_view name) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        return {};
    }
    std::string exact;
    std::string other;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view candidate(entry->d_name);
        // An exact spelling wins wherever it appears; otherwise the first case-insensitive match
        // in directory order is kept. The result is empty when the folder can't be opened or
        // nothing matches.
        if (candidate == name) {
            exact = candidate;
        } else if (other.empty() && EqualsNoCase(candidate, name)) {
            other = candidate;
        }
    }
    return exact.empty() ? other : exact;
}

std::string ResolveProfilePath(std::string_view name) {
    // A name with a slash is taken as a path, as given. A bare name is looked for in the Windows
    // folder in whatever case it exists there, and the given spelling is used when it doesn't.
    if (name.find('/') != std::string_view::npos) {
        return std::string(name);
    }
    std::string windows = WindowsDirectory();
    std::string found = FindNoCase(windows, name);
    return windows + "/" + (found.empty() ? std::string(name) : found);
}

}  // namespace vidorra::kernel
