#include "capture/captimer.h"
#include "app/notify.h"

#include <algorithm>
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

    // Each limit thread belongs to one recording, numbered in the order the threads began. A
    // recording's end marks every thread begun so far as ended, even one that has not yet
    // created its event, so no end request is lost; a new recording's thread supersedes every
    // older one, which then sends nothing.
    std::uint64_t NewSerial() {
        supersededUpTo_ = lastSerial_;
        return ++lastSerial_;
    }
    void EndAll() { endedUpTo_ = lastSerial_; }
    bool Ended(std::uint64_t serial) const { return serial <= endedUpTo_; }
    bool Superseded(std::uint64_t serial) const { return serial <= supersededUpTo_; }

  private:
    std::uint64_t lastSerial_ = 0;
    std::uint64_t endedUpTo_ = 0;
    std::uint64_t supersededUpTo_ = 0;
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

// How often a waiting limit thread looks whether its recording has ended.
constexpr std::chrono::milliseconds kEndCheck(100);

// The limit thread object of the calling thread (null on any other thread).
thread_local CCapTimer* currentTimer = nullptr;

}  // namespace

CCapTimer* CCapTimer::Begin(LPVOID param) {
    std::unique_ptr<CCapTimer> timer(new CCapTimer);
    CCapTimer* raw = timer.get();
    {
        std::lock_guard lock(Threads().Mutex());
        Threads().Add();
        timer->serial_ = Threads().NewSerial();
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
                currentTimer = owned.get();
                ControllingFunction(param);
                currentTimer = nullptr;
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
    wait_ = wait;
    resumed_ = true;
    Threads().Changed().notify_all();
}

int CCapTimer::Running() {
    std::lock_guard lock(Threads().Mutex());
    return Threads().Live();
}

UINT CCapTimer::ControllingFunction(LPVOID /*param*/) {
    const CCapTimer* self = currentTimer;
    if (!self) {
        return 0;  // not on a limit thread
    }
    KernelHandle event(CreateEventA(nullptr, FALSE, FALSE, kEventName));
    {
        std::lock_guard lock(Threads().Mutex());
        if (!Threads().Register(event.get())) {
            return 0;
        }
    }
    // All limit threads share the one named auto-reset event, so a wake-up may be meant for
    // another thread: a thread that is not ended goes on waiting for the rest of its time, and
    // a superseded one hands the wake-up on before it leaves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(self->wait_);
    bool send = true;
    for (;;) {
        {
            std::lock_guard lock(Threads().Mutex());
            if (Threads().Exiting() || Threads().Ended(self->serial_) ||
                Threads().Superseded(self->serial_)) {
                break;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;  // the time ran out
        }
        // The wake-up of an end may go to another thread waiting on the shared event (one that
        // took it for itself, or one of an earlier recording): the end is looked at again at
        // least every kEndCheck, so no thread waits out its time for a recording that ended.
        const auto slice = std::min(left + std::chrono::milliseconds(1), kEndCheck);
        if (WaitForSingleObject(event.get(), static_cast<DWORD>(slice.count())) == WAIT_TIMEOUT) {
            continue;
        }
        std::lock_guard lock(Threads().Mutex());
        if (Threads().Superseded(self->serial_) && !Threads().Ended(self->serial_)) {
            SetEvent(event.get());
        }
    }
    {
        std::lock_guard lock(Threads().Mutex());
        Threads().Unregister(event.get());
        // A thread of an earlier recording sends nothing: its code 5 would stop the new one.
        send = !Threads().Exiting() && !Threads().Superseded(self->serial_);
    }
    // Whether the event was set or the time ran out, the panel hears of it; SendMessageA makes
    // this thread wait until the panel has handled it.
    if (send) {
        SendMessageA(GetMainWindow(), WM_NOTIFY_STATUS, NotifyCode(StatusNotify::TimeLimit), 0);
    }
    return 0;
}

BOOL EndCapTimer() {
    {
        std::lock_guard lock(Threads().Mutex());
        Threads().EndAll();
    }
    KernelHandle event(OpenEventA(EVENT_ALL_ACCESS, TRUE, CCapTimer::kEventName));
    if (!event) {
        return FALSE;
    }
    SetEvent(event.get());
    return TRUE;
}
