// Scheduling priority of the program's own threads, with the values of SetThreadPriority
// (kernel.h): THREAD_PRIORITY_IDLE runs the thread only when the processor is otherwise free
// (Linux SCHED_IDLE); THREAD_PRIORITY_NORMAL returns it to the normal scheduler. The program's
// threads are std::threads, so the call takes one instead of a thread handle.
#pragma once

#include <thread>

#include "platform/kernel/kernel.h"

namespace vidorra::kernel {

// FALSE with ERROR_INVALID_PARAMETER for other priorities or a thread that is not running.
BOOL SetThreadPriority(std::thread& thread, int priority);

}  // namespace vidorra::kernel
