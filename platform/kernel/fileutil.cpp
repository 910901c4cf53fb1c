#include "platform/kernel/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace vidorra::kernel {

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
        case EBUSY:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_WRITE_FAULT;
    }
}

UniqueFd OpenRegularFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO without a writer or a device that waits for its carrier returns
    // at once, and is then refused; a regular file does not care about the flag.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        return UniqueFd();
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EACCES;
        return UniqueFd();
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

DWORD ReadWholeFile(const std::string& path, std::string& out, std::size_t limit) {
    out.clear();
    UniqueFd fd = OpenRegularFile(path);
    if (!fd.Valid()) {
        return ErrorFromErrno(errno);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && st.st_size > 0) {
        if (static_cast<std::size_t>(st.st_size) > limit) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd.Get(), chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            DWORD error = ErrorFromErrno(errno);
            out.clear();
            return error;
        }
        if (n == 0) {
            break;
        }
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            out.clear();  // grew while being read
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return ERROR_SUCCESS;
}

std::string DirName(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

DWORD CheckWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
            return ERROR_ACCESS_DENIED;
        }
    } else if (errno != ENOENT) {
        return ErrorFromErrno(errno);
    }
    std::string folder = DirName(path);
    if (::stat(folder.c_str(), &st) != 0) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ERROR_PATH_NOT_FOUND;
    }
    if ((st.st_mode & 0222) == 0 || ::access(folder.c_str(), W_OK) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

std::string ResolveWriteTarget(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            // The file itself (or the name a new file gets): its folder without links, so the
            // lock and the rename act in the folder the file really lies in.
            std::unique_ptr<char, decltype(&std::free)> folder(
                ::realpath(DirName(current).c_str(), nullptr), &std::free);
            if (!folder) {
                return current;  // the folder is missing: the write fails there
            }
            std::string resolved = folder.get();
            if (resolved != "/") {
                resolved.push_back('/');
            }
            return resolved + BaseName(current);
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1,
                         '\0');
        ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
            return {};
        }
        link.resize(static_cast<std::size_t>(n));
        current = link.front() == '/' ? link : DirName(current) + "/" + link;
    }
    return {};  // a loop of links
}

FolderLock::FolderLock(const std::string& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.Valid()) {
        while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

namespace {

constexpr std::string_view kTemporaryTag = ".tmp-";
constexpr std::size_t kRandomLetters = 6;

// A new temporary file beside `target`, created exclusively and never through a link.
UniqueFd CreateTemporary(const std::string& target, mode_t mode, std::string& name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string stem = DirName(target) + "/." + BaseName(target) +
                             std::string(kTemporaryTag) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[kRandomLetters];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            for (auto& byte : random) {
                byte = static_cast<unsigned char>(std::rand());
            }
        }
        name = stem;
        for (unsigned char byte : random) {
            name.push_back(kLetters[byte % (sizeof kLetters - 1)]);
        }
        UniqueFd fd(
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.Valid() || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return UniqueFd();
}

// The process id of a temporary file name of ours, or 0 when the name is not one.
pid_t TemporaryOwner(std::string_view name) {
    if (name.size() < 2 || name.front() != '.') {
        return 0;
    }
    const std::size_t tag = name.rfind(kTemporaryTag);
    if (tag == std::string_view::npos || tag < 2) {
        return 0;
    }
    std::string_view rest = name.substr(tag + kTemporaryTag.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 ||
        rest.size() - dash - 1 != kRandomLetters) {
        return 0;
    }
    pid_t pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        pid = pid * 10 + (c - '0');
    }
    for (char c : rest.substr(dash + 1)) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return 0;
        }
    }
    return pid;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
        return 0;
    }
    int removed = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        const pid_t pid = TemporaryOwner(entry->d_name);
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) {
            continue;  // not ours, or its process still runs (or cannot be asked)
        }
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            continue;
        }
        if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

DWORD ReplaceFileContents(const std::string& path, std::string_view contents) {
    const std::string target = ResolveWriteTarget(path);
    if (target.empty()) {
        return ERROR_PATH_NOT_FOUND;  // a loop of symbolic links, as ELOOP maps
    }
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        return ERROR_ACCESS_DENIED;  // a device, a FIFO, a folder is never replaced by a file
    }
    if (DWORD error = CheckWritable(target); error != ERROR_SUCCESS) {
        return error;
    }
    // An existing file keeps exactly its permission bits (set below, past the umask); a new one
    // is made as any program makes a file, 0666 less the umask.
    std::string temp;
    UniqueFd fd = CreateTemporary(target, exists ? 0600 : 0666, temp);
    if (!fd.Valid()) {
        return ErrorFromErrno(errno);
    }
    auto fail = [&](int error) {
        fd.Reset();
        ::unlink(temp.c_str());
        return ErrorFromErrno(error);
    };
    if (exists) {
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            // The superuser writing another's file keeps its owner; where the group cannot be
            // kept, its bits would grant another group access and are dropped.
            if (::fchown(fd.Get(), st.st_uid, st.st_gid) != 0) {
                st.st_mode &= ~static_cast<mode_t>(S_IRWXG);
            }
        }
        if (::fchmod(fd.Get(), st.st_mode & 0777) != 0) {
            return fail(errno);
        }
    }
    std::size_t written = 0;
    while (written < contents.size()) {
        ssize_t n = ::write(fd.Get(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.Get()) != 0) {
        return fail(errno);
    }
    if (::close(fd.Release()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return ErrorFromErrno(error);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return ErrorFromErrno(error);
    }
    // The rename itself reaches the disk with the folder.
    if (UniqueFd folder(::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder.Valid()) {
        ::fsync(folder.Get());
    }
    return ERROR_SUCCESS;
}

}  // namespace vidorra::kernel
