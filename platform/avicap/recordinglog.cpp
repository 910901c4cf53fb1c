/*
 * Builds the text of a recording's log from a RecordingReport and writes it to the recording's
 * path with ".log" added. FormatRecordingLog assembles the text line by line with small formatting
 * helpers. Runs of consecutive dropped slots are grouped, and only the first kMaxListed runs are
 * listed. WriteRecordingLog opens the file without following a link, checks that it is a regular
 * file, empties it and writes the whole text.
 */
#include "platform/avicap/recordinglog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/logging/logging.h"

namespace avicap {
namespace {

// Output longer than 255 characters is cut short, because snprintf stops at the buffer's size and
// still ends the string.
std::string Printf(const char* format, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// localtime_r fills `local` without touching shared state; %z adds the local offset from UTC.
std::string LocalTime(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %z", &local);
    return buffer;
}

// A position in the recording, hh:mm:ss.mmm.
std::string Timecode(std::uint64_t ms) {
    // Example: 3723004 ms gives 1 h, 62 % 60 = 2 min, 3723 % 60 = 3 s and 4 ms, which prints as
    // 01:02:03.004. Hours are not wrapped, so they grow past two digits.
    return Printf("%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
}

// The lowest byte is the first character, and any byte outside printable ASCII shows as '?'.
std::string FourccText(FOURCC code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((code >> (8 * i)) & 0xFF);
        text[static_cast<std::size_t>(i)] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

constexpr std::size_t kMaxListed = 1000;  // runs of dropped frames listed one by one

}  // namespace

std::string FormatRecordingLog(const RecordingReport& r) {
    // The slot is a 64-bit value, so the product does not overflow. Example: slot 30 at 33367 µs
    // is 1001010 / 1000 = 1001 ms.
    const auto slotMs = [&](std::uint64_t slot) { return slot * r.microSecPerFrame / 1000; };
    std::string log = "Vidorra recording log\n";
    log += "File: " + r.path + "\n";
    log += "Started: " + LocalTime(r.start) + "\n";
    log += "Ended: " + LocalTime(r.end) + "\n";
    // A zero frame period prints a rate of 0.000 instead of dividing by zero. FourccText's
    // temporary string lives until the end of the full expression, so its c_str stays valid while
    // Printf runs.
    log += Printf("Video: %dx%d, %s, %.3f frames a second\n", r.width, r.height,
                  r.handler ? FourccText(r.handler).c_str() : "uncompressed",
                  r.microSecPerFrame ? 1e6 / r.microSecPerFrame : 0.0);
    if (r.audio)
        log +=
            Printf("Sound: PCM %u Hz, %u bits, %u channel%s\n",
                   static_cast<unsigned>(r.audio->nSamplesPerSec),
                   static_cast<unsigned>(r.audio->wBitsPerSample),
                   static_cast<unsigned>(r.audio->nChannels), r.audio->nChannels == 1 ? "" : "s");
    else
        log += "Sound: none\n";
    log += Printf("Length: %s (%u frames)\n", Timecode(slotMs(r.framesWritten)).c_str(),
                  static_cast<unsigned>(r.framesWritten));
    log += Printf("Dropped frames: %zu\n", r.droppedSlots.size());
    // Runs of consecutive slots, each with its place in the recording.
    std::size_t runs = 0;
    // j stops at the first slot that does not follow its predecessor by one. Example: slots 4, 5,
    // 6, 9 give the runs 4-6 and 9.
    for (std::size_t i = 0; i < r.droppedSlots.size();) {
        std::size_t j = i + 1;
        while (j < r.droppedSlots.size() && r.droppedSlots[j] == r.droppedSlots[j - 1] + 1)
            ++j;
        // Every run is counted, but only the first kMaxListed are written out.
        if (runs++ < kMaxListed) {
            const std::uint32_t first = r.droppedSlots[i], last = r.droppedSlots[j - 1];
            if (first == last)
                log += Printf("  frame %u at %s\n", static_cast<unsigned>(first),
                              Timecode(slotMs(first)).c_str());
            else
                log += Printf("  frames %u-%u at %s (%u frames)\n", static_cast<unsigned>(first),
                              static_cast<unsigned>(last), Timecode(slotMs(first)).c_str(),
                              static_cast<unsigned>(last - first + 1));
        }
        i = j;
    }
    if (runs > kMaxListed)
        log += Printf("  and %zu more runs\n", runs - kMaxListed);
    if (r.audio) {
        // The rate is at least 1, so a zero sample rate cannot divide by zero. Example: a gap at
        // sample frame 88200 at 44100 Hz is placed at 2000 ms.
        const std::uint64_t rate = std::max<DWORD>(1, r.audio->nSamplesPerSec);
        log += Printf("Sound gaps: %zu (%u ms of sound lost)\n", r.soundGaps.size(),
                      static_cast<unsigned>(r.soundLostMs));
        for (const SoundPlacer::Gap& g : r.soundGaps)
            log += Printf("  at %s, %llu ms of silence\n",
                          Timecode(static_cast<std::uint64_t>(g.at) * 1000 / rate).c_str(),
                          static_cast<unsigned long long>(g.length * 1000 / rate));
        log += Printf(
            "A/V correction: %d times; %.1f ms of silence added, %.1f ms of sound "
            "dropped\n",
            r.corrections, static_cast<double>(r.silenceAdded) * 1000 / rate,
            static_cast<double>(r.soundDropped) * 1000 / rate);
    }
    log += Printf("File size: %llu bytes in %d RIFF segment%s\n",
                  static_cast<unsigned long long>(r.fileBytes), r.segments,
                  r.segments == 1 ? "" : "s");
    log += std::string("Complete: ") + (r.complete ? "yes" : "no") + "\n";
    return log;
}

bool WriteRecordingLog(const RecordingReport& report) {
    const std::string path = report.path + ".log";
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO from blocking the
    // open. There is no O_TRUNC, so nothing is emptied before the type is checked.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        qCWarning(lcCapture, "recording log %s: %s", path.c_str(), std::strerror(error));
        return false;
    }
    struct stat st {};
    // The file is truncated only once fstat shows it is a regular file.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0;
    if (!ok)
        qCWarning(lcCapture, "recording log %s: not a regular file that can be written",
                  path.c_str());
    const std::string text = FormatRecordingLog(report);
    // Partial writes continue from `done`, and EINTR retries the write. A write of zero bytes is
    // reported as ENOSPC.
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            qCWarning(lcCapture, "recording log %s: %s", path.c_str(), std::strerror(error));
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // A failing close also counts as a failed write.
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

}  // namespace avicap
