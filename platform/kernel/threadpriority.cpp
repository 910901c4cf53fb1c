/*
 * Maps the two supported Windows thread priorities onto Linux scheduling policies and applies them
 * to a std::thread through its pthread handle. Like the Windows call, it reports the outcome in
 * the last-error value.
 */
#include "platform/kernel/threadpriority.h"

#include <pthread.h>
#include <sched.h>

namespace vidorra::kernel {

BOOL SetThreadPriority(std::thread& thread, int priority) {
    int policy = 0;
    if (priority == THREAD_PRIORITY_IDLE) {
        policy = SCHED_IDLE;
    } else if (priority == THREAD_PRIORITY_NORMAL) {
        policy = SCHED_OTHER;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!thread.joinable()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    sched_param param{};
    // Both SCHED_IDLE and SCHED_OTHER require a static priority of 0.
    param.sched_priority = 0;
    if (pthread_setschedparam(thread.native_handle(), policy, &param) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace vidorra::kernel
