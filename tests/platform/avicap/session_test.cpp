// The streaming capture on its own: the test signal device recorded through a codec that holds
// frames back, and sound from a real sound server that stops for a while mid-recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <QCoreApplication>
#include <QProcess>

#include "platform/avicap/device.h"
#include "platform/avicap/session.h"
#include "platform/avicap/testsignal.h"
#include "platform/avifile/avireader.h"
#include "platform/codec/vcm.h"
#include "tests/platform/avicap/clicktrack.h"
#include "tests/platform/avicap/probe.h"
#include "tests/platform/mixer/pulse_sink.h"

using namespace avicap;

namespace {

// Runs a session to its end (its time limit) and returns its result. Events are served
// meanwhile (a player feeds its process from the event loop).
SessionResult Record(CaptureSession& session) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (bool ended = false; !ended && std::chrono::steady_clock::now() < deadline;) {
        for (const SessionEvent& e : session.TakeEvents())
            ended |= e.kind == SessionEvent::Kind::Ended;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return session.Finish();
}

// The test signal frame number of every picture ffmpeg decodes from the file, in order.
std::vector<std::int64_t> DecodedFrameNumbers(const std::string& path, int width, int height) {
    const auto r = testing_support::RunCommand({"ffmpeg", "-v", "quiet", "-i", path, "-map", "0:v",
                                                "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::vector<std::int64_t> numbers;
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 3;
    for (std::size_t at = 0; at + bytes <= r.output.size(); at += bytes) {
        const QImage image(reinterpret_cast<const uchar*>(r.output.data() + at), width, height,
                           width * 3, QImage::Format_RGB888);
        numbers.push_back(DecodeTestFrameNumber(image));
    }
    return numbers;
}

// A codec that answers "try again" for its first frames (x264 looks ahead) gets each frame
// written when it hands it back, in its own slot, and gives back the last ones at the end.
TEST(CaptureSession, CodecHoldingFramesBackKeepsEveryFrameInItsSlot) {
    setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
    const FOURCC h264 = MakeFourCC('H', '2', '6', '4');
    char driver[] = "avcodec:libx264";
    ICInstall(ICTYPE_VIDEO, h264, reinterpret_cast<LPARAM>(driver), nullptr, ICINSTALL_DRIVER);
    if (VcmEncoderName(h264).empty())
        GTEST_SKIP() << "this libavcodec has no libx264";
    auto device = OpenDevice(0);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->SetFormat({320, 240, BI_RGB}));
    testing_support::TempDir dir;
    SessionConfig config;
    config.device = device.get();
    config.path = (dir / "held.avi").string();
    config.microSecPerFrame = 66666;
    config.handler = h264;
    config.maxIndexEntries = 1000;
    config.timeLimitSeconds = 2;
    CaptureSession session([] {});
    ASSERT_EQ(session.Start(config, device->Format()), 0);
    const SessionResult result = Record(session);
    EXPECT_TRUE(result.fileComplete);
    EXPECT_EQ(result.framesWritten, 30u);

    // The slots that hold a picture (a busy machine may drop some: their chunks are empty).
    auto reader = avifile::AviReader::OpenFile(config.path);
    ASSERT_TRUE(reader);
    ASSERT_FALSE(reader->Streams().empty());
    std::vector<std::int64_t> pictureSlots;
    const auto& chunks = reader->Streams()[0].chunks;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].size > 0)
            pictureSlots.push_back(static_cast<std::int64_t>(i));
    EXPECT_EQ(pictureSlots.size(), 30u - result.framesDropped);
    // Frame n of the device was captured at n periods: it belongs in slot n.
    EXPECT_EQ(DecodedFrameNumbers(config.path, 320, 240), pictureSlots);

    // The log beside the file says the same.
    const std::string log = testing_support::ReadFile(config.path + ".log");
    EXPECT_NE(log.find("Length: 00:00:01.999 (30 frames)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Dropped frames: " + std::to_string(result.framesDropped) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Video: 320x240, H264,"), std::string::npos) << log;
    EXPECT_NE(log.find("Complete: yes\n"), std::string::npos) << log;
}

// Click onsets (a sample of 8000 or more after half a second below it) in the sound written to
// a file, counted as it is written: 16-bit stereo at `rate`.
class ClickCounter {
  public:
    explicit ClickCounter(int rate) : rate_(rate) {}
    void Add(const std::vector<std::uint8_t>& sound) {
        for (std::size_t at = 0; at + 4 <= sound.size(); at += 4, ++sample_) {
            std::int16_t left;
            std::memcpy(&left, sound.data() + at, 2);
            if (std::abs(left) < 8000)
                continue;
            if (sample_ - quietSince_ > rate_ / 2)
                ++clicks_;
            quietSince_ = sample_;
        }
    }
    int Clicks() const { return clicks_; }

  private:
    std::int64_t rate_, sample_ = 0, quietSince_ = 0;
    int clicks_ = 0;
};

// Sound from a real sound server follows the picture: when the input stops (the source
// suspended) and comes back, every click stays within one frame of the picture captured with
// it, and the stop is reported as lost sound; an input that runs on loses nothing. The sound
// read last before a stop (waiting in the input when the source stopped) belongs before the
// gap, where it was captured: a click just before the stop shows it. (An input whose own clock
// runs fast or slow is checked on the placement itself, over hours and faster than real time,
// in the sound placement test.) Each step waits for what the file shows: the stop comes once a
// click has reached the file (a busy machine may take seconds to start the input), and the
// recording ends once two clicks more have followed the stop (four in all for the input that
// runs on).
TEST(CaptureSession, SoundFollowsTheCaptureClockAcrossAGap) {
    setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
    struct Case {
        const char* what;
        int suspendMs;     // 0: the input runs on
        bool afterAClick;  // the stop comes 60 ms after a click, else half a second on
    } cases[] = {{"input stopped for 1.5 s", 1500, false},
                 {"input stopped for 3 s just after a click", 3000, true},
                 {"input running on", 0, false}};
    constexpr double kPeriod = 1.0 / 30;
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        clicktrack::ClickSource source(dir.Path(), 0);
        ASSERT_EQ(source.Error(), "") << c.what;
        auto device = std::make_unique<clicktrack::TimedDevice>(OpenDevice(0));
        ASSERT_TRUE(device->SetFormat({160, 120, BI_RGB}));
        SessionConfig config;
        config.device = device.get();
        config.path = (dir / "clicks.avi").string();
        config.microSecPerFrame = 33333;
        config.handler = MakeFourCC('M', 'J', 'P', 'G');
        config.audio = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        config.maxIndexEntries = 100000;
        config.timeLimitSeconds = 120;  // a bound only: the case stops the recording
        config.reportSound = true;
        CaptureSession session([] {});
        ASSERT_EQ(session.Start(config, device->Format()), 0) << c.what;

        using Clock = std::chrono::steady_clock;
        enum class Step {
            FirstClick,
            ClickBeforeStop,
            Stop,
            Stopped,
            After,
            Ending
        } step = Step::FirstClick;
        ClickCounter counter(44100);
        std::size_t captured = 0;  // the feeder's clicks when the stop was being chosen
        Clock::time_point stopAt;
        int clicksAtResume = 0;
        std::atomic<bool> resumed{false};
        std::thread suspender;
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        for (bool ended = false; !ended && Clock::now() < deadline;) {
            for (const SessionEvent& e : session.TakeEvents()) {
                ended |= e.kind == SessionEvent::Kind::Ended;
                if (e.kind == SessionEvent::Kind::Sound)
                    counter.Add(e.sound);
            }
            switch (step) {
                case Step::FirstClick:
                    if (counter.Clicks() >= 1) {
                        captured = source.Clicks().size();
                        stopAt = Clock::now() + std::chrono::milliseconds(500);
                        step = !c.suspendMs    ? Step::After
                               : c.afterAClick ? Step::ClickBeforeStop
                                               : Step::Stop;
                    }
                    break;
                case Step::ClickBeforeStop:
                    // The next click the feeder gives, and 60 ms more.
                    if (const auto clicks = source.Clicks(); clicks.size() > captured) {
                        stopAt = clicks[captured] + std::chrono::milliseconds(60);
                        step = Step::Stop;
                    }
                    break;
                case Step::Stop:
                    if (Clock::now() >= stopAt) {
                        suspender = std::thread([&source, &resumed, c] {
                            source.Suspend(true);
                            std::this_thread::sleep_for(std::chrono::milliseconds(c.suspendMs));
                            source.Suspend(false);
                            resumed = true;
                        });
                        step = Step::Stopped;
                    }
                    break;
                case Step::Stopped:
                    if (resumed) {
                        clicksAtResume = counter.Clicks();
                        step = Step::After;
                    }
                    break;
                case Step::After:
                    if (counter.Clicks() >= (c.suspendMs ? clicksAtResume + 2 : 4)) {
                        session.RequestStop();
                        step = Step::Ending;
                    }
                    break;
                case Step::Ending:
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (suspender.joinable())
            suspender.join();
        const SessionResult result = session.Finish();
        EXPECT_EQ(step, Step::Ending) << c.what << ": the recording ran to its bound";
        EXPECT_TRUE(result.fileComplete) << c.what;

        const auto heard = clicktrack::ClicksInFile(config.path);
        const auto pictures = clicktrack::SlotFrameNumbers(config.path);
        ASSERT_EQ(pictures.size(), result.framesWritten) << c.what;
        const auto offsets =
            clicktrack::Offsets(heard, source.Clicks(), pictures, device->Started(), kPeriod);
        ASSERT_GE(offsets.size(), c.suspendMs ? 3u : 4u) << c.what;
        // Every click in step with the others within one frame, before the gap and after it.
        // (How far the whole track sits from the picture also holds the sound server's own
        // latency, which a busy machine stretches: that is checked loosely here and measured by
        // the A/V offset benchmark.)
        const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
        std::string all;
        for (const double offset : offsets)
            all += std::to_string(static_cast<int>(offset * 1000)) + " ms ";
        all += "; heard at";
        for (const double t : heard)
            all += " " + std::to_string(t);
        EXPECT_LT(*high - *low, kPeriod) << c.what << ": offsets " << all;
        EXPECT_LT(std::max(std::abs(*low), std::abs(*high)), 0.25) << c.what << ": " << all;
        // The log beside the file names the gap.
        const std::string log = testing_support::ReadFile(config.path + ".log");
        if (c.suspendMs) {
            EXPECT_GT(result.soundLostMs, c.suspendMs * 2u / 3) << c.what;
            EXPECT_NE(log.find("Sound gaps: 1 ("), std::string::npos) << c.what << "\n" << log;
        } else {
            EXPECT_EQ(result.soundLostMs, 0u) << c.what;
            EXPECT_NE(log.find("Sound gaps: 0 ("), std::string::npos) << c.what << "\n" << log;
        }
    }
}

// A sound source that runs on, through the sound server to the end: every sample it gives goes
// into the file once and in order, and none is reported lost. The source is a counter (each
// sample numbers itself) played into a sink of the test's own, and the recording reads that
// sink's monitor: the server hands its sound over in bursts and keeps a delay for it that goes
// stale, neither of which is a stop of the input.
TEST(CaptureSession, ASourceThatRunsOnLosesNothing) {
    setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
    mixer_test::MonitorRig rig;
    ASSERT_TRUE(rig.Loaded());
    constexpr int kRate = mixer_test::MonitorRig::kRate;
    constexpr unsigned kSeconds = 4;
    testing_support::TempDir dir;
    // Sample n (from 1) holds n: its low 16 bits on the left, the rest on the right. The player
    // reads it from a file and keeps a second of it queued on the server, so that a busy machine
    // does not leave the source itself short.
    std::vector<std::int16_t> counter;
    for (std::uint32_t n = 1; n <= (kSeconds + 4) * kRate; ++n) {
        counter.push_back(static_cast<std::int16_t>(n & 0xFFFF));
        counter.push_back(static_cast<std::int16_t>(n >> 16));
    }
    const auto raw = dir / "counter.raw";
    testing_support::WriteFile(
        raw, std::string(reinterpret_cast<const char*>(counter.data()), counter.size() * 2));
    QProcess player;
    player.start("pacat",
                 {"--playback", QString::fromStdString("--server=" + mixer_test::RealServer()),
                  QString::fromStdString("--device=" + rig.Input()), "--raw", "--format=s16le",
                  QString("--rate=%1").arg(kRate), "--channels=2", "--latency-msec=1000",
                  QString::fromStdString(raw.string())});
    ASSERT_TRUE(player.waitForStarted(60000));
    auto device = OpenDevice(0);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->SetFormat({160, 120, BI_RGB}));
    SessionConfig config;
    config.device = device.get();
    config.path = (dir / "counter.avi").string();
    config.microSecPerFrame = 33333;
    config.handler = MakeFourCC('M', 'J', 'P', 'G');
    config.audio = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    config.maxIndexEntries = 100000;
    config.timeLimitSeconds = kSeconds;
    CaptureSession session([] {});
    ASSERT_EQ(session.Start(config, device->Format()), 0);
    const SessionResult result = Record(session);
    EXPECT_TRUE(result.fileComplete);
    EXPECT_EQ(result.soundLostMs, 0u);
    const std::string log = testing_support::ReadFile(config.path + ".log");
    EXPECT_NE(log.find("Sound gaps: 0 ("), std::string::npos) << log;

    // The file's sound: the counter in order, each value in its place. Silence may lie before it
    // (the input starting) and after it (the picture's end); between two values the file runs on
    // as far as the counter does (silence in place of values the player did not give in time is
    // the source's own), unless the log says sound was dropped or silence added to keep it with
    // the clock.
    const auto r = testing_support::RunCommand(
        {"ffmpeg", "-v", "quiet", "-i", config.path, "-map", "0:a", "-f", "s16le", "-"});
    const auto* s = reinterpret_cast<const std::uint16_t*>(r.output.data());
    const std::size_t frames = r.output.size() / 4;
    EXPECT_NEAR(static_cast<double>(frames) / kRate, kSeconds, 1.0 / 30);
    std::uint32_t last = 0, values = 0;
    std::size_t lastAt = 0;
    std::int64_t dropped = 0, added = 0;  // sample frames
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint32_t n = s[2 * i] | static_cast<std::uint32_t>(s[2 * i + 1]) << 16;
        if (n == 0)
            continue;
        ASSERT_GT(n, last) << "sample " << i << " of the file goes back";
        if (last) {
            const auto apart = static_cast<std::int64_t>(i - lastAt) - (n - last);
            (apart < 0 ? dropped : added) += std::abs(apart);
        }
        last = n;
        lastAt = i;
        ++values;
    }
    EXPECT_GT(values, static_cast<std::uint32_t>(kRate)) << "the counter was not heard";
    int corrections = -1;
    double addedMs = -1, droppedMs = -1;
    const auto at = log.find("A/V correction: ");
    ASSERT_NE(at, std::string::npos) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + at,
                          "A/V correction: %d times; %lf ms of silence added, %lf ms of sound",
                          &corrections, &addedMs, &droppedMs),
              3)
        << log;
    EXPECT_NEAR(dropped * 1000.0 / kRate, droppedMs, 0.15) << log;
    EXPECT_NEAR(added * 1000.0 / kRate, addedMs, 0.15) << log;
}

}  // namespace
