#include "platform/clipboard/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <cstring>

#include "platform/avifile/avifile.h"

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
    if (stride == 0 || pixels > size ||
        (size - pixels) / stride < static_cast<std::size_t>(height)) {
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
    QImage view(dib + pixels, h.biWidth, height, static_cast<qsizetype>(stride), format);
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> colours(256, qRgb(0, 0, 0));
        const BYTE* t = dib + h.biSize;
        for (std::size_t i = 0; i < table / 4 && i < 256; ++i) {
            colours[static_cast<qsizetype>(i)] = qRgb(t[i * 4 + 2], t[i * 4 + 1], t[i * 4]);
        }
        view.setColorTable(colours);
    }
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
