#include "platform/kernel/userfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <string>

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

unsigned FileCreationMask() {
    // /proc tells the mask without the window in which umask() would have to change it (other
    // threads create files meanwhile).
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777u;
        }
    }
    return 022;
}

bool GiveUserFileMode(const std::string& path) {
    // Through a descriptor of the file itself: a symlink put in its place is not followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool done = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::fchmod(fd, static_cast<mode_t>(0666u & ~FileCreationMask())) == 0;
    ::close(fd);
    return done;
}

}  // namespace vidorra::kernel
