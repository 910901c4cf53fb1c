// The playback worker: while a file plays it has the player view repainted whenever the picture
// due changes and sleeps until the next is due; a thread of its own decodes the next pictures
// ahead meanwhile. It is paused by suspending it and continued by resuming it; the class-wide
// playing flag says whether playback runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/win32/types.h"

class CAviView;

class CAviViewThread {
  public:
    // Starts the thread suspended, with the view as its parameter.
    explicit CAviViewThread(CAviView* view);
    // Ends the thread; it may be suspended or waiting for a paint.
    ~CAviViewThread();
    CAviViewThread(const CAviViewThread&) = delete;
    CAviViewThread& operator=(const CAviViewThread&) = delete;

    BOOL StartPlay();
    BOOL StopPlay();
    static BOOL IsPlaying();

    // Suspend counts as the Windows services keep them; the results are the previous count.
    DWORD ResumeThread();
    DWORD SuspendThread();
    // Lowers the thread to the idle scheduling class.
    void SetIdlePriority();
    DWORD SuspendCount();
    // Paints requested by the thread so far (the loop's progress).
    unsigned long long Iterations();

  private:
    int PlayThreadProc();
    int DecodeThreadProc();

    // Fixed at construction; the view is used on the UI thread (the worker asks for its steps
    // through a queued call), except DecodeAhead (on the decoding thread), which guards itself.
    CAviView* view_;
    // Shared by the UI thread and the worker: protected by mutex_, changes signalled by cv_.
    std::mutex mutex_;
    std::condition_variable cv_;
    DWORD suspendCount_ = 1;
    bool quit_ = false;
    unsigned long long requested_ = 0;  // repaints the worker asked for
    unsigned long long painted_ = 0;    // repaints the UI thread finished
    DWORD nextWait_ = 0;                // ms until the next picture, from the last step
    std::int64_t nextFrame_ = -1;       // and that picture's frame number (decoded from on)
    unsigned long long resumes_ = 0;    // resumes so far (a resume cuts a sleep short)
    // Created and joined by the UI thread (constructor, destructor): the stepping thread and the
    // one that decodes ahead.
    std::thread thread_;
    std::thread decoder_;
};
