// Pixel formats and frames of the capture devices.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>

#include "platform/win32/types.h"

namespace avicap {

inline constexpr FOURCC kFourCCYUY2 = MakeFourCC('Y', 'U', 'Y', '2');
inline constexpr FOURCC kFourCCMJPG = MakeFourCC('M', 'J', 'P', 'G');

// The two fields of an interlaced frame (its even rows counted from the top, and its odd rows)
// were taken 1/50 or 1/60 s apart; the order says which came first. PAL and SECAM send the top
// field first, NTSC the bottom one (as V4L2's V4L2_FIELD_INTERLACED has it).
enum class FieldOrder { Progressive, TopFirst, BottomFirst };

// A capture format: frames are device-independent bitmaps, 24-bit BGR bottom-up (BI_RGB) or
// packed YUY2 top-down, or a camera's own JPEG pictures (kFourCCMJPG), one whole JPEG picture
// per frame, of any length (ImageSize is then the size of the picture decoded to 24 bits, as
// an AVI file states it); whole pictures or two interlaced fields.
struct VideoFormat {
    int width = 320;
    int height = 240;
    FOURCC compression = BI_RGB;  // BI_RGB, kFourCCYUY2 or kFourCCMJPG
    FieldOrder fields = FieldOrder::Progressive;

    bool Interlaced() const { return fields != FieldOrder::Progressive; }
    bool Compressed() const { return compression == kFourCCMJPG; }
    int BitCount() const { return compression == kFourCCYUY2 ? 16 : 24; }
    int Stride() const {
        return compression == BI_RGB ? ((width * 3 + 3) & ~3)
                                     : width * (compression == kFourCCYUY2 ? 2 : 3);
    }
    std::size_t ImageSize() const { return static_cast<std::size_t>(Stride()) * height; }
    BITMAPINFOHEADER Header() const;
    bool operator==(const VideoFormat&) const = default;
};

// The format a BITMAPINFOHEADER describes, when it is one we capture in.
bool FormatFromHeader(const BITMAPINFOHEADER& header, VideoFormat* format);

// One captured frame.
struct Frame {
    std::vector<std::uint8_t> data;  // ImageSize() bytes of the format; one JPEG picture for MJPG
    std::int64_t timestampUs = 0;    // since the device started streaming
};

// Converts a frame of an uncompressed format to a top-down RGB image (for the preview and the
// clipboard); MJPG frames are decoded with a JpegDecoder (jpegcodec.h).
QImage FrameToImage(const VideoFormat& format, const std::uint8_t* data);
// Fills a frame of the format from a top-down image of the same size (BGR888 or RGB888).
void ImageToFrame(const QImage& image, const VideoFormat& format, std::uint8_t* data);

}  // namespace avicap
