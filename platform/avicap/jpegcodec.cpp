/*
 * Encodes raw frames, either a bottom-up 24-bit DIB or YUY2, into single JPEG pictures with
 * libavcodec's MJPEG encoder, and decodes JPEG pictures into QImages or raw frames. The encoder
 * and the decoder each keep an Impl holding a codec context, a frame, a packet and a scaler. The
 * encoder rebuilds it only when the frame format changes and the decoder only when the reduction
 * changes, so repeated calls with the same settings reuse it. Conversion between frame layouts and
 * the codec's planar layout goes through libswscale, except for even-sized bitmaps, which use
 * BgrRowsToYuv420. Encode splices a COM segment in right after the SOI marker.
 */
#include "platform/avicap/jpegcodec.h"

#include <algorithm>
#include <cstring>

#include "platform/avicap/yuvconvert.h"
#include "platform/ffmpeg/avptr.h"
#include "platform/logging/logging.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace avicap {
namespace {

AVPixelFormat PixelFormatOf(const VideoFormat& format) {
    // BI_RGB maps to BGR24, the DIB byte order; any other compression is taken as YUYV422.
    return format.compression == BI_RGB ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422;
}

// Plane pointers and strides of a frame of our format: a 24-bit DIB is stored bottom-up.
void Planes(const VideoFormat& format, std::uint8_t* data, std::uint8_t* planes[4],
            int strides[4]) {
    // Unused planes stay null with stride 0, as sws_scale expects.
    std::fill(planes, planes + 4, nullptr);
    std::fill(strides, strides + 4, 0);
    if (format.compression == BI_RGB) {
        // The bitmap starts at its last stored row with a negative stride. For 640x480 with stride
        // 1920, plane 0 starts at data + 479*1920 with stride -1920, so the scaler reads the top
        // picture row first.
        planes[0] = data + static_cast<std::size_t>(format.height - 1) * format.Stride();
        strides[0] = -format.Stride();
    } else {
        planes[0] = data;
        strides[0] = format.Stride();
    }
}

// Bitmaps of even size go through our own row converter, the rest through libswscale.
bool OwnRows(const VideoFormat& format) {
    // Both sizes must be even because rows are converted in pairs into 4:2:0 chroma; a 641x480
    // bitmap or any YUY2 frame goes through libswscale instead.
    return format.compression == BI_RGB && format.width % 2 == 0 && format.height % 2 == 0;
}

}  // namespace

struct JpegEncoder::Impl {
    av::CodecContextPtr context;
    av::FramePtr frame;
    av::PacketPtr packet;
    av::SwsContextPtr sws;
    // A 0x0 format matches no real frame, but impl_ is null until the first build anyway.
    VideoFormat format{0, 0, 0};
};

JpegEncoder::JpegEncoder() = default;
JpegEncoder::~JpegEncoder() = default;

bool JpegEncoder::Encode(const VideoFormat& format, const std::uint8_t* data,
                         const std::string& comment, std::vector<std::uint8_t>* out) {
    // Any format change discards the old encoder. When building fails, impl_ stays null, so the
    // next call tries again.
    if (!impl_ || !(impl_->format == format)) {
        impl_.reset();
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        if (!codec)
            return false;
        auto impl = std::make_unique<Impl>();
        impl->context.reset(avcodec_alloc_context3(codec));
        impl->frame.reset(av_frame_alloc());
        impl->packet.reset(av_packet_alloc());
        if (!impl->context || !impl->frame || !impl->packet)
            return false;
        AVCodecContext* c = impl->context.get();
        c->width = format.width;
        c->height = format.height;
        // avcodec_open2 needs a time base for an encoder; each picture is encoded on its own.
        c->time_base = {1, 30};
        // 4:2:0 as most cameras deliver it; bitmaps are converted by our own row converter.
        c->pix_fmt = AV_PIX_FMT_YUVJ420P;
        // QSCALE with global_quality set to FF_QP2LAMBDA*4 gives a fixed quantiser of 4 rather
        // than a bitrate target.
        c->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
        c->global_quality = FF_QP2LAMBDA * 4;
        // Encoding stays on the calling thread.
        c->thread_count = 1;
        if (avcodec_open2(c, codec, nullptr) < 0)
            return false;
        AVFrame* f = impl->frame.get();
        f->format = c->pix_fmt;
        f->width = format.width;
        f->height = format.height;
        // The frame buffer is allocated once per format and refilled for every picture.
        if (av_frame_get_buffer(f, 0) < 0)
            return false;
        if (!OwnRows(format)) {
            impl->sws.reset(sws_getContext(format.width, format.height, PixelFormatOf(format),
                                           format.width, format.height, c->pix_fmt, SWS_BILINEAR,
                                           nullptr, nullptr, nullptr));
            if (!impl->sws)
                return false;
        }
        impl->format = format;
        impl_ = std::move(impl);
    }
    AVFrame* f = impl_->frame.get();
    // The codec may still reference the buffer from the last frame; this makes it writable again
    // before it is overwritten.
    if (av_frame_make_writable(f) < 0)
        return false;
    if (OwnRows(format)) {
        // A bottom-up DIB: picture row y is stored row height-1-y.
        const auto row = [&](int y) {
            return data + static_cast<std::size_t>(format.height - 1 - y) * format.Stride();
        };
        // Each step fills two luma rows and one chroma row per plane; y+1 is always in range
        // because the height is even.
        for (int y = 0; y < format.height; y += 2)
            BgrRowsToYuv420(row(y), row(y + 1), f->data[0] + y * f->linesize[0],
                            f->data[0] + (y + 1) * f->linesize[0],
                            f->data[1] + y / 2 * f->linesize[1],
                            f->data[2] + y / 2 * f->linesize[2], format.width, true);
    } else {
        std::uint8_t* planes[4];
        int strides[4];
        Planes(format, const_cast<std::uint8_t*>(data), planes, strides);
        // The scaler was built for exactly this size and format when OwnRows was false.
        sws_scale(impl_->sws.get(), planes, strides, 0, format.height, f->data, f->linesize);
    }
    // In QSCALE mode the encoder takes its quantiser from each frame's quality, so the value must
    // be set on every frame.
    f->quality = impl_->context->global_quality;
    if (avcodec_send_frame(impl_->context.get(), f) < 0 ||
        avcodec_receive_packet(impl_->context.get(), impl_->packet.get()) < 0)
        return false;
    const AVPacket* p = impl_->packet.get();
    out->clear();
    // A packet shorter than the 2-byte SOI marker cannot be split as below.
    if (p->size < 2) {
        av_packet_unref(impl_->packet.get());
        return false;
    }
    // SOI, then the comment segment, then the rest of the picture.
    out->insert(out->end(), p->data, p->data + 2);
    if (!comment.empty()) {
        // The COM length field counts its own 2 bytes and is at most 65535, so the text is capped
        // at 65533 bytes. A 10-byte comment gives FF FE 00 0C followed by the 10 bytes.
        const std::size_t n = std::min<std::size_t>(comment.size(), 65533);
        out->insert(out->end(), {0xFF, 0xFE, static_cast<std::uint8_t>((n + 2) >> 8),
                                 static_cast<std::uint8_t>((n + 2) & 0xFF)});
        out->insert(out->end(), comment.begin(), comment.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Everything after SOI follows unchanged.
    out->insert(out->end(), p->data + 2, p->data + p->size);
    // Unreffing the packet frees its data for the next encode.
    av_packet_unref(impl_->packet.get());
    return true;
}

struct JpegDecoder::Impl {
    av::CodecContextPtr context;
    av::FramePtr frame;
    av::PacketPtr packet;
    av::SwsContextPtr sws;
    // -1 matches no clamped reduction, so the first DecodeFrame always builds the decoder.
    int lowres = -1;
};

JpegDecoder::JpegDecoder() = default;
JpegDecoder::~JpegDecoder() = default;

namespace {

// Decodes into `impl->frame`; false when the data is no picture.
template <typename Impl>
bool DecodeFrame(std::unique_ptr<Impl>& impl, const std::uint8_t* data, std::size_t size,
                 int reduce) {
    // lowres takes 0 to 3; a request of 5 becomes 3 and -1 becomes 0.
    reduce = std::clamp(reduce, 0, 3);
    // Switching between reductions rebuilds the decoder each time.
    if (!impl || impl->lowres != reduce) {
        impl.reset();
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec)
            return false;
        auto fresh = std::make_unique<Impl>();
        fresh->context.reset(avcodec_alloc_context3(codec));
        fresh->frame.reset(av_frame_alloc());
        fresh->packet.reset(av_packet_alloc());
        if (!fresh->context || !fresh->frame || !fresh->packet)
            return false;
        fresh->context->lowres = reduce;
        fresh->context->thread_count = 1;
        if (avcodec_open2(fresh->context.get(), codec, nullptr) < 0)
            return false;
        fresh->lowres = reduce;
        impl = std::move(fresh);
    }
    // Checked after the decoder is built, so a call without data still prepares it. Sizes above
    // INT32_MAX are refused because av_new_packet takes an int.
    if (!data || size == 0 || size > static_cast<std::size_t>(INT32_MAX))
        return false;
    AVPacket* p = impl->packet.get();
    av_packet_unref(p);
    if (av_new_packet(p, static_cast<int>(size)) < 0)
        return false;
    // The data is copied into a packet that libavcodec allocates with its own padding, so the
    // caller's buffer needs none.
    std::memcpy(p->data, data, size);
    p->flags |= AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(impl->context.get(), p);
    av_packet_unref(p);
    if (sent < 0)
        return false;
    // One packet yields at most one picture, received at once; any error, or no picture yet,
    // counts as failure.
    return avcodec_receive_frame(impl->context.get(), impl->frame.get()) == 0;
}

}  // namespace

namespace {

// The scaler from a decoded picture to `target` at the same size. JPEG pictures come in the
// decoder's full-range formats (yuvj*), which the scaler takes as their plain twins with the
// full range stated.
bool ScalerFor(av::SwsContextPtr& sws, const AVFrame* f, AVPixelFormat target) {
    // The yuvj formats become their plain twins with full range: YUVJ422P becomes YUV422P with
    // full set. Other formats keep the range the frame states.
    auto source = static_cast<AVPixelFormat>(f->format);
    bool full = f->color_range == AVCOL_RANGE_JPEG;
    switch (source) {
        case AV_PIX_FMT_YUVJ420P:
            source = AV_PIX_FMT_YUV420P;
            full = true;
            break;
        case AV_PIX_FMT_YUVJ422P:
            source = AV_PIX_FMT_YUV422P;
            full = true;
            break;
        case AV_PIX_FMT_YUVJ444P:
            source = AV_PIX_FMT_YUV444P;
            full = true;
            break;
        case AV_PIX_FMT_YUVJ440P:
            source = AV_PIX_FMT_YUV440P;
            full = true;
            break;
        default:
            break;
    }
    // The cached call reuses the old context when all parameters match and otherwise frees it and
    // makes a new one, which is why ownership is released into it.
    sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, source, f->width, f->height,
                                   target, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws)
        return false;
    // Source range as the picture states it; a bitmap is full range, YUY2 studio range.
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // The destination range is 0 (studio) for YUYV422 and 1 (full) for every other target.
    if (sws_getColorspaceDetails(sws.get(), &inverse, &srcRange, &table, &dstRange, &brightness,
                                 &contrast, &saturation) >= 0)
        sws_setColorspaceDetails(sws.get(), inverse, full ? 1 : 0, table,
                                 target == AV_PIX_FMT_YUYV422 ? 0 : 1, brightness, contrast,
                                 saturation);
    return true;
}

}  // namespace

QImage JpegDecoder::Decode(const std::uint8_t* data, std::size_t size, int reduce) {
    if (!DecodeFrame(impl_, data, size, reduce))
        return {};
    const AVFrame* f = impl_->frame.get();
    // The size is that of the decoded frame, which lowres has already reduced.
    QImage image(f->width, f->height, QImage::Format_RGB888);
    if (image.isNull())
        return {};
    if (!ScalerFor(impl_->sws, f, AV_PIX_FMT_RGB24))
        return {};
    // RGB888 has a single plane; bytesPerLine may include row padding, so it is passed as the
    // stride.
    std::uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(impl_->sws.get(), f->data, f->linesize, 0, f->height, planes, strides);
    return image;
}

bool JpegDecoder::DecodeInto(const std::uint8_t* data, std::size_t size, const VideoFormat& format,
                             std::uint8_t* out) {
    if (!DecodeFrame(impl_, data, size, 0))
        return false;
    const AVFrame* f = impl_->frame.get();
    // No scaling happens here, so the picture must have exactly the capture's size.
    if (f->width != format.width || f->height != format.height) {
        qCWarning(lcCapture, "a %dx%d picture in a %dx%d capture", f->width, f->height,
                  format.width, format.height);
        return false;
    }
    if (!ScalerFor(impl_->sws, f, PixelFormatOf(format)))
        return false;
    std::uint8_t* planes[4];
    int strides[4];
    Planes(format, out, planes, strides);
    sws_scale(impl_->sws.get(), f->data, f->linesize, 0, f->height, planes, strides);
    return true;
}

// Halves as long as both sides stay at or above the target. For 1920x1080 into 400x300, one
// halving gives 960x540, which fits; two halvings give a height of 270, below 300, so the result
// is 1. The result is never above 3.
int JpegReductionFor(QSize picture, QSize target) {
    int reduce = 0;
    while (reduce < 3 && (picture.width() >> (reduce + 1)) >= target.width() &&
           (picture.height() >> (reduce + 1)) >= target.height())
        ++reduce;
    return reduce;
}

}  // namespace avicap
