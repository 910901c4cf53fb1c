#include "capture/captimer.h"
#include "app/notify.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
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

// The live limit threads of the process. When the process ends while one still waits (its end
// was asked for before it had created its event, so it waits out its time), the threads are
// woken and drained before the kernel objects and the window system they use go away; a
// thread that wakes for the process's end sends nothing.
class LimitThreads {
  public:
    ~LimitThreads() {
        std::unique_lock lock(mutex_);
        exiting_ = true;
        for (HANDLE event : events_) {
            SetEvent(event);
        }
        changed_.notify_all();
        // A thread that is inside its one message to the panel may not come back once the
        // user-interface thread has stopped: wait for a short while only.
        changed_.wait_for(lock, std::chrono::seconds(2), [this] { return live_ == 0; });
    }

    std::mutex& Mutex() { return mutex_; }
    std::condition_variable& Changed() { return changed_; }
    bool Exiting() const { return exiting_; }
    int Live() const { return live_; }
    void Add() { ++live_; }
    void Remove() {
        --live_;
        changed_.notify_all();
    }
    // False when the process is ending: the thread should not wait at all.
    bool Register(HANDLE event) {
        if (exiting_) {
            return false;
        }
        events_.insert(event);
        return true;
    }
    void Unregister(HANDLE event) { events_.erase(event); }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool exiting_ = false;
    int live_ = 0;
    std::set<HANDLE> events_;
};

// The registry ends before the kernel's object tables, which it and the waiting threads use:
// objects with static storage end in the reverse order of their construction, so the tables
// are brought into being first.
LimitThreads& Threads() {
    static LimitThreads& registry = []() -> LimitThreads& {
        KernelHandle tables(CreateEventA(nullptr, FALSE, FALSE, "CCapTimer::LimitThreads"));
        static LimitThreads instance;
        return instance;
    }();
    return registry;
}

}  // namespace

CCapTimer* CCapTimer::Begin(LPVOID param) {
    std::unique_ptr<CCapTimer> timer(new CCapTimer);
    CCapTimer* raw = timer.get();
    {
        std::lock_guard lock(Threads().Mutex());
        Threads().Add();
    }
    try {
        // The thread owns the object: it waits to be resumed, runs the procedure and then
        // deletes the object (the auto-delete of a thread object).
        std::thread([owned = std::move(timer), param]() mutable {
            bool run = false;
            {
                std::unique_lock lock(Threads().Mutex());
                Threads().Changed().wait(lock,
                                         [&] { return owned->resumed_ || Threads().Exiting(); });
                run = !Threads().Exiting();
            }
            if (run && owned->InitInstance()) {
                ControllingFunction(param);
            }
            owned->ExitInstance();
            owned.reset();
            std::lock_guard lock(Threads().Mutex());
            Threads().Remove();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(Threads().Mutex());
        Threads().Remove();
        return nullptr;
    }
    return raw;
}

void CCapTimer::Start(DWORD wait) {
    std::lock_guard lock(Threads().Mutex());
    limitWait = wait;
    resumed_ = true;
    Threads().Changed().notify_all();
}

int CCapTimer::Running() {
    std::lock_guard lock(Threads().Mutex());
    return Threads().Live();
}

UINT CCapTimer::ControllingFunction(LPVOID /*param*/) {
    KernelHandle event(CreateEventA(nullptr, FALSE, FALSE, kEventName));
    {
        std::lock_guard lock(Threads().Mutex());
        if (!Threads().Register(event.get())) {
            return 0;
        }
    }
    WaitForSingleObject(event.get(), limitWait.load());
    {
        std::lock_guard lock(Threads().Mutex());
        Threads().Unregister(event.get());
        if (Threads().Exiting()) {
            return 0;
        }
    }
    // Whether the event was set or the time ran out, the panel hears of it; SendMessageA makes
    // this thread wait until the panel has handled the message.
    SendMessageA(GetMainWindow(), WM_NOTIFY_STATUS, NotifyCode(StatusNotify::TimeLimit), 0);
    return 0;
}

BOOL EndCapTimer() {
    KernelHandle event(OpenEventA(EVENT_ALL_ACCESS, TRUE, CCapTimer::kEventName));
    if (!event) {
        return FALSE;
    }
    SetEvent(event.get());
    return TRUE;
}
