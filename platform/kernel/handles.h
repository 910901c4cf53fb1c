// Kernel object handles (HANDLE): the table behind CreateMutexA, CreateEventA,
// WaitForSingleObject and CloseHandle. Other parts of the platform register their own waitable
// objects (threads, for instance) here, so the program waits on and closes them the same way.
#pragma once

#include <memory>

#include "platform/win32/types.h"

namespace vidorra::kernel {

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Waits up to `milliseconds` (INFINITE for no limit): WAIT_OBJECT_0 or WAIT_TIMEOUT.
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

// A new handle to the object; the object lives while any handle to it is open.
HANDLE RegisterKernelObject(std::shared_ptr<KernelObject> object);
// The object behind an open handle, or null.
std::shared_ptr<KernelObject> FindKernelObject(HANDLE handle);

}  // namespace vidorra::kernel
