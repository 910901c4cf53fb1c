// Wave-out devices on ALSA. Each open device has a platform thread that copies the queued
// buffers to the PCM in small slices, so pause, reset and close never wait for the card, and
// reports each buffer back once the PCM has played its last sample.
#include "platform/wave/wave.h"
#include "platform/logging/logging.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/wave/pcmout.h"
#include "platform/window/window.h"

namespace {

// Handles are never reused, so a notification still queued for a closed device can never be
// taken for one of a device opened later.
HWAVEOUT NextHandle() {
    static std::atomic<std::uintptr_t> next{0x1000};
    return reinterpret_cast<HWAVEOUT>(next.fetch_add(1));
}

class WaveOutDevice {
  public:
    WaveOutDevice(std::unique_ptr<wave::PcmOutput> out, HWND window, DWORD_PTR instance)
        : out_(std::move(out)), window_(window), instance_(instance), handle_(NextHandle()) {}
    ~WaveOutDevice() { Stop(); }
    WaveOutDevice(const WaveOutDevice&) = delete;
    WaveOutDevice& operator=(const WaveOutDevice&) = delete;

    HWAVEOUT Handle() const { return handle_; }

    void Start() {
        worker_ = std::thread([this] { Run(); });
    }

    void Notify(UINT message, LPARAM lParam) {
        if (window_) {
            PostMessageA(window_, message, reinterpret_cast<WPARAM>(Handle()), lParam);
        }
    }

    MMRESULT Write(WAVEHDR* header) {
        std::lock_guard lock(mutex_);
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        header->lpNext = nullptr;
        Queued q{header, {}};
        // The device converts on entry and keeps its own copy, so a buffer's memory is never
        // read after reset has handed it back.
        if (!out_->Convert(reinterpret_cast<const std::uint8_t*>(header->lpData),
                           header->dwBufferLength, q.samples)) {
            header->dwFlags &= ~WHDR_INQUEUE;
            return MMSYSERR_ERROR;
        }
        queue_.push_back(std::move(q));
        cv_.notify_all();
        return MMSYSERR_NOERROR;
    }

    void Pause() {
        std::lock_guard lock(mutex_);
        paused_ = true;
        pauseChanged_ = true;
        cv_.notify_all();
    }

    void Restart() {
        std::lock_guard lock(mutex_);
        if (paused_) {
            paused_ = false;
            pauseChanged_ = true;
            cv_.notify_all();
        }
    }

    // Every buffer not yet returned comes back now, in order; the sound stops.
    void Reset() {
        std::lock_guard lock(mutex_);
        for (auto& p : playing_) {
            Finish(p.header);
        }
        playing_.clear();
        for (auto& q : queue_) {
            Finish(q.header);
        }
        queue_.clear();
        offset_ = 0;
        playedFrames_ = 0;
        positionShown_ = 0;
        playedAt_ = {};
        dropRequested_ = true;
        cv_.notify_all();
    }

    // Sample frames played since the open or the last reset: what the output last reported,
    // carried on by the time since while it plays.
    std::uint64_t PlayedFrames() {
        std::lock_guard lock(mutex_);
        std::uint64_t played = playedFrames_;
        if (!paused_ && written_ > playedFrames_ &&
            playedAt_ != std::chrono::steady_clock::time_point{}) {
            // At most a second on from the last report (the output may hold the device thread in
            // a write for a while), never past what was written.
            const double since =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - playedAt_).count();
            played += static_cast<std::uint64_t>(std::min(since, 1.0) * out_->Rate());
            played = std::min(played, written_);
        }
        positionShown_ = std::max(positionShown_, played);  // never runs back
        return positionShown_;
    }
    unsigned Rate() const { return out_->Rate(); }
    // Bytes of one sample frame of the format written, when it is PCM (0 for compressed sound).
    std::size_t PcmFrameBytes() const { return pcmFrameBytes_; }
    void SetPcmFrameBytes(std::size_t bytes) { pcmFrameBytes_ = bytes; }

    bool Busy() {
        std::lock_guard lock(mutex_);
        return !queue_.empty() || !playing_.empty();
    }

    void Stop() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            cv_.notify_all();
        }
        if (worker_.joinable()) {
            worker_.join();
        }
    }

  private:
    struct Queued {
        WAVEHDR* header;
        std::vector<std::uint8_t> samples;  // what the PCM plays for this buffer
    };
    struct Playing {
        WAVEHDR* header;
        std::uint64_t endFrame;  // frames written when its last sample went to the PCM
    };

    void Finish(WAVEHDR* header) {
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        Notify(MM_WOM_DONE, reinterpret_cast<LPARAM>(header));
    }

    void Run() {
        std::vector<std::uint8_t> slice;
        const std::size_t frameBytes = out_->FrameBytes();
        const std::size_t sliceBytes =
            std::max<std::size_t>(frameBytes, out_->Rate() / 100 * frameBytes);
        std::unique_lock lock(mutex_);
        for (;;) {
            if (quit_) {
                break;
            }
            if (dropRequested_) {
                dropRequested_ = false;
                lock.unlock();
                out_->Drop();
                lock.lock();
                written_ = 0;
                continue;
            }
            if (pauseChanged_) {
                pauseChanged_ = false;
                const bool pause = paused_;
                lock.unlock();
                out_->Pause(pause);
                lock.lock();
                continue;
            }
            ReturnPlayed(lock);
            if (paused_ || queue_.empty()) {
                // Wait for work; while buffers are still sounding, look again shortly.
                if (playing_.empty() || paused_) {
                    cv_.wait(lock);
                } else {
                    cv_.wait_for(lock, std::chrono::milliseconds(5));
                }
                continue;
            }
            Queued& q = queue_.front();
            const std::size_t n = std::min(sliceBytes, q.samples.size() - offset_);
            slice.assign(q.samples.begin() + static_cast<std::ptrdiff_t>(offset_),
                         q.samples.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
            lock.unlock();
            const bool ok = out_->Write(slice.data(), n / frameBytes);
            if (!ok) {
                // The buffer is handed back as done, as the program expects, but not silently.
                qCWarning(lcSound, "sound output: %zu bytes could not be played", n);
            }
            lock.lock();
            if (dropRequested_ || queue_.empty() || queue_.front().header != q.header) {
                continue;  // reset while writing
            }
            written_ += n / frameBytes;
            offset_ += n;
            if (!ok || offset_ >= q.samples.size()) {
                playing_.push_back({q.header, written_});
                queue_.pop_front();
                offset_ = 0;
            }
        }
        lock.unlock();
        out_->Drain();
    }

    // Hands back the buffers whose last sample the PCM has played.
    void ReturnPlayed(std::unique_lock<std::mutex>& lock) {
        if (playing_.empty()) {
            if (queue_.empty()) {
                playedFrames_ = written_;  // everything written has been heard
            }
            return;
        }
        lock.unlock();
        const std::uint64_t delay = out_->Delay();
        lock.lock();
        const std::uint64_t played = written_ > delay ? written_ - delay : 0;
        // A delay of 0 while sound is still queued is the output saying nothing (not started,
        // an error): the position stays where it was rather than leaping to all that was written.
        if (delay > 0) {
            playedFrames_ = played;
            playedAt_ = std::chrono::steady_clock::now();
        }
        while (!playing_.empty() && playing_.front().endFrame <= played) {
            Finish(playing_.front().header);
            playing_.pop_front();
        }
        if (playing_.empty() && queue_.empty()) {
            playedFrames_ = written_;
        }
    }

    // The PCM output: its conversion (Convert) runs under mutex_ on the caller's thread; its
    // playback calls (Write, Drop, Pause, Delay) belong to the worker thread.
    std::unique_ptr<wave::PcmOutput> out_;
    // Fixed at construction (and by waveOutOpen before the device is handed out).
    std::size_t pcmFrameBytes_ = 0;
    HWND window_;
    [[maybe_unused]] DWORD_PTR instance_;
    HWAVEOUT handle_;
    // Started by Start, joined by Stop (both on the caller's thread).
    std::thread worker_;

    // Shared by the callers (waveOut* on the UI thread) and the worker: protected by mutex_,
    // changes signalled by cv_.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Queued> queue_;        // written, not yet handed to the output
    std::deque<Playing> playing_;     // handed to the output, not yet heard
    std::size_t offset_ = 0;          // bytes of queue_.front() already handed over
    std::uint64_t written_ = 0;       // sample frames handed to the output since the last drop
    std::uint64_t playedFrames_ = 0;  // of them played, as last reported
    std::chrono::steady_clock::time_point playedAt_;  // when that was (none yet: epoch)
    std::uint64_t positionShown_ = 0;                 // the largest position handed out
    bool paused_ = false;
    bool pauseChanged_ = false;
    bool dropRequested_ = false;
    bool quit_ = false;
};

// The open devices by handle, guarded by devicesMutex.
std::mutex devicesMutex;
std::unordered_map<HWAVEOUT, std::unique_ptr<WaveOutDevice>>& Devices() {
    static std::unordered_map<HWAVEOUT, std::unique_ptr<WaveOutDevice>> devices;
    return devices;
}

WaveOutDevice* Find(HWAVEOUT handle) {
    std::lock_guard lock(devicesMutex);
    auto it = Devices().find(handle);
    return it == Devices().end() ? nullptr : it->second.get();
}

bool ValidHeader(const WAVEHDR* header, UINT size) {
    return header && size >= sizeof(WAVEHDR) && (header->lpData || header->dwBufferLength == 0);
}

}  // namespace

extern "C" {

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    if (!format) {
        return MMSYSERR_INVALPARAM;
    }
    if (deviceId != WAVE_MAPPER && deviceId != 0) {
        return MMSYSERR_BADDEVICEID;
    }
    const DWORD callbackKind = flags & 0x00070000;
    if (callbackKind != CALLBACK_NULL && callbackKind != CALLBACK_WINDOW) {
        return MMSYSERR_INVALFLAG;
    }
    MMRESULT result = MMSYSERR_NOERROR;
    auto out = wave::PcmOutput::Open(*format, &result);
    if (!out) {
        return result;
    }
    if (flags & WAVE_FORMAT_QUERY) {
        return MMSYSERR_NOERROR;
    }
    if (!device) {
        return MMSYSERR_INVALPARAM;
    }
    const HWND window =
        callbackKind == CALLBACK_WINDOW ? reinterpret_cast<HWND>(callback) : nullptr;
    auto object = std::make_unique<WaveOutDevice>(std::move(out), window, instance);
    WaveOutDevice* raw = object.get();
    if (format->wFormatTag == WAVE_FORMAT_PCM || format->wFormatTag == 3) {  // 3: IEEE float
        raw->SetPcmFrameBytes(format->nBlockAlign);
    }
    {
        std::lock_guard lock(devicesMutex);
        Devices().emplace(raw->Handle(), std::move(object));
    }
    *device = raw->Handle();
    raw->Start();
    raw->Notify(MM_WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
    std::unique_ptr<WaveOutDevice> doomed;
    {
        std::lock_guard lock(devicesMutex);
        auto it = Devices().find(device);
        if (it == Devices().end()) {
            return MMSYSERR_INVALHANDLE;
        }
        if (it->second->Busy()) {
            return WAVERR_STILLPLAYING;
        }
        doomed = std::move(it->second);
        Devices().erase(it);
    }
    doomed->Notify(MM_WOM_CLOSE, 0);
    doomed->Stop();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
    if (!Find(device)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!ValidHeader(header, size)) {
        return MMSYSERR_INVALPARAM;
    }
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
    if (!Find(device)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!ValidHeader(header, size)) {
        return MMSYSERR_INVALPARAM;
    }
    if (header->dwFlags & WHDR_INQUEUE) {
        return WAVERR_STILLPLAYING;
    }
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
    WaveOutDevice* d = Find(device);
    if (!d) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!ValidHeader(header, size)) {
        return MMSYSERR_INVALPARAM;
    }
    if (!(header->dwFlags & WHDR_PREPARED)) {
        return WAVERR_UNPREPARED;
    }
    if (header->dwFlags & WHDR_INQUEUE) {
        return WAVERR_STILLPLAYING;
    }
    return d->Write(header);
}

MMRESULT waveOutPause(HWAVEOUT device) {
    WaveOutDevice* d = Find(device);
    if (!d) {
        return MMSYSERR_INVALHANDLE;
    }
    d->Pause();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT device) {
    WaveOutDevice* d = Find(device);
    if (!d) {
        return MMSYSERR_INVALHANDLE;
    }
    d->Restart();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
    WaveOutDevice* d = Find(device);
    if (!d) {
        return MMSYSERR_INVALHANDLE;
    }
    d->Reset();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT size) {
    WaveOutDevice* d = Find(device);
    if (!d) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!time || size < sizeof(MMTIME)) {
        return MMSYSERR_INVALPARAM;
    }
    const std::uint64_t frames = d->PlayedFrames();
    if (time->wType == TIME_MS) {
        time->u.ms = static_cast<DWORD>(frames * 1000 / std::max(1u, d->Rate()));
    } else if (time->wType == TIME_BYTES && d->PcmFrameBytes() > 0) {
        time->u.cb = static_cast<DWORD>(frames * d->PcmFrameBytes());
    } else {
        time->wType = TIME_SAMPLES;
        time->u.sample = static_cast<DWORD>(frames);
    }
    return MMSYSERR_NOERROR;
}

DWORD timeGetTime() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // extern "C"
