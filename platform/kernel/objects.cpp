// Named and unnamed mutexes and events, and the handle table.
//
// A named mutex is visible to other processes through a lock file in the system root's run folder:
// every process with a handle open holds a shared flock on it, so a creator that can take an
// exclusive lock knows it is the first. A per-name guard lock makes that check and the switch to
// the shared lock one step. Ownership (WaitForSingleObject/ReleaseMutex) is recursive per thread
// within the process. Named events are shared by name within the process.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/systemroot.h"

namespace vidorra::kernel {

namespace {

// Waits on `cv` until `ready` holds or the time is up; true when ready.
template <class Predicate>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD milliseconds,
             Predicate ready) {
    if (milliseconds == INFINITE) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

class MutexObject : public KernelObject {
  public:
    explicit MutexObject(UniqueFd lockFile) : lockFile_(std::move(lockFile)) {}

    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock lock(mutex_);
        auto self = std::this_thread::get_id();
        if (count_ > 0 && owner_ == self) {
            ++count_;
            return WAIT_OBJECT_0;
        }
        if (!WaitFor(cv_, lock, milliseconds, [this] { return count_ == 0; })) {
            return WAIT_TIMEOUT;
        }
        owner_ = self;
        count_ = 1;
        return WAIT_OBJECT_0;
    }

    bool Release() {
        std::lock_guard lock(mutex_);
        if (count_ == 0 || owner_ != std::this_thread::get_id()) {
            return false;
        }
        if (--count_ == 0) {
            cv_.notify_one();
        }
        return true;
    }

  private:
    UniqueFd lockFile_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread::id owner_;
    unsigned count_ = 0;
};

class EventObject : public KernelObject {
  public:
    EventObject(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}

    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock lock(mutex_);
        if (!WaitFor(cv_, lock, milliseconds, [this] { return signaled_; })) {
            return WAIT_TIMEOUT;
        }
        if (!manualReset_) {
            signaled_ = false;  // an auto-reset event lets one waiter through
        }
        return WAIT_OBJECT_0;
    }

    void Set() {
        std::lock_guard lock(mutex_);
        signaled_ = true;
        if (manualReset_) {
            cv_.notify_all();
        } else {
            cv_.notify_one();
        }
    }

    void Reset() {
        std::lock_guard lock(mutex_);
        signaled_ = false;
    }

  private:
    const bool manualReset_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signaled_;
};

class HandleTable {
  public:
    HANDLE Add(std::shared_ptr<KernelObject> object) {
        std::lock_guard lock(mutex_);
        next_ += 4;
        objects_.emplace(next_, std::move(object));
        return reinterpret_cast<HANDLE>(next_);
    }
    std::shared_ptr<KernelObject> Find(HANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second;
    }
    std::shared_ptr<KernelObject> Remove(HANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == objects_.end()) {
            return nullptr;
        }
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

  private:
    std::mutex mutex_;
    std::uintptr_t next_ = 0x100;
    std::map<std::uintptr_t, std::shared_ptr<KernelObject>> objects_;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// Named objects of this process, by name; an entry lives as long as a handle to the object does.
class NameTable {
  public:
    std::mutex& Mutex() { return mutex_; }
    std::shared_ptr<KernelObject> Find(const std::string& name) {
        auto it = names_.find(name);
        if (it == names_.end()) {
            return nullptr;
        }
        auto object = it->second.lock();
        if (!object) {
            names_.erase(it);
        }
        return object;
    }
    void Add(const std::string& name, const std::shared_ptr<KernelObject>& object) {
        names_[name] = object;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<KernelObject>> names_;
};

NameTable& Names() {
    static NameTable table;
    return table;
}

// File name for an object name: letters, digits, '.', '-' and '_' as they are, other bytes %XX.
std::string LockFileStem(std::string_view name) {
    std::string out;
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.') {
            out.push_back(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    return RunDirectory() + "/mutex-" + out;
}

void LockBlocking(int fd, int operation) {
    while (::flock(fd, operation) != 0 && errno == EINTR) {
    }
}

// Opens the lock file of a named mutex and holds it shared; `first` tells whether no other
// process had it open.
UniqueFd HoldNamedLock(std::string_view name, bool& first) {
    std::string stem = LockFileStem(name);
    UniqueFd guard(
        ::open((stem + ".guard").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    UniqueFd lock(
        ::open((stem + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!guard.Valid() || !lock.Valid()) {
        return UniqueFd();
    }
    LockBlocking(guard.Get(), LOCK_EX);
    first = ::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0;
    // Turning the exclusive lock into a shared one is not atomic, but every other creator waits
    // for the guard, so none can slip in between.
    LockBlocking(lock.Get(), LOCK_SH);
    ::flock(guard.Get(), LOCK_UN);
    return lock;
}

}  // namespace

HANDLE RegisterKernelObject(std::shared_ptr<KernelObject> object) {
    return object ? Handles().Add(std::move(object)) : nullptr;
}

std::shared_ptr<KernelObject> FindKernelObject(HANDLE handle) {
    return Handles().Find(handle);
}

}  // namespace vidorra::kernel

using namespace vidorra::kernel;

extern "C" {

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
    if (!name || !*name) {
        auto mutex = std::make_shared<MutexObject>(UniqueFd());
        if (initialOwner) {
            mutex->Wait(INFINITE);
        }
        SetLastError(ERROR_SUCCESS);
        return Handles().Add(mutex);
    }
    std::lock_guard lock(Names().Mutex());
    if (auto existing = Names().Find(name)) {
        if (!std::dynamic_pointer_cast<MutexObject>(existing)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        HANDLE handle = Handles().Add(existing);
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
    }
    bool first = false;
    UniqueFd lockFile = HoldNamedLock(name, first);
    if (!lockFile.Valid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto mutex = std::make_shared<MutexObject>(std::move(lockFile));
    Names().Add(name, mutex);
    // The initial owner applies only to the process that creates the mutex.
    if (initialOwner && first) {
        mutex->Wait(INFINITE);
    }
    HANDLE handle = Handles().Add(mutex);
    SetLastError(first ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return handle;
}

BOOL ReleaseMutex(HANDLE handle) {
    auto mutex = std::dynamic_pointer_cast<MutexObject>(Handles().Find(handle));
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!mutex->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_SUCCESS);
        return Handles().Add(std::make_shared<EventObject>(manualReset != 0, initialState != 0));
    }
    std::lock_guard lock(Names().Mutex());
    if (auto existing = Names().Find(name)) {
        if (!std::dynamic_pointer_cast<EventObject>(existing)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        HANDLE handle = Handles().Add(existing);
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
    }
    auto event = std::make_shared<EventObject>(manualReset != 0, initialState != 0);
    Names().Add(name, event);
    HANDLE handle = Handles().Add(event);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(Names().Mutex());
    auto existing = Names().Find(name);
    if (!existing) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!std::dynamic_pointer_cast<EventObject>(existing)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return Handles().Add(existing);
}

BOOL SetEvent(HANDLE handle) {
    auto event = std::dynamic_pointer_cast<EventObject>(Handles().Find(handle));
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto event = std::dynamic_pointer_cast<EventObject>(Handles().Find(handle));
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = Handles().Find(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    // The object (and a named mutex's lock file hold) goes when its last handle is closed; the
    // name table lock keeps a concurrent CreateMutexA from finding it half gone.
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard lock(Names().Mutex());
        object = Handles().Remove(handle);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object.reset();
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
