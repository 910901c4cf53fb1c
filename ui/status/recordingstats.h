// The statistics of a running recording a digitiser watches: how large the file is, how much
// space the disk has left and how long that lasts at the rate the file grows.
#pragma once

#include <string>

#include "platform/win32/types.h"

// "Recording: 1.23 GB written, 58.10 GB free, about 1 h 20 min left at this rate" (the time
// left only when the rate is known: some data after a second or more).
std::string RecordingStatisticsText(ULONGLONG fileBytes, ULONGLONG freeBytes, LONG elapsedSeconds);

// The same for the recording at `path` running for `elapsedSeconds` (its size and its drive's
// free space read now).
std::string RecordingStatisticsOf(const char* path, LONG elapsedSeconds);
