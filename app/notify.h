// The two notification messages every producer sends to the application's main window (the
// control panel), and the codes they carry as their first parameter. Producers: the playback
// view, its worker and clock (playback/), the capture callbacks, limit thread and disk watchdog
// (capture/), the mixer (device/mixer), the monitor window and the configuration sheet (ui/).
// The consumer is the panel (ui/panel).
#pragma once

#include "platform/win32/types.h"

// WM_USER+1: playback. The second parameter is given with each code.
inline constexpr UINT WM_NOTIFY_PLAYBACK = WM_USER + 1;
enum class PlaybackNotify : WPARAM {
    Position = 0,      // posted by the playback clock; lParam: position in ms
    Started = 1,       // sent by the playback worker
    Stopped = 2,       // sent by the playback worker; also by the monitor window on a switch
    CardNotReady = 3,  // posted by the panel itself
};

// WM_USER+2: status. The second parameter is given with each code.
inline constexpr UINT WM_NOTIFY_STATUS = WM_USER + 2;
enum class StatusNotify : WPARAM {
    Refresh = 0,        // posted: redraw the status panel
    VolumeChanged = 1,  // posted by the mixer; lParam: the new volume (0..255)
    CaptureState = 2,   // posted by the status callback; lParam 1 started, 0 ended
    Elapsed = 3,        // sent by the status callback; lParam: elapsed ms
    TimeLimit = 5,      // sent by the limit thread; lParam 0
    DiskLimit = 6,      // posted by the disk watchdog; lParam: a DiskLimitReason
    FinalStatus = 7,    // sent by the status callback; lParam: the final status text (or null)
};

// Why the disk watchdog asks for a stop (the second parameter of DiskLimit).
enum class DiskLimitReason : LPARAM {
    DiskFull = 0,  // the disk runs low
    FileSize = 1,  // the file reached its size limit (files limited to 2 GB)
};

// The message parameter of a code.
constexpr WPARAM NotifyCode(PlaybackNotify code) {
    return static_cast<WPARAM>(code);
}
constexpr WPARAM NotifyCode(StatusNotify code) {
    return static_cast<WPARAM>(code);
}
