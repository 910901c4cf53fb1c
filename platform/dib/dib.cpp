/*
 * Wraps the pixels of an uncompressed DIB in a QImage without copying them: the bit count picks
 * the Qt format, DibStride gives the bytes per row, and an 8-bit picture gets its colour table
 * converted into Qt colours. The view reads `bits` in place, so those pixels must stay alive as
 * long as the image is used.
 */
#include "platform/dib/dib.h"

#include "platform/avifile/avifile.h"

QImage DibView(const BITMAPINFOHEADER& h, const BYTE* colourTable, const void* bits) {
    if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 32768 ||
        h.biHeight > 32768 || h.biHeight < -32768) {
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
    // A negative height marks a top-down DIB; -480 and 480 both give 480 rows, kept in their
    // stored order.
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const auto stride = static_cast<qsizetype>(DibStride(h.biWidth, h.biBitCount));
    QImage view(static_cast<const uchar*>(bits), h.biWidth, height, stride, format);
    if (format == QImage::Format_Indexed8) {
        const DWORD entries = DibColorTableBytes(h) / 4;
        // Each stored entry is blue, green, red, reserved; indices past the table stay black.
        QList<QRgb> colours(256, qRgb(0, 0, 0));
        for (DWORD i = 0; i < entries && i < 256; ++i) {
            const BYTE* entry = colourTable + i * 4;
            colours[static_cast<qsizetype>(i)] = qRgb(entry[2], entry[1], entry[0]);
        }
        view.setColorTable(colours);
    }
    return view;
}
