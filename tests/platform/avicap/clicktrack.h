// A sound source of its own on the test run's PulseAudio server: a pipe source that a thread
// feeds in real time with a click track (a click at every whole second of the thread's own
// clock), its samples running as much faster or slower than the nominal rate as asked, and that
// can stop delivering for a while (the source suspended). ALSA's "default" capture device
// reaches it through a per-process ALSA configuration. Used by the recording tests and the
// A/V offset benchmark, which also read the clicks and pictures back from the file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include "platform/avicap/device.h"
#include "platform/avicap/testsignal.h"
#include "platform/avifile/avireader.h"
#include "tests/support/test_support.h"

namespace clicktrack {

using Clock = std::chrono::steady_clock;
inline constexpr int kRate = 44100;

class ClickSource {
  public:
    // `drift` 0.01: 1 % more samples a second than the nominal 44.1 kHz.
    ClickSource(const std::filesystem::path& dir, double drift) : drift_(drift) {
        name_ = "vidorra_clicks_" + std::to_string(::getpid());
        fifo_ = dir / "clicks.fifo";
        const auto loaded = testing_support::RunCommand(
            {"pactl", "load-module", "module-pipe-source", "source_name=" + name_,
             "file=" + fifo_.string(), "format=s16le", "rate=44100", "channels=2"});
        if (loaded.exitCode != 0) {
            error_ =
                "no PulseAudio pipe source (run under scripts/with-services): " + loaded.output;
            return;
        }
        module_ = std::atoi(loaded.output.c_str());
        const auto config = dir / "alsa-clicks.conf";
        std::ofstream(config) << "pcm.!default {\n type pulse\n device \"" << name_ << "\"\n}\n";
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        fd_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        // Writes that cannot go in at once wait for room a while and look again, so that a
        // source that stopped reading (suspended) never holds the feeder past its end.
        if (fd_ >= 0)
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { Feed(); });
    }
    ~ClickSource() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        if (module_ >= 0)
            testing_support::RunCommand({"pactl", "unload-module", std::to_string(module_)});
    }
    const std::string& Error() const { return error_; }

    // Stops the input (suspends the source; nothing is written meanwhile) or resumes it.
    void Suspend(bool suspended) {
        if (suspended)
            paused_ = true;
        testing_support::RunCommand({"pactl", "suspend-source", name_, suspended ? "1" : "0"});
        if (!suspended)
            paused_ = false;
    }

    // The times (steady clock) at which the clicks that went into the source were captured.
    std::vector<Clock::time_point> Clicks() {
        std::lock_guard lock(mutex_);
        return clicks_;
    }

  private:
    void Feed() {
        const double rate = kRate * (1 + drift_);
        const auto start = Clock::now();
        std::int64_t written = 0;
        std::vector<std::int16_t> chunk;
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = Clock::now();
            const auto due = static_cast<std::int64_t>(
                std::chrono::duration<double>(now - start).count() * rate);
            if (paused_ || due <= written) {
                written = std::max(written, due);  // what falls due while stopped is lost
                continue;
            }
            chunk.assign(static_cast<std::size_t>(due - written) * 2, 0);
            std::optional<std::int64_t> click;
            for (std::int64_t k = written; k < due; ++k) {
                // A click of 10 samples at every whole second of this clock (from the second).
                const auto second = static_cast<std::int64_t>(std::ceil(k / rate));
                const auto at = static_cast<std::int64_t>(std::ceil(second * rate));
                if (second >= 1 && k >= at && k < at + 10) {
                    chunk[static_cast<std::size_t>(k - written) * 2] = 20000;
                    chunk[static_cast<std::size_t>(k - written) * 2 + 1] = 20000;
                    if (k == at)
                        click = k;
                }
            }
            const auto* p = reinterpret_cast<const char*>(chunk.data());
            std::size_t left = chunk.size() * 2;
            const auto before = Clock::now();
            while (left > 0) {
                const ssize_t n = ::write(fd_, p, left);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    if (stop_)
                        return;
                    pollfd room{fd_, POLLOUT, 0};
                    ::poll(&room, 1, 50);
                    continue;
                }
                if (n <= 0)
                    return;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            // The source takes the chunk as it comes: its last sample went in as the write
            // ended (between the two clock readings).
            if (click) {
                const auto written = before + (Clock::now() - before) / 2;
                const auto when =
                    written -
                    std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(due - *click) / rate));
                std::lock_guard lock(mutex_);
                clicks_.push_back(when);
            }
            written = due;
        }
    }

    double drift_;
    std::string name_, error_;
    std::filesystem::path fifo_;
    int module_ = -1;
    int fd_ = -1;
    std::atomic<bool> stop_{false}, paused_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Clock::time_point> clicks_;
};

// The test signal device, remembering when it was started: frame n was captured n periods later.
class TimedDevice final : public avicap::CaptureDevice {
  public:
    explicit TimedDevice(std::unique_ptr<avicap::CaptureDevice> inner) : inner_(std::move(inner)) {}
    std::string Name() const override { return inner_->Name(); }
    std::string Version() const override { return inner_->Version(); }
    bool HasOverlay() const override { return inner_->HasOverlay(); }
    avicap::VideoFormat Format() const override { return inner_->Format(); }
    std::vector<avicap::VideoFormat> Formats() const override { return inner_->Formats(); }
    bool SetFormat(const avicap::VideoFormat& f) override { return inner_->SetFormat(f); }
    bool Start(std::uint32_t microSecPerFrame) override {
        const auto before = Clock::now();
        const bool ok = inner_->Start(microSecPerFrame);
        started_ = before + (Clock::now() - before) / 2;
        return ok;
    }
    void Stop() override { inner_->Stop(); }
    bool Read(avicap::Frame* frame, int timeoutMs, bool* gone) override {
        return inner_->Read(frame, timeoutMs, gone);
    }
    bool GetControl(avicap::Control c, long* v) override { return inner_->GetControl(c, v); }
    bool SetControl(avicap::Control c, long v) override { return inner_->SetControl(c, v); }
    std::vector<std::string> Inputs() const override { return inner_->Inputs(); }
    Clock::time_point Started() const { return started_; }

  private:
    std::unique_ptr<avicap::CaptureDevice> inner_;
    Clock::time_point started_;
};

// The test signal frame number of every picture ffmpeg decodes from the file, in order (read
// at 320x240 whatever the recorded size).
inline std::vector<std::int64_t> FrameNumbers(const std::string& path) {
    const auto r =
        testing_support::RunCommand({"ffmpeg", "-v", "quiet", "-i", path, "-map", "0:v", "-vf",
                                     "scale=320:240", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::vector<std::int64_t> numbers;
    const std::size_t bytes = 320 * 240 * 3;
    for (std::size_t at = 0; at + bytes <= r.output.size(); at += bytes) {
        const QImage image(reinterpret_cast<const uchar*>(r.output.data() + at), 320, 240, 320 * 3,
                           QImage::Format_RGB888);
        numbers.push_back(avicap::DecodeTestFrameNumber(image));
    }
    return numbers;
}

// Where the clicks are in the file's sound, in seconds from its start.
inline std::vector<double> ClicksInFile(const std::string& path) {
    const auto r = testing_support::RunCommand(
        {"ffmpeg", "-v", "quiet", "-i", path, "-map", "0:a", "-ac", "1", "-f", "s16le", "-"});
    std::vector<double> clicks;
    const auto* s = reinterpret_cast<const std::int16_t*>(r.output.data());
    const std::size_t n = r.output.size() / 2;
    std::size_t quietSince = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::abs(s[i]) < 8000)
            continue;
        if (i - quietSince > kRate / 2)
            clicks.push_back(static_cast<double>(i) / kRate);
        quietSince = i;
    }
    return clicks;
}

// The test signal frame number of the picture in each of the file's frame slots, from the
// file's own index: -1 where the slot repeats the picture before it (a frame the device lost,
// written as an empty chunk). Empty when the file cannot be read, or its pictures are not all
// decoded. (ffmpeg's decoding at a constant rate would fill a repeat with a neighbour, now and
// then the one after it.)
inline std::vector<std::int64_t> SlotFrameNumbers(const std::string& path) {
    auto reader = avifile::AviReader::OpenFile(path);
    if (!reader || reader->Streams().empty())
        return {};
    const auto r = testing_support::RunCommand({"ffmpeg", "-v", "quiet", "-i", path, "-map", "0:v",
                                                "-fps_mode", "passthrough", "-vf", "scale=320:240",
                                                "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const std::size_t bytes = 320 * 240 * 3;
    std::vector<std::int64_t> numbers;
    std::size_t at = 0;
    for (const auto& chunk : reader->Streams()[0].chunks) {
        if (chunk.size == 0) {
            numbers.push_back(-1);
            continue;
        }
        if (at + bytes > r.output.size())
            return {};
        const QImage image(reinterpret_cast<const uchar*>(r.output.data() + at), 320, 240, 320 * 3,
                           QImage::Format_RGB888);
        numbers.push_back(avicap::DecodeTestFrameNumber(image));
        at += bytes;
    }
    return at == r.output.size() ? numbers : std::vector<std::int64_t>{};
}

// For each click in the file: how far the sound is from the picture, in seconds (positive: the
// sound comes late). The picture shown when the click sounds is the file slot at that time (a
// repeat shows the slot's own picture from before, which was captured that much earlier); its
// frame number (slotNumbers, see SlotFrameNumbers) says when it was captured; the click was
// captured at its own time.
inline std::vector<double> Offsets(const std::vector<double>& heard,
                                   const std::vector<Clock::time_point>& captured,
                                   const std::vector<std::int64_t>& slotNumbers,
                                   Clock::time_point deviceStart, double period) {
    std::vector<double> offsets;
    for (const double t : heard) {
        auto slot = static_cast<std::size_t>(t / period);
        if (slot >= slotNumbers.size())
            continue;
        while (slot > 0 && slotNumbers[slot] < 0)
            --slot;
        if (slotNumbers[slot] < 0)
            continue;
        // The picture's capture time plus how far from its slot the click sounds.
        const double seen = static_cast<double>(slotNumbers[slot]) * period +
                            (t - static_cast<double>(slot) * period);
        // The captured click nearest to it.
        double best = 1e9;
        for (const auto& c : captured) {
            const double at = std::chrono::duration<double>(c - deviceStart).count();
            if (std::abs(at - seen) < std::abs(best))
                best = at - seen;
        }
        offsets.push_back(-best);
    }
    return offsets;
}

}  // namespace clicktrack
