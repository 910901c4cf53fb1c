#include "ui/widgets/digitbitmap.h"

#include <QPainter>
#include <QPolygonF>

#include <array>
#include <string_view>

namespace {

constexpr int kWidth = 280;
constexpr int kHeight = 66;
constexpr int kDigitWidth = 24;
constexpr int kDigitHeight = 37;
constexpr int kLabelTop = 38;
constexpr int kLabelHeight = 12;
constexpr int kTickBottom = 65;

// The seven segments a to g: a top, b upper right, c lower right, d bottom, e lower left,
// f upper left, g middle. Bit i of a mask lights segment 'a' + i.
enum Segment { A = 1, B = 2, C = 4, D = 8, E = 16, F = 32, G = 64 };
constexpr std::array<int, 10> kDigitSegments{
    A | B | C | D | E | F,      // 0
    B | C,                      // 1
    A | B | D | E | G,          // 2
    A | B | C | D | G,          // 3
    B | C | F | G,              // 4
    A | C | D | F | G,          // 5
    A | C | D | E | F | G,      // 6
    A | B | C,                  // 7
    A | B | C | D | E | F | G,  // 8
    A | B | C | D | F | G,      // 9
};

// Geometry of a digit inside its 24 x 37 cell: the centre lines of the segments, their
// thickness and the gap left between neighbouring segments so that each reads on its own when
// the strip is scaled down.
constexpr qreal kLeft = 4.5;
constexpr qreal kRight = 19.5;
constexpr qreal kTop = 3.0;
constexpr qreal kMiddle = 18.5;
constexpr qreal kBottom = 34.0;
constexpr qreal kHalf = 2.0;  // half the thickness
constexpr qreal kGap = 1.0;

// A segment between two points on one line, with pointed ends.
QPolygonF SegmentShape(QPointF from, QPointF to) {
    if (from.y() == to.y()) {
        const qreal x0 = from.x() + kGap;
        const qreal x1 = to.x() - kGap;
        const qreal y = from.y();
        return QPolygonF({{x0, y},
                          {x0 + kHalf, y - kHalf},
                          {x1 - kHalf, y - kHalf},
                          {x1, y},
                          {x1 - kHalf, y + kHalf},
                          {x0 + kHalf, y + kHalf}});
    }
    const qreal y0 = from.y() + kGap;
    const qreal y1 = to.y() - kGap;
    const qreal x = from.x();
    return QPolygonF({{x, y0},
                      {x + kHalf, y0 + kHalf},
                      {x + kHalf, y1 - kHalf},
                      {x, y1},
                      {x - kHalf, y1 - kHalf},
                      {x - kHalf, y0 + kHalf}});
}

void DrawSegments(QPainter& p, int segments, int cellLeft) {
    const std::array<std::pair<QPointF, QPointF>, 7> lines{{
        {{kLeft, kTop}, {kRight, kTop}},         // a
        {{kRight, kTop}, {kRight, kMiddle}},     // b
        {{kRight, kMiddle}, {kRight, kBottom}},  // c
        {{kLeft, kBottom}, {kRight, kBottom}},   // d
        {{kLeft, kMiddle}, {kLeft, kBottom}},    // e
        {{kLeft, kTop}, {kLeft, kMiddle}},       // f
        {{kLeft, kMiddle}, {kRight, kMiddle}},   // g
    }};
    for (int i = 0; i < 7; ++i) {
        if (segments & (1 << i)) {
            p.drawPolygon(SegmentShape(lines[i].first, lines[i].second).translated(cellLeft, 0));
        }
    }
}

// A glyph as rows of '#' (ink) and '.' (paper).
struct Glyph {
    char letter;
    std::array<std::string_view, 7> rows;
};

// A 5 x 7 letter set for the small labels.
constexpr std::array<Glyph, 15> kLetters{{
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'C', {".####", "#....", "#....", "#....", "#....", "#....", ".####"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
}};

void DrawRows(QImage& image, int left, int top, const auto& rows) {
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        for (int x = 0; x < static_cast<int>(rows[y].size()); ++x) {
            if (rows[y][x] == '#') {
                image.setPixel(left + x, top + y, 0);
            }
        }
    }
}

// A small label in the 5 x 7 letters, one column apart, centred vertically in the label row.
void DrawSmallLabel(QImage& image, int left, std::string_view text) {
    const int top = kLabelTop + (kLabelHeight - 7) / 2;
    for (char letter : text) {
        for (const Glyph& glyph : kLetters) {
            if (glyph.letter == letter) {
                DrawRows(image, left, top, glyph.rows);
            }
        }
        left += 6;
    }
}

// The REC label fills its 23 x 12 place: three 7 x 10 letters with strokes two pixels thick,
// one column apart, so that the lamp still reads when the label is shrunk or stretched.
void DrawRecLabel(QImage& image) {
    constexpr std::array<std::string_view, 10> kR{"######.", "#######", "##...##", "##...##",
                                                  "#######", "######.", "##.##..", "##..##.",
                                                  "##...##", "##...##"};
    constexpr std::array<std::string_view, 10> kE{"#######", "#######", "##.....", "##.....",
                                                  "######.", "######.", "##.....", "##.....",
                                                  "#######", "#######"};
    constexpr std::array<std::string_view, 10> kC{".######", "#######", "##.....", "##.....",
                                                  "##.....", "##.....", "##.....", "##.....",
                                                  "#######", ".######"};
    DrawRows(image, 60, kLabelTop + 1, kR);
    DrawRows(image, 68, kLabelTop + 1, kE);
    DrawRows(image, 76, kLabelTop + 1, kC);
}

QImage DrawStrip() {
    // The segments are drawn without antialiasing on a grey-free picture and then reduced to
    // one bit per pixel.
    QImage art(kWidth, kHeight, QImage::Format_RGB32);
    art.fill(Qt::white);
    {
        QPainter p(&art);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (int d = 0; d < 10; ++d) {
            DrawSegments(p, kDigitSegments[d], kDigitWidth * d);
        }
        // A minus sign and a colon after the digits.
        DrawSegments(p, G, kDigitWidth * 10);
        p.drawRect(QRectF(kDigitWidth * 11 + 6, 10, 4, 4));
        p.drawRect(QRectF(kDigitWidth * 11 + 6, 24, 4, 4));
    }

    QImage strip(kWidth, kHeight, QImage::Format_Mono);
    strip.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            strip.setPixel(x, y, qGray(art.pixel(x, y)) < 128 ? 0 : 1);
        }
    }
    static_assert(kDigitHeight < kLabelTop);

    DrawSmallLabel(strip, 0, "PLAY");
    DrawSmallLabel(strip, 30, "STOP");
    DrawRecLabel(strip);
    DrawSmallLabel(strip, 90, "PAUSE");
    DrawSmallLabel(strip, 126, "MIN");
    DrawSmallLabel(strip, 150, "SEC");
    DrawSmallLabel(strip, 174, "MUTE");
    DrawSmallLabel(strip, 204, "LIVE");
    DrawSmallLabel(strip, 234, "AVI");

    // Tick marks every 5 pixels, the long ones every 10, standing on the bottom row.
    for (int x = 0; x < kWidth; x += 5) {
        const int length = x % 10 == 0 ? 10 : 5;
        for (int y = kTickBottom - length + 1; y <= kTickBottom; ++y) {
            strip.setPixel(x, y, 0);
        }
    }
    return strip;
}

}  // namespace

QImage LoadDigitBitmap(int resourceId) {
    if (resourceId != IDB_DIGITS) {
        return {};
    }
    static const QImage strip = DrawStrip();
    return strip;
}
