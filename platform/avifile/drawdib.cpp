// DrawDib: a DIB drawn stretched into a rectangle of a QPainter.
#include <QImage>
#include <QPainter>
#include <memory>
#include <vector>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avifile_internal.h"

namespace {

struct DrawContext {};

avifile::HandleTable<DrawContext>& Contexts() {
    static avifile::HandleTable<DrawContext> table;
    return table;
}

// A QImage over the DIB's bits (no copy), top row first; null for layouts we cannot show.
QImage ImageOf(const BITMAPINFOHEADER& h, const void* bits) {
    if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) {
        return {};
    }
    QImage::Format format;
    switch (h.biBitCount) {
        case 8:
            format = QImage::Format_Indexed8;
            break;
        case 16:
            format = QImage::Format_RGB555;
            break;
        case 24:
            format = QImage::Format_BGR888;
            break;
        case 32:
            format = QImage::Format_RGB32;
            break;
        default:
            return {};
    }
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const auto stride = static_cast<qsizetype>(DibStride(h.biWidth, h.biBitCount));
    QImage image(static_cast<const uchar*>(bits), h.biWidth, height, stride, format);
    if (format == QImage::Format_Indexed8) {
        // The colour table lies between the header and the bits.
        const auto* table = reinterpret_cast<const BYTE*>(&h) + h.biSize;
        const int entries = static_cast<int>(DibColorTableBytes(h) / 4);
        QList<QRgb> colours(256, qRgb(0, 0, 0));
        for (int i = 0; i < entries && i < 256; ++i) {
            colours[i] = qRgb(table[i * 4 + 2], table[i * 4 + 1], table[i * 4]);
        }
        image.setColorTable(colours);
    }
    return h.biHeight > 0 ? image.mirrored(false, true) : image;
}

}  // namespace

extern "C" {

HDRAWDIB DrawDibOpen() {
    return reinterpret_cast<HDRAWDIB>(Contexts().Add(std::make_unique<DrawContext>()));
}

BOOL DrawDibClose(HDRAWDIB dd) {
    if (!Contexts().Find(reinterpret_cast<DrawContext*>(dd))) {
        return FALSE;
    }
    return Contexts().Release(reinterpret_cast<DrawContext*>(dd)) == 0 ? TRUE : FALSE;
}

BOOL DrawDibDraw(HDRAWDIB dd, HDC dc, int x, int y, int dx, int dy, const BITMAPINFOHEADER* header,
                 const void* bits, int xSrc, int ySrc, int dxSrc, int dySrc, UINT flags) {
    (void)flags;
    QPainter* painter = PainterFromHdc(dc);
    if (!Contexts().Find(reinterpret_cast<DrawContext*>(dd)) || !painter || !header || !bits) {
        return FALSE;
    }
    const QImage image = ImageOf(*header, bits);
    if (image.isNull()) {
        return FALSE;
    }
    if (dxSrc < 0) {
        dxSrc = image.width();
    }
    if (dySrc < 0) {
        dySrc = image.height();
    }
    if (dx < 0) {
        dx = dxSrc;
    }
    if (dy < 0) {
        dy = dySrc;
    }
    // Source coordinates count from the bottom row, as in a DIB.
    const QRect source(xSrc, image.height() - ySrc - dySrc, dxSrc, dySrc);
    painter->drawImage(QRect(x, y, dx, dy), image, source);
    return TRUE;
}

}  // extern "C"
