// Pixel formats and frames of the capture devices.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>

#include "platform/win32/types.h"

namespace avicap {

inline constexpr FOURCC kFourCCYUY2 = MakeFourCC('Y', 'U', 'Y', '2');

// The two fields of an interlaced frame (its even rows counted from the top, and its odd rows)
// were taken 1/50 or 1/60 s apart; the order says which came first. PAL and SECAM send the top
// field first, NTSC the bottom one (as V4L2's V4L2_FIELD_INTERLACED has it).
enum class FieldOrder { Progressive, TopFirst, BottomFirst };

// A capture format: frames are device-independent bitmaps, 24-bit BGR bottom-up (BI_RGB) or
// packed YUY2 top-down, whole pictures or two interlaced fields.
struct VideoFormat {
    int width = 320;
    int height = 240;
    FOURCC compression = BI_RGB;  // BI_RGB or kFourCCYUY2
    FieldOrder fields = FieldOrder::Progressive;

    bool Interlaced() const { return fields != FieldOrder::Progressive; }
    int BitCount() const { return compression == BI_RGB ? 24 : 16; }
    int Stride() const { return compression == BI_RGB ? ((width * 3 + 3) & ~3) : width * 2; }
    std::size_t ImageSize() const { return static_cast<std::size_t>(Stride()) * height; }
    BITMAPINFOHEADER Header() const;
    bool operator==(const VideoFormat&) const = default;
};

// The format a BITMAPINFOHEADER describes, when it is one we capture in.
bool FormatFromHeader(const BITMAPINFOHEADER& header, VideoFormat* format);

// One captured frame.
struct Frame {
    std::vector<std::uint8_t> data;  // ImageSize() bytes of the format
    std::int64_t timestampUs = 0;    // since the device started streaming
};

// Converts a frame to a top-down RGB image (for the preview and the clipboard).
QImage FrameToImage(const VideoFormat& format, const std::uint8_t* data);
// Fills a frame of the format from a top-down image of the same size (BGR888 or RGB888).
void ImageToFrame(const QImage& image, const VideoFormat& format, std::uint8_t* data);

}  // namespace avicap
