#include "platform/avicap/videoencoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/avicap/yuvconvert.h"
#include "platform/codec/vcm.h"
#include "platform/ffmpeg/avptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

namespace avicap {

struct VideoEncoder::Impl {
    av::CodecContextPtr context;
    av::FramePtr frame;
    av::PacketPtr packet;
    av::SwsContextPtr sws;
    std::vector<std::uint8_t> topDown;  // a bottom-up frame turned over for the converter
};

VideoEncoder::VideoEncoder() = default;
VideoEncoder::~VideoEncoder() = default;

namespace {
FOURCC Upper(FOURCC c) {
    FOURCC out = 0;
    for (int i = 0; i < 4; ++i)
        out |= static_cast<FOURCC>(std::toupper(static_cast<int>((c >> (8 * i)) & 0xFF)))
               << (8 * i);
    return out;
}
}  // namespace

namespace {

bool Offers(const AVCodec* codec, AVPixelFormat format) {
    if (!codec->pix_fmts)
        return false;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == format)
            return true;
    return false;
}

// The pixel format a lossless codec stores the frames in: one that holds every pixel of the
// captured format exactly (BGR in some byte order or as planes; YUY2 as 4:2:2 planes), so that
// the file gives back the captured frames bit for bit. Ut Video's handler codes name the format.
AVPixelFormat LosslessFormat(const AVCodec* codec, FOURCC handler, const VideoFormat& input) {
    switch (handler) {
        case MakeFourCC('U', 'L', 'R', 'G'):
            return AV_PIX_FMT_GBRP;
        case MakeFourCC('U', 'L', 'Y', '2'):
            return AV_PIX_FMT_YUV422P;
        case MakeFourCC('U', 'L', 'Y', '0'):
            return AV_PIX_FMT_YUV420P;
        default:
            break;
    }
    static constexpr AVPixelFormat kFromBgr[] = {
        AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR0, AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB0,
        AV_PIX_FMT_RGBA,  AV_PIX_FMT_0RGB,  AV_PIX_FMT_ARGB, AV_PIX_FMT_GBRP};
    static constexpr AVPixelFormat kFromYuy2[] = {AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV422P};
    if (input.compression == BI_RGB) {
        for (AVPixelFormat f : kFromBgr)
            if (Offers(codec, f))
                return f;
    } else {
        for (AVPixelFormat f : kFromYuy2)
            if (Offers(codec, f))
                return f;
    }
    return codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_NONE;
}

// The first pixel format a lossy codec takes, preferring (full-range) 4:2:0, which the fast
// conversion below serves.
AVPixelFormat LossyFormat(const AVCodec* codec) {
    if (!codec->pix_fmts)
        return AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == AV_PIX_FMT_YUVJ420P || *p == AV_PIX_FMT_YUV420P)
            return *p;
    return codec->pix_fmts[0];
}

// Private options of a codec, freed with their owner.
struct CodecOptions {
    AVDictionary* dictionary = nullptr;
    CodecOptions() = default;
    CodecOptions(const CodecOptions&) = delete;
    CodecOptions& operator=(const CodecOptions&) = delete;
    ~CodecOptions() { av_dict_free(&dictionary); }
};

// JPEG quantiser for a quality on the dialog's scale (10000 best: 2, 0 worst: 31); the codec's
// default is 3.
int JpegQuantiser(LONG quality) {
    if (quality == ICQUALITY_DEFAULT)
        return 3;
    return 2 + static_cast<int>((ICQUALITY_HIGH - quality) * 29 / ICQUALITY_HIGH);
}

}  // namespace

bool VideoEncoder::Open(FOURCC handler, const VideoFormat& input, std::uint32_t microSecPerFrame) {
    input_ = input;
    impl_.reset();
    next_ = 0;
    codecData_.clear();
    if (handler == 0 || Upper(handler) == MakeFourCC('D', 'I', 'B', ' ')) {
        uncompressed_ = true;
        handler_ = MakeFourCC('D', 'I', 'B', ' ');
        output_ = input.Header();
        return true;
    }
    uncompressed_ = false;
    const std::string name = VcmEncoderName(handler);
    if (name.empty())
        return false;
    if (name == "rawvideo") {
        uncompressed_ = true;
        handler_ = MakeFourCC('D', 'I', 'B', ' ');
        output_ = input.Header();
        return true;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
        return false;
    // Codecs report their statistics at the information level (x264 a dozen lines at the end
    // of every recording): standard error gets their warnings and errors only.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level(AV_LOG_WARNING);
    });
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
    const bool lossless = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS) &&
                          !(descriptor->props & AV_CODEC_PROP_LOSSY);
    const VcmCodecSettings settings = VcmGetSettings(handler);
    auto impl = std::make_unique<Impl>();
    impl->context.reset(avcodec_alloc_context3(codec));
    if (!impl->context)
        return false;
    AVCodecContext* c = impl->context.get();
    c->width = input.width;
    c->height = input.height;
    int num = 0, den = 0;
    av_reduce(&num, &den, std::max<std::uint32_t>(microSecPerFrame, 1), 1000000, 65535);
    c->time_base = {num, den};
    c->framerate = {den, num};
    c->max_b_frames = 0;  // AVI keeps no time stamps: frames leave the codec in their order
    c->thread_count = 1;
    c->codec_tag = Upper(handler);
    const AVPixelFormat pix =
        lossless ? LosslessFormat(codec, Upper(handler), input) : LossyFormat(codec);
    if (pix == AV_PIX_FMT_NONE)
        return false;
    c->pix_fmt = pix;
    CodecOptions options;
    AVDictionary*& raw = options.dictionary;
    switch (codec->id) {
        case AV_CODEC_ID_MJPEG:
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = FF_QP2LAMBDA * JpegQuantiser(settings.quality);
            break;
        case AV_CODEC_ID_FFV1:
            // The archive form: version 3 with its checksummed slices, every frame a key frame.
            c->level = 3;
            c->gop_size = 1;
            av_dict_set(&raw, "slicecrc", "1", 0);
            break;
        case AV_CODEC_ID_H264:
            // x264's own key frame distance (gop_size left at the codec's default).
            av_dict_set(&raw, "preset", settings.preset.c_str(), 0);
            av_dict_set(&raw, "crf", std::to_string(settings.crf).c_str(), 0);
            break;
        default:
            c->gop_size = 15;
            break;
    }
    // Interlaced frames are compressed as two fields where the codec knows them (H.264 codes
    // them field-aware; FFV1 notes the order in each frame), and named so in the stream.
    if (input.Interlaced()) {
        c->field_order = input.fields == FieldOrder::TopFirst ? AV_FIELD_TT : AV_FIELD_BB;
        if (codec->id == AV_CODEC_ID_H264)
            c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    }
    if (avcodec_open2(c, codec, &raw) < 0)
        return false;
    impl->frame.reset(av_frame_alloc());
    impl->packet.reset(av_packet_alloc());
    if (!impl->frame || !impl->packet)
        return false;
    impl->frame->format = pix;
    impl->frame->width = input.width;
    impl->frame->height = input.height;
    if (av_frame_get_buffer(impl->frame.get(), 0) < 0)
        return false;
    const AVPixelFormat src = input.compression == BI_RGB ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422;
    impl->sws.reset(sws_getContext(input.width, input.height, src, input.width, input.height, pix,
                                   SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!impl->sws)
        return false;
    if (c->extradata && c->extradata_size > 0)
        codecData_.assign(c->extradata, c->extradata + c->extradata_size);
    impl_ = std::move(impl);
    handler_ = Upper(handler);
    output_ = BITMAPINFOHEADER{};
    output_.biSize = sizeof(BITMAPINFOHEADER);
    output_.biWidth = input.width;
    output_.biHeight = input.height;
    output_.biPlanes = 1;
    output_.biBitCount =
        c->bits_per_coded_sample > 0 ? static_cast<WORD>(c->bits_per_coded_sample) : 24;
    // A codec that names its stored format by the handler code (Ut Video) has set it.
    output_.biCompression = c->codec_tag ? c->codec_tag : handler_;
    output_.biSizeImage = static_cast<DWORD>(input.width * input.height * 3);
    return true;
}

// Planar 4:2:0 from 24-bit BGR or packed YUY2 rows (`stride` may be negative), in integer
// arithmetic: much cheaper than the general scaler for these two cases.
namespace {

// Output levels of YUY2 luma and chroma values (identity for the studio-range formats).
struct Yuy2Levels {
    std::array<std::uint8_t, 256> luma, chroma;
};

const Yuy2Levels& Yuy2LevelsFor(bool fullRange) {
    static const auto make = [](bool full) {
        Yuy2Levels t;
        for (int i = 0; i < 256; ++i) {
            const auto at = static_cast<std::size_t>(i);
            t.luma[at] = full ? static_cast<std::uint8_t>(std::clamp((i - 16) * 255 / 219, 0, 255))
                              : static_cast<std::uint8_t>(i);
            t.chroma[at] =
                full ? static_cast<std::uint8_t>(std::clamp((i - 128) * 255 / 224 + 128, 0, 255))
                     : static_cast<std::uint8_t>(i);
        }
        return t;
    };
    static const Yuy2Levels full = make(true), studio = make(false);
    return fullRange ? full : studio;
}

// Two rows of the source into their luma rows and one chroma row.
void RowPairToYuv420(const VideoFormat& input_, const std::uint8_t* r0, const std::uint8_t* r1,
                     std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v,
                     bool fullRange) {
    const int w = input_.width;
    if (input_.compression == BI_RGB) {
        BgrRowsToYuv420(r0, r1, y0, y1, u, v, w, fullRange);
        return;
    }
    // YUY2 is limited range; stretched for the full-range formats by table.
    const Yuy2Levels& levels = Yuy2LevelsFor(fullRange);
    const auto lumaOut = [&levels](int l) { return levels.luma[static_cast<std::size_t>(l)]; };
    const auto chromaOut = [&levels](int c) { return levels.chroma[static_cast<std::size_t>(c)]; };
    for (int x = 0; x + 1 < w; x += 2) {
        const std::uint8_t* a = r0 + 2 * x;
        const std::uint8_t* c = r1 + 2 * x;
        y0[x] = lumaOut(a[0]);
        y0[x + 1] = lumaOut(a[2]);
        y1[x] = lumaOut(c[0]);
        y1[x + 1] = lumaOut(c[2]);
        u[x / 2] = chromaOut((a[1] + c[1] + 1) / 2);
        v[x / 2] = chromaOut((a[3] + c[3] + 1) / 2);
    }
}

// A progressive frame pairs neighbouring rows for its chroma. An interlaced frame pairs the
// rows of one field (rows y and y + 2), so that each chroma row belongs to one field as 4:2:0
// interlaced video has it: chroma rows alternate between the fields like the luma rows.
void ToYuv420(const VideoFormat& input_, const std::uint8_t* src, int stride, bool fullRange,
              AVFrame* f) {
    const int h = input_.height;
    const auto pair = [&](int a, int b, int chromaRow) {
        b = std::min(b, h - 1);
        RowPairToYuv420(input_, src + static_cast<std::ptrdiff_t>(a) * stride,
                        src + static_cast<std::ptrdiff_t>(b) * stride,
                        f->data[0] + static_cast<std::ptrdiff_t>(a) * f->linesize[0],
                        f->data[0] + static_cast<std::ptrdiff_t>(b) * f->linesize[0],
                        f->data[1] + static_cast<std::ptrdiff_t>(chromaRow) * f->linesize[1],
                        f->data[2] + static_cast<std::ptrdiff_t>(chromaRow) * f->linesize[2],
                        fullRange);
    };
    if (input_.Interlaced() && h % 4 == 0) {
        for (int y = 0; y < h; y += 4) {
            pair(y, y + 2, y / 2);
            pair(y + 1, y + 3, y / 2 + 1);
        }
        return;
    }
    for (int y = 0; y < h; y += 2)
        pair(y, y + 1, y / 2);
}

}  // namespace

bool VideoEncoder::Encode(const std::uint8_t* data, std::vector<Packet>* packets) {
    const std::int64_t number = next_++;
    if (uncompressed_) {
        packets->push_back(
            {std::vector<std::uint8_t>(data, data + input_.ImageSize()), true, number});
        return true;
    }
    if (!impl_)
        return false;
    AVFrame* f = impl_->frame.get();
    if (av_frame_make_writable(f) < 0)
        return false;
    const int stride = input_.Stride();
    const std::uint8_t* src[1];
    int srcStride[1];
    if (input_.compression == BI_RGB) {
        // Bottom-up DIB: start at the last row and walk upwards.
        src[0] = data + static_cast<std::size_t>(input_.height - 1) * stride;
        srcStride[0] = -stride;
    } else {
        src[0] = data;
        srcStride[0] = stride;
    }
    if (f->format == AV_PIX_FMT_YUVJ420P || f->format == AV_PIX_FMT_YUV420P)
        ToYuv420(input_, src[0], srcStride[0], f->format == AV_PIX_FMT_YUVJ420P, f);
    else {
        if (srcStride[0] < 0) {
            // The converter gets the rows top-down: some of its converters mishandle a negative
            // stride, and lossless codecs rely on an exact conversion.
            impl_->topDown.resize(input_.ImageSize());
            for (int y = 0; y < input_.height; ++y)
                std::memcpy(impl_->topDown.data() + static_cast<std::size_t>(y) * stride,
                            src[0] + static_cast<std::ptrdiff_t>(y) * srcStride[0],
                            static_cast<std::size_t>(stride));
            src[0] = impl_->topDown.data();
            srcStride[0] = stride;
        }
        sws_scale(impl_->sws.get(), src, srcStride, 0, input_.height, f->data, f->linesize);
    }
    f->pts = number;
    f->interlaced_frame = input_.Interlaced() ? 1 : 0;
    f->top_field_first = input_.fields == FieldOrder::TopFirst ? 1 : 0;
    if (avcodec_send_frame(impl_->context.get(), f) < 0)
        return false;
    return ReceivePackets(packets);
}

bool VideoEncoder::Drain(std::vector<Packet>* packets) {
    if (uncompressed_ || !impl_)
        return true;
    if (avcodec_send_frame(impl_->context.get(), nullptr) < 0)
        return false;
    return ReceivePackets(packets);
}

bool VideoEncoder::ReceivePackets(std::vector<Packet>* packets) {
    AVPacket* p = impl_->packet.get();
    for (;;) {
        const int r = avcodec_receive_packet(impl_->context.get(), p);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return false;
        packets->push_back({std::vector<std::uint8_t>(p->data, p->data + p->size),
                            (p->flags & AV_PKT_FLAG_KEY) != 0, p->pts});
        av_packet_unref(p);
    }
}

}  // namespace avicap
