#include "capture/captimer.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace {

// How long the limit thread waits; written by Start before the thread runs.
std::atomic<DWORD> limitWait{0};

// Closes a kernel handle on every return.
struct HandleCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
};
using KernelHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace

CCapTimer* CCapTimer::Begin(LPVOID param) {
    std::unique_ptr<CCapTimer> timer(new CCapTimer);
    CCapTimer* raw = timer.get();
    try {
        // The thread owns the object: it waits to be resumed, runs the procedure and then
        // deletes the object (the auto-delete of a thread object).
        std::thread([owned = std::move(timer), param]() mutable {
            {
                std::unique_lock lock(owned->lock_);
                owned->resumed_.wait(lock, [&] { return owned->running_; });
            }
            if (owned->InitInstance()) {
                ControllingFunction(param);
            }
            owned->ExitInstance();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return raw;
}

void CCapTimer::Start(DWORD wait) {
    std::lock_guard lock(lock_);
    limitWait = wait;
    running_ = true;
    resumed_.notify_one();
}

UINT CCapTimer::ControllingFunction(LPVOID /*param*/) {
    KernelHandle event(CreateEventA(nullptr, FALSE, FALSE, kEventName));
    WaitForSingleObject(event.get(), limitWait.load());
    // Whether the event was set or the time ran out, the panel hears of it; SendMessageA makes
    // this thread wait until the panel has handled the message.
    SendMessageA(GetMainWindow(), WM_USER + 2, 5, 0);
    return 0;
}

BOOL EndCapTimer() {
    // Opening an existing named event: CreateEventA answers ERROR_ALREADY_EXISTS for one that a
    // limit thread created; a fresh one means no thread is waiting, and it is dropped again.
    SetLastError(ERROR_SUCCESS);
    KernelHandle event(CreateEventA(nullptr, FALSE, FALSE, CCapTimer::kEventName));
    if (!event || GetLastError() != ERROR_ALREADY_EXISTS) {
        return FALSE;
    }
    SetEvent(event.get());
    return TRUE;
}
