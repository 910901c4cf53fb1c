// DrawDib: a DIB drawn stretched into a rectangle of a QPainter.
#include <QImage>
#include <QPainter>
#include <memory>
#include <vector>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avifile_internal.h"
#include "platform/dib/dib.h"

namespace {

struct DrawContext {};

avifile::HandleTable<DrawContext>& Contexts() {
    static avifile::HandleTable<DrawContext> table;
    return table;
}

// The DIB's picture, top row first; null for layouts we cannot show. The colour table lies
// between the header and the bits.
QImage ImageOf(const BITMAPINFOHEADER& h, const void* bits) {
    const QImage view = DibView(h, reinterpret_cast<const BYTE*>(&h) + h.biSize, bits);
    return h.biHeight > 0 ? view.mirrored(false, true) : view;
}

}  // namespace

extern "C" {

HDRAWDIB DrawDibOpen() {
    return avifile::NoThrow("DrawDibOpen", HDRAWDIB{nullptr}, [] {
        return reinterpret_cast<HDRAWDIB>(Contexts().Add(std::make_unique<DrawContext>()));
    });
}

BOOL DrawDibClose(HDRAWDIB dd) {
    if (!Contexts().Find(reinterpret_cast<DrawContext*>(dd))) {
        return FALSE;
    }
    return Contexts().Release(reinterpret_cast<DrawContext*>(dd)) == 0 ? TRUE : FALSE;
}

static BOOL DrawDibDrawImpl(HDRAWDIB dd, HDC dc, int x, int y, int dx, int dy,
                            const BITMAPINFOHEADER* header, const void* bits, int xSrc, int ySrc,
                            int dxSrc, int dySrc) {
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

BOOL DrawDibDraw(HDRAWDIB dd, HDC dc, int x, int y, int dx, int dy, const BITMAPINFOHEADER* header,
                 const void* bits, int xSrc, int ySrc, int dxSrc, int dySrc, UINT flags) {
    (void)flags;
    return avifile::NoThrow("DrawDibDraw", BOOL{FALSE}, [&] {
        return DrawDibDrawImpl(dd, dc, x, y, dx, dy, header, bits, xSrc, ySrc, dxSrc, dySrc);
    });
}

}  // extern "C"
