// Small file helpers of the kernel services: an owned file descriptor, whole-file reads and
// atomic replacement (temporary file in the same folder, then rename), and the mapping of errno
// values to Windows error codes.
#pragma once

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

// Reads the whole file into `out`. Returns ERROR_SUCCESS, or the error (ERROR_FILE_NOT_FOUND...).
DWORD ReadWholeFile(const std::string& path, std::string& out);

// Whether a file may be written: a file without any write bit counts as read-only even for the
// superuser, as a read-only attribute does on Windows; the same holds for its folder.
DWORD CheckWritable(const std::string& path);

// Replaces the file's contents atomically (a crash leaves the old or the new file, never a mix),
// keeping the permissions of an existing file. Returns ERROR_SUCCESS or the error.
DWORD ReplaceFileContents(const std::string& path, std::string_view contents);

// Folder part of a path ("." for a bare name) and the name part.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace vidorra::kernel
