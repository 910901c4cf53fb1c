// Directories, temporary files, free space, attributes, deleting and moving files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/systemroot.h"
#include "platform/kernel/textcodec.h"

using namespace vidorra::kernel;

namespace {

// Win32 rule for functions that fill a caller's buffer with a path: the length without the
// terminator when it fits, otherwise the size needed including the terminator.
UINT CopyPath(const std::string& path, LPSTR buffer, UINT size) {
    // Example: "/tmp/" (5 bytes) with a size of 6 is copied and gives 5; with a size of 5 nothing
    // is written and 6 comes back.
    if (buffer && size > path.size()) {
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return static_cast<UINT>(path.size());
    }
    return static_cast<UINT>(path.size() + 1);
}

// Follows symbolic links, so a dangling link counts as missing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Error for a missing file: the file itself or a folder on its way.
DWORD MissingError(const std::string& path) {
    // ERROR_FILE_NOT_FOUND when the parent folder exists, ERROR_PATH_NOT_FOUND when the parent is
    // missing too.
    return Exists(DirName(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// statvfs of the file system that holds `path`: absolute paths only, walking up to the nearest
// existing folder. A path shorter than three characters has no drive root and fails.
bool StatFileSystem(LPCSTR path, struct statvfs& out) {
    if (!path || std::strlen(path) < 3 || path[0] != '/') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // Example: "/mnt/data/new/file" is tried, then "/mnt/data/new", then "/mnt/data", until a
    // folder exists; "/" ends the walk.
    std::string current = path;
    for (;;) {
        if (::statvfs(current.c_str(), &out) == 0) {
            return true;
        }
        // Any error other than a missing component, such as EACCES, stops the walk at once.
        if ((errno != ENOENT && errno != ENOTDIR) || current == "/") {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        current = DirName(current);
    }
}

// Copies `from` into a new file `to` with the source's permission bits, and returns a Win32 error
// code instead of setting the last error; `to` must not exist yet (O_EXCL).
DWORD CopyFileContents(const std::string& from, const std::string& to, mode_t mode) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) {
        return ErrorFromErrno(errno);
    }
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777));
    if (!out.Valid()) {
        return ErrorFromErrno(errno);
    }
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.Get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ErrorFromErrno(errno);
        }
        if (n == 0) {
            break;
        }
        // A write may take only part of the block, so the loop goes on until all n bytes are out.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.Get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                return ErrorFromErrno(errno);
            }
            done += w;
        }
    }
    // fsync and the checked close report a failed flush before the caller deletes the source;
    // Release stops UniqueFd from closing the descriptor a second time.
    if (::fsync(out.Get()) != 0 || ::close(out.Release()) != 0) {
        return ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    return CopyPath(WindowsDirectory(), buffer, size);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    return CopyPath(SystemDirectory(), buffer, size);
}

// Uses TMPDIR when it is set and not empty, else /tmp, and always ends the path with a slash.
DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    const char* env = std::getenv("TMPDIR");
    std::string path = env && *env ? env : "/tmp";
    if (path.back() != '/') {
        path.push_back('/');
    }
    return CopyPath(path, buffer, size);
}

// Builds folder, then up to three bytes of the prefix (cut by Utf8Floor), then the low 16 bits of
// the number in hex, then ".TMP": "/tmp", "vid" and 0x1234A give "/tmp/vid234A.TMP" and return
// 0x1234A.
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    if (!path || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = path;
    if (folder.empty() || folder.back() != '/') {
        folder.push_back('/');
    }
    std::string stem = folder;
    if (prefix) {
        std::string_view p(prefix);
        stem.append(p.substr(0, Utf8Floor(p, 3)));
    }
    auto nameFor = [&](UINT number) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%X.TMP", number & 0xFFFF);
        return stem + hex;
    };
    // `tempFileName` is taken to hold MAX_PATH bytes; a longer name fails with
    // ERROR_BUFFER_OVERFLOW.
    auto deliver = [&](const std::string& name) -> bool {
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return false;
        }
        std::memcpy(tempFileName, name.c_str(), name.size() + 1);
        return true;
    };
    if (unique != 0) {
        // The caller chose the number: only the name is made, no file is created.
        return deliver(nameFor(unique)) ? unique : 0;
    }
    // Only the search below needs the folder, and it must exist and be a directory.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    // Starting from the tick count XOR the process id spreads concurrent callers apart; the loop
    // visits each 16-bit number once and skips 0, which as `unique` would mean "choose a number".
    UINT start = (GetTickCount() ^ static_cast<UINT>(::getpid())) & 0xFFFF;
    for (UINT i = 0; i < 0x10000; ++i) {
        UINT number = (start + i) & 0xFFFF;
        if (number == 0) {
            continue;
        }
        std::string name = nameFor(number);
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        // O_EXCL with O_NOFOLLOW fails on any existing name, even a symbolic link, so success
        // means a new empty file that only its owner can read; closing the descriptor on return
        // leaves the file in place.
        UniqueFd fd(
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.Valid()) {
            deliver(name);
            SetLastError(ERROR_SUCCESS);
            return number;
        }
        // Only a taken name moves on to the next number; any other error ends the search.
        if (errno != EEXIST) {
            SetLastError(ErrorFromErrno(errno));
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

BOOL GetDiskFreeSpaceExA(LPCSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
    struct statvfs fs {};
    if (!StatFileSystem(path, fs)) {
        return FALSE;
    }
    // f_frsize is the unit of the block counts; f_bsize is used when a file system reports 0.
    ULONGLONG unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    if (freeToCaller) {
        // f_bavail leaves out blocks reserved for the superuser while f_bfree includes them, so
        // totalFree can exceed freeToCaller.
        freeToCaller->QuadPart = static_cast<ULONGLONG>(fs.f_bavail) * unit;
    }
    if (total) {
        total->QuadPart = static_cast<ULONGLONG>(fs.f_blocks) * unit;
    }
    if (totalFree) {
        totalFree->QuadPart = static_cast<ULONGLONG>(fs.f_bfree) * unit;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters) {
    struct statvfs fs {};
    if (!StatFileSystem(root, fs)) {
        return FALSE;
    }
    // Like Windows 95 OSR2 on a large disk: 32 KB clusters of 512-byte sectors, at most 65535 of
    // them, so the product of the three values always fits 32 bits (about 2 GB at most).
    constexpr ULONGLONG kSector = 512;
    constexpr ULONGLONG kSectorsPerCluster = 64;
    constexpr ULONGLONG kCluster = kSector * kSectorsPerCluster;
    constexpr ULONGLONG kMaxClusters = 65535;
    ULONGLONG unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    ULONGLONG freeBytes = static_cast<ULONGLONG>(fs.f_bavail) * unit;
    ULONGLONG totalBytes = static_cast<ULONGLONG>(fs.f_blocks) * unit;
    // Example: 10 GiB free is 327680 clusters, capped to 65535, reported as about 2 GiB; 1 MiB
    // free gives 32 clusters.
    auto clusters = [&](ULONGLONG bytes) {
        ULONGLONG count = bytes / kCluster;
        return static_cast<DWORD>(count > kMaxClusters ? kMaxClusters : count);
    };
    if (sectorsPerCluster) {
        *sectorsPerCluster = static_cast<DWORD>(kSectorsPerCluster);
    }
    if (bytesPerSector) {
        *bytesPerSector = static_cast<DWORD>(kSector);
    }
    if (freeClusters) {
        *freeClusters = clusters(freeBytes);
    }
    if (totalClusters) {
        *totalClusters = clusters(totalBytes);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st {};
    if (::stat(path, &st) != 0) {
        SetLastError(errno == ENOENT ? MissingError(path) : ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    // Example: a folder named ".config" gives DIRECTORY | HIDDEN; a FIFO or device node gives
    // DEVICE.
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (!S_ISREG(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DEVICE;
    }
    // Read-only means that nobody has a write bit.
    if ((st.st_mode & 0222) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    std::string name = BaseName(path);
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    SetLastError(ERROR_SUCCESS);
    // FILE_ATTRIBUTE_NORMAL stands alone and is used only when no other attribute applies.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    if (level != GetFileExInfoStandard || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // GetFileAttributesA checks the path and sets the last error on failure; the second stat
    // supplies the times and size.
    const DWORD attributes = GetFileAttributesA(path);
    struct stat st {};
    if (attributes == INVALID_FILE_ATTRIBUTES || ::stat(path, &st) != 0) {
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            SetLastError(ErrorFromErrno(errno));
        }
        return FALSE;
    }
    const auto fileTime = [](const timespec& t) {
        // 100-ns intervals from 1601 to 1970, then the time itself.
        const ULONGLONG ticks = 116444736000000000ull +
                                static_cast<ULONGLONG>(t.tv_sec) * 10000000ull +
                                static_cast<ULONGLONG>(t.tv_nsec) / 100;
        // The Unix epoch gives 116444736000000000, split into its low and high 32 bits.
        return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    };
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    data->dwFileAttributes = attributes;
    // st_ctim is the time of the last status change, since stat gives no creation time.
    data->ftCreationTime = fileTime(st.st_ctim);
    data->ftLastAccessTime = fileTime(st.st_atim);
    data->ftLastWriteTime = fileTime(st.st_mtim);
    const auto size = S_ISDIR(st.st_mode) ? 0ull : static_cast<ULONGLONG>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st {};
    if (::stat(path, &st) != 0) {
        SetLastError(errno == ENOENT ? MissingError(path) : ErrorFromErrno(errno));
        return FALSE;
    }
    // Only the read-only attribute maps to the file itself (its write bits); hidden is a property
    // of the name here and is left as it is.
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        mode &= ~static_cast<mode_t>(0222);
    } else if ((mode & 0222) == 0) {
        mode |= S_IWUSR;
    }
    // chmod runs only when the mode changes, so a request that changes nothing makes no system
    // call.
    if (mode != (st.st_mode & 07777) && ::chmod(path, mode) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st {};
    // lstat, so a symbolic link is judged and removed as itself, not as its target.
    if (::lstat(path, &st) != 0) {
        SetLastError(errno == ENOENT ? MissingError(path) : ErrorFromErrno(errno));
        return FALSE;
    }
    // Windows refuses to delete folders and read-only files.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Tries an atomic rename first, then, across file systems, a copy followed by deleting the source;
// an existing target is never replaced on any of these paths.
BOOL MoveFileA(LPCSTR from, LPCSTR to) {
    if (!from || !to || !*from || !*to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // lstat, so a dangling symbolic link can still be moved.
    struct stat source {};
    if (::lstat(from, &source) != 0) {
        SetLastError(errno == ENOENT ? MissingError(from) : ErrorFromErrno(errno));
        return FALSE;
    }
    // renameat2 with RENAME_NOREPLACE fails when the target exists, as MoveFile does, without a
    // window between the check and the rename.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without RENAME_NOREPLACE: check, then rename.
        struct stat target {};
        if (::lstat(to, &target) == 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (::rename(from, to) == 0) {
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        error = errno;
    }
    // EEXIST comes from RENAME_NOREPLACE finding the target.
    if (error == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (error != EXDEV) {
        // The source was just found, so ENOENT points to a missing folder on the way to `to`.
        SetLastError(error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error));
        return FALSE;
    }
    // Another file system: copy, then delete the source. Folders cannot move that way.
    if (!S_ISREG(source.st_mode)) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    // The copy keeps the source's permission bits, and `to` is created exclusively, so an existing
    // target fails here too.
    DWORD copied = CopyFileContents(from, to, source.st_mode);
    if (copied != ERROR_SUCCESS) {
        // An ERROR_ALREADY_EXISTS result leaves `to` in place; any other failure removes the
        // partial copy.
        if (copied != ERROR_ALREADY_EXISTS) {
            ::unlink(to);
        }
        SetLastError(copied);
        return FALSE;
    }
    // When the source cannot be removed, the copy is removed, so the file stays in one place only.
    if (::unlink(from) != 0) {
        DWORD removeError = ErrorFromErrno(errno);
        ::unlink(to);
        SetLastError(removeError);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
