#include "playback/aviviewthread.h"

#include <QMetaObject>
#include <atomic>
#include <chrono>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "platform/kernel/threadpriority.h"
#include "platform/window/window.h"
#include "playback/aviview.h"

namespace {
// Playback runs: one flag for the whole process, written by the UI thread (StartPlay, StopPlay)
// and read by any thread.
std::atomic<BOOL> playing{FALSE};
}  // namespace

CAviViewThread::CAviViewThread(CAviView* view) : view_(view) {
    thread_ = std::thread([this] { PlayThreadProc(); });
    decoder_ = std::thread([this] { DecodeThreadProc(); });
}

CAviViewThread::~CAviViewThread() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
    decoder_.join();
}

BOOL CAviViewThread::IsPlaying() {
    return playing.load();
}

BOOL CAviViewThread::StartPlay() {
    if (playing) {
        return FALSE;
    }
    playing = TRUE;
    theApp.Histry.AviAttrib.Playing = TRUE;
    SendMessageA(GetMainWindow(), WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::Started), 0);
    ResumeThread();
    return TRUE;
}

BOOL CAviViewThread::StopPlay() {
    if (!playing) {
        return FALSE;
    }
    playing = FALSE;
    theApp.Histry.AviAttrib.Playing = FALSE;
    SendMessageA(GetMainWindow(), WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::Stopped), 0);
    SuspendThread();
    return TRUE;
}

DWORD CAviViewThread::ResumeThread() {
    std::lock_guard lock(mutex_);
    const DWORD previous = suspendCount_;
    if (suspendCount_ > 0) {
        --suspendCount_;
    }
    ++resumes_;
    cv_.notify_all();
    return previous;
}

DWORD CAviViewThread::SuspendThread() {
    std::lock_guard lock(mutex_);
    return suspendCount_++;
}

DWORD CAviViewThread::SuspendCount() {
    std::lock_guard lock(mutex_);
    return suspendCount_;
}

unsigned long long CAviViewThread::Iterations() {
    std::lock_guard lock(mutex_);
    return requested_;
}

void CAviViewThread::SetIdlePriority() {
    vidorra::kernel::SetThreadPriority(thread_, THREAD_PRIORITY_IDLE);
}

// While not suspended, asks the view for one step (on the UI thread: a repaint when the picture
// due has changed) and sleeps until the next picture is due; a pause, a resume or the end cuts
// the sleep short. The loop waits for each step to finish, as UpdateWindow does, and is
// suspended only between steps.
int CAviViewThread::PlayThreadProc() {
    const HWND window = HwndOf(view_);
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return quit_ || suspendCount_ == 0; });
        if (quit_ || !view_ || !IsWindow(window)) {
            return 0;
        }
        const unsigned long long ticket = ++requested_;
        lock.unlock();
        // Queued to the view: dropped if the view goes away first.
        QMetaObject::invokeMethod(
            view_,
            [this, ticket] {
                std::int64_t next = -1;
                const DWORD wait = view_->WorkerStep(&next);
                std::lock_guard done(mutex_);
                painted_ = ticket;
                nextWait_ = wait;
                nextFrame_ = next;
                cv_.notify_all();
            },
            Qt::QueuedConnection);
        lock.lock();
        cv_.wait(lock, [this, ticket] { return quit_ || painted_ >= ticket; });
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(nextWait_);
        const unsigned long long resumes = resumes_;
        cv_.wait_until(lock, due, [this, resumes] {
            return quit_ || suspendCount_ > 0 || resumes_ != resumes;
        });
    }
}

// While playback runs, keeps the view's pictures ahead filled: after each step it decodes on
// from the picture after the one due until the view keeps no more (or the clip ends), then
// waits for the next step. Decoding here, apart from the steps, lets a step come on time even
// while a picture takes long to decode. A pause ends a run after the picture in hand.
int CAviViewThread::DecodeThreadProc() {
    std::unique_lock lock(mutex_);
    unsigned long long seen = 0;
    for (;;) {
        cv_.wait(lock, [this, &seen] {
            return quit_ || (suspendCount_ == 0 && painted_ != seen && nextFrame_ >= 0);
        });
        if (quit_) {
            return 0;
        }
        seen = painted_;
        for (std::int64_t next = nextFrame_;; ++next) {
            lock.unlock();
            const bool more = view_->DecodeAhead(next);
            lock.lock();
            if (!more || quit_ || suspendCount_ > 0) {
                break;
            }
        }
    }
}
