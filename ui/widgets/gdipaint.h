// The few graphics-device drawing operations the program's own painting is written with,
// realised on QPainter: solid fills, text placed by its top-left corner, raised edges, colours
// as 0x00BBGGRR, and the OR-copy of a monochrome bitmap's glyphs in a colour.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include "platform/win32/types.h"

inline QColor ColorOf(COLORREF color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// A rectangle given by its edges (right and bottom excluded), as a QRect.
inline QRect RectOf(const RECT& r) {
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}
inline QRect RectOf(int left, int top, int right, int bottom) {
    return RectOf(RECT{left, top, right, bottom});
}

// Fills the rectangle (right and bottom excluded) with a colour.
void FillSolidRect(QPainter& p, const QRect& rect, COLORREF color);
// A one-pixel frame just inside the rectangle.
void FrameRect(QPainter& p, const QRect& rect, COLORREF color);
// A raised inner edge around the rectangle: light on the top and left, dark on the bottom and
// right, in the colours of the widget's palette.
void DrawRaisedInnerEdge(QPainter& p, const QRect& rect, const QPalette& palette);
// Draws text with its character cell's top-left corner at (x, y) in the painter's font and
// pen; the cell is filled with the painter's background colour when the background mode is
// opaque.
void TextOut(QPainter& p, int x, int y, const QString& text);
// The width of a text in the painter's font.
int TextWidth(const QPainter& p, const QString& text);

// Copies the part `source` of a monochrome bitmap, stretched to `target`, OR-ed onto what is
// already painted: black bitmap pixels become `color`, white ones leave the target unchanged.
// When the copy shrinks, a target pixel is ink if any of the source pixels it covers is ink, so
// thin strokes survive. Parts of `source` outside the bitmap copy nothing.
void StretchGlyphs(QPainter& p, const QImage& bitmap, const QRect& source, const QRect& target,
                   COLORREF color);
