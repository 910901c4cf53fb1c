// File handles (CreateFileA, WriteFile): a file descriptor in the handle table, held with an
// advisory lock that stands for the share mode.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/kernel.h"

namespace vidorra::kernel {

namespace {

class FileObject : public KernelObject {
  public:
    explicit FileObject(UniqueFd fd) : fd_(std::move(fd)) {}
    // A file handle is always signalled.
    DWORD Wait(DWORD) override { return WAIT_OBJECT_0; }
    int Fd() const { return fd_.Get(); }

  private:
    UniqueFd fd_;  // the lock goes with the descriptor
};

int OpenFlags(DWORD access, DWORD disposition) {
    int flags = O_CLOEXEC;
    const bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW:
            return flags | O_CREAT | O_EXCL;
        case CREATE_ALWAYS:
        case OPEN_ALWAYS:
            return flags | O_CREAT;
        case OPEN_EXISTING:
        case TRUNCATE_EXISTING:
            return flags;
        default:
            return -1;
    }
}

}  // namespace

}  // namespace vidorra::kernel

using namespace vidorra::kernel;

extern "C" {

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* /*security*/,
                   DWORD disposition, DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
    const int flags = OpenFlags(access, disposition);
    if (!path || !*path || flags < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool existed = ::access(path, F_OK) == 0;
    // A new file gets what the user's umask leaves of 0666, as the user's other programs do.
    UniqueFd fd(::open(path, flags, 0666));
    if (!fd.Valid()) {
        const int error = errno;
        if (disposition == CREATE_NEW && error == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
        } else if (error == ENOENT && ::access(DirName(path).c_str(), F_OK) != 0) {
            SetLastError(ERROR_PATH_NOT_FOUND);  // the folder is missing, not the file
        } else {
            SetLastError(ErrorFromErrno(error));
        }
        return INVALID_HANDLE_VALUE;
    }
    const int lock = shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE) ? LOCK_SH : LOCK_EX;
    if (::flock(fd.Get(), lock | LOCK_NB) != 0) {
        SetLastError(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
        ::ftruncate(fd.Get(), 0) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = RegisterKernelObject(std::make_shared<FileObject>(std::move(fd)));
    // Opening an existing file with CREATE_ALWAYS or OPEN_ALWAYS succeeds and says so.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return handle;
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPVOID overlapped) {
    if (written) {
        *written = 0;
    }
    auto object = std::dynamic_pointer_cast<FileObject>(FindKernelObject(file));
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped || (!data && size > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* p = static_cast<const char*>(data);
    DWORD done = 0;
    while (done < size) {
        const ssize_t n = ::write(object->Fd(), p + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            SetLastError(n < 0 ? ErrorFromErrno(errno) : ERROR_WRITE_FAULT);
            if (written) {
                *written = done;
            }
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written) {
        *written = done;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
