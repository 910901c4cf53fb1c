// Small file helpers of the kernel services: an owned file descriptor, whole-file reads and
// atomic replacement (temporary file in the same folder, then rename), and the mapping of errno
// values to Windows error codes.
//
// What these helpers trust: a file read here must be a regular file of sane size (a FIFO, a
// device or a folder is refused without blocking in open); a replacement writes the file a
// symbolic link finally names, in that file's own folder, never follows a link with its
// temporary file and never gives the new file wider permissions than the old one had.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win32/types.h"

namespace vidorra::kernel {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Windows error code for an errno value.
DWORD ErrorFromErrno(int error);

// Largest file ReadWholeFile takes; a settings file or a hive is a few kilobytes.
inline constexpr std::size_t kReadLimit = 64 * 1024 * 1024;

// Reads the whole file into `out`. Returns ERROR_SUCCESS, or the error (ERROR_FILE_NOT_FOUND...):
// ERROR_ACCESS_DENIED for anything but a regular file (never waiting for a FIFO's writer),
// ERROR_NOT_ENOUGH_MEMORY for a file larger than `limit`.
DWORD ReadWholeFile(const std::string& path, std::string& out, std::size_t limit = kReadLimit);

// Opens `path` for reading when it is a regular file, without blocking on a FIFO or a device;
// an invalid descriptor with errno set otherwise (EACCES for a file of another kind).
UniqueFd OpenRegularFile(const std::string& path);

// The file a write to `path` changes: `path` itself, or the file its chain of symbolic links
// finally names (which need not exist yet), with the folder part resolved. Empty when the chain
// loops or is too long.
std::string ResolveWriteTarget(const std::string& path);

// Holds an exclusive lock on a folder (flock on the folder itself) while it lives; writers that
// replace files in the folder take turns through it, in this process and in others.
class FolderLock {
  public:
    explicit FolderLock(const std::string& folder);

  private:
    UniqueFd fd_;
};

// Temporary files of ReplaceFileContents are named ".<name>.tmp-<pid>-<six letters>" beside
// the file. Removes such files of this user in `folder` whose process is gone (left by a crash
// or a kill in the middle of a write). Returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder);

// Whether a file may be written: a file without any write bit counts as read-only even for the
// superuser, as a read-only attribute does on Windows; the same holds for its folder.
DWORD CheckWritable(const std::string& path);

// Replaces the file's contents atomically (a crash leaves the old or the new file, never a mix),
// keeping the permissions of an existing file; a new file gets 0666 less the umask. A symbolic
// link is written through: the file it names is replaced in its own folder and the link stays.
// Anything but a regular file is refused with ERROR_ACCESS_DENIED. The caller locks the target's
// folder (FolderLock on DirName(ResolveWriteTarget(path))) when other writers may be about.
// Returns ERROR_SUCCESS or the error.
DWORD ReplaceFileContents(const std::string& path, std::string_view contents);

// Folder part of a path ("." for a bare name) and the name part.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace vidorra::kernel
