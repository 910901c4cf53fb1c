// Wave-out devices and sndPlaySoundA on the real PulseAudio server of the test run: each test plays
// into a null sink of its own (ALSA's "default" PCM leads there), so that no other test's sound or
// volume change mixes in; what reached the sink is read back from its monitor.
#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/avicap/audioinput.h"
#include "platform/wave/wave.h"
#include "platform/window/window.h"
#include "tests/platform/avifile/avi_fixtures.h"
#include "tests/platform/mixer/pulse_sink.h"

using namespace avi_fixtures;

namespace {

// A null sink of the test's own that ALSA's "default" PCM plays into.
class OwnSink : public mixer_test::PulseSink {
  public:
    OwnSink() : PulseSink(nullptr, Pcm::Own) {}
};

// Records every message sent to its window as (message, wParam, lParam) in arrival order and
// answers 0. HwndOf(&log) gives the window that waveOutOpen reports to.
class MessageLog : public QObject, public MessageTarget {
  public:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        messages.emplace_back(message, wParam, lParam);
        return 0;
    }
    int Count(UINT message) const {
        int n = 0;
        for (const auto& m : messages) {
            n += std::get<0>(m) == message;
        }
        return n;
    }
    // The lParam of each MM_WOM_DONE for `device`, in arrival order. The tests expect lParam to be
    // the header's address, so order can be compared with the write order.
    std::vector<LPARAM> Done(HWAVEOUT device) const {
        std::vector<LPARAM> out;
        for (const auto& [m, w, l] : messages) {
            if (m == MM_WOM_DONE && reinterpret_cast<HWAVEOUT>(w) == device) {
                out.push_back(l);
            }
        }
        return out;
    }
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> messages;
};

// Buffers of stereo 16-bit frames: the right channel carries the buffer's number x 1000, the
// left a running ramp, so order and gaps can be seen in a recording.
struct Buffers {
    // Example: Buffers(6, 4410) gives six vectors of 8820 values, each header being 17640 bytes
    // long; buffer 0's right channel is 1000 and buffer 5's is 6000. The ramp continues across
    // buffers and repeats every 20000 frames.
    explicit Buffers(int count, int frames)
        : data(static_cast<std::size_t>(count)), headers(data.size()) {
        int ramp = 0;
        for (int b = 0; b < count; ++b) {
            auto& d = data[static_cast<std::size_t>(b)];
            d.resize(static_cast<std::size_t>(frames) * 2);
            for (int i = 0; i < frames; ++i) {
                d[static_cast<std::size_t>(i) * 2] =
                    static_cast<std::int16_t>(ramp++ % 20000 - 10000);
                d[static_cast<std::size_t>(i) * 2 + 1] = static_cast<std::int16_t>((b + 1) * 1000);
            }
            WAVEHDR& h = headers[static_cast<std::size_t>(b)];
            h = {};
            h.lpData = reinterpret_cast<LPSTR>(d.data());
            // The length is in bytes, two for each 16-bit value.
            h.dwBufferLength = static_cast<DWORD>(d.size() * 2);
        }
    }
    std::vector<std::vector<std::int16_t>> data;
    std::vector<WAVEHDR> headers;
};

// Runs of equal right-channel values longer than 100 frames, as (value, length).
std::vector<std::pair<int, int>> RightChannelRuns(const std::vector<std::int16_t>& rec) {
    // Walks the odd indices, which hold the right channel of interleaved stereo, and merges equal
    // neighbours. Example: 50 frames of 0, then 4410 of 1000, then 4410 of 2000 give (1000, 4410)
    // and (2000, 4410).
    std::vector<std::pair<int, int>> runs;
    for (std::size_t i = 1; i < rec.size(); i += 2) {
        const int v = rec[i];
        if (!runs.empty() && runs.back().first == v) {
            ++runs.back().second;
        } else {
            runs.emplace_back(v, 1);
        }
    }
    // Short runs and silence are dropped only after merging, so two equal runs split by a short
    // one stay two entries.
    std::erase_if(runs, [](const auto& r) { return r.second <= 100 || r.first == 0; });
    return runs;
}

}  // namespace

TEST(WaveOut, PlaysBuffersInOrderAndReportsEachWhenPlayed) {
    OwnSink sink;
    ASSERT_TRUE(sink.Loaded());
    MessageLog log;
    // Six buffers of 4410 frames at 44100 Hz, each lasting 0.1 s.
    constexpr int kBuffers = 6, kFrames = 4410;
    Buffers buffers(kBuffers, kFrames);
    SinkRecorder recorder(sink.Monitor());
    const WAVEFORMATEX format = avicap::MakePcm(44100, 16, 2);
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(HwndOf(&log)),
                          0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    for (auto& h : buffers.headers) {
        ASSERT_EQ(waveOutPrepareHeader(device, &h, sizeof h), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &h, sizeof h), MMSYSERR_NOERROR);
    }
    // qWaitFor processes events while it waits, which is what lets the window messages arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Done(device).size() == kBuffers; }, 15000));
    std::vector<LPARAM> expected;
    for (auto& h : buffers.headers) {
        expected.push_back(reinterpret_cast<LPARAM>(&h));
        EXPECT_TRUE(h.dwFlags & WHDR_DONE);
        EXPECT_FALSE(h.dwFlags & WHDR_INQUEUE);
        EXPECT_EQ(waveOutUnprepareHeader(device, &h, sizeof h), MMSYSERR_NOERROR);
    }
    // Done messages must arrive in the order the headers were written.
    EXPECT_EQ(log.Done(device), expected);
    EXPECT_EQ(std::get<0>(log.messages.front()), MM_WOM_OPEN);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Count(MM_WOM_CLOSE) == 1; }, 5000));

    // Each buffer must appear as one run of its own number times 1000, in order; a leading silence
    // or a cut first run is allowed.
    const auto runs = RightChannelRuns(recorder.Stop());
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(kBuffers));
    for (int b = 0; b < kBuffers; ++b) {
        EXPECT_EQ(runs[static_cast<std::size_t>(b)].first, (b + 1) * 1000);
        if (b > 0) {  // the first may have started before the recording did
            EXPECT_EQ(runs[static_cast<std::size_t>(b)].second, kFrames) << b;
        }
    }
}

// The played position: it grows while the sound plays, never past what was written, is the
// whole of it (in samples, bytes of the format, milliseconds) once every buffer is done, and
// starts again at 0 after a reset.
TEST(WaveOut, PositionCountsWhatHasBeenPlayed) {
    OwnSink sink;
    ASSERT_TRUE(sink.Loaded());
    MessageLog log;
    constexpr int kBuffers = 4, kFrames = 4410;
    Buffers buffers(kBuffers, kFrames);
    const WAVEFORMATEX format = avicap::MakePcm(44100, 16, 2);
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(HwndOf(&log)),
                          0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    // Before anything is written, the position is 0.
    ASSERT_EQ(waveOutGetPosition(device, &time, sizeof time), MMSYSERR_NOERROR);
    EXPECT_EQ(time.u.sample, 0u);
    for (auto& h : buffers.headers) {
        ASSERT_EQ(waveOutPrepareHeader(device, &h, sizeof h), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &h, sizeof h), MMSYSERR_NOERROR);
    }
    DWORD last = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            MMTIME now{};
            now.wType = TIME_SAMPLES;
            waveOutGetPosition(device, &now, sizeof now);
            // These checks run on every poll, so the position must never go backwards or pass the
            // 17640 frames written.
            EXPECT_GE(now.u.sample, last);
            EXPECT_LE(now.u.sample, static_cast<DWORD>(kBuffers * kFrames));
            last = now.u.sample;
            return log.Done(device).size() == kBuffers;
        },
        15000));
    // 4 × 4410 = 17640 samples; at 4 bytes per stereo 16-bit frame that is 70560 bytes; 17640 ×
    // 1000 / 44100 = 400 ms.
    const std::pair<UINT, DWORD> kinds[] = {{TIME_SAMPLES, kBuffers * kFrames},
                                            {TIME_BYTES, kBuffers * kFrames * 4},
                                            {TIME_MS, kBuffers * kFrames * 1000 / 44100}};
    for (const auto& [kind, expected] : kinds) {
        MMTIME done{};
        done.wType = kind;
        ASSERT_EQ(waveOutGetPosition(device, &done, sizeof done), MMSYSERR_NOERROR);
        EXPECT_EQ(done.wType, kind);
        // All three kinds are read through `u.cb`, relying on the union's 32-bit members sharing
        // storage.
        EXPECT_EQ(done.u.cb, expected) << kind;
    }
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    time.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(device, &time, sizeof time), MMSYSERR_NOERROR);
    EXPECT_EQ(time.u.sample, 0u);
    // A size smaller than MMTIME is refused.
    EXPECT_EQ(waveOutGetPosition(device, &time, 4), MMSYSERR_INVALPARAM);
    for (auto& h : buffers.headers) {
        waveOutUnprepareHeader(device, &h, sizeof h);
    }
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // After closing, the handle is no longer recognised.
    EXPECT_EQ(waveOutGetPosition(device, &time, sizeof time), MMSYSERR_INVALHANDLE);
}

TEST(WaveOut, ResetHandsBackEveryQueuedBufferInOrderAndStopsTheSound) {
    OwnSink sink;
    ASSERT_TRUE(sink.Loaded());
    MessageLog log;
    // 8 × 22050 frames at 44100 Hz is 4 s, so the buffers are still queued during the following
    // calls.
    Buffers buffers(8, 22050);  // 4 s in all
    const WAVEFORMATEX format = avicap::MakePcm(44100, 16, 2);
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(HwndOf(&log)),
                          0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    for (auto& h : buffers.headers) {
        waveOutPrepareHeader(device, &h, sizeof h);
        ASSERT_EQ(waveOutWrite(device, &h, sizeof h), MMSYSERR_NOERROR);
    }
    // Close and unprepare are both refused while buffers are still queued.
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(device, &buffers.headers[7], sizeof(WAVEHDR)),
              WAVERR_STILLPLAYING);
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    // Every header must carry WHDR_DONE as soon as the reset returns and must then unprepare.
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    std::vector<LPARAM> expected;
    for (auto& h : buffers.headers) {
        EXPECT_TRUE(h.dwFlags & WHDR_DONE);
        expected.push_back(reinterpret_cast<LPARAM>(&h));
        EXPECT_EQ(waveOutUnprepareHeader(device, &h, sizeof h), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // The done messages are still delivered after the close, all eight in write order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Done(device).size() == 8; }, 5000));
    EXPECT_EQ(log.Done(device), expected);
}

TEST(WaveOut, RefusesBadFormatsHandlesAndHeaders) {
    OwnSink sink;
    ASSERT_TRUE(sink.Loaded());
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        MMRESULT result;
    };
    WAVEFORMATEX noChannels = avicap::MakePcm(44100, 16, 2);
    noChannels.nChannels = 0;
    WAVEFORMATEX badAlign = avicap::MakePcm(44100, 16, 2);
    // A 16-bit stereo frame is 4 bytes, so a block align of 3 does not match.
    badAlign.nBlockAlign = 3;
    WAVEFORMATEX unknown = avicap::MakePcm(44100, 16, 2);
    unknown.wFormatTag = 0x7A7A;
    WAVEFORMATEX bits12 = avicap::MakePcm(8000, 12, 1);
    for (const Case& c : {Case{"no channels", noChannels, WAVERR_BADFORMAT},
                          Case{"block align", badAlign, WAVERR_BADFORMAT},
                          Case{"unknown tag", unknown, WAVERR_BADFORMAT},
                          Case{"12 bits", bits12, WAVERR_BADFORMAT}}) {
        HWAVEOUT device = nullptr;
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &c.format, 0, 0, CALLBACK_NULL), c.result)
            << c.what;
        // A refused open must leave the handle null.
        EXPECT_EQ(device, nullptr);
    }
    const WAVEFORMATEX good = avicap::MakePcm(8000, 8, 1);
    HWAVEOUT device = nullptr;
    // Only WAVE_MAPPER is expected to be accepted here; device 7 is refused.
    EXPECT_EQ(waveOutOpen(&device, 7, &good, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // 0x80 is the midpoint of unsigned 8-bit PCM, so the buffer is silence.
    std::vector<char> data(800, static_cast<char>(0x80));
    WAVEHDR h{};
    h.lpData = data.data();
    h.dwBufferLength = 800;
    // Writing before preparing is refused, and so is preparing with a header size smaller than
    // WAVEHDR.
    EXPECT_EQ(waveOutWrite(device, &h, sizeof h), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(device, &h, 8), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // A second close and any later write find the handle invalid.
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutWrite(device, &h, sizeof h), MMSYSERR_INVALHANDLE);
}

// Compressed formats are decoded behind the same interface: the sink hears ffmpeg's decoding.
class CompressedWaveOut : public ::testing::TestWithParam<std::pair<const char*, WORD>> {};

TEST_P(CompressedWaveOut, IsDecodedToTheSamplesFfmpegDecodes) {
    const auto [codec, tag] = GetParam();
    OwnSink sink;
    ASSERT_TRUE(sink.Loaded());
    const auto wav = ScratchDir() / (std::string(codec) + ".wav");
    // ffmpeg encodes one second of a stereo 440 Hz tone with the codec, then decodes the file back
    // to raw 16-bit values as the reference.
    Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2",
            "-c:a", codec, wav.string()});
    const auto decodedRaw = ScratchDir() / (std::string(codec) + ".raw");
    Ffmpeg({"-i", wav.string(), "-f", "s16le", decodedRaw.string()});
    const auto decodedBytes = ReadBytes(decodedRaw);
    std::vector<std::int16_t> decoded(decodedBytes.size() / 2);
    std::memcpy(decoded.data(), decodedBytes.data(), decoded.size() * 2);

    const auto bytes = ReadBytes(wav);
    // fmt and data chunks of the WAV file.
    std::vector<std::uint8_t> format, data;
    // RIFF chunks start after the 12-byte file header and each has an 8-byte id and little-endian
    // size, padded to even. Example: size 21 moves `pos` on by 8 + 21 + 1 = 30. The data chunk is
    // cut at the end of the file.
    for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
        std::uint32_t size;
        std::memcpy(&size, &bytes[pos + 4], 4);
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0) {
            format.assign(bytes.begin() + static_cast<long>(pos) + 8,
                          bytes.begin() + static_cast<long>(pos + 8 + size));
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            data.assign(bytes.begin() + static_cast<long>(pos) + 8,
                        bytes.begin() +
                            static_cast<long>(std::min<std::size_t>(pos + 8 + size, bytes.size())));
        }
        pos += 8 + size + (size & 1);
    }
    ASSERT_GE(format.size(), sizeof(WAVEFORMATEX));
    // The whole fmt chunk, with any codec bytes after WAVEFORMATEX, is handed to waveOutOpen as
    // the format.
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(format.data());
    ASSERT_EQ(wfx->wFormatTag, tag);

    MessageLog log;
    SinkRecorder recorder(sink.Monitor());
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, wfx, reinterpret_cast<DWORD_PTR>(HwndOf(&log)), 0,
                          CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    WAVEHDR h{};
    h.lpData = reinterpret_cast<LPSTR>(data.data());
    const DWORD align = std::max<DWORD>(wfx->nBlockAlign, 1);
    // Only whole blocks are written. Example: 10000 bytes with an align of 2048 gives 8192. The
    // max(…, 1) keeps a zero align from dividing by zero.
    h.dwBufferLength = static_cast<DWORD>(data.size() / align * align);
    waveOutPrepareHeader(device, &h, sizeof h);
    ASSERT_EQ(waveOutWrite(device, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Done(device).size() == 1; }, 10000));
    waveOutUnprepareHeader(device, &h, sizeof h);
    waveOutClose(device);
    const auto rec = recorder.Stop();
    // A window from the middle of ffmpeg's decoding appears, sample for sample, in the recording.
    ASSERT_GT(decoded.size(), 40000u);
    // Values 30000 to 30999 are 500 interleaved stereo frames from the middle of the tone, and
    // they must occur exactly, in order, somewhere in the recording.
    const std::vector<std::int16_t> window(decoded.begin() + 30000, decoded.begin() + 31000);
    const auto it = std::search(rec.begin(), rec.end(), window.begin(), window.end());
    EXPECT_NE(it, rec.end());
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedWaveOut,
                         ::testing::Values(std::pair<const char*, WORD>{"adpcm_ms", 2},
                                           std::pair<const char*, WORD>{"libmp3lame", 0x55}),
                         [](const auto& info) { return std::string(info.param.first); });

TEST(SndPlaySound, PlaysWavFilesAndStops) {
    OwnSink sink;
    ASSERT_TRUE(sink.Loaded());
    const auto wav = ScratchDir() / "tone.wav";
    Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=3", "-ac", "2",
            "-c:a", "pcm_s16le", wav.string()});
    SinkRecorder recorder(sink.Monitor());
    EXPECT_TRUE(sndPlaySoundA(wav.c_str(), SND_ASYNC));
    // A second sound is refused with SND_NOSTOP while the first is still playing, and a null name
    // stops playback.
    EXPECT_FALSE(sndPlaySoundA(wav.c_str(), SND_ASYNC | SND_NOSTOP));
    QTest::qWait(500);
    EXPECT_TRUE(sndPlaySoundA(nullptr, 0));
    const auto rec = recorder.Stop();
    int loud = 0;
    for (auto s : rec) {
        loud += std::abs(s) > 2000;
    }
    EXPECT_GT(loud, 1000);  // the tone was heard
    // Stopped well before its 3 s: the recording (about 1 s) is not longer than that.
    EXPECT_LT(rec.size(), 44100u * 2 * 3);
    EXPECT_FALSE(sndPlaySoundA((ScratchDir() / "missing.wav").c_str(), SND_ASYNC));
    // A 9-byte file that is not a complete WAV is refused even when played synchronously.
    WriteBytes(ScratchDir() / "junk.wav", {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W'});
    EXPECT_FALSE(sndPlaySoundA((ScratchDir() / "junk.wav").c_str(), SND_SYNC));
}
