// Frame decoding: AVIStreamGetFrameOpen/AVIStreamGetFrame/AVIStreamGetFrameClose.
//
// Uncompressed DIBs are handed out in their stored layout (rows turned bottom-up), or as 24-bit
// BGR when that is asked for (palette and 16-bit colours expanded); 16-bit DIBs with colour
// masks always as 24-bit BGR. Every other format is decoded by CodedDecoder with the libavcodec
// decoder that the stream's FOURCC names and converted to 24-bit BGR, bottom-up, as a packed
// DIB.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avifile_internal.h"
#include "platform/avifile/codeddecoder.h"
#include "platform/ffmpeg/avptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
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
    FrameDecoder(std::shared_ptr<const AviReader> reader, std::shared_ptr<MemoryBudget> budget,
                 const Stream* stream)
        : reader_(std::move(reader)), budget_(std::move(budget)), stream_(stream) {}
    ~FrameDecoder() {
        if (budget_) {
            budget_->Return(claimed_);
        }
    }
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // want24: hand out 24-bit BGR whatever the stored depth. The picture's memory is claimed
    // from the file's budget here and allocated at the first frame.
    bool Open(bool want24) {
        if (!Prepare(want24)) {
            return false;
        }
        // The handed-out picture, the chunk read, and for coded video the decoder's own
        // pictures (a few, in its native layout).
        const std::uint64_t pixels = static_cast<std::uint64_t>(width_) * height_;
        const std::uint64_t claim =
            dibBytes_ + (coded_ ? pixels * 2 * kCodedPicturesHeld
                                : DibStride(static_cast<LONG>(width_), in_.biBitCount) *
                                      static_cast<std::uint64_t>(height_));
        if (!budget_ || !budget_->Claim(claim)) {
            qCWarning(lcAviFile,
                      "a %lldx%lld video stream gets no decoder: the file's memory is "
                      "spent",
                      static_cast<long long>(width_), static_cast<long long>(height_));
            coded_.reset();
            return false;
        }
        claimed_ = claim;
        return true;
    }

  private:
    bool Prepare(bool want24) {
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
            return OpenRaw(want24);
        }
        if (in_.biCompression == BI_BITFIELDS && in_.biBitCount == 16) {
            // The three colour masks follow the 40-byte header.
            if (format.size() < sizeof in_ + 12) {
                return false;
            }
            for (int c = 0; c < 3; ++c) {
                std::memcpy(&masks_[c], format.data() + sizeof in_ + c * 4, 4);
            }
            return OpenRaw(true);
        }
        return OpenCodec();
    }

  public:
    LPVOID Get(LONG position) {
        const std::int64_t rel = static_cast<std::int64_t>(position) - stream_->header.start;
        const auto& chunks = stream_->chunks;
        if (rel < 0 || rel >= static_cast<std::int64_t>(chunks.size())) {
            return nullptr;
        }
        if (coded_) {
            const AVFrame* picture = coded_->Picture(rel);
            if (!picture) {
                return nullptr;
            }
            if (converted_ != coded_->Serial()) {
                if (!EnsureDib() || !Convert(picture)) {
                    return nullptr;
                }
                converted_ = coded_->Serial();
            }
            return dib_.data();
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
        if (!EnsureDib() || !DecodeRaw(chunks[static_cast<std::size_t>(e)])) {
            last_ = -1;
            return nullptr;
        }
        last_ = e;
        return dib_.data();
    }

  private:
    bool OpenRaw(bool want24) {
        const WORD bits = in_.biBitCount;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
            return false;
        }
        // Colour table as stored behind the header; writers that count it into biSize put it
        // right after the 40 bytes. Missing entries stay black.
        if (bits <= 8) {
            const auto& format = stream_->format;
            BITMAPINFOHEADER stored = in_;
            stored.biClrUsed &= 0xFFFF;
            const DWORD tableBytes = DibColorTableBytes(stored);
            palette_.assign(tableBytes, 0);
            std::size_t tableAt = in_.biSize;
            if (tableAt < sizeof stored || tableAt + tableBytes > format.size()) {
                tableAt = sizeof stored;
            }
            if (format.size() > tableAt) {
                std::memcpy(palette_.data(), format.data() + tableAt,
                            std::min<std::size_t>(format.size() - tableAt, tableBytes));
            }
        }
        outBits_ = want24 ? 24 : bits;
        BITMAPINFOHEADER out = in_;
        out.biSize = sizeof out;
        out.biHeight = static_cast<LONG>(height_);
        out.biBitCount = outBits_;
        out.biCompression = BI_RGB;
        out.biClrUsed = outBits_ <= 8 ? static_cast<DWORD>(palette_.size() / 4) : 0;
        out.biClrImportant = outBits_ <= 8 ? out.biClrImportant : 0;
        out.biSizeImage =
            DibStride(static_cast<LONG>(width_), outBits_) * static_cast<DWORD>(height_);
        const std::size_t tableBytes = outBits_ <= 8 ? palette_.size() : 0;
        if (outBits_ <= 8 && (in_.biClrUsed & 0xFFFF) == 0) {
            out.biClrUsed = 0;  // the full table of the depth, as stored
        }
        dibHead_.resize(sizeof out + tableBytes);
        std::memcpy(dibHead_.data(), &out, sizeof out);
        if (tableBytes > 0) {
            std::memcpy(dibHead_.data() + sizeof out, palette_.data(), tableBytes);
        }
        pixels_ = sizeof out + tableBytes;
        dibBytes_ = pixels_ + out.biSizeImage;
        return true;
    }

    // The handed-out picture's block, made at the first frame.
    bool EnsureDib() {
        if (dib_.empty()) {
            dib_.assign(dibBytes_, 0);
            std::memcpy(dib_.data(), dibHead_.data(), dibHead_.size());
        }
        return true;
    }

    bool DecodeRaw(const Chunk& chunk) {
        if (!reader_->ReadChunk(chunk, buffer_)) {
            return false;
        }
        const std::size_t stride = DibStride(static_cast<LONG>(width_), in_.biBitCount);
        const std::size_t outStride = DibStride(static_cast<LONG>(width_), outBits_);
        const std::size_t rows = static_cast<std::size_t>(height_);
        std::uint8_t* dst = dib_.data() + pixels_;
        std::memset(dst, 0, outStride * rows);
        const bool topDown = in_.biHeight < 0;
        row_.resize(stride);
        for (std::size_t y = 0; y < rows; ++y) {
            const std::size_t from = y * stride;
            if (from >= buffer_.size()) {
                break;
            }
            const std::size_t n = std::min(stride, buffer_.size() - from);
            std::uint8_t* to = dst + (topDown ? (rows - 1 - y) : y) * outStride;
            if (outBits_ == in_.biBitCount) {
                std::memcpy(to, buffer_.data() + from, n);
            } else {
                // A row cut short by the end of the chunk reads as black.
                std::memset(row_.data(), 0, stride);
                std::memcpy(row_.data(), buffer_.data() + from, n);
                ExpandRowTo24(row_.data(), to);
            }
        }
        return true;
    }

    // One colour of a 16-bit pixel, widened to 8 bits by repeating its top bits.
    static std::uint8_t Channel(std::uint32_t v, std::uint32_t mask) {
        if (mask == 0) {
            return 0;
        }
        const int shift = __builtin_ctz(mask);
        const int width = __builtin_popcount(mask >> shift);
        std::uint32_t c = (v & mask) >> shift;
        if (width >= 8) {
            return static_cast<std::uint8_t>(c >> (width - 8));
        }
        std::uint32_t wide = 0;
        for (int have = 0; have < 8; have += width) {
            wide = (wide << width) | c;
        }
        const int total = ((8 + width - 1) / width) * width;
        return static_cast<std::uint8_t>(wide >> (total - 8));
    }

    // One stored row (8-bit palette, 16-bit by its masks, 32-bit) as 24-bit BGR.
    void ExpandRowTo24(const std::uint8_t* src, std::uint8_t* dst) const {
        const auto width = static_cast<std::size_t>(width_);
        const std::size_t entries = palette_.size() / 4;
        for (std::size_t x = 0; x < width; ++x, dst += 3) {
            switch (in_.biBitCount) {
                case 8: {
                    const std::size_t i = src[x];
                    if (i < entries) {
                        std::memcpy(dst, &palette_[i * 4], 3);
                    } else {
                        dst[0] = dst[1] = dst[2] = 0;
                    }
                    break;
                }
                case 16: {
                    const std::uint32_t v = src[x * 2] | (src[x * 2 + 1] << 8);
                    dst[0] = Channel(v, masks_[2]);
                    dst[1] = Channel(v, masks_[1]);
                    dst[2] = Channel(v, masks_[0]);
                    break;
                }
                default:
                    std::memcpy(dst, src + x * 4, 3);
                    break;
            }
        }
    }

    bool OpenCodec() {
        coded_ = std::make_unique<CodedDecoder>(reader_, stream_);
        if (!coded_->Open(in_, static_cast<int>(width_), static_cast<int>(height_))) {
            return false;
        }
        BITMAPINFOHEADER out{};
        out.biSize = sizeof out;
        out.biWidth = static_cast<LONG>(width_);
        out.biHeight = static_cast<LONG>(height_);
        out.biPlanes = 1;
        out.biBitCount = 24;
        out.biCompression = BI_RGB;
        out.biSizeImage = DibStride(out.biWidth, 24) * static_cast<DWORD>(height_);
        dibHead_.resize(sizeof out);
        std::memcpy(dibHead_.data(), &out, sizeof out);
        pixels_ = sizeof out;
        dibBytes_ = pixels_ + out.biSizeImage;
        return true;
    }

    bool Convert(const AVFrame* f) {
        if (f->width <= 0 || f->height <= 0) {
            return false;
        }
        const auto format = static_cast<AVPixelFormat>(f->format);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        if (!desc) {
            return false;
        }
        // One conversion context per picture format, with slice threads. (swscale's own cache
        // would build a new context for every frame of the JPEG formats, which it stores under
        // another name.)
        if (!sws_ || f->width != swsWidth_ || f->height != swsHeight_ || f->format != swsFormat_) {
            sws_.reset(sws_alloc_context());
            if (!sws_) {
                return false;
            }
            SwsContext* c = sws_.get();
            av_opt_set_int(c, "srcw", f->width, 0);
            av_opt_set_int(c, "srch", f->height, 0);
            av_opt_set_int(c, "src_format", format, 0);
            av_opt_set_int(c, "dstw", width_, 0);
            av_opt_set_int(c, "dsth", height_, 0);
            av_opt_set_int(c, "dst_format", AV_PIX_FMT_BGR24, 0);
            av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0);
            // Large pictures convert with as many threads as the machine has cores.
            av_opt_set_int(c, "threads",
                           static_cast<std::int64_t>(f->width) * f->height >= 320 * 240 ? 0 : 1, 0);
            if (sws_init_context(c, nullptr, nullptr) < 0) {
                sws_.reset();
                return false;
            }
            swsWidth_ = f->width;
            swsHeight_ = f->height;
            swsFormat_ = f->format;
        }
        // The picture is read bottom row first, so the converted rows land in the DIB in its
        // own bottom-up order.
        av::FramePtr src(av_frame_alloc());
        av::FramePtr dst(av_frame_alloc());
        if (!src || !dst || av_frame_ref(src.get(), f) < 0) {
            return false;
        }
        for (int plane = 0; plane < 4 && src->data[plane]; ++plane) {
            if (plane == 1 && (desc->flags & AV_PIX_FMT_FLAG_PAL)) {
                break;  // the palette
            }
            const bool chroma = (plane == 1 || plane == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
            const int rows = chroma ? AV_CEIL_RSHIFT(f->height, desc->log2_chroma_h) : f->height;
            src->data[plane] += static_cast<std::ptrdiff_t>(src->linesize[plane]) * (rows - 1);
            src->linesize[plane] = -src->linesize[plane];
        }
        std::uint8_t* pixels = dib_.data() + pixels_;
        const int stride = static_cast<int>(DibStride(static_cast<LONG>(width_), 24));
        dst->width = static_cast<int>(width_);
        dst->height = static_cast<int>(height_);
        dst->format = AV_PIX_FMT_BGR24;
        dst->data[0] = pixels;
        dst->linesize[0] = stride;
        // The DIB's memory, lent to swscale for this call.
        dst->buf[0] = av_buffer_create(
            pixels, static_cast<std::size_t>(stride) * static_cast<std::size_t>(height_),
            [](void*, std::uint8_t*) {}, nullptr, 0);
        if (!dst->buf[0]) {
            return false;
        }
        return sws_scale_frame(sws_.get(), dst.get(), src.get()) >= 0;
    }

    // Pictures a decoder holds at a time, besides the one handed out (references, reordering,
    // threads), counted in its 1.5 bytes a pixel.
    static constexpr std::uint64_t kCodedPicturesHeld = 2;

    std::shared_ptr<const AviReader> reader_;
    std::shared_ptr<MemoryBudget> budget_;
    std::uint64_t claimed_ = 0;
    const Stream* stream_;
    BITMAPINFOHEADER in_{};
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    WORD outBits_ = 24;
    // Red, green and blue masks of 16-bit pixels: 555 unless the format gives others.
    std::uint32_t masks_[3] = {0x7C00, 0x03E0, 0x001F};
    int swsWidth_ = 0;
    int swsHeight_ = 0;
    int swsFormat_ = -1;
    std::vector<std::uint8_t> dibHead_;  // header and colour table of the handed-out picture
    std::size_t dibBytes_ = 0;           // its whole size
    std::vector<std::uint8_t> dib_;
    std::size_t pixels_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> palette_;  // stored colour table (uncompressed 8-bit)
    std::vector<std::uint8_t> row_;
    std::int64_t last_ = -1;
    std::unique_ptr<CodedDecoder> coded_;
    std::uint64_t converted_ = 0;
    av::SwsContextPtr sws_;
};

HandleTable<FrameDecoder>& Decoders() {
    static HandleTable<FrameDecoder> table;
    return table;
}

}  // namespace

extern "C" {

static PGETFRAME AVIStreamGetFrameOpenImpl(PAVISTREAM stream, const BITMAPINFOHEADER* wanted) {
    const StreamObject* s = StreamOf(stream);
    if (!s || s->stream->header.fccType != streamtypeVIDEO) {
        return nullptr;
    }
    if (wanted && !(wanted->biBitCount == 24 && wanted->biCompression == BI_RGB)) {
        return nullptr;
    }
    auto decoder = std::make_unique<FrameDecoder>(s->reader, s->budget, s->stream);
    if (!decoder->Open(wanted != nullptr)) {
        return nullptr;
    }
    return reinterpret_cast<PGETFRAME>(Decoders().Add(std::move(decoder)));
}

static LPVOID AVIStreamGetFrameImpl(PGETFRAME frame, LONG position) {
    // The decoder belongs to one user at a time, as the Windows service's does.
    FrameDecoder* d = Decoders().Find(reinterpret_cast<FrameDecoder*>(frame));
    return d ? d->Get(position) : nullptr;
}

HRESULT AVIStreamGetFrameClose(PGETFRAME frame) {
    return Decoders().Release(reinterpret_cast<FrameDecoder*>(frame)) == 0 ? AVIERR_OK
                                                                           : AVIERR_BADHANDLE;
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted) {
    return NoThrow("AVIStreamGetFrameOpen", PGETFRAME{nullptr},
                   [&] { return AVIStreamGetFrameOpenImpl(stream, wanted); });
}

LPVOID AVIStreamGetFrame(PGETFRAME frame, LONG position) {
    return NoThrow("AVIStreamGetFrame", LPVOID{nullptr},
                   [&] { return AVIStreamGetFrameImpl(frame, position); });
}

}  // extern "C"
