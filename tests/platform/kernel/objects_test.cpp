/*
 * Tests the kernel's named mutexes, events, handle errors and tick count. Helper runs
 * kernel_mutex_helper as a child process, which writes "new", "exists" or "failed" into a result
 * file, and WaitForResult polls for that file. The helper writes a ".part" file and renames it, so
 * the result file appears with its full text. With a hold file the child keeps its mutex until the
 * test removes that file, so a test can meet a mutex held by another process. The in-process tests
 * use std::thread for per-thread ownership, waits, timeouts and auto- versus manual-reset events.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/support/test_support.h"

// This process's environment, passed unchanged to the helper by posix_spawn.
extern char** environ;

namespace {

using testing_support::BinDir;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs the helper that opens a named mutex in another process.
class Helper {
  public:
    // Starts the helper at once with the name, the result file and an optional hold file; a failed
    // spawn leaves pid_ at -1, so Join does nothing.
    Helper(const std::string& name, const std::filesystem::path& result,
           const std::filesystem::path& hold = {}) {
        std::string program = (BinDir() / "kernel_mutex_helper").string();
        std::vector<std::string> args{program, name, result.string()};
        if (!hold.empty()) {
            args.push_back(hold.string());
        }
        std::vector<char*> argv;
        for (auto& a : args) {
            // argv points into args, and both live until posix_spawn has returned.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    // Destruction waits for the child, so a scoped Helper has exited and closed its mutex when its
    // block ends.
    ~Helper() { Join(); }
    // Returns the waitpid status, or -1 when there is no child or it was already joined.
    int Join() {
        int status = -1;
        if (pid_ > 0) {
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        return status;
    }

  private:
    pid_t pid_ = -1;
};

// Polls every 10 ms for up to 3000 tries, about 30 seconds; a hung helper yields "timeout", which
// fails the comparison instead of blocking.
std::string WaitForResult(const std::filesystem::path& file) {
    for (int i = 0; i < 3000 && !std::filesystem::exists(file); ++i) {
        Sleep(10);
    }
    return std::filesystem::exists(file) ? ReadFile(file) : "timeout";
}

TEST(NamedMutex, SecondProcessSeesItExistUntilTheLastHandleCloses) {
    TempDir dir{"mutex"};
    const char* name = "CVidorraDlg::OnInitDialog";
    SetLastError(ERROR_ALREADY_EXISTS);  // a stale value must not leak into the answer
    HANDLE first = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    {
        // The helper's own handle is closed when the block joins it, before the next step.
        Helper helper(name, dir / "r1");
        EXPECT_EQ(WaitForResult(dir / "r1"), "exists");
    }
    // One of this process's two handles is still open, so the mutex still exists.
    EXPECT_TRUE(CloseHandle(first));
    {
        Helper helper(name, dir / "r2");
        EXPECT_EQ(WaitForResult(dir / "r2"), "exists");
    }
    EXPECT_TRUE(CloseHandle(second));
    {
        Helper helper(name, dir / "r3");
        // No handle is left anywhere, so the helper creates a fresh mutex.
        EXPECT_EQ(WaitForResult(dir / "r3"), "new");
    }
    // Another name is another mutex.
    Helper other("CAviView::TimeObject", dir / "r4");
    EXPECT_EQ(WaitForResult(dir / "r4"), "new");
}

TEST(NamedMutex, MutexHeldByAnotherProcessIsFoundByThisOne) {
    TempDir dir{"mutex"};
    WriteFile(dir / "hold", "");
    // The hold file must exist before the spawn, or the helper would close its mutex at once.
    Helper helper("single instance", dir / "r", dir / "hold");
    ASSERT_EQ(WaitForResult(dir / "r"), "new");
    HANDLE mine = CreateMutexA(nullptr, TRUE, "single instance");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The initial ownership is not granted to a process that did not create the mutex.
    EXPECT_FALSE(ReleaseMutex(mine));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    CloseHandle(mine);
    // mine is closed first, then the helper is told to quit and joined, so no handle remains and
    // the next create reports success.
    std::filesystem::remove(dir / "hold");
    helper.Join();
    HANDLE again = CreateMutexA(nullptr, FALSE, "single instance");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(again);
}

TEST(Mutex, OwnershipIsRecursivePerThreadAndTimesOut) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, "CAviView::TimeObject");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owned twice now
    DWORD otherResult = 0;
    // The other thread is not the owner, so its 20 ms wait times out.
    std::thread([&] { otherResult = WaitForSingleObject(mutex, 20); }).join();
    EXPECT_EQ(otherResult, WAIT_TIMEOUT);
    std::thread([&] { otherResult = ReleaseMutex(mutex); }).join();
    EXPECT_FALSE(otherResult);
    // The count goes from two to one.
    EXPECT_TRUE(ReleaseMutex(mutex));
    std::thread([&] { otherResult = WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(otherResult, WAIT_TIMEOUT);  // still owned once
    EXPECT_TRUE(ReleaseMutex(mutex));
    // The count is zero, so even the former owner cannot release again.
    EXPECT_FALSE(ReleaseMutex(mutex));

    // A waiting thread gets the mutex as soon as it is released.
    ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    std::atomic<bool> acquired{false};
    // The waiter may start before or after the release below; either way it gets the mutex and
    // releases it before the thread ends.
    std::thread waiter([&] {
        acquired = WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0;
        ReleaseMutex(mutex);
    });
    EXPECT_TRUE(ReleaseMutex(mutex));
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Event, AutoResetLetsOneWaiterThrough) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "CCapTimer::ControllingFunction");
    ASSERT_NE(event, nullptr);
    // The same name gives a second handle to the same event.
    HANDLE same = CreateEventA(nullptr, FALSE, FALSE, "CCapTimer::ControllingFunction");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(same, INFINITE) == WAIT_OBJECT_0) {
                ++passed;
            }
        });
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(SetEvent(event));
        // Each set must let a waiter through before the next: an auto-reset event set twice with
        // no waiter in between is signaled only once, and a waiter would block forever.
        while (passed.load() <= i) {
            Sleep(1);
        }
    }
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(passed.load(), 3);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // reset by the last waiter
    EXPECT_TRUE(CloseHandle(same));
    EXPECT_TRUE(CloseHandle(event));
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) {
                ++passed;
            }
        });
    }
    // Waiters that start waiting after this still pass, since a manual-reset event stays signaled.
    EXPECT_TRUE(SetEvent(event));
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(passed.load(), 4);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event));
    // After ResetEvent even a 10 ms wait times out.
    EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(Event, OpenFindsOnlyANamedEventThatStillHasAHandle) {
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, TRUE, "limit"), nullptr);
    // Nothing by that name exists yet.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE created = CreateEventA(nullptr, FALSE, FALSE, "limit");
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, TRUE, "limit");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(SetEvent(opened));
    EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);  // the same event
    EXPECT_TRUE(CloseHandle(opened));
    EXPECT_TRUE(CloseHandle(created));
    // With both handles closed, the name is gone.
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, TRUE, "limit"), nullptr);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "not an event");
    // The name belongs to a mutex, so opening it as an event fails.
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, TRUE, "not an event"), nullptr);
    CloseHandle(mutex);
}

TEST(Handles, WrongOrClosedHandlesFail) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, "shared name");
    // A mutex cannot take a name an event has.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "shared name"), nullptr);
    // A name held by an event makes CreateMutexA fail rather than open it.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(event));
    // A closed handle fails on a second close, on a wait and on a set.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_FALSE(CloseHandle(nullptr));
    // Once every handle is closed, the name is free again.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "shared name");
    EXPECT_NE(mutex, nullptr);
    CloseHandle(mutex);
}

TEST(Time, TickCountIsTheMonotonicClockInMilliseconds) {
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        // Truncated to 32 bits like GetTickCount, so both values wrap at the same point.
        return static_cast<DWORD>(static_cast<unsigned long long>(t.tv_sec) * 1000ULL +
                                  static_cast<unsigned long long>(t.tv_nsec) / 1000000ULL);
    };
    // For example, before = 4294967294, tick = 1, after = 2: tick - before is 3 and after - before
    // is 4, so the check holds across the wrap.
    DWORD before = now();
    DWORD tick = GetTickCount();
    DWORD after = now();
    // Unsigned differences, so the check holds across the 32-bit wrap too.
    EXPECT_LE(tick - before, after - before);
}

}  // namespace
