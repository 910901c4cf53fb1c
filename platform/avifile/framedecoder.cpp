// Frame decoding: AVIStreamGetFrameOpen/AVIStreamGetFrame/AVIStreamGetFrameClose.
//
// Uncompressed DIBs are handed out in their stored layout (rows turned bottom-up); every other
// format is decoded with the libavcodec decoder that the stream's FOURCC names and converted to
// 24-bit BGR, bottom-up, as a packed DIB. A frame that depends on earlier ones is decoded from
// the previous key frame; stepping forward reuses the decoder's state.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avifile_internal.h"
#include "platform/ffmpeg/avptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

using namespace avifile;

DWORD DibStride(LONG width, WORD bitCount) {
    return static_cast<DWORD>(((static_cast<std::uint64_t>(width) * bitCount + 31) / 32) * 4);
}

DWORD DibColorTableBytes(const BITMAPINFOHEADER& header) {
    DWORD entries = header.biClrUsed & 0xFFFF;
    if (entries == 0 && header.biBitCount <= 8 && header.biBitCount > 0) {
        entries = 1u << header.biBitCount;
    }
    return entries * 4;
}

namespace {

// Pictures larger than this are refused: a hostile header cannot make us allocate gigabytes.
constexpr std::int64_t kMaxPixels = 8192LL * 8192LL;

class FrameDecoder {
  public:
    FrameDecoder(std::shared_ptr<const AviReader> reader, const Stream* stream)
        : reader_(std::move(reader)), stream_(stream) {}

    bool Open() {
        const auto& format = stream_->format;
        if (format.size() < sizeof(BITMAPINFOHEADER)) {
            return false;
        }
        std::memcpy(&in_, format.data(), sizeof in_);
        width_ = in_.biWidth;
        height_ = in_.biHeight < 0 ? -static_cast<std::int64_t>(in_.biHeight) : in_.biHeight;
        if (width_ <= 0 || height_ <= 0 || width_ * height_ > kMaxPixels) {
            return false;
        }
        if (in_.biCompression == BI_RGB) {
            return OpenRaw();
        }
        return OpenCodec();
    }

    LPVOID Get(LONG position) {
        const std::int64_t rel = static_cast<std::int64_t>(position) - stream_->header.start;
        const auto& chunks = stream_->chunks;
        if (rel < 0 || rel >= static_cast<std::int64_t>(chunks.size())) {
            return nullptr;
        }
        // A chunk of size 0 is a dropped frame: the picture before it is still showing.
        std::int64_t e = rel;
        while (e >= 0 && chunks[static_cast<std::size_t>(e)].size == 0) {
            --e;
        }
        if (e < 0) {
            return nullptr;
        }
        if (e == last_) {
            return dib_.data();
        }
        const bool ok = raw_ ? DecodeRaw(chunks[static_cast<std::size_t>(e)]) : DecodeCoded(e);
        if (!ok) {
            last_ = -1;
            return nullptr;
        }
        last_ = e;
        return dib_.data();
    }

  private:
    bool OpenRaw() {
        const WORD bits = in_.biBitCount;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
            return false;
        }
        raw_ = true;
        BITMAPINFOHEADER out = in_;
        out.biHeight = static_cast<LONG>(height_);
        out.biClrUsed = bits <= 8 ? (in_.biClrUsed & 0xFFFF) : 0;
        out.biSizeImage = DibStride(static_cast<LONG>(width_), bits) * static_cast<DWORD>(height_);
        out.biSize = sizeof out;
        const DWORD tableBytes = bits <= 8 ? DibColorTableBytes(out) : 0;
        dib_.assign(sizeof out + tableBytes + out.biSizeImage, 0);
        std::memcpy(dib_.data(), &out, sizeof out);
        // Colour table as stored behind the header; writers that count it into biSize put it
        // right after the 40 bytes. Missing entries stay black.
        const auto& format = stream_->format;
        std::size_t tableAt = in_.biSize;
        if (tableAt < sizeof out || tableAt + tableBytes > format.size()) {
            tableAt = sizeof out;
        }
        if (tableBytes > 0 && format.size() > tableAt) {
            std::memcpy(dib_.data() + sizeof out, format.data() + tableAt,
                        std::min<std::size_t>(format.size() - tableAt, tableBytes));
        }
        pixels_ = sizeof out + tableBytes;
        return true;
    }

    bool DecodeRaw(const Chunk& chunk) {
        if (!reader_->ReadChunk(chunk, buffer_)) {
            return false;
        }
        const std::size_t stride = DibStride(static_cast<LONG>(width_), in_.biBitCount);
        const std::size_t rows = static_cast<std::size_t>(height_);
        std::uint8_t* dst = dib_.data() + pixels_;
        std::memset(dst, 0, stride * rows);
        const bool topDown = in_.biHeight < 0;
        for (std::size_t y = 0; y < rows; ++y) {
            const std::size_t from = y * stride;
            if (from >= buffer_.size()) {
                break;
            }
            const std::size_t n = std::min(stride, buffer_.size() - from);
            const std::size_t to = topDown ? (rows - 1 - y) * stride : y * stride;
            std::memcpy(dst + to, buffer_.data() + from, n);
        }
        return true;
    }

    bool OpenCodec() {
        const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
        AVCodecID id = av_codec_get_id(tags, in_.biCompression);
        if (id == AV_CODEC_ID_NONE) {
            id = av_codec_get_id(tags, stream_->header.fccHandler);
        }
        const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
        if (!codec) {
            return false;
        }
        ctx_.reset(avcodec_alloc_context3(codec));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!ctx_ || !frame_ || !packet_) {
            return false;
        }
        ctx_->width = static_cast<int>(width_);
        ctx_->height = static_cast<int>(height_);
        ctx_->codec_tag = in_.biCompression;
        ctx_->bits_per_coded_sample = in_.biBitCount;
        ctx_->thread_count = 1;
        const auto& format = stream_->format;
        // Codec data follows the 40-byte header (some writers count it into biSize).
        const std::size_t headerSize = sizeof(BITMAPINFOHEADER);
        if (format.size() > headerSize) {
            const std::size_t n = format.size() - headerSize;
            ctx_->extradata =
                static_cast<std::uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!ctx_->extradata) {
                return false;
            }
            std::memcpy(ctx_->extradata, format.data() + headerSize, n);
            ctx_->extradata_size = static_cast<int>(n);
            if (in_.biBitCount <= 8 && n >= 4) {
                palette_.assign(AVPALETTE_SIZE, 0);
                const std::size_t entries = std::min<std::size_t>(n / 4, 256);
                for (std::size_t i = 0; i < entries; ++i) {
                    const std::uint8_t* q = format.data() + headerSize + i * 4;
                    const std::uint32_t argb = 0xFF000000u | (q[2] << 16) | (q[1] << 8) | q[0];
                    std::memcpy(&palette_[i * 4], &argb, 4);
                }
            }
        }
        if (avcodec_open2(ctx_.get(), codec, nullptr) < 0) {
            return false;
        }
        const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
        intraOnly_ = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
        BITMAPINFOHEADER out{};
        out.biSize = sizeof out;
        out.biWidth = static_cast<LONG>(width_);
        out.biHeight = static_cast<LONG>(height_);
        out.biPlanes = 1;
        out.biBitCount = 24;
        out.biCompression = BI_RGB;
        out.biSizeImage = DibStride(out.biWidth, 24) * static_cast<DWORD>(height_);
        dib_.assign(sizeof out + out.biSizeImage, 0);
        std::memcpy(dib_.data(), &out, sizeof out);
        pixels_ = sizeof out;
        return true;
    }

    bool IsKey(std::int64_t i) const {
        return intraOnly_ || stream_->chunks[static_cast<std::size_t>(i)].key;
    }

    bool DecodeCoded(std::int64_t target) {
        std::int64_t from = target;
        bool sequential = last_ >= 0 && target > last_;
        for (std::int64_t i = last_ + 1; sequential && i <= target; ++i) {
            if (IsKey(i) && stream_->chunks[static_cast<std::size_t>(i)].size > 0) {
                sequential = false;
            }
        }
        if (sequential) {
            from = last_ + 1;
        } else {
            while (from > 0 && !IsKey(from)) {
                --from;
            }
            avcodec_flush_buffers(ctx_.get());
        }
        bool got = false;
        for (std::int64_t i = from; i <= target; ++i) {
            const Chunk& c = stream_->chunks[static_cast<std::size_t>(i)];
            if (c.size == 0) {
                continue;
            }
            got = false;
            if (!Send(c)) {
                continue;  // a damaged frame: later frames may still decode
            }
            got = Receive();
        }
        if (!got) {
            // A decoder that holds frames back gives them up when drained; it must then be
            // flushed before the next use.
            avcodec_send_packet(ctx_.get(), nullptr);
            got = Receive();
            avcodec_flush_buffers(ctx_.get());
            last_ = -1;
            if (!got) {
                return false;
            }
        }
        return Convert();
    }

    bool Send(const Chunk& c) {
        if (!reader_->ReadChunk(c, buffer_)) {
            return false;
        }
        buffer_.resize(c.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::fill(buffer_.end() - AV_INPUT_BUFFER_PADDING_SIZE, buffer_.end(), 0);
        av_packet_unref(packet_.get());
        packet_->data = buffer_.data();
        packet_->size = static_cast<int>(c.size);
        packet_->flags = c.key ? AV_PKT_FLAG_KEY : 0;
        if (!palette_.empty()) {
            std::uint8_t* side =
                av_packet_new_side_data(packet_.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
            if (side) {
                std::memcpy(side, palette_.data(), AVPALETTE_SIZE);
            }
        }
        const int rc = avcodec_send_packet(ctx_.get(), packet_.get());
        av_packet_unref(packet_.get());
        return rc >= 0;
    }

    // Takes every frame the decoder has ready; keeps the last one in frame_.
    bool Receive() {
        bool got = false;
        for (;;) {
            av_frame_unref(scratch());
            if (avcodec_receive_frame(ctx_.get(), scratch()) < 0) {
                break;
            }
            std::swap(frame_, scratchFrame_);
            got = true;
        }
        return got;
    }

    AVFrame* scratch() {
        if (!scratchFrame_) {
            scratchFrame_.reset(av_frame_alloc());
        }
        return scratchFrame_.get();
    }

    bool Convert() {
        const AVFrame* f = frame_.get();
        if (f->width <= 0 || f->height <= 0) {
            return false;
        }
        // One conversion context per picture format. (swscale's own cache would build a new
        // context for every frame of the JPEG formats, which it stores under another name.)
        if (!sws_ || f->width != swsWidth_ || f->height != swsHeight_ || f->format != swsFormat_) {
            sws_.reset(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                      static_cast<int>(width_), static_cast<int>(height_),
                                      AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
            swsWidth_ = f->width;
            swsHeight_ = f->height;
            swsFormat_ = f->format;
        }
        if (!sws_) {
            return false;
        }
        const int stride = static_cast<int>(DibStride(static_cast<LONG>(width_), 24));
        const std::size_t rowBytes = static_cast<std::size_t>(width_) * 3;
        const std::size_t rows = static_cast<std::size_t>(height_);
        // Converted top row first (some of swscale's converters mishandle negative strides),
        // then laid into the DIB bottom-up.
        topDown_.resize(rowBytes * rows);
        std::uint8_t* dst[4] = {topDown_.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {static_cast<int>(rowBytes), 0, 0, 0};
        sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, dst, dstStride);
        std::uint8_t* pixels = dib_.data() + pixels_;
        for (std::size_t y = 0; y < rows; ++y) {
            std::memcpy(pixels + (rows - 1 - y) * static_cast<std::size_t>(stride),
                        topDown_.data() + y * rowBytes, rowBytes);
        }
        return true;
    }

    std::shared_ptr<const AviReader> reader_;
    const Stream* stream_;
    BITMAPINFOHEADER in_{};
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    bool raw_ = false;
    bool intraOnly_ = false;
    int swsWidth_ = 0;
    int swsHeight_ = 0;
    int swsFormat_ = -1;
    std::vector<std::uint8_t> dib_;
    std::size_t pixels_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> topDown_;
    std::vector<std::uint8_t> palette_;
    std::int64_t last_ = -1;
    av::CodecContextPtr ctx_;
    av::FramePtr frame_;
    av::FramePtr scratchFrame_;
    av::PacketPtr packet_;
    av::SwsContextPtr sws_;
};

HandleTable<FrameDecoder>& Decoders() {
    static HandleTable<FrameDecoder> table;
    return table;
}

}  // namespace

extern "C" {

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted) {
    const StreamObject* s = StreamOf(stream);
    if (!s || s->stream->header.fccType != streamtypeVIDEO) {
        return nullptr;
    }
    if (wanted && !(wanted->biBitCount == 24 && wanted->biCompression == BI_RGB)) {
        return nullptr;
    }
    auto decoder = std::make_unique<FrameDecoder>(s->reader, s->stream);
    if (!decoder->Open()) {
        return nullptr;
    }
    return reinterpret_cast<PGETFRAME>(Decoders().Add(std::move(decoder)));
}

LPVOID AVIStreamGetFrame(PGETFRAME frame, LONG position) {
    // The decoder belongs to one user at a time, as the Windows service's does.
    FrameDecoder* d = Decoders().Find(reinterpret_cast<FrameDecoder*>(frame));
    return d ? d->Get(position) : nullptr;
}

HRESULT AVIStreamGetFrameClose(PGETFRAME frame) {
    return Decoders().Release(reinterpret_cast<FrameDecoder*>(frame)) == 0 ? AVIERR_OK
                                                                           : AVIERR_BADHANDLE;
}

}  // extern "C"
