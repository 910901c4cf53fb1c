// Reading the status panel back from its pixels, for the tests that render it: digits read from
// their seven segments, a widget rendered to an image, a text drawn alone as the panel draws it,
// and the panel in its host as the main panel holds it.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QWidget>

#include "app/vidorraapp.h"
#include "ui/status/panel.h"
#include "ui/widgets/gdipaint.h"

namespace status_pixels {

// The colour of the panel's texts and of its lit digits.
inline const QColor kGreen(0, 255, 0);

// The digit a cell shows, read from the centres of its seven segments (a to g) scaled from the
// 24 x 37 glyph of the strip to the cell; -1 when the segments lit in `ink` form no digit.
inline int ReadDigit(const QImage& image, const QRect& cell, const QColor& ink) {
    static const QPointF kCentres[7] = {{12, 3},      {19.5, 10.75}, {19.5, 26.25}, {12, 34},
                                        {4.5, 26.25}, {4.5, 10.75},  {12, 18.5}};
    static const int kDigits[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    int mask = 0;
    for (int i = 0; i < 7; ++i) {
        const QPoint at(cell.left() + static_cast<int>(kCentres[i].x() * cell.width() / 24),
                        cell.top() + static_cast<int>(kCentres[i].y() * cell.height() / 37));
        if (image.pixelColor(at) == ink) {
            mask |= 1 << i;
        }
    }
    for (int d = 0; d < 10; ++d) {
        if (kDigits[d] == mask) {
            return d;
        }
    }
    return -1;
}

// A number read from `digits` consecutive cells of equal width filling `area`; -1 when a cell
// shows no digit.
inline int ReadNumber(const QImage& image, const QRect& area, int digits, const QColor& ink) {
    const int cellWidth = area.width() / digits;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = ReadDigit(
            image, QRect(area.left() + i * cellWidth, area.top(), cellWidth, area.height()), ink);
        if (d < 0) {
            return -1;
        }
        value = value * 10 + d;
    }
    return value;
}

// The widget rendered on magenta, so that a pixel it leaves unpainted shows.
inline QImage Render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    widget.render(&image);
    return image;
}

// `text` as the panel draws it, alone on an image of `size`: green on black in the panel's font,
// its top-left corner at (x, y).
inline QImage TextAlone(const QSize& size, int x, int y, const QString& text) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setFont(CPanel::TextFont());
    p.setPen(kGreen);
    TextOut(p, x, y, text);
    return image;
}

// The parent the panel and its views live in (the main panel's placeholder control).
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.resize(300, 140);
        host_.show();
    }
    QWidget host_;
};

// The status panel filling its host, showing the file "a.avi" in the capture mode at 320 x 240
// with the sound off and not muted.
class PanelTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        CHistry& h = theApp.Histry;
        h.FileName = "a.avi";
        h.MonitorMode = 0;
        h.FrameRect = RECT{0, 0, 320, 240};
        h.AudioAttrib.AudioType = 2;
        h.AudioAttrib.Mute = 0;
        ASSERT_TRUE(panel_.Create(WS_CHILD, RECT{0, 0, 300, 140}, &host_, 1));
        panel_.show();
    }
    CPanel panel_;
};

}  // namespace status_pixels
