/*
 * These tests check the Win32-style file handle and thread calls on Linux. CreateFileA's
 * dispositions and share modes must give the Windows results and error codes, and WriteFile must
 * refuse bad or read-only handles. SetThreadPriority must turn the idle and normal priorities into
 * the Linux schedulers SCHED_IDLE and SCHED_OTHER. New files must get 0666 less the umask, whether
 * made through a handle or by the profile writer.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/kernel/threadpriority.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Opens for read and write with the given disposition. share defaults to 0, so the handle is
// exclusive and any other open of the path is refused while it stays open.
HANDLE Create(const std::filesystem::path& path, DWORD disposition, DWORD share = 0) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(FileHandles, CreateAlwaysTruncatesAndWritesEveryByte) {
    TempDir dir{"fileio"};
    const auto path = dir.Path() / "snap.bmp";
    WriteFile(path, "old contents that are longer");
    HANDLE file = Create(path, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The old 28-byte contents are truncated, so only the bytes written below remain.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);  // succeeded, and says the file existed
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(file, "BM", 2, &written, nullptr));
    EXPECT_EQ(written, 2u);
    // The second write continues at the handle's position after "BM", which gives "BMxyz".
    EXPECT_TRUE(::WriteFile(file, "xyz", 3, &written, nullptr));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(ReadFile(path), "BMxyz");
}

TEST(FileHandles, ExclusiveFileRefusesOtherOpenersAndKeepsItsContents) {
    TempDir dir{"fileio"};
    const auto path = dir.Path() / "held.bmp";
    HANDLE first = Create(path, CREATE_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(first, "kept", 4, &written, nullptr));

    // Every case must be refused while the first handle is held with share 0. Even an opener that
    // offers to share reading and writing fails, because the holder shares nothing.
    struct Case {
        DWORD disposition;
        DWORD share;
    } cases[] = {{CREATE_ALWAYS, 0},
                 {TRUNCATE_EXISTING, 0},
                 {OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE}};
    for (const Case& c : cases) {
        EXPECT_EQ(Create(path, c.disposition, c.share), INVALID_HANDLE_VALUE) << c.disposition;
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << c.disposition;
    }
    EXPECT_EQ(ReadFile(path), "kept");  // a refused CREATE_ALWAYS did not truncate it

    ASSERT_TRUE(CloseHandle(first));
    // Once the exclusive handle is closed, the same open succeeds, so the refusals came from the
    // sharing rule alone.
    HANDLE again = Create(path, CREATE_ALWAYS);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST(FileHandles, SharedOpenersCoexistButBlockAnExclusiveOne) {
    TempDir dir{"fileio"};
    const auto path = dir.Path() / "shared";
    WriteFile(path, "x");
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE a = Create(path, OPEN_EXISTING, share);
    HANDLE b = Create(path, OPEN_EXISTING, share);
    EXPECT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    // An opener that asks for no sharing fails because a and b already hold the file.
    EXPECT_EQ(Create(path, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(FileHandles, DispositionsAndBadArgumentsGiveTheWindowsErrors) {
    TempDir dir{"fileio"};
    const auto existing = dir.Path() / "existing";
    WriteFile(existing, "x");
    const auto missing = dir.Path() / "missing";
    // Each path and disposition must fail with exactly the listed error. The checks after the loop
    // show that no failure created or changed a file.
    struct Case {
        std::filesystem::path path;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {existing, CREATE_NEW, ERROR_FILE_EXISTS},
        {missing, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {missing, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
        {dir.Path() / "no" / "folder", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {existing, 0, ERROR_INVALID_PARAMETER},
        {"", CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Create(c.path, c.disposition), INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    EXPECT_EQ(ReadFile(existing), "x");
    // A failed OPEN_EXISTING or TRUNCATE_EXISTING must not create the missing file.
    EXPECT_FALSE(std::filesystem::exists(missing));

    // written starts at 7 so that the check below proves a failed write sets the count to 0.
    DWORD written = 7;
    EXPECT_FALSE(::WriteFile(nullptr, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(written, 0u);
    // A handle of another kind is not a file.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(::WriteFile(event, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
}

TEST(FileHandles, WriteToAReadOnlyHandleFails) {
    TempDir dir{"fileio"};
    const auto path = dir.Path() / "ro";
    WriteFile(path, "x");
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_FALSE(::WriteFile(file, "y", 1, &written, nullptr));
    // Only checks that some error is set, not which one.
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    CloseHandle(file);
    EXPECT_EQ(ReadFile(path), "x");
}

TEST(ThreadPriority, IdleAndNormalReachTheScheduler) {
    std::atomic<bool> stop{false};
    std::atomic<int> seen{-1};
    std::atomic<bool> look{false};
    // sched_getscheduler(0) reports the calling thread, so the worker reads its own policy. It
    // reads only when look is set, then clears look to signal that seen holds the answer.
    std::thread worker([&] {
        while (!stop) {
            if (look) {
                seen = sched_getscheduler(0);
                look = false;
            }
            std::this_thread::yield();
        }
    });
    // Sets the worker's priority, then spins until the worker has cleared look, so seen is a
    // policy read after the change. A failed call gives -1.
    auto policyAfter = [&](int priority) {
        const BOOL ok = vidorra::kernel::SetThreadPriority(worker, priority);
        look = true;
        while (look) {
            std::this_thread::yield();
        }
        return ok ? seen.load() : -1;
    };
    EXPECT_EQ(policyAfter(THREAD_PRIORITY_IDLE), SCHED_IDLE);
    EXPECT_EQ(policyAfter(THREAD_PRIORITY_NORMAL), SCHED_OTHER);
    // The value 2 is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(vidorra::kernel::SetThreadPriority(worker, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    stop = true;
    worker.join();
    // After join the std::thread has no running thread behind it, so setting its priority fails.
    EXPECT_FALSE(vidorra::kernel::SetThreadPriority(worker, THREAD_PRIORITY_IDLE));
}

}  // namespace

// Files made for the user get what the umask leaves of 0666, like the user's other programs'
// files: a new file through a handle, and a new settings file written by replacement.
TEST(FileHandles, NewFilesTakeTheUmaskFrom0666) {
    TempDir dir{"fileio"};
    // For 022 both files must end up 0644, for 002 0664, and for 077 0600.
    for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        // The umask applies to the whole process, so the old one is put back once both files
        // exist.
        const mode_t old = ::umask(mask);
        const std::string handle = (dir.Path() / ("h" + std::to_string(mask))).string();
        HANDLE h = CreateFileA(handle.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        const std::string ini = (dir.Path() / ("p" + std::to_string(mask) + ".ini")).string();
        // The settings file is made by the profile writer rather than through a handle, so both
        // ways of creating a file are checked against the same mode.
        ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "V", ini.c_str()));
        ::umask(old);
        for (const std::string& path : {handle, ini}) {
            EXPECT_EQ(static_cast<mode_t>(std::filesystem::status(path).permissions()),
                      0666 & ~mask)
                << path;
        }
    }
}
