// The player's sound: the file's first audio stream fed to a wave-out device in up to 16
// buffers of 16384 bytes, each refilled from the file when the device hands it back. A stream
// with a sample size of 0 (variable-size samples, such as MP3 written by most programs) has one
// chunk per sample; a buffer then takes as many whole chunks as fit.
#include <algorithm>
#include <cstring>
#include <vector>

#include "playback/aviview.h"
#include "playback/playbacklog.h"

Q_LOGGING_CATEGORY(lcPlayback, "vidorra.playback", QtWarningMsg)

BOOL CAviView::AudioPlay(HWND window, PAVISTREAM stream, LONG firstSample) {
    if (firstSample < 0) {
        firstSample = AVIStreamStart(stream);
    }
    nextAudioSample_ = firstSample;
    if (firstSample >= AVIStreamStart(stream) + AVIStreamLength(stream)) {
        return FALSE;
    }
    // A fresh device's played position counts from this sample: the picture follows it. A
    // device still open plays queued sound first, so its position says nothing of the picture.
    const bool fresh = waveOut_ == nullptr;
    if (!AudioOpen(window, stream)) {
        return FALSE;
    }
    soundClock_ = fresh;
    soundStartTime_ = AVIStreamSampleToTime(stream, firstSample);
    pictureClock_.Restart();
    AudioFill();
    waveOutRestart(waveOut_);
    return TRUE;
}

BOOL CAviView::AudioOpen(HWND window, PAVISTREAM stream) {
    if (!stream) {
        return FALSE;
    }
    if (waveOut_) {
        return TRUE;
    }
    playingAudioStream_ = stream;
    AVISTREAMINFOA info{};
    AVIStreamInfoA(stream, &info, sizeof info);
    audioSampleSize_ = static_cast<LONG>(info.dwSampleSize);
    if (audioSampleSize_ < 0 || audioSampleSize_ > static_cast<LONG>(kAudioBufferBytes)) {
        return FALSE;
    }
    LONG formatSize = 0;
    AVIStreamReadFormat(stream, 0, nullptr, &formatSize);
    if (formatSize < 16) {
        return FALSE;  // no usable sound format
    }
    // At least a whole WAVEFORMATEX, zero behind what the file gives; the extra-byte count it
    // claims may not reach past the block.
    std::vector<BYTE> format(
        std::max<std::size_t>(static_cast<std::size_t>(formatSize), sizeof(WAVEFORMATEX)), 0);
    AVIStreamReadFormat(stream, 0, format.data(), &formatSize);
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(format.data());
    wfx->cbSize =
        static_cast<WORD>(std::min<std::size_t>(wfx->cbSize, format.size() - sizeof(WAVEFORMATEX)));
    MMRESULT rc = waveOutOpen(&waveOut_, WAVE_MAPPER, wfx, reinterpret_cast<DWORD_PTR>(window), 0,
                              CALLBACK_WINDOW);
    if (rc != MMSYSERR_NOERROR) {
        sndPlaySoundA(nullptr, 0);
        rc = waveOutOpen(&waveOut_, WAVE_MAPPER, wfx, reinterpret_cast<DWORD_PTR>(window), 0,
                         CALLBACK_WINDOW);
    }
    if (rc != MMSYSERR_NOERROR) {
        waveOut_ = nullptr;
        return FALSE;
    }
    allocatedBuffers_ = 0;
    for (int i = 0; i < kAudioBuffers; ++i) {
        auto buffer = std::make_unique<AudioBuffer>();
        buffer->header.lpData = buffer->data;
        buffer->header.dwBufferLength = kAudioBufferBytes;
        buffer->header.dwFlags = WHDR_DONE;
        if (waveOutPrepareHeader(waveOut_, &buffer->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            break;
        }
        audioBuffers_[static_cast<std::size_t>(i)] = std::move(buffer);
        ++allocatedBuffers_;
    }
    if (allocatedBuffers_ < kMinAudioBuffers) {
        AudioClose();
        return FALSE;
    }
    queuedBuffers_ = 0;
    nextBuffer_ = 0;
    return TRUE;
}

BOOL CAviView::AudioFill() {
    if (!waveOut_ || !playingAudioStream_) {
        return FALSE;
    }
    LONG position = audioContinue_ ? nextAudioSample_
                                   : AVIStreamTimeToSample(playingAudioStream_, GetPlayTime());
    const LONG end = AVIStreamStart(playingAudioStream_) + AVIStreamLength(playingAudioStream_);
    while (queuedBuffers_ < allocatedBuffers_ && position < end) {
        AudioBuffer& buffer = *audioBuffers_[nextBuffer_];
        LONG bytes = 0;
        LONG samples = 0;
        if (audioSampleSize_ == 0) {
            if (!ReadWholeChunks(position, end, buffer, &bytes, &samples)) {
                return FALSE;
            }
        } else {
            const LONG count = std::min<LONG>(
                end - position, static_cast<LONG>(kAudioBufferBytes) / audioSampleSize_);
            AVIStreamRead(playingAudioStream_, position, count, buffer.data,
                          static_cast<LONG>(kAudioBufferBytes), &bytes, &samples);
            buffer.header.dwBufferLength = static_cast<DWORD>(bytes);
            if (samples != count) {
                return FALSE;
            }
        }
        position += samples;
        if (waveOutWrite(waveOut_, &buffer.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            return FALSE;
        }
        ++queuedBuffers_;
        if (++nextBuffer_ >= allocatedBuffers_) {
            nextBuffer_ = 0;
        }
    }
    if (queuedBuffers_ == 0 && position >= end) {
        AudioStop();
    }
    nextAudioSample_ = position;
    return TRUE;
}

// Variable-size samples from position on, one chunk each, as many as fit into the buffer; at
// least one (a sample larger than a buffer cannot be played).
bool CAviView::ReadWholeChunks(LONG position, LONG end, AudioBuffer& buffer, LONG* bytes,
                               LONG* samples) {
    LONG used = 0;
    LONG count = 0;
    while (position + count < end) {
        LONG n = 0;
        LONG got = 0;
        const HRESULT rc =
            AVIStreamRead(playingAudioStream_, position + count, 1, buffer.data + used,
                          static_cast<LONG>(kAudioBufferBytes) - used, &n, &got);
        if (rc == AVIERR_BUFFERTOOSMALL && count > 0) {
            break;
        }
        if (rc != AVIERR_OK || got != 1) {
            qCWarning(lcPlayback) << "sound sample" << position + count << "cannot be read";
            return false;
        }
        used += n;
        ++count;
    }
    buffer.header.dwBufferLength = static_cast<DWORD>(used);
    *bytes = used;
    *samples = count;
    return true;
}

void CAviView::AudioStop() {
    if (waveOut_) {
        waveOutPause(waveOut_);
        waveOutReset(waveOut_);
        AudioClose();
        waveOut_ = nullptr;
    }
    audioContinue_ = false;
    soundClock_ = false;
}

void CAviView::AudioClose() {
    if (!waveOut_) {
        return;
    }
    while (allocatedBuffers_ > 0) {
        auto& buffer = audioBuffers_[--allocatedBuffers_];
        waveOutUnprepareHeader(waveOut_, &buffer->header, sizeof(WAVEHDR));
        buffer.reset();
    }
    waveOutClose(waveOut_);
    waveOut_ = nullptr;
}
