#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/window/window.h"

namespace {

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class Recorder : public QObject, public MessageTarget {
  public:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        log.push_back({message, wParam, lParam});
        return static_cast<LRESULT>(wParam) + lParam;
    }
    std::vector<Received> log;
};

TEST(WindowMessages, PostedMessagesArriveInOrderOnlyWhenTheLoopRuns) {
    Recorder target;
    HWND hwnd = HwndOf(&target);
    ASSERT_TRUE(IsWindow(hwnd));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(PostMessageA(hwnd, WM_USER + 1, 0, i * 100));
    }
    EXPECT_TRUE(target.log.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(target.log.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(target.log[i].message, WM_USER + 1);
        EXPECT_EQ(target.log[i].lParam, i * 100);
    }
}

TEST(WindowMessages, SendFromTheUiThreadIsHandledAtOnceAndReturnsTheResult) {
    Recorder target;
    EXPECT_EQ(SendMessageA(HwndOf(&target), WM_USER + 2, 3, 4), 7);
    ASSERT_EQ(target.log.size(), 1u);
}

TEST(WindowMessages, SendFromAnotherThreadWaitsForTheUiThread) {
    Recorder target;
    HWND hwnd = HwndOf(&target);
    LRESULT result = 0;
    bool done = false;
    std::thread worker([&] {
        result = SendMessageA(hwnd, WM_USER + 2, 5, 0);
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    worker.join();
    EXPECT_EQ(result, 5);
    ASSERT_EQ(target.log.size(), 1u);
    EXPECT_EQ(target.log[0].wParam, 5u);
}

TEST(WindowMessages, DestroyedWindowsAreNoLongerWindowsAndDropQueuedMessages) {
    auto target = std::make_unique<Recorder>();
    HWND hwnd = HwndOf(target.get());
    SetMainWindow(hwnd);
    EXPECT_TRUE(PostMessageA(hwnd, WM_USER + 1, 0, 0));
    target.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(GetMainWindow(), nullptr);
    EXPECT_FALSE(PostMessageA(hwnd, WM_USER + 1, 0, 0));
    EXPECT_EQ(SendMessageA(hwnd, WM_USER + 1, 1, 1), 0);
    QCoreApplication::processEvents();  // the message queued before must not reach freed memory
    EXPECT_FALSE(IsWindow(nullptr));
}

// A window dies and a new one is built in the very same memory: messages meant for the dead one
// (sent or posted before or after its death, from this thread or another) never reach the new.
TEST(WindowMessages, HandleOfADeadWindowNeverReachesANewObjectAtTheSameAddress) {
    alignas(Recorder) std::byte memory[sizeof(Recorder)];
    Recorder* first = std::construct_at(reinterpret_cast<Recorder*>(memory));
    const HWND dead = HwndOf(first);
    EXPECT_TRUE(PostMessageA(dead, WM_USER + 1, 1, 0));  // queued while it lives
    std::atomic<bool> sent{false};
    LRESULT crossThread = -1;
    std::thread worker([&] {
        crossThread = SendMessageA(dead, WM_USER + 1, 2, 0);  // in flight or refused
        sent = true;
    });
    QThread::msleep(50);  // the worker's message is most likely queued by now; either way holds
    std::destroy_at(first);
    Recorder* second = std::construct_at(reinterpret_cast<Recorder*>(memory));
    const HWND fresh = HwndOf(second);
    EXPECT_NE(fresh, dead);
    EXPECT_FALSE(IsWindow(dead));
    EXPECT_TRUE(IsWindow(fresh));
    EXPECT_EQ(SendMessageA(dead, WM_USER + 1, 3, 0), 0);
    EXPECT_FALSE(PostMessageA(dead, WM_USER + 1, 4, 0));
    while (!sent) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(crossThread, 0);
    EXPECT_TRUE(second->log.empty()) << "wParam " << second->log.front().wParam;
    EXPECT_EQ(SendMessageA(fresh, WM_USER + 1, 5, 0), 5);
    std::destroy_at(second);
}

}  // namespace

namespace {

TEST(WindowMessages, SendFromAnotherThreadReturnsZeroWhenTheMessageIsThrownAway) {
    // At the end of the program the UI thread stops handling messages and its queue is thrown
    // away; a worker blocked in a send must then wake up with 0 instead of hanging.
    Recorder target;
    HWND hwnd = HwndOf(&target);
    std::atomic<bool> done{false};
    LRESULT result = -1;
    std::thread worker([&] {
        result = SendMessageA(hwnd, WM_USER + 2, 5, 0);
        done = true;
    });
    for (int i = 0; i < 5000 && !done; ++i) {
        QCoreApplication::removePostedEvents(nullptr);
        QThread::msleep(1);
    }
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(target.log.empty());
}

}  // namespace
