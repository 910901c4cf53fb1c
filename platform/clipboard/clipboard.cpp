/*
 * Turns a packed, uncompressed DIB into a top-down QImage and puts it on the Qt clipboard, or
 * clears the clipboard. ImageOfDib checks the header, the colour table and whether the pixel rows
 * fit in size before DibView reads them. Both entry points fail when the running application is
 * not a QGuiApplication.
 */
#include "platform/clipboard/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <cstring>

#include "platform/avifile/avifile.h"
#include "platform/dib/dib.h"

namespace {

// Copies the DIB's pixels into an image (top row first).
QImage ImageOfDib(const BYTE* dib, std::size_t size) {
    if (size < sizeof(BITMAPINFOHEADER)) {
        return {};
    }
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    if (h.biSize < sizeof h || h.biSize > size || h.biCompression != BI_RGB || h.biWidth <= 0 ||
        h.biHeight == 0 || h.biWidth > 32768 || h.biHeight > 32768 || h.biHeight < -32768) {
        return {};
    }
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const std::size_t stride = DibStride(h.biWidth, h.biBitCount);
    const std::size_t table = h.biBitCount <= 8 ? DibColorTableBytes(h) : 0;
    const std::size_t pixels = h.biSize + table;
    // Dividing instead of multiplying stride by height checks that all rows fit without risking
    // overflow.
    if (stride == 0 || pixels > size ||
        (size - pixels) / stride < static_cast<std::size_t>(height)) {
        return {};
    }
    const QImage view = DibView(h, dib + h.biSize, dib + pixels);
    // A positive height means bottom-up rows, so the image is flipped; a negative height is
    // already top-down and is copied.
    return h.biHeight > 0 ? view.mirrored(false, true) : view.copy();
}

}  // namespace

BOOL SetClipboardDib(const void* packedDib, std::size_t size) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || !packedDib) {
        return FALSE;
    }
    const QImage image = ImageOfDib(static_cast<const BYTE*>(packedDib), size);
    if (image.isNull()) {
        return FALSE;
    }
    QGuiApplication::clipboard()->setImage(image);
    return TRUE;
}

BOOL EmptyClipboardDib() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        return FALSE;
    }
    QGuiApplication::clipboard()->clear();
    return TRUE;
}
