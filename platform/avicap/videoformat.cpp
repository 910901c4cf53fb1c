/*
 * Builds bitmap headers from capture formats, recognizes the formats a header describes, and
 * converts frames between the capture byte layouts and Qt images. FrameToImage and ImageToFrame
 * both walk the frame row by row using Stride(). BI_RGB rows are stored bottom-up, in BGR order
 * and padded to four bytes; YUY2 rows are top-down, with two pixels sharing one U and one V byte.
 * The YUV arithmetic in both directions uses fixed-point limited-range weights scaled by 256.
 */
#include "platform/avicap/videoformat.h"

#include <algorithm>
#include <cstring>

namespace avicap {

// The height is stored as it is in the format, always positive. biSizeImage is ImageSize(), which
// for MJPG is the decoded 24-bit size: for example, 640x480 gives 1920 * 480 = 921600.
BITMAPINFOHEADER VideoFormat::Header() const {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(BitCount());
    h.biCompression = compression;
    h.biSizeImage = static_cast<DWORD>(ImageSize());
    return h;
}

bool FormatFromHeader(const BITMAPINFOHEADER& header, VideoFormat* format) {
    // Rejects a zero or negative width and a zero height. On every rejection *format is left
    // untouched, and an accepted format always has progressive fields.
    if (header.biWidth <= 0 || header.biHeight == 0)
        return false;
    VideoFormat f;
    f.width = header.biWidth;
    // A negative height marks a top-down bitmap; only its magnitude is kept in the format.
    f.height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // YUY2 needs an even width because each pair of pixels shares one U and one V byte. MJPG needs
    // a positive height, and any other compression or bit count is rejected.
    if (header.biCompression == BI_RGB && header.biBitCount == 24)
        f.compression = BI_RGB;
    else if (header.biCompression == kFourCCYUY2 && header.biBitCount == 16 && f.width % 2 == 0)
        f.compression = kFourCCYUY2;
    else if (header.biCompression == kFourCCMJPG && header.biHeight > 0)
        f.compression = kFourCCMJPG;
    else
        return false;
    *format = f;
    return true;
}

namespace {
// Saturates instead of wrapping: 300 becomes 255 and -5 becomes 0.
inline std::uint8_t Clamp(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}
}  // namespace

QImage FrameToImage(const VideoFormat& format, const std::uint8_t* data) {
    QImage image(format.width, format.height, QImage::Format_RGB888);
    const int stride = format.Stride();
    for (int y = 0; y < format.height; ++y) {
        std::uint8_t* out = image.scanLine(y);
        if (format.compression == BI_RGB) {
            // Image row y comes from frame row height-1-y because the DIB is bottom-up, and bytes
            // 0 and 2 swap places to turn BGR into RGB.
            const std::uint8_t* in =
                data + static_cast<std::size_t>(format.height - 1 - y) * stride;
            for (int x = 0; x < format.width; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        } else {
            // Each 4-byte group holds Y0 U Y1 V for a pixel pair, so both pixels of the pair take
            // the same U and V.
            const std::uint8_t* in = data + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x + 1 < format.width; x += 2) {
                const int u = in[2 * x + 1] - 128, v = in[2 * x + 3] - 128;
                for (int k = 0; k < 2 && x + k < format.width; ++k) {
                    // Y=235 with U=V=128 gives (219*298+128)>>8 = 255 on all three channels, and
                    // Y=16 gives 0. Colours outside the RGB range are clamped.
                    const int c = (in[2 * (x + k)] - 16) * 298;
                    std::uint8_t* p = out + 3 * (x + k);
                    p[0] = Clamp((c + 409 * v + 128) >> 8);
                    p[1] = Clamp((c - 100 * u - 208 * v + 128) >> 8);
                    p[2] = Clamp((c + 516 * u + 128) >> 8);
                }
            }
        }
    }
    return image;
}

void ImageToFrame(const QImage& source, const VideoFormat& format, std::uint8_t* data) {
    if (source.format() == QImage::Format_BGR888 && format.compression == BI_RGB) {
        // Same byte order as a DIB: only the row order flips.
        const int stride = format.Stride();
        const std::size_t row = static_cast<std::size_t>(format.width) * 3;
        for (int y = 0; y < format.height; ++y) {
            std::uint8_t* out = data + static_cast<std::size_t>(format.height - 1 - y) * stride;
            std::memcpy(out, source.constScanLine(y), row);
            // Padding bytes past 3*width are zeroed; width 321 gives a 963-byte row in a 964-byte
            // stride, so one zero byte.
            std::memset(out + row, 0, static_cast<std::size_t>(stride) - row);
        }
        return;
    }
    // RGB and BGR rows are read as they are; other formats are converted first.
    const bool bgr = source.format() == QImage::Format_BGR888;
    // The red and blue indices below pick the channel positions, so one loop serves both byte
    // orders.
    const QImage image = bgr || source.format() == QImage::Format_RGB888
                             ? source
                             : source.convertToFormat(QImage::Format_RGB888);
    const int red = bgr ? 2 : 0, blue = bgr ? 0 : 2;
    const int stride = format.Stride();
    for (int y = 0; y < format.height; ++y) {
        const std::uint8_t* in = image.constScanLine(y);
        if (format.compression == BI_RGB) {
            std::uint8_t* out = data + static_cast<std::size_t>(format.height - 1 - y) * stride;
            for (int x = 0; x < format.width; ++x) {
                out[3 * x] = in[3 * x + blue];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x + red];
            }
            std::memset(out + 3 * format.width, 0,
                        static_cast<std::size_t>(stride - 3 * format.width));
        } else {
            std::uint8_t* out = data + static_cast<std::size_t>(y) * stride;
            // Each pixel pair yields two Y bytes, plus one U and one V byte computed from the
            // pair's averaged colour.
            for (int x = 0; x < format.width; x += 2) {
                const std::uint8_t* p0 = in + 3 * x;
                const std::uint8_t* p1 = x + 1 < format.width ? p0 + 3 : p0;
                auto luma = [red, blue](const std::uint8_t* p) {
                    // White gives (220*255+128)>>8 + 16 = 235 and black gives 16, the limited
                    // range FrameToImage maps back to 255 and 0.
                    return Clamp(((66 * p[red] + 129 * p[1] + 25 * p[blue] + 128) >> 8) + 16);
                };
                const int r = (p0[red] + p1[red]) / 2, g = (p0[1] + p1[1]) / 2,
                          b = (p0[blue] + p1[blue]) / 2;
                out[2 * x] = luma(p0);
                // The U and V weights each sum to zero, so any grey pair, white included, gives
                // exactly 128.
                out[2 * x + 1] = Clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                if (x + 1 < format.width)
                    out[2 * x + 2] = luma(p1);
                out[2 * x + 3] = Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
    }
}

}  // namespace avicap
