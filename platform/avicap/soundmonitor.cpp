// The monitoring stream on the sound server (see soundmonitor.h).
#include "platform/avicap/soundmonitor.h"

#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/avicap/audioinput.h"
#include "platform/logging/logging.h"
#include "platform/mixer/ownsound.h"
#include "platform/mixer/pulseserver.h"

namespace avicap {

namespace {

// Input fragments; output target, start and request sizes. With a latency-adjusted stream the
// server runs the output device at about (target - 2 x request) / 2: short requests against a
// longer target keep the device's wake-ups few while the delay stays well below 100 ms.
constexpr int kFragmentMs = 40;
// Output buffer target. At 48000 Hz with 4-byte frames, BytesFor gives 4800 × 4 = 19200 bytes.
// With 10 ms requests, the device runs at about (100 − 20) / 2 = 40 ms.
constexpr int kTargetMs = 100;
constexpr int kStartMs = 50;
constexpr int kRequestMs = 10;
// How far past the output's writable room OnRead may still write before it drops a fragment.
constexpr int kSlackMs = 60;
// Longest each connect waits, in ms, for its stream to become ready or fail.
constexpr int kWaitMs = 2000;

// Bit depths other than 8 and 24 are treated as 16-bit signed little-endian. 8-bit PCM is
// unsigned, as in WAVEFORMATEX.
pa_sample_format_t SampleFormatOf(WORD bits) {
    switch (bits) {
        case 8:
            return PA_SAMPLE_U8;
        case 24:
            return PA_SAMPLE_S24LE;
        default:
            return PA_SAMPLE_S16LE;
    }
}

// Rounds down to whole sample frames, then converts to bytes. For example, 44100 Hz and 40 ms give
// 1764 frames, which is 7056 bytes at a block align of 4.
std::uint32_t BytesFor(const WAVEFORMATEX& f, int ms) {
    return static_cast<std::uint32_t>(f.nSamplesPerSec * ms / 1000) * f.nBlockAlign;
}

// The largest absolute sample of a block, in 1/32768 of full scale.
int PeakOf(const std::uint8_t* data, std::size_t bytes, WORD bits) {
    // Each width is brought to a 16-bit scale. For 8-bit, 0 maps to |−128 × 256| = 32768.
    int peak = 0;
    if (bits == 8) {
        for (std::size_t i = 0; i < bytes; ++i) {
            peak = std::max(peak, std::abs((static_cast<int>(data[i]) - 128) * 256));
        }
    } else if (bits == 24) {
        // The three bytes fill the top of a 32-bit word, and the shift by 16 keeps the sign while
        // scaling to 16 bits. Bytes 00 00 80 give −32768. A trailing partial sample is ignored.
        for (std::size_t i = 0; i + 2 < bytes; i += 3) {
            const std::int32_t v =
                static_cast<std::int32_t>((static_cast<std::uint32_t>(data[i]) << 8) |
                                          (static_cast<std::uint32_t>(data[i + 1]) << 16) |
                                          (static_cast<std::uint32_t>(data[i + 2]) << 24)) >>
                16;
            peak = std::max(peak, std::abs(v));
        }
    } else {
        // memcpy reads the sample without an unaligned access.
        for (std::size_t i = 0; i + 1 < bytes; i += 2) {
            std::int16_t v;
            std::memcpy(&v, data + i, 2);
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        }
    }
    // The largest possible value is 32768, reached by −32768. TakePeak divides by this.
    return std::min(peak, 32768);
}

// True on READY and also on failure or termination, so WaitFor stops on either outcome. Callers
// then check for READY themselves.
bool StreamSettled(pa_stream* s) {
    const pa_stream_state_t state = pa_stream_get_state(s);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

}  // namespace

struct SoundMonitor::Streams {
    std::shared_ptr<pulse::Server> server;
    WAVEFORMATEX format{};
    pa_sample_spec sampleFormat{};
    pa_channel_map map{};
    // Created, connected and released on the UI thread under the loop lock; used by the
    // callbacks on the loop thread.
    pa_stream* record = nullptr;
    pa_stream* play = nullptr;
    bool running = false;
    std::uint64_t toneFrames = 0;  // loop thread
    // −1 means nothing was measured since the last TakePeak. The loop thread raises it and the UI
    // thread resets it.
    std::atomic<int> peak{-1};

    // Raises the stored maximum without a lock. On failure, compare_exchange_weak reloads `seen`,
    // so the loop ends once the stored value is at least `value`.
    void NotePeak(int value) {
        int seen = peak.load();
        while (value > seen && !peak.compare_exchange_weak(seen, value)) {
        }
    }

    // Wakes the waiter in Server::WaitFor so it re-checks StreamSettled.
    static void OnState(pa_stream*, void* self) { static_cast<Streams*>(self)->server->Signal(); }

    // Loop thread: every fragment read goes straight to the output. When the output holds more
    // than its target plus kSlackMs already (the two devices' clocks drift apart), the fragment
    // is dropped, so the delay cannot keep growing.
    static void OnRead(pa_stream* s, std::size_t, void* self) {
        auto* st = static_cast<Streams*>(self);
        // Drains every fragment available. A peek returning null data with n > 0 is a hole; it is
        // not written but is still dropped.
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) {
                return;
            }
            if (data) {
                const auto* bytes = static_cast<const std::uint8_t*>(data);
                st->NotePeak(PeakOf(bytes, n, st->format.wBitsPerSample));
                // The value (size_t)-1 is the call's error value, and nothing is written then. At
                // 48 kHz with 4-byte frames, a 40 ms fragment (7680 bytes) still fits when room is
                // 0, because the slack is 11520 bytes.
                const std::size_t room = pa_stream_writable_size(st->play);
                if (room != static_cast<std::size_t>(-1) &&
                    n <= room + BytesFor(st->format, kSlackMs)) {
                    pa_stream_write(st->play, data, n, nullptr, 0, PA_SEEK_RELATIVE);
                }
            }
            // Releases the peeked fragment. This must happen before the next peek.
            pa_stream_drop(s);
        }
    }

    // Loop thread: without a sound input, the test signal's tone.
    static void OnWrite(pa_stream* s, std::size_t bytes, void* self) {
        auto* st = static_cast<Streams*>(self);
        // Only whole sample frames are generated. A request smaller than one frame writes nothing.
        const std::size_t frames = bytes / st->format.nBlockAlign;
        if (frames == 0) {
            return;
        }
        std::vector<std::uint8_t> buffer(frames * st->format.nBlockAlign);
        // toneFrames counts the frames generated so far and advances after each call.
        FillTestTone(buffer.data(), frames, st->format, st->toneFrames);
        st->toneFrames += frames;
        st->NotePeak(PeakOf(buffer.data(), buffer.size(), st->format.wBitsPerSample));
        pa_stream_write(s, buffer.data(), buffer.size(), nullptr, 0, PA_SEEK_RELATIVE);
    }

    // Each stream carries ownsound's monitoring property. The property list is freed once the
    // stream holds its own copy.
    pa_stream* NewStream(const char* name) {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "video");
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, name);
        pa_proplist_sets(props, ownsound::kMonitoringProperty, "1");
        pa_stream* s =
            pa_stream_new_with_proplist(server->Context(), name, &sampleFormat, &map, props);
        pa_proplist_free(props);
        if (s) {
            pa_stream_set_state_callback(s, &Streams::OnState, this);
        }
        return s;
    }

    // The callbacks are cleared first so the server no longer calls into this Streams. Setting the
    // pointer to null makes a second Release (as in the destructor) do nothing.
    void Release(pa_stream*& s) {
        if (!s) {
            return;
        }
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            pa_stream_disconnect(s);
        }
        pa_stream_unref(s);
        s = nullptr;
    }

    // Lock held. Connects the input; false when there is none.
    bool ConnectInput() {
        // Records from the default source, in 40 ms fragments so OnRead runs about that often.
        record = NewStream("Capture monitoring input");
        if (!record) {
            return false;
        }
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = BytesFor(format, kFragmentMs);
        // Fails on a refused connect, on a timeout, or on a stream that settled in a failed state.
        if (pa_stream_connect_record(record, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0 ||
            !server->WaitFor([this] { return StreamSettled(record); }, kWaitMs) ||
            pa_stream_get_state(record) != PA_STREAM_READY) {
            qCWarning(lcSound, "monitoring: no sound input (%s); the test tone is monitored",
                      pa_strerror(pa_context_errno(server->Context())));
            Release(record);
            return false;
        }
        return true;
    }

    // Lock held. Connects the output at the monitoring line's volume.
    bool ConnectOutput(bool tone) {
        // Plays to the default sink. Playback starts once 50 ms is buffered, and the server asks
        // for more in 10 ms steps.
        play = NewStream("Capture monitoring");
        if (!play) {
            return false;
        }
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = BytesFor(format, kTargetMs);
        attr.prebuf = BytesFor(format, kStartMs);
        attr.minreq = BytesFor(format, kRequestMs);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // Only the test tone is pulled through the write callback. An input's fragments are pushed
        // by OnRead.
        if (tone) {
            pa_stream_set_write_callback(play, &Streams::OnWrite, this);
        }
        // The stream starts at the monitoring line's volume and mute, so it is never briefly heard
        // at another level.
        const pa_cvolume volume = ownsound::MonitorVolume(map);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | (ownsound::MonitorMuted() ? PA_STREAM_START_MUTED : 0));
        if (pa_stream_connect_playback(play, nullptr, &attr, flags, &volume, nullptr) < 0 ||
            !server->WaitFor([this] { return StreamSettled(play); }, kWaitMs) ||
            pa_stream_get_state(play) != PA_STREAM_READY) {
            qCWarning(lcSound, "monitoring: the output refused the stream (%s)",
                      pa_strerror(pa_context_errno(server->Context())));
            Release(play);
            return false;
        }
        return true;
    }

    // Lock held. The input is the monitor of the sink we play to.
    bool FeedsItself() {
        // Asks the server for the record stream's source. server->Finish(op) waits for the reply,
        // so `answer` on the stack outlives the callback.
        struct Answer {
            std::uint32_t monitorOf = PA_INVALID_INDEX;
        } answer;
        pa_operation* op = pa_context_get_source_info_by_index(
            server->Context(), pa_stream_get_device_index(record),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                // Without info, or for a source that monitors no sink, monitorOf stays invalid and
                // the answer is false.
                if (!eol && info) {
                    static_cast<Answer*>(data)->monitorOf = info->monitor_of_sink;
                }
            },
            &answer);
        server->Finish(op);
        return answer.monitorOf != PA_INVALID_INDEX &&
               answer.monitorOf == pa_stream_get_device_index(play);
    }
};

// Every early return leaves `running` false, which Running reports.
SoundMonitor::SoundMonitor(const WAVEFORMATEX& format) : streams_(std::make_unique<Streams>()) {
    Streams& st = *streams_;
    st.server = pulse::Server::Get();
    if (!st.server) {
        qCDebug(lcSound, "monitoring: no sound server; the card's own mixer carries its sound");
        return;
    }
    st.format = format;
    st.sampleFormat.format = SampleFormatOf(format.wBitsPerSample);
    st.sampleFormat.rate = format.nSamplesPerSec;
    st.sampleFormat.channels = static_cast<std::uint8_t>(format.nChannels);
    // Rejects, for example, zero channels or a rate libpulse cannot take.
    if (!pa_sample_spec_valid(&st.sampleFormat) ||
        !pa_channel_map_init_auto(&st.map, st.sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT)) {
        qCWarning(lcSound, "monitoring: the sound format cannot be played");
        return;
    }
    std::uint32_t sinkInput = PA_INVALID_INDEX;
    {
        pulse::Server::Lock lock(*st.server);
        // The input is connected first because the output plays the tone only when there is no
        // input.
        const bool input = st.ConnectInput();
        // A failed output releases the input too, so nothing is left connected.
        if (!st.ConnectOutput(!input)) {
            st.Release(st.record);
            return;
        }
        if (input && st.FeedsItself()) {
            qCWarning(lcSound,
                      "monitoring: the sound input is the output's own monitor; not monitoring, "
                      "which would feed the sound back into itself");
            st.Release(st.record);
            st.Release(st.play);
            return;
        }
        if (input) {
            // The read callback is set only after the feedback check, so no fragment is played
            // into its own source.
            pa_stream_set_read_callback(st.record, &Streams::OnRead, &st);
        }
        sinkInput = pa_stream_get_index(st.play);
        st.running = true;
    }
    // Called outside the loop lock, with the play stream's sink-input index.
    ownsound::SetMonitorStream(sinkInput, st.map);
    // The timer exists only when info logging is on. It fires on this thread's event loop. A peak
    // of 0.5 logs −6.0 dBFS, and −1 (nothing read) logs nothing.
    if (lcSound().isInfoEnabled()) {
        levelLog_ = std::make_unique<QTimer>();
        QObject::connect(levelLog_.get(), &QTimer::timeout, [this] {
            const double peak = TakePeak();
            if (peak > 0) {
                qCInfo(lcSound, "input peak %.1f dBFS", 20 * std::log10(peak));
            } else if (peak == 0) {
                qCInfo(lcSound, "input peak: silence");
            }
        });
        levelLog_->start(1000);
    }
    qCDebug(lcSound, "monitoring: stream %u plays the %s", sinkInput,
            st.record ? "sound input" : "test tone");
}

// The timer goes first so no TakePeak runs during teardown. The stream is deregistered from
// ownsound before it is released.
SoundMonitor::~SoundMonitor() {
    levelLog_.reset();
    Streams& st = *streams_;
    if (!st.server) {
        return;
    }
    if (st.running) {
        ownsound::SetMonitorStream(PA_INVALID_INDEX, st.map);
    }
    pulse::Server::Lock lock(*st.server);
    st.Release(st.record);
    st.Release(st.play);
}

bool SoundMonitor::Running() const {
    return streams_->running;
}

// A single exchange reads and resets the peak, so a peak noted in between is not lost. 16384 gives
// 0.5.
double SoundMonitor::TakePeak() {
    const int peak = streams_->peak.exchange(-1);
    return peak < 0 ? -1.0 : peak / 32768.0;
}

}  // namespace avicap
