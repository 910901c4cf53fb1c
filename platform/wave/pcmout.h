// One ALSA playback PCM on "default" for a wave format, with the decoder that turns a
// compressed format into interleaved 16-bit samples.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/types.h"

namespace wave {

class PcmOutput {
  public:
    // Null on failure, with the wave-out error in *error.
    static std::unique_ptr<PcmOutput> Open(const WAVEFORMATEX& format, MMRESULT* error);
    virtual ~PcmOutput() = default;

    virtual std::size_t FrameBytes() const = 0;
    virtual unsigned Rate() const = 0;
    // Turns a buffer of the wave format into what Write takes (a copy for PCM).
    virtual bool Convert(const std::uint8_t* data, std::size_t size,
                         std::vector<std::uint8_t>& out) = 0;
    // The calls below are made from the device's thread only.
    virtual bool Write(const std::uint8_t* frames, std::size_t count) = 0;
    virtual void Pause(bool pause) = 0;
    virtual void Drop() = 0;
    virtual void Drain() = 0;
    // Frames written but not yet played.
    virtual std::uint64_t Delay() = 0;
};

}  // namespace wave
