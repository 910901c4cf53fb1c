// Sound input for recordings: the ALSA "default" capture device, or the test signal's 1 kHz
// tone when no input can be opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/types.h"

namespace avicap {

// A PCM format is valid for capture: 8, 16 or 24 bits, 1 or 2 channels, 8000..96000 Hz,
// consistent block align and byte rate.
bool IsCapturablePcm(const WAVEFORMATEX& format);
// A PCM format record with consistent derived fields.
WAVEFORMATEX MakePcm(DWORD rate, WORD bits, WORD channels);

// The common PCM formats (8000 to 96000 Hz; 8, 16 and 24 bits; mono and stereo) that the sound
// input accepts (every one of them when no input opens).
std::vector<WAVEFORMATEX> InputPcmFormats();
// The sound input's own format: its rate and channel count (mono or stereo) at 16 bits (24 where
// the input delivers more than 16), as the sound server or the card reports it; 48 kHz 16-bit
// stereo when no input answers.
WAVEFORMATEX NativeInputFormat();

// The test signal's tone (1 kHz at half scale) in a capturable format, from sample frame
// `firstFrame` on.
void FillTestTone(std::uint8_t* buffer, std::size_t frames, const WAVEFORMATEX& format,
                  std::uint64_t firstFrame);

class AudioInput {
  public:
    AudioInput();
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // Opens the sound input in the format; falls back to the test tone. False for a format that
    // is not capturable. `blockFrames`: how much the reader asks for at a time (0: any amount).
    bool Open(const WAVEFORMATEX& format, std::size_t blockFrames = 0);
    bool UsingTestTone() const { return !pcm_; }
    // Reads up to `frames` sample frames, waiting at most timeoutMs for them; returns the bytes
    // read (0 when nothing came), or -1 when the input failed. `capturedAt` receives the time
    // (steady clock) at which the first of them was captured, from what the input had handed
    // over when they were read: never early, late by as long as the input took to hand them
    // over.
    long Read(std::uint8_t* buffer, std::size_t frames, int timeoutMs,
              std::chrono::steady_clock::time_point* capturedAt);

  private:
    struct Pcm;
    std::unique_ptr<Pcm> pcm_;
    WAVEFORMATEX format_{};
    std::chrono::steady_clock::time_point start_;
    std::uint64_t toneFrames_ = 0;
};

}  // namespace avicap
