// The limit thread and the disk watchdog of a recording.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "capture/captimer.h"
#include "capture/capwindow.h"
#include "platform/kernel/kernel.h"
#include "tests/capture/mainwindow.h"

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
    using capwatchdog::StopNeeded;
    constexpr LONGLONG MiB = 1048576;
    struct Case {
        LONGLONG freeNow;
        ULONGLONG freeAtStart;
        LONGLONG reserve;
        bool stop;
    } cases[] = {
        // 44.1 kHz 16-bit stereo for 60 s reserves 10 584 000 bytes: 19 416 000 left < 20 MiB.
        {30000000, 30000000, 176400LL * 60, true},
        {30000000, 30000000, 0, false},
        {20 * MiB, 20 * MiB, 0, false},
        {20 * MiB - 1, 20 * MiB, 0, true},
        // More than 1960 MiB written since the start, with plenty left.
        {100000 * MiB, 100000 * MiB + 1960 * MiB + 1, 0, true},
        {100000 * MiB, 100000 * MiB + 1960 * MiB, 0, false},
        // Space grew during the recording: a negative difference never stops it.
        {5000 * MiB, 100 * MiB, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StopNeeded(c.freeNow, c.freeAtStart, c.reserve), c.stop)
            << c.freeNow << " " << c.freeAtStart << " " << c.reserve;
    }
}

}  // namespace
