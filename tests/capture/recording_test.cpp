// The limit thread and the disk watchdog of a recording.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "capture/captimer.h"
#include "capture/capwindow.h"
#include "platform/kernel/kernel.h"
#include "tests/capture/mainwindow.h"
#include "tests/support/test_support.h"

namespace {

// The limit event exists (some limit thread has created it and not yet closed it).
bool LimitEventExists() {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, CCapTimer::kEventName);
    const bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(event);
    return exists;
}

TEST(CapTimer, SendsCodeFiveWhenTheWaitRunsOut) {
    captest::MainWindow main;
    CCapTimer* timer = CCapTimer::Begin(nullptr);
    ASSERT_NE(timer, nullptr);
    timer->Start(100);
    ASSERT_TRUE(captest::SpinUntil([&] { return main.Count(StatusNotify::TimeLimit, 0) == 1; }));
}

TEST(CapTimer, EndedEarlyThroughItsEvent) {
    captest::MainWindow main;
    EXPECT_FALSE(EndCapTimer());  // no thread has created the event
    CCapTimer::Begin(nullptr)->Start(600000);
    // Once the thread has created its event, setting it ends the wait at once; a thread that
    // waited out its 10 minutes would miss the deadline.
    ASSERT_TRUE(captest::SpinUntil(LimitEventExists));
    EXPECT_TRUE(EndCapTimer());
    ASSERT_TRUE(
        captest::SpinUntil([&] { return main.Count(StatusNotify::TimeLimit, 0) == 1; }, 30000));
    QApplication::processEvents();
    EXPECT_EQ(main.Count(StatusNotify::TimeLimit, 0), 1);
    // The thread closes its event after the panel has handled code 5; from then on there is
    // nothing to end, and no second code 5 arrives.
    EXPECT_TRUE(captest::SpinUntil([] { return EndCapTimer() == FALSE; }));
    QApplication::processEvents();
    EXPECT_EQ(main.Count(StatusNotify::TimeLimit, 0), 1);
}

// Each limit thread belongs to its recording: an end that comes before the thread has created
// its event still ends it at once, and a thread whose recording was followed by another (it
// was never ended, and its own short wait runs out while the next thread waits) sends nothing.
TEST(CapTimer, EachThreadIsTiedToItsOwnRecording) {
    captest::MainWindow main;
    CCapTimer* late = CCapTimer::Begin(nullptr);
    ASSERT_NE(late, nullptr);
    EXPECT_FALSE(EndCapTimer());  // the recording ended before its thread made its event
    late->Start(600000);
    // A thread that waited out its 10 minutes would miss this generous deadline.
    ASSERT_TRUE(
        captest::SpinUntil([&] { return main.Count(StatusNotify::TimeLimit, 0) == 1; }, 30000));
    ASSERT_TRUE(captest::SpinUntil([] { return CCapTimer::Running() == 0; }, 30000));

    CCapTimer::Begin(nullptr)->Start(200);        // never ended
    CCapTimer* next = CCapTimer::Begin(nullptr);  // the next recording's thread
    next->Start(600000);
    ASSERT_TRUE(captest::SpinUntil([] { return CCapTimer::Running() == 1; }, 30000));
    QApplication::processEvents();
    EXPECT_EQ(main.Count(StatusNotify::TimeLimit, 0), 1)
        << "the earlier recording's thread reached the next one";
    // The next recording's end ends its own thread (made its event or not), which reports.
    EndCapTimer();
    EXPECT_TRUE(
        captest::SpinUntil([&] { return main.Count(StatusNotify::TimeLimit, 0) == 2; }, 30000));
    EXPECT_TRUE(captest::SpinUntil([] { return CCapTimer::Running() == 0; }, 30000));
}

// All limit threads wait on one auto-reset event, so the wake-up of an end may go to the
// thread of an earlier recording, which leaves without passing it on: the current recording's
// thread still ends at once (a thread that waited out its 10 minutes would miss the deadline),
// and only it reports. Which thread the wake-up reaches is the event's choice, so a few rounds.
TEST(CapTimer, AnEndReachesTheCurrentThreadWhoeverTakesTheWakeUp) {
    captest::MainWindow main;
    for (int round = 1; round <= 4; ++round) {
        CCapTimer::Begin(nullptr)->Start(600000);  // an earlier recording, never ended
        ASSERT_TRUE(captest::SpinUntil(LimitEventExists));
        CCapTimer::Begin(nullptr)->Start(600000);  // the current one
        Sleep(100);                                // both wait on the event, as a rule
        EndCapTimer();
        ASSERT_TRUE(captest::SpinUntil([] { return CCapTimer::Running() == 0; }, 30000))
            << "round " << round;
        QApplication::processEvents();
        EXPECT_EQ(main.Count(StatusNotify::TimeLimit, 0), round);
    }
}

// The process may end while a limit thread still waits out its time (its end was asked for
// before it had created its event) and while another was never resumed: it ends cleanly.
TEST(CapTimer, ProcessEndsWhileLimitThreadsWait) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CCapTimer::Begin(nullptr)->Start(600000);
            // Until the first thread has created its event and waits on it.
            while (!LimitEventExists()) {
                Sleep(5);
            }
            CCapTimer::Begin(nullptr);  // never resumed
            std::exit(CCapTimer::Running() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CapDiskWatchdog, StopRules) {
    using capwatchdog::Stop;
    using capwatchdog::StopNeeded;
    constexpr LONGLONG MiB = 1048576;
    constexpr ULONGLONG kLimit = 1960 * MiB;
    struct Case {
        const char* what;
        LONGLONG freeNow;
        LONGLONG reserve;
        ULONGLONG fileSize;
        bool limited;
        Stop stop;
    } cases[] = {
        // 44.1 kHz 16-bit stereo for 60 s reserves 10 584 000 bytes: 19 416 000 left < 20 MiB.
        {"sound reserve leaves too little", 30000000, 176400LL * 60, 0, true, Stop::DiskFull},
        {"enough free", 30000000, 0, 0, true, Stop::None},
        {"exactly 20 MiB free", 20 * MiB, 0, 0, true, Stop::None},
        {"just below 20 MiB", 20 * MiB - 1, 0, 0, true, Stop::DiskFull},
        {"disk full with a limited file at its limit", 10 * MiB, 0, kLimit + 1, true,
         Stop::DiskFull},
        // The file's own size: other programs filling the same disk do not count.
        {"file over 1960 MiB, limited", 60000 * MiB, 0, kLimit + 1, true, Stop::FileSize},
        {"file at 1960 MiB, limited", 60000 * MiB, 0, kLimit, true, Stop::None},
        {"file of 1.22 GB while others wrote 2 GB", 58000 * MiB, 0, 1250 * MiB, true, Stop::None},
        {"file over 1960 MiB, not limited", 60000 * MiB, 0, 5000 * MiB, false, Stop::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StopNeeded(c.freeNow, c.reserve, c.fileSize, c.limited), c.stop) << c.what;
    }
}

// The watchdog measures the recording file itself, past 4 GB too.
TEST(CapDiskWatchdog, FileSizeIsTheFilesOwn) {
    testing_support::TempDir dir;
    const auto path = dir / "long.avi";
    std::ofstream(path) << "RIFF";
    std::filesystem::resize_file(path, (4ull << 30) + 3);  // sparse: takes no space
    EXPECT_EQ(capwatchdog::FileSize(path.c_str()), (4ull << 30) + 3);
    EXPECT_EQ(capwatchdog::FileSize((dir / "missing.avi").c_str()), 0u);
    EXPECT_EQ(capwatchdog::FileSize(nullptr), 0u);
}

}  // namespace
