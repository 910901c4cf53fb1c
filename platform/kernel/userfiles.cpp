/*
 * Finds the running user's home and configuration folders from the environment or the password
 * database, and checks folders and files for ownership and write access. HomeDirectory feeds
 * UserConfigDirectory. ForeignFolderProblem and FolderWritable inspect a folder with stat, and
 * GiveUserFileMode applies the mask that FileCreationMask reads from /proc. Failures come back as
 * empty strings or false, never as exceptions.
 */
#include "platform/kernel/userfiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vidorra::kernel {

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    // A lone "/" is kept so the root is not emptied; "/home/u//" becomes "/home/u".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return WithoutTrailingSlashes(home);
    }
    // getpwuid_r stores the entry's strings in this buffer; if they need more than 16384 bytes it
    // returns an error, and the function falls through to an empty result.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return WithoutTrailingSlashes(found->pw_dir);
    }
    return {};
}

std::string UserConfigDirectory() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = WithoutTrailingSlashes(xdg);
    } else if (std::string home = HomeDirectory(); !home.empty()) {
        base = home + "/.config";
    } else {
        return {};
    }
    // A base of "/" would give "//vidorra", so it is dropped, leaving "/vidorra".
    return (base == "/" ? std::string() : base) + "/vidorra";
}

bool FolderWritable(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    // The mode-bit test comes before access() because access() grants the superuser write anyway;
    // a folder with mode 0555 fails here for every user.
    return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string ForeignFolderProblem(const std::string& path) {
    if (path.empty()) {
        return "no folder for the user's files: neither HOME nor the password database names a "
               "home folder";
    }
    struct stat st {};
    // lstat looks at a link itself, so a symlink is noticed before anything follows it.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            // The caller may create a missing folder, so absence is no problem.
            return {};
        }
        return path + ": " + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        // A link is followed only when the folder it names is the user's own.
        if (::stat(path.c_str(), &st) != 0) {
            return path + " is a symbolic link to nothing";
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        return path + " is not a folder";
    }
    if (st.st_uid != ::geteuid()) {
        return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
    // Group write is accepted only for the user's own effective group. Mode 0775 with the user's
    // gid passes, 0775 with another group fails, and 0757 always fails.
    if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid())) {
        return path + " may be written by other users";
    }
    return {};
}

unsigned FileCreationMask() {
    // /proc tells the mask without the window in which umask() would have to change it (other
    // threads create files meanwhile).
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // The number after "Umask:" is octal: "Umask:\t0022" parses as 022.
            return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777u;
        }
    }
    // When /proc cannot be read or has no Umask line, the common default 022 is used.
    return 022;
}

bool GiveUserFileMode(const std::string& path) {
    // Through a descriptor of the file itself: a symlink put in its place is not followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // S_ISREG limits the change to regular files. With umask 022 the new mode is 0644.
    const bool done = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::fchmod(fd, static_cast<mode_t>(0666u & ~FileCreationMask())) == 0;
    ::close(fd);
    return done;
}

}  // namespace vidorra::kernel
