/*
 * Implements the graphics-device drawing helpers on a QPainter. COLORREF values are turned into
 * QColor by ColorOf. Frames and edges are built from one-pixel fillRect strips, so no pen width or
 * antialiasing changes them. Text is placed by its top rather than its baseline. StretchGlyphs
 * scales a part of a monochrome bitmap into a transparent ARGB overlay and ORs that overlay onto
 * the painter.
 */
#include "ui/widgets/gdipaint.h"

#include <QFontMetrics>
#include <QPalette>

#include <algorithm>

void FillSolidRect(QPainter& p, const QRect& rect, COLORREF color) {
    p.fillRect(rect, ColorOf(color));
}

void FrameRect(QPainter& p, const QRect& rect, COLORREF color) {
    if (rect.isEmpty()) {
        return;
    }
    const QColor c = ColorOf(color);
    // Each side is a one-pixel fillRect. QRect's right() and bottom() are the last pixels inside,
    // so the frame lies within `rect`.
    p.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), c);
    p.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), c);
    p.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), c);
    p.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), c);
}

void DrawRaisedInnerEdge(QPainter& p, const QRect& rect, const QPalette& palette) {
    if (rect.isEmpty()) {
        return;
    }
    const QColor light = palette.color(QPalette::Light);
    const QColor dark = palette.color(QPalette::Dark);
    // Light is painted first, so the dark right and bottom strips overwrite the top-right and
    // bottom-left corner pixels.
    p.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), light);
    p.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), light);
    p.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), dark);
    p.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), dark);
}

void TextOut(QPainter& p, int x, int y, const QString& text) {
    const QFontMetrics metrics(p.font());
    if (p.backgroundMode() == Qt::OpaqueMode) {
        p.fillRect(QRect(x, y, metrics.horizontalAdvance(text), metrics.height()), p.background());
    }
    // drawText takes the baseline, so the ascent is added to put the top of the character cell at
    // y.
    p.drawText(QPoint(x, y + metrics.ascent()), text);
}

int TextWidth(const QPainter& p, const QString& text) {
    return QFontMetrics(p.font()).horizontalAdvance(text);
}

void StretchGlyphs(QPainter& p, const QImage& bitmap, const QRect& source, const QRect& target,
                   COLORREF color) {
    if (bitmap.isNull() || source.isEmpty() || target.isEmpty()) {
        return;
    }
    const QRgb ink = ColorOf(color).rgb();
    const int sw = source.width();
    const int sh = source.height();
    const int tw = target.width();
    const int th = target.height();
    // Each target pixel covers the source pixels [first, last] of its row and column.
    auto span = [](int t, int s, int total) {
        // Example: shrinking 24 source columns to 12 gives target column 0 the range [0, 1].
        // Enlarging 12 columns to 24 gives target columns 0 and 1 both [0, 0]. The max keeps last
        // at least first, and 64-bit math keeps t * s from overflowing.
        const long long first = static_cast<long long>(t) * s / total;
        const long long last = std::max(first, static_cast<long long>(t + 1) * s / total - 1);
        return std::pair<int, int>(static_cast<int>(first), static_cast<int>(last));
    };
    auto isInk = [&](int x, int y) {
        // A pixel darker than mid-grey counts as ink; coordinates outside the bitmap never do.
        return bitmap.valid(x, y) && qGray(bitmap.pixel(x, y)) < 128;
    };
    QImage glyphs(tw, th, QImage::Format_ARGB32);
    glyphs.fill(Qt::transparent);
    for (int ty = 0; ty < th; ++ty) {
        const auto [y0, y1] = span(ty, sh, th);
        for (int tx = 0; tx < tw; ++tx) {
            const auto [x0, x1] = span(tx, sw, tw);
            bool lit = false;
            for (int y = y0; y <= y1 && !lit; ++y) {
                for (int x = x0; x <= x1 && !lit; ++x) {
                    lit = isInk(source.left() + x, source.top() + y);
                }
            }
            if (lit) {
                glyphs.setPixel(tx, ty, ink);
            }
        }
    }
    p.save();
    // The overlay is all zero where there is no ink, so OR-ing leaves those target pixels as they
    // were. Save and restore keep the painter's composition mode for later drawing.
    p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    p.drawImage(target.topLeft(), glyphs);
    p.restore();
}
