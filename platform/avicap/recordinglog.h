// The log kept beside a recording (name.avi.log), the report tape digitisers keep with their
// files: when the recording ran, what it recorded, the frames the device dropped and where, the
// gaps in the sound and the corrections that kept the sound with the picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/avicap/soundplacer.h"
#include "platform/win32/types.h"

namespace avicap {

struct RecordingReport {
    std::string path;  // the recording; the log is this path with ".log" added
    std::chrono::system_clock::time_point start, end;
    int width = 0, height = 0;
    FOURCC handler = 0;  // 0: uncompressed
    std::uint32_t microSecPerFrame = 0;
    std::optional<WAVEFORMATEX> audio;
    std::uint32_t framesWritten = 0;
    std::vector<std::uint32_t> droppedSlots;  // the file's frame slots filled with a repeat
    std::vector<SoundPlacer::Gap> soundGaps;  // in sample frames of the file's sound
    std::uint32_t soundLostMs = 0;
    int corrections = 0;
    std::int64_t silenceAdded = 0, soundDropped = 0;  // sample frames
    std::uint64_t fileBytes = 0;
    int segments = 1;
    bool complete = false;
};

// The log's text (UTF-8, one item a line).
std::string FormatRecordingLog(const RecordingReport& report);
// Writes the log beside the recording: a regular file made with the umask, replacing the log of
// an earlier recording of the same name; a link or anything else there is left alone. False
// (and a line on the capture category) when it could not be written.
bool WriteRecordingLog(const RecordingReport& report);

}  // namespace avicap
