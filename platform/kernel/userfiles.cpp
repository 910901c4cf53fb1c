#include "platform/kernel/userfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vidorra::kernel {

std::string UserConfigDirectory() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/vidorra";
}

bool FolderWritable(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace vidorra::kernel
