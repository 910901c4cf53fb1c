#include "platform/kernel/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/kernel/userfiles.h"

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

DWORD ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return ErrorFromErrno(errno);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (st.st_size > 0) {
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

DWORD ReplaceFileContents(const std::string& path, std::string_view contents) {
    // Write through a symbolic link to the file it names, so the link stays a link.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (real) {
            target = real.get();
        }
    }
    if (DWORD error = CheckWritable(target); error != ERROR_SUCCESS) {
        return error;
    }
    // A new file gets what the user's umask leaves of 0666; a replaced one keeps its mode.
    auto mode = static_cast<mode_t>(0666u & ~FileCreationMask());
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    }
    std::string temp = DirName(target) + "/." + BaseName(target) + ".XXXXXX";
    UniqueFd fd(::mkstemp(temp.data()));
    if (!fd.Valid()) {
        return ErrorFromErrno(errno);
    }
    auto fail = [&](int error) {
        fd.Reset();
        ::unlink(temp.c_str());
        return ErrorFromErrno(error);
    };
    ::fchmod(fd.Get(), mode);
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
    return ERROR_SUCCESS;
}

}  // namespace vidorra::kernel
