// The capture window's error, status and yield callbacks, and the text rules behind them.
#pragma once

#include <string>

#include "app/sysutil.h"
#include "platform/win32/types.h"

// Error callback: shows every non-zero error id in a warning box titled "<application> ERR-<id>";
// on Windows NT 4.0 with the fixed texts below. Errors of a recording reported as started are
// held until its end and shown once each, after the end notice. Returns TRUE for id 0, else
// FALSE.
LRESULT CapErrorCallback(HWND window, int id, LPCSTR text);
// Status callback: turns the capture's start, elapsed-time, summary and end reports into
// WM_NOTIFY_STATUS notifications to the main window and keeps RecSeconds current. A started
// recording's summary (code 7) follows its end notice (code 2 with 0) and its held errors, so
// that the end message comes last, over an idle panel. Always TRUE.
LRESULT CapStatusCallback(HWND window, int id, LPCSTR text);
// Yield callback: serves the user interface while a recording runs on this thread. TRUE.
LRESULT CapYieldCallback(HWND window);

namespace capcallback {

// The body the error callback shows for `id` on OS class `os`.
std::string ErrorText(OSClass os, int id, const char* text);
// The fixed text for error ids 419..442 (null for other ids).
const char* FixedErrorText(int id);
// The NT 4.0 rewrite of a dropped-frames report ("<dropped> ... <total> ...").
std::string DroppedFramesText(const char* text);
// Elapsed time in ms from an elapsed-time report on OS class `os`; false when the report
// has no marker.
bool ElapsedMilliseconds(OSClass os, const char* text, LONG& milliseconds);

// Whether the running recording has been reported to the main window as started (code 2 with 1).
bool RecordingReported();

}  // namespace capcallback
