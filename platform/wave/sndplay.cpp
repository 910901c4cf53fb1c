// sndPlaySoundA: a WAV file or memory image played on ALSA, on a thread of its own when
// asynchronous. Starting a sound stops the one that plays; a null sound only stops.
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wave/pcmout.h"
#include "platform/wave/wave.h"

namespace {

// After ParseWav, format holds at least sizeof(WAVEFORMATEX) bytes.
struct WavImage {
    std::vector<std::uint8_t> format;  // WAVEFORMATEX and its extra bytes
    std::vector<std::uint8_t> data;
};

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Walks the chunks after the 12-byte header. Each chunk is an 8-byte id and little-endian size,
// and odd sizes are padded by one byte. A chunk running past the end is cut to the bytes present
// and ends the walk, and later "fmt " or "data" chunks replace earlier ones. Example: a chunk at
// 12 with n=17 puts the next at 38.
bool ParseWav(const std::uint8_t* p, std::size_t size, WavImage& out) {
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
        return false;
    }
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const std::size_t n = Le32(p + pos + 4);
        const std::size_t data = pos + 8;
        const std::size_t avail = std::min(n, size - data);
        if (std::memcmp(p + pos, "fmt ", 4) == 0 && avail >= 16) {
            out.format.assign(p + data, p + data + avail);
            // A 16-byte format is zero-filled up to WAVEFORMATEX, so its cbSize reads 0.
            out.format.resize(std::max<std::size_t>(out.format.size(), sizeof(WAVEFORMATEX)), 0);
        } else if (std::memcmp(p + pos, "data", 4) == 0) {
            out.data.assign(p + data, p + data + avail);
        }
        if (n > size - data) {
            break;
        }
        pos = data + n + (n & 1);
    }
    return !out.format.empty() && !out.data.empty();
}

// Plays one sound at a time. The mutex orders Play, Stop and Busy, while the playing thread reads
// stop_ without it.
class SoundPlayer {
  public:
    ~SoundPlayer() { Stop(); }

    void Stop() {
        std::lock_guard lock(mutex_);
        StopLocked();
    }

    bool Busy() {
        std::lock_guard lock(mutex_);
        return playing_;
    }

    bool Play(WavImage image, bool async, bool loop) {
        std::lock_guard lock(mutex_);
        // Joins the previous sound's thread first, so two sounds never overlap.
        StopLocked();
        WAVEFORMATEX f;
        std::memcpy(&f, image.format.data(), sizeof f);
        // The extra bytes the format names must be there.
        if (sizeof f + f.cbSize > image.format.size()) {
            f.cbSize = 0;
        }
        // The patched record sits in a contiguous copy, so Open finds any extra bytes right behind
        // it.
        std::vector<std::uint8_t> formatBytes(image.format);
        std::memcpy(formatBytes.data(), &f, sizeof f);
        auto out = wave::PcmOutput::Open(*reinterpret_cast<const WAVEFORMATEX*>(formatBytes.data()),
                                         nullptr);
        std::vector<std::uint8_t> samples;
        // The whole sound is converted before playback begins.
        if (!out || !out->Convert(image.data.data(), image.data.size(), samples)) {
            return false;
        }
        stop_ = false;
        playing_ = true;
        auto body = [this, out = std::move(out), samples = std::move(samples), loop]() mutable {
            const std::size_t frameBytes = out->FrameBytes();
            // One fiftieth of a second per Write, so stop_ is seen between slices. At 44100 Hz,
            // 16-bit stereo, a slice is 882 frames or 3528 bytes.
            const std::size_t slice = std::max<std::size_t>(1, out->Rate() / 50) * frameBytes;
            do {
                for (std::size_t pos = 0; pos < samples.size() && !stop_; pos += slice) {
                    const std::size_t n = std::min(slice, samples.size() - pos);
                    out->Write(samples.data() + pos, n / frameBytes);
                }
            } while (loop && !stop_);
            // A stopped sound discards what is queued, while a finished one plays out.
            if (stop_) {
                out->Drop();
            } else {
                out->Drain();
            }
            playing_ = false;
        };
        // A synchronous sound runs on the caller's thread with mutex_ held, so Stop and Busy from
        // other threads wait until it ends.
        if (async) {
            thread_ = std::thread(std::move(body));
        } else {
            body();
        }
        return true;
    }

  private:
    void StopLocked() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        playing_ = false;
    }

    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> playing_{false};
};

// One player for the process. Its destructor stops any sound still playing.
SoundPlayer& Player() {
    static SoundPlayer player;
    return player;
}

}  // namespace

extern "C" BOOL sndPlaySoundA(LPCSTR sound, UINT flags) {
    if (!sound) {
        Player().Stop();
        return TRUE;
    }
    // SND_NOSTOP refuses to cut off a sound that is still playing.
    if ((flags & SND_NOSTOP) && Player().Busy()) {
        return FALSE;
    }
    WavImage image;
    if (flags & SND_MEMORY) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(sound);
        if (std::memcmp(p, "RIFF", 4) != 0) {
            return FALSE;
        }
        // The image's length comes from its RIFF size plus the 8 header bytes, and that many bytes
        // must be readable at sound.
        const std::size_t size = static_cast<std::size_t>(Le32(p + 4)) + 8;
        if (!ParseWav(p, size, image)) {
            return FALSE;
        }
    } else {
        std::ifstream in(sound, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        // The read counts as good when it stopped at end of file or hit no error.
        if (!in.good() && !in.eof()) {
            return FALSE;
        }
        if (!ParseWav(bytes.data(), bytes.size(), image)) {
            return FALSE;
        }
    }
    return Player().Play(std::move(image), (flags & SND_ASYNC) != 0, (flags & SND_LOOP) != 0)
               ? TRUE
               : FALSE;
}
