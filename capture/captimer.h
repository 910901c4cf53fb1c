// The limit thread of a recording: waits on the named auto-reset event
// "CCapTimer::ControllingFunction" for the recording's time limit, then sends WM_NOTIFY_STATUS
// (TimeLimit, 0) to the main window. The panel starts one per recording and ends it early through
// the event. Each thread keeps its own wait and is tied to its recording: an end request reaches
// the thread even before it has created its event, and a thread whose recording was followed by
// a new one (whose limit thread has begun) sends nothing.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

class CCapTimer {
  public:
    virtual ~CCapTimer() = default;
    CCapTimer(const CCapTimer&) = delete;
    CCapTimer& operator=(const CCapTimer&) = delete;

    // Creates the thread suspended: it runs `ControllingFunction(param)` once `Start` resumes
    // it. Null when the thread cannot be created. The object deletes itself when the thread
    // ends; after `Start` the caller must not touch it again.
    static CCapTimer* Begin(LPVOID param);
    // The thread procedure; returns exit code 0.
    static UINT ControllingFunction(LPVOID param);

    BOOL InitInstance() { return TRUE; }
    int ExitInstance() { return 0; }
    // Stores the thread's wait (ms) and resumes it; the thread deletes the object when it ends.
    void Start(DWORD wait);

    // Limit threads still alive (created and not yet ended); for tests.
    static int Running();

    static constexpr const char* kEventName = "CCapTimer::ControllingFunction";

  private:
    CCapTimer() = default;

    bool resumed_ = false;      // guarded by the limit threads' lock
    DWORD wait_ = 0;            // ms; written by Start under that lock, before the thread runs
    std::uint64_t serial_ = 0;  // the recording's number; written by Begin
};

// Ends the limit thread of the recording that just ended by setting the event; FALSE when no
// thread has created the event (yet), and a thread that creates it later ends at once.
BOOL EndCapTimer();
