/*
 * Opens an ALSA playback stream on "default" for a WAVEFORMATEX and wraps it as a PcmOutput.
 * Integer PCM of 8, 16, 24 or 32 bits and 32-bit float go through AlsaOutput, whose Convert only
 * trims to whole frames. Any other format tag is looked up in FFmpeg's RIFF table and decoded by
 * DecodedOutput into interleaved signed 16-bit at the source rate, written to a stream opened as
 * S16_LE. Callers Convert a buffer, Write the frames, and steer playback with Pause, Drop, Drain
 * and Delay. Write recovers from underruns by itself.
 */
#include "platform/wave/pcmout.h"
#include "platform/logging/logging.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/ffmpeg/avptr.h"
#include "platform/wave/wave.h"

namespace wave {
namespace {

// The format tag for float samples. Only 32 bits per sample is accepted with it.
constexpr WORD kFormatIeeeFloat = 3;
// Requested total latency of 0.1 s. At 44100 Hz that asks for a buffer of about 4410 frames, which
// ALSA may round.
constexpr unsigned kLatencyUs = 100000;

struct PcmCloser {
    void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

// Opens "default" for playback with a start threshold of one period, so that even a short
// sound starts without waiting for the buffer to fill.
PcmPtr OpenAlsa(snd_pcm_format_t format, unsigned channels, unsigned rate, MMRESULT* error) {
    snd_pcm_t* raw = nullptr;
    // Opened in blocking mode, so snd_pcm_writei waits for room. -EBUSY means another user holds
    // the device; any other failure is reported as no driver.
    const int rc = snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
        *error = rc == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
        return nullptr;
    }
    PcmPtr pcm(raw);
    // Passing 1 lets ALSA resample a rate the device lacks. On failure, PcmPtr closes the handle
    // on return.
    if (snd_pcm_set_params(raw, format, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                           kLatencyUs) < 0) {
        *error = WAVERR_BADFORMAT;
        return nullptr;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_get_params(raw, &buffer, &period);
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // If the current software parameters can't be read, the threshold from snd_pcm_set_params
    // stays. Example: with a period of 1102 frames, playback starts once 1102 frames are queued.
    if (snd_pcm_sw_params_current(raw, sw) == 0) {
        snd_pcm_sw_params_set_start_threshold(raw, sw, period > 0 ? period : 1);
        snd_pcm_sw_params(raw, sw);
    }
    return pcm;
}

class AlsaOutput : public PcmOutput {
  public:
    AlsaOutput(PcmPtr pcm, std::size_t frameBytes, unsigned rate)
        : pcm_(std::move(pcm)), frameBytes_(frameBytes), rate_(rate) {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        // Read once from the hardware parameters. Without pause support, Pause does nothing.
        canPause_ =
            snd_pcm_hw_params_current(pcm_.get(), hw) == 0 && snd_pcm_hw_params_can_pause(hw);
    }

    std::size_t FrameBytes() const override { return frameBytes_; }
    unsigned Rate() const override { return rate_; }

    bool Convert(const std::uint8_t* data, std::size_t size,
                 std::vector<std::uint8_t>& out) override {
        // A trailing partial frame is dropped. For example, 1003 bytes with 4-byte frames copies
        // 1000.
        out.assign(data, data + (size / frameBytes_) * frameBytes_);
        return true;
    }

    bool Write(const std::uint8_t* frames, std::size_t count) override {
        while (count > 0) {
            // count is in frames. A short write just advances the pointer and loops.
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), frames, count);
            if (n < 0) {
                const int error = static_cast<int>(n);
                // With silent set, recover handles an underrun, a suspend or an interrupt; the
                // same frames are then retried. Any other error ends the write.
                n = snd_pcm_recover(pcm_.get(), error, 1);
                if (n < 0) {
                    qCWarning(lcSound, "sound output: %s", snd_strerror(error));
                    return false;
                }
                qCDebug(lcSound, "sound output recovered from %s", snd_strerror(error));
                continue;
            }
            frames += static_cast<std::size_t>(n) * frameBytes_;
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void Pause(bool pause) override {
        // A stream still waiting for its start threshold is left alone.
        if (canPause_ && snd_pcm_state(pcm_.get()) != SND_PCM_STATE_PREPARED) {
            snd_pcm_pause(pcm_.get(), pause ? 1 : 0);
        }
    }

    void Drop() override {
        // Drop discards queued frames and leaves the stream unprepared. The prepare call readies
        // it for the next Write.
        snd_pcm_drop(pcm_.get());
        snd_pcm_prepare(pcm_.get());
    }

    void Drain() override {
        // A stream that never started or has already stopped is not drained.
        if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING) {
            snd_pcm_drain(pcm_.get());
        }
    }

    std::uint64_t Delay() override {
        snd_pcm_t* p = pcm_.get();
        if (snd_pcm_state(p) == SND_PCM_STATE_PREPARED) {
            // Data below the start threshold: start it, it is all there is.
            snd_pcm_sframes_t avail = snd_pcm_avail(p);
            snd_pcm_uframes_t buffer = 0, period = 0;
            snd_pcm_get_params(p, &buffer, &period);
            // avail below the buffer size means frames are queued. Example: buffer 4410, avail
            // 4000 gives 410 frames, below a 1102-frame threshold, so the stream is started. When
            // avail equals the buffer, nothing is queued.
            if (avail >= 0 && static_cast<snd_pcm_uframes_t>(avail) < buffer) {
                snd_pcm_start(p);
            }
        }
        snd_pcm_sframes_t delay = 0;
        // An xrun means everything written has played, so 0 is returned. Errors also give 0.
        if (snd_pcm_delay(p, &delay) < 0 || delay < 0 || snd_pcm_state(p) == SND_PCM_STATE_XRUN) {
            return 0;
        }
        return static_cast<std::uint64_t>(delay);
    }

  private:
    PcmPtr pcm_;
    std::size_t frameBytes_;
    unsigned rate_;
    bool canPause_ = false;
};

// A compressed format: packets are decoded and resampled to interleaved signed 16 bits.
class DecodedOutput final : public AlsaOutput {
  public:
    // The frame size is channels×2 because output is always S16. The parser is null for codecs
    // that have none.
    DecodedOutput(PcmPtr pcm, unsigned channels, unsigned rate, av::CodecContextPtr ctx,
                  int blockAlign)
        : AlsaOutput(std::move(pcm), channels * 2, rate),
          ctx_(std::move(ctx)),
          blockAlign_(blockAlign),
          frame_(av_frame_alloc()),
          packet_(av_packet_alloc()),
          parser_(av_parser_init(ctx_->codec_id)) {}

    bool Convert(const std::uint8_t* data, std::size_t size,
                 std::vector<std::uint8_t>& out) override {
        out.clear();
        if (!frame_ || !packet_) {
            return false;
        }
        // Parsers and decoders may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the data,
        // which must be zero, hence the padded copy.
        std::vector<std::uint8_t> padded(data, data + size);
        padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::size_t pos = 0;
        while (pos < size) {
            av_packet_unref(packet_.get());
            if (parser_) {
                std::uint8_t* pkt = nullptr;
                int pktSize = 0;
                // The parser takes bytes and emits whole packets, and a pktSize of 0 means it
                // needs more input. Bytes of an incomplete packet stay inside the parser across
                // calls.
                const int used = av_parser_parse2(parser_.get(), ctx_.get(), &pkt, &pktSize,
                                                  padded.data() + pos, static_cast<int>(size - pos),
                                                  AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                // No progress was made, so the loop stops instead of spinning.
                if (used <= 0) {
                    break;
                }
                pos += static_cast<std::size_t>(used);
                if (pktSize == 0) {
                    continue;
                }
                packet_->data = pkt;
                packet_->size = pktSize;
            } else {
                // Without a parser, each packet is one block. For example, 2048 bytes with
                // blockAlign 512 give four packets; a blockAlign of 0 sends the whole rest as one
                // packet.
                const std::size_t n =
                    blockAlign_ > 0 ? std::min<std::size_t>(blockAlign_, size - pos) : size - pos;
                packet_->data = padded.data() + pos;
                packet_->size = static_cast<int>(n);
                pos += n;
            }
            if (avcodec_send_packet(ctx_.get(), packet_.get()) < 0) {
                continue;  // a damaged block is skipped
            }
            // One packet can yield several frames, and frames are received until the decoder has
            // no more.
            while (avcodec_receive_frame(ctx_.get(), frame_.get()) >= 0) {
                Append(out);
                av_frame_unref(frame_.get());
            }
        }
        // The packet points into padded, which is freed on return.
        av_packet_unref(packet_.get());
        return true;
    }

  private:
    void Append(std::vector<std::uint8_t>& out) {
        // The resampler is made from the first frame and only changes the sample format to S16,
        // keeping its layout and rate. If setup fails, the frame is dropped and setup is tried
        // again on the next one.
        if (!swr_) {
            SwrContext* s = nullptr;
            AVChannelLayout layout{};
            av_channel_layout_copy(&layout, &frame_->ch_layout);
            if (swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_S16, frame_->sample_rate, &layout,
                                    static_cast<AVSampleFormat>(frame_->format),
                                    frame_->sample_rate, 0, nullptr) < 0 ||
                swr_init(s) < 0) {
                swr_free(&s);
                av_channel_layout_uninit(&layout);
                return;
            }
            av_channel_layout_uninit(&layout);
            swr_.reset(s);
        }
        const std::size_t before = out.size();
        // Room is made for nb_samples frames, then trimmed to what swr_convert produced. For
        // example, 1152 stereo samples reserve 4608 bytes, and a negative result keeps none.
        out.resize(before + static_cast<std::size_t>(frame_->nb_samples) * FrameBytes());
        std::uint8_t* dst = out.data() + before;
        const int n = swr_convert(swr_.get(), &dst, frame_->nb_samples,
                                  const_cast<const std::uint8_t**>(frame_->extended_data),
                                  frame_->nb_samples);
        out.resize(before + static_cast<std::size_t>(std::max(n, 0)) * FrameBytes());
    }

    av::CodecContextPtr ctx_;
    int blockAlign_;
    av::FramePtr frame_;
    av::PacketPtr packet_;
    av::ParserPtr parser_;
    av::SwrContextPtr swr_;
};

}  // namespace

std::unique_ptr<PcmOutput> PcmOutput::Open(const WAVEFORMATEX& f, MMRESULT* error) {
    // Lets callers pass a null error pointer.
    MMRESULT dummy = 0;
    error = error ? error : &dummy;
    *error = MMSYSERR_NOERROR;
    // Only 1 to 8 channels and 1000 to 384000 Hz are accepted; anything else is refused before
    // ALSA is touched.
    if (f.nChannels == 0 || f.nChannels > 8 || f.nSamplesPerSec < 1000 ||
        f.nSamplesPerSec > 384000) {
        *error = WAVERR_BADFORMAT;
        return nullptr;
    }
    if (f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == kFormatIeeeFloat) {
        snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
        if (f.wFormatTag == kFormatIeeeFloat) {
            format = f.wBitsPerSample == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_UNKNOWN;
        } else if (f.wBitsPerSample == 8) {
            format = SND_PCM_FORMAT_U8;
        } else if (f.wBitsPerSample == 16) {
            format = SND_PCM_FORMAT_S16_LE;
        } else if (f.wBitsPerSample == 24) {
            format = SND_PCM_FORMAT_S24_3LE;
        } else if (f.wBitsPerSample == 32) {
            format = SND_PCM_FORMAT_S32_LE;
        }
        // For example, stereo at 24 bits gives 6 bytes per frame. A header with nBlockAlign 8 for
        // that format is refused.
        const std::size_t frameBytes = f.nChannels * (f.wBitsPerSample / 8u);
        if (format == SND_PCM_FORMAT_UNKNOWN || f.nBlockAlign != frameBytes) {
            *error = WAVERR_BADFORMAT;
            return nullptr;
        }
        auto pcm = OpenAlsa(format, f.nChannels, f.nSamplesPerSec, error);
        if (!pcm) {
            return nullptr;
        }
        return std::make_unique<AlsaOutput>(std::move(pcm), frameBytes, f.nSamplesPerSec);
    }
    // The table list handed to av_codec_get_id must end with null.
    const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, f.wFormatTag);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    av::CodecContextPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!ctx) {
        *error = WAVERR_BADFORMAT;
        return nullptr;
    }
    ctx->sample_rate = static_cast<int>(f.nSamplesPerSec);
    av_channel_layout_default(&ctx->ch_layout, f.nChannels);
    ctx->block_align = f.nBlockAlign;
    // nAvgBytesPerSec is in bytes, so multiplying by 8 gives bits per second.
    ctx->bit_rate = static_cast<std::int64_t>(f.nAvgBytesPerSec) * 8;
    ctx->bits_per_coded_sample = f.wBitsPerSample;
    if (f.cbSize > 0) {
        // The codec's extra bytes follow the record.
        ctx->extradata =
            static_cast<std::uint8_t*>(av_mallocz(f.cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->extradata) {
            *error = MMSYSERR_NOMEM;
            return nullptr;
        }
        // Requires cbSize readable bytes to follow the record in memory. av_mallocz leaves the
        // padding zeroed.
        std::memcpy(ctx->extradata, reinterpret_cast<const std::uint8_t*>(&f) + sizeof f, f.cbSize);
        ctx->extradata_size = f.cbSize;
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        *error = WAVERR_BADFORMAT;
        return nullptr;
    }
    // FrameBytes uses nChannels×2, so the frame size relies on the decoder producing nChannels
    // channels.
    auto pcm = OpenAlsa(SND_PCM_FORMAT_S16_LE, f.nChannels, f.nSamplesPerSec, error);
    if (!pcm) {
        return nullptr;
    }
    return std::make_unique<DecodedOutput>(std::move(pcm), f.nChannels, f.nSamplesPerSec,
                                           std::move(ctx), f.nBlockAlign);
}

}  // namespace wave
