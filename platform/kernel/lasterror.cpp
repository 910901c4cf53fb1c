#include "platform/kernel/kernel.h"

namespace {
// Like the Windows last error, the value belongs to the calling thread.
thread_local DWORD lastError = ERROR_SUCCESS;
}  // namespace

extern "C" DWORD GetLastError() {
    return lastError;
}
extern "C" void SetLastError(DWORD code) {
    lastError = code;
}
