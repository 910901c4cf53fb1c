/*
 * Paints the button bitmaps and the application icon in code, with no image files. Each button id
 * has a table entry giving its artwork, state and size. Draw paints the grey face, a raised or
 * sunken border, the artwork (embossed grey when disabled) and, when focused, a dotted frame. It
 * then reduces the result to the 16-colour palette.
 */
#include "ui/widgets/buttonbitmaps.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>

#include <algorithm>
#include <array>

namespace {

enum class Art { Open, Play, Rec, Snap, Stop };
enum class State { Normal, Selected, Focused, Disabled };

struct BitmapSpec {
    int id;
    Art art;
    State state;
    int width;
    int height;
};

// Ids run from 160 to 179, and the order of states differs between artworks. The size given is the
// size of the whole image.
constexpr std::array<BitmapSpec, 20> kBitmaps{{
    {160, Art::Open, State::Normal, 37, 25},   {161, Art::Open, State::Focused, 37, 25},
    {162, Art::Open, State::Selected, 37, 25}, {163, Art::Open, State::Disabled, 37, 25},
    {164, Art::Play, State::Normal, 36, 24},   {165, Art::Play, State::Focused, 37, 25},
    {166, Art::Play, State::Selected, 37, 25}, {167, Art::Play, State::Disabled, 37, 25},
    {168, Art::Rec, State::Selected, 69, 38},  {169, Art::Rec, State::Normal, 69, 38},
    {170, Art::Rec, State::Disabled, 69, 38},  {171, Art::Rec, State::Focused, 69, 38},
    {172, Art::Snap, State::Focused, 69, 38},  {173, Art::Snap, State::Normal, 69, 38},
    {174, Art::Snap, State::Disabled, 69, 38}, {175, Art::Snap, State::Selected, 69, 39},
    {176, Art::Stop, State::Normal, 37, 25},   {177, Art::Stop, State::Focused, 37, 25},
    {178, Art::Stop, State::Selected, 37, 25}, {179, Art::Stop, State::Disabled, 37, 25},
}};

// The 16 colours of the standard palette.
const QList<QRgb>& Palette16() {
    // Built on the first call and reused on every later one.
    static const QList<QRgb> palette{
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    return palette;
}

const QColor kFace(192, 192, 192);
const QColor kShadow(128, 128, 128);
const QColor kHighlight(255, 255, 255);
const QColor kDark(0, 0, 0);

// Draws a label such as "REC (R)" with the letter at `underline` underlined.
void DrawLabel(QPainter& p, const QRect& box, const QString& text, int underline,
               const QColor& color) {
    QFont font;
    font.setPixelSize(10);
    font.setBold(true);
    // Off because only one letter is underlined, by hand, below.
    font.setUnderline(false);
    p.setFont(font);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(text);
    int x = box.left() + (box.width() - width) / 2;
    // Centres the text horizontally and puts the baseline so the text's ascent minus its descent
    // sits in the middle of the box.
    const int baseline = box.top() + (box.height() + metrics.ascent() - metrics.descent()) / 2;
    p.setPen(color);
    p.drawText(QPoint(x, baseline), text);
    // The underline runs under the single character at index `underline`, one pixel below the
    // baseline, starting where the preceding text ends.
    const int ux = x + metrics.horizontalAdvance(text.left(underline));
    const int uw = metrics.horizontalAdvance(text.mid(underline, 1));
    p.drawLine(ux, baseline + 1, ux + uw - 1, baseline + 1);
}

// The artwork of a button inside `area`. Greyed artwork uses `ink` for every part.
void DrawArt(QPainter& p, Art art, const QRect& area, bool greyed, const QColor& greyInk) {
    const QPoint c = area.center();
    p.setRenderHint(QPainter::Antialiasing, false);
    // When greyed, every colour of the artwork is replaced by the one grey ink, so the shape keeps
    // its outline but loses its colours.
    auto ink = [&](const QColor& color) { return greyed ? greyInk : color; };
    switch (art) {
        case Art::Open: {
            // A yellow folder with its tab.
            const QRect body(c.x() - 9, c.y() - 4, 18, 11);
            p.setPen(ink(kDark));
            p.setBrush(ink(QColor(255, 255, 0)));
            p.drawRect(QRect(body.left(), body.top() - 3, 7, 3));
            p.drawRect(body);
            p.setBrush(ink(QColor(128, 128, 0)));
            p.drawLine(body.left() + 1, body.top() + 2, body.right() - 1, body.top() + 2);
            break;
        }
        case Art::Play: {
            QPainterPath triangle;
            triangle.moveTo(c.x() - 4, c.y() - 6);
            triangle.lineTo(c.x() + 5, c.y());
            triangle.lineTo(c.x() - 4, c.y() + 6);
            triangle.closeSubpath();
            p.fillPath(triangle, ink(kDark));
            break;
        }
        case Art::Stop:
            p.fillRect(QRect(c.x() - 5, c.y() - 5, 10, 10), ink(kDark));
            break;
        case Art::Rec: {
            const QRect top(area.left(), area.top(), area.width(), area.height() * 3 / 5);
            // Only the lamp's circle is antialiased. It is switched off again before the label so
            // the text stays sharp.
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(ink(QColor(128, 0, 0)));
            p.setBrush(ink(QColor(255, 0, 0)));
            p.drawEllipse(top.center(), 6, 6);
            p.setRenderHint(QPainter::Antialiasing, false);
            DrawLabel(p,
                      QRect(area.left(), top.bottom(), area.width(), area.height() - top.height()),
                      QStringLiteral("REC (R)"), 5, ink(kDark));
            break;
        }
        case Art::Snap: {
            const QRect top(area.left(), area.top(), area.width(), area.height() * 3 / 5);
            const QPoint tc = top.center();
            // Camera body, viewfinder hump and lens.
            p.setPen(ink(kDark));
            p.setBrush(ink(kDark));
            p.drawRect(QRect(tc.x() - 10, tc.y() - 5, 20, 12));
            p.drawRect(QRect(tc.x() - 4, tc.y() - 8, 8, 3));
            p.setBrush(ink(kShadow));
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(ink(kHighlight));
            p.drawEllipse(QPoint(tc.x(), tc.y() + 1), 4, 4);
            p.setRenderHint(QPainter::Antialiasing, false);
            DrawLabel(p,
                      QRect(area.left(), top.bottom(), area.width(), area.height() - top.height()),
                      QStringLiteral("SNAP (S)"), 6, ink(kDark));
            break;
        }
    }
}

QImage Draw(const BitmapSpec& entry) {
    QImage image(entry.width, entry.height, QImage::Format_RGB32);
    image.fill(kFace);
    QPainter p(&image);
    const QRect r = image.rect();
    // Only the Selected state is drawn pressed in. Focused and Disabled use the raised look.
    const bool pressed = entry.state == State::Selected;
    // Border: raised (white and grey with a black outer shadow) or pressed in.
    p.setPen(pressed ? kDark : kHighlight);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(pressed ? kHighlight : kDark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(pressed ? kShadow : kShadow);
    if (pressed) {
        p.drawLine(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1);
        p.drawLine(r.left() + 1, r.top() + 1, r.left() + 1, r.bottom() - 1);
    } else {
        p.drawLine(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1);
        p.drawLine(r.right() - 1, r.top() + 1, r.right() - 1, r.bottom() - 1);
    }
    // The artwork keeps 3 pixels clear of the edges. When pressed it moves down and right by one
    // pixel so it seems to sink.
    QRect area = r.adjusted(3, 3, -3, -3);
    if (pressed) {
        area.translate(1, 1);
    }
    if (entry.state == State::Disabled) {
        // Greyed: a white emboss under the artwork drawn in grey.
        DrawArt(p, entry.art, area.translated(1, 1), true, kHighlight);
        DrawArt(p, entry.art, area, true, kShadow);
    } else {
        DrawArt(p, entry.art, area, false, QColor());
    }
    if (entry.state == State::Focused) {
        QPen dotted(kDark);
        dotted.setStyle(Qt::DotLine);
        p.setPen(dotted);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(4, 4, -5, -5));
    }
    p.end();
    // Each pixel, including antialiased edge pixels, is mapped to a colour of the 16-entry
    // palette, and ThresholdDither avoids dot patterns.
    return image.convertToFormat(QImage::Format_Indexed8, Palette16(), Qt::ThresholdDither);
}

}  // namespace

QImage LoadButtonBitmap(int resourceId) {
    // Each call paints the image anew, with no caching. An unknown id gives a null image.
    for (const BitmapSpec& entry : kBitmaps) {
        if (entry.id == resourceId) {
            return Draw(entry);
        }
    }
    return {};
}

QImage DrawAppIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Coordinates are laid out on a 32-pixel grid and scaled, so size 16 gives s = 0.5. The pen
    // never gets thinner than one pixel.
    const qreal s = size / 32.0;
    // Cabinet, screen, stand and a red lamp.
    p.setPen(QPen(kDark, std::max<qreal>(1, s)));
    p.setBrush(kShadow);
    p.drawRoundedRect(QRectF(2 * s, 5 * s, 28 * s, 21 * s), 3 * s, 3 * s);
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(QRectF(5 * s, 8 * s, 17 * s, 15 * s));
    p.setBrush(QColor(0, 255, 255));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(7 * s, 10 * s, 6 * s, 3 * s));
    p.setBrush(QColor(255, 0, 0));
    p.drawEllipse(QPointF(26 * s, 11 * s), 2 * s, 2 * s);
    p.setBrush(kDark);
    p.drawRect(QRectF(10 * s, 26 * s, 12 * s, 3 * s));
    p.end();
    return image;
}

QIcon LoadAppIcon() {
    QIcon icon;
    // Both sizes go into one icon.
    for (int size : {16, 32}) {
        icon.addPixmap(QPixmap::fromImage(DrawAppIcon(size)));
    }
    return icon;
}
