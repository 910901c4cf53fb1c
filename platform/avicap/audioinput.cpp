#include "platform/avicap/audioinput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/logging/logging.h"
#include "platform/mixer/pulseserver.h"

namespace avicap {

struct AudioInput::Pcm {
    snd_pcm_t* handle = nullptr;
    ~Pcm() {
        if (handle)
            snd_pcm_close(handle);
    }
};

namespace {

constexpr DWORD kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
constexpr WORD kBits[] = {8, 16, 24};

snd_pcm_format_t AlsaFormatOf(WORD bits) {
    return bits == 8    ? SND_PCM_FORMAT_U8
           : bits == 24 ? SND_PCM_FORMAT_S24_3LE
                        : SND_PCM_FORMAT_S16_LE;
}

// Opens the default capture device in a format; null when it refuses. Two seconds of buffer (a
// reader held up that long loses nothing) handed over in short periods: the sound is timed by
// what has been handed over, so a period is how late a time stamp may come. The reader is woken
// once `wakeFrames` wait (a sound server's plugin wakes it at every period).
snd_pcm_t* OpenPcm(const WAVEFORMATEX& f, std::size_t wakeFrames) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned bufferUs = 2000000, periodUs = 10000;
    bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
              snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
              snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
              snd_pcm_hw_params_set_format(pcm, hw, AlsaFormatOf(f.wBitsPerSample)) >= 0 &&
              snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels) >= 0 &&
              snd_pcm_hw_params_set_rate(pcm, hw, f.nSamplesPerSec, 0) >= 0 &&
              snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr) >= 0 &&
              snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr) >= 0 &&
              snd_pcm_hw_params(pcm, hw) >= 0;
    snd_pcm_uframes_t buffer = 0, period = 0;
    ok = ok && snd_pcm_get_params(pcm, &buffer, &period) >= 0;
    if (ok) {
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        const auto wake = static_cast<snd_pcm_uframes_t>(
            std::clamp<snd_pcm_uframes_t>(wakeFrames, period, std::max(period, buffer / 2)));
        ok = snd_pcm_sw_params_current(pcm, sw) >= 0 &&
             snd_pcm_sw_params_set_avail_min(pcm, sw, wake) >= 0 &&
             snd_pcm_sw_params_set_stop_threshold(pcm, sw, buffer) >= 0 &&
             snd_pcm_sw_params(pcm, sw) >= 0;
    }
    if (!ok) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

}  // namespace

WAVEFORMATEX MakePcm(DWORD rate, WORD bits, WORD channels) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

bool IsCapturablePcm(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16 || f.wBitsPerSample == 24) &&
           (f.nChannels == 1 || f.nChannels == 2) && f.nSamplesPerSec >= 8000 &&
           f.nSamplesPerSec <= 96000 && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

std::vector<WAVEFORMATEX> InputPcmFormats() {
    std::vector<WAVEFORMATEX> all, accepted;
    for (DWORD rate : kRates)
        for (WORD bits : kBits)
            for (WORD ch : {WORD{1}, WORD{2}})
                all.push_back(MakePcm(rate, bits, ch));
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return all;
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_malloc(&params);
    for (const auto& f : all) {
        if (snd_pcm_hw_params_any(pcm, params) < 0)
            break;
        const snd_pcm_format_t format = AlsaFormatOf(f.wBitsPerSample);
        if (snd_pcm_hw_params_test_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
            snd_pcm_hw_params_test_format(pcm, params, format) == 0 &&
            snd_pcm_hw_params_test_channels(pcm, params, f.nChannels) == 0 &&
            snd_pcm_hw_params_test_rate(pcm, params, f.nSamplesPerSec, 0) == 0)
            accepted.push_back(f);
    }
    snd_pcm_hw_params_free(params);
    snd_pcm_close(pcm);
    return accepted.empty() ? all : accepted;
}

void FillTestTone(std::uint8_t* buffer, std::size_t frames, const WAVEFORMATEX& format,
                  std::uint64_t firstFrame) {
    const int bytes = format.wBitsPerSample / 8;
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(firstFrame + i) /
                                        format.nSamplesPerSec);
        for (int c = 0; c < format.nChannels; ++c) {
            std::uint8_t* p = buffer + i * format.nBlockAlign + c * bytes;
            if (bytes == 1) {
                *p = static_cast<std::uint8_t>(128 + static_cast<int>(v * 127));
            } else if (bytes == 2) {
                const auto s = static_cast<std::int16_t>(v * 32767);
                std::memcpy(p, &s, 2);
            } else {
                const auto s = static_cast<std::int32_t>(v * 8388607);
                p[0] = static_cast<std::uint8_t>(s);
                p[1] = static_cast<std::uint8_t>(s >> 8);
                p[2] = static_cast<std::uint8_t>(s >> 16);
            }
        }
    }
}

namespace {

constexpr WAVEFORMATEX kFallbackFormat{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};

WAVEFORMATEX Native(unsigned rate, unsigned channels, bool wide) {
    const WAVEFORMATEX f =
        MakePcm(rate, wide ? 24 : 16, static_cast<WORD>(std::clamp(channels, 1u, 2u)));
    return IsCapturablePcm(f) ? f : kFallbackFormat;
}

// The default source of the sound server, or nothing.
std::optional<WAVEFORMATEX> ServerInputFormat() {
    const std::shared_ptr<pulse::Server> server = pulse::Server::Get();
    if (!server) {
        return std::nullopt;
    }
    const char* chosen = std::getenv("PULSE_SOURCE");
    struct Answer {
        bool found = false;
        pa_sample_spec sampleFormat{};
    } answer;
    pulse::Server::Lock lock(*server);
    server->Finish(pa_context_get_source_info_by_name(
        server->Context(), chosen && *chosen ? chosen : "@DEFAULT_SOURCE@",
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            if (!eol && info) {
                static_cast<Answer*>(data)->found = true;
                static_cast<Answer*>(data)->sampleFormat = info->sample_spec;
            }
        },
        &answer));
    if (!answer.found) {
        return std::nullopt;
    }
    const pa_sample_format_t f = answer.sampleFormat.format;
    const bool wide = f == PA_SAMPLE_S24LE || f == PA_SAMPLE_S24BE || f == PA_SAMPLE_S24_32LE ||
                      f == PA_SAMPLE_S24_32BE || f == PA_SAMPLE_S32LE || f == PA_SAMPLE_S32BE;
    return Native(answer.sampleFormat.rate, answer.sampleFormat.channels, wide);
}

// The card behind ALSA's default capture device, or nothing.
std::optional<WAVEFORMATEX> AlsaInputFormat() {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return std::nullopt;
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_malloc(&params);
    std::optional<WAVEFORMATEX> format;
    unsigned rate = 48000;
    unsigned channels = 2;
    if (snd_pcm_hw_params_any(pcm, params) >= 0 &&
        snd_pcm_hw_params_set_rate_near(pcm, params, &rate, nullptr) >= 0 &&
        snd_pcm_hw_params_set_channels_near(pcm, params, &channels) >= 0) {
        const bool narrow = snd_pcm_hw_params_test_format(pcm, params, SND_PCM_FORMAT_S16_LE) == 0;
        format = Native(rate, channels, !narrow);
    }
    snd_pcm_hw_params_free(params);
    snd_pcm_close(pcm);
    return format;
}

}  // namespace

WAVEFORMATEX NativeInputFormat() {
    if (auto f = ServerInputFormat())
        return *f;
    if (auto f = AlsaInputFormat())
        return *f;
    return kFallbackFormat;
}

AudioInput::AudioInput() = default;
AudioInput::~AudioInput() = default;

bool AudioInput::Open(const WAVEFORMATEX& format, std::size_t blockFrames) {
    if (!IsCapturablePcm(format))
        return false;
    format_ = format;
    pcm_.reset();
    if (snd_pcm_t* h = OpenPcm(format, blockFrames)) {
        pcm_ = std::make_unique<Pcm>();
        pcm_->handle = h;
        snd_pcm_start(h);
    }
    start_ = std::chrono::steady_clock::now();
    toneFrames_ = 0;
    return true;
}

long AudioInput::Read(std::uint8_t* buffer, std::size_t frames, int timeoutMs,
                      std::chrono::steady_clock::time_point* capturedAt) {
    using Clock = std::chrono::steady_clock;
    const auto framesToTime = [this](std::int64_t n) {
        return std::chrono::microseconds(n * 1000000 / format_.nSamplesPerSec);
    };
    if (pcm_) {
        // A block is read as its pieces come (a period at a time from a sound server), up to its
        // whole length or until the time is up: sound that waits below a block when the source
        // stops is read as it came, and timed so, not together with the sound after the stop.
        //
        // Each piece is timed by what the input has handed over and not yet given to the reader
        // (its avail): the newest sample handed over was captured at the latest now, and the
        // piece lies that much before it. The input's own delay is not used: a sound server's
        // delay also counts what it has not handed over yet, but as of its last timing report,
        // which a busy machine leaves stale for hundreds of milliseconds before it falls to
        // nothing; its time stamps would then part from the sound by that much and back, which
        // would be taken for a stop of the input (lost sound that was never lost). What has been
        // handed over is counted exactly; a stamp comes late by at most the time the input takes
        // to hand sound over (a period, and a server's own latency), never early.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::size_t got = 0;
        std::optional<Clock::time_point> first;  // when the block's first sample was captured
        while (got < frames) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            snd_pcm_wait(pcm_->handle, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            const snd_pcm_sframes_t n =
                snd_pcm_readi(pcm_->handle, buffer + got * format_.nBlockAlign, frames - got);
            if (n < 0 && n != -EAGAIN) {
                if (got > 0)
                    break;  // the failure is met again at the next read
                qCWarning(lcSound, "sound input: %s; restarting it",
                          snd_strerror(static_cast<int>(n)));
                if (snd_pcm_recover(pcm_->handle, static_cast<int>(n), 1) < 0)
                    return -1;
                snd_pcm_start(pcm_->handle);
                return 0;
            }
            if (n > 0) {
                // A reading interrupted between the two clock readings is not trusted.
                for (int attempt = 0;; ++attempt) {
                    const auto before = Clock::now();
                    snd_pcm_sframes_t waiting = snd_pcm_avail(pcm_->handle);
                    const auto after = Clock::now();
                    if (waiting < 0)
                        waiting = 0;
                    if (after - before < std::chrono::milliseconds(2) || attempt == 2) {
                        const auto at = before + (after - before) / 2 -
                                        framesToTime(waiting + n + static_cast<std::int64_t>(got));
                        first = first ? std::min(*first, at) : at;
                        break;
                    }
                }
                got += static_cast<std::size_t>(n);
            }
            if (Clock::now() >= deadline)
                break;
        }
        if (got == 0)
            return 0;
        *capturedAt = *first;
        return static_cast<long>(got) * format_.nBlockAlign;
    }
    // Test tone: 1 kHz at half scale, delivered as the clock runs.
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const auto due = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() *
        format_.nSamplesPerSec / 1000000);
    if (due < toneFrames_ + frames) {
        const auto waitUs = (toneFrames_ + frames - due) * 1000000 / format_.nSamplesPerSec;
        if (waitUs > static_cast<std::uint64_t>(timeoutMs) * 1000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
    }
    *capturedAt = start_ + framesToTime(static_cast<std::int64_t>(toneFrames_));
    FillTestTone(buffer, frames, format_, toneFrames_);
    toneFrames_ += frames;
    return static_cast<long>(frames * format_.nBlockAlign);
}

}  // namespace avicap
