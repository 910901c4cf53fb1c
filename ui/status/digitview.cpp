/*
 * Draws a black widget from the digit strip in the mode set by SetMode, stretching glyphs from the
 * bitmap loaded at construction in the foreground colour. SetValue keeps the previous and current
 * values and calls Refresh, which repaints only when they differ or when forced; bar mode also
 * skips changes that stay within one cell. paintEvent fills black, then dispatches on the mode,
 * using the area_ kept by Create and resizeEvent.
 */
#include "ui/status/digitview.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <climits>

#include "ui/widgets/dialogunits.h"
#include "ui/widgets/digitbitmap.h"
#include "ui/widgets/gdipaint.h"

namespace {

// Places of the glyphs in the digit strip.
constexpr int kDigitWidth = 24;
constexpr int kDigitHeight = 37;
const QRect kRecLabel(60, 38, 23, 12);

constexpr COLORREF kBlack = 0;

// Bar percentages at which the cells change colour.
constexpr int kWarningPercent = 70;
constexpr int kAlarmPercent = 85;

}  // namespace

CDigitView::CDigitView() : bitmap_(LoadDigitBitmap(IDB_DIGITS)) {}

CDigitView::~CDigitView() = default;

BOOL CDigitView::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    setParent(parent);
    SetDlgCtrlID(this, static_cast<int>(id));
    setGeometry(RectOf(rect));
    // area_ starts as the client rectangle with left and top 0, so its right and bottom are the
    // width and height; resizeEvent keeps them current.
    area_ = RECT{0, 0, width(), height()};
    setVisible((style & WS_VISIBLE) != 0);
    return TRUE;
}

void CDigitView::SetMode(DigitMode mode) {
    mode_ = mode;
}

void CDigitView::SetDigits(int count) {
    digitCount_ = count;
}

void CDigitView::SetColor(COLORREF color, DigitColor index) {
    const int i = static_cast<int>(index);
    if (i >= 0 && i < 4) {
        colors_[i] = color;
    }
}

COLORREF CDigitView::Color(DigitColor index) const {
    const int i = static_cast<int>(index);
    return i >= 0 && i < 4 ? colors_[i] : 0;
}

void CDigitView::SetValue(int value, DigitValue which) {
    if (which == DigitValue::Current) {
        previousValue_ = value_;
        value_ = value;
    } else if (which == DigitValue::Maximum) {
        maximum_ = value;
    }
    if (mode_ == DigitMode::Bar) {
        if (maximum_ == 0) {
            return;
        }
        // The cell a value reaches; computed in 64 bits, as long playback positions (in ms)
        // times the segment count overflow 32 bits.
        const long long before = static_cast<long long>(previousValue_) * segments_ / maximum_;
        const long long now = static_cast<long long>(value_) * segments_ / maximum_;
        if (before == now && now != 0) {
            return;
        }
    }
    Refresh(FALSE);
}

void CDigitView::Refresh(BOOL force) {
    if (force || value_ != previousValue_) {
        repaint();
    }
}

void CDigitView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    area_.right = event->size().width();
    area_.bottom = event->size().height();
}

void CDigitView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    FillSolidRect(p, rect(), kBlack);
    switch (mode_) {
        case DigitMode::Digits:
            PaintDigits(p);
            break;
        case DigitMode::Label:
            StretchGlyphs(p, bitmap_, kRecLabel, RectOf(area_),
                          colors_[static_cast<int>(DigitColor::Foreground)]);
            break;
        case DigitMode::Bar:
            PaintBar(p);
            break;
        case DigitMode::None:
            break;
    }
}

void CDigitView::PaintDigits(QPainter& p) {
    if (digitCount_ <= 0) {
        return;
    }
    const int cellWidth = area_.right / digitCount_;
    int power = 1;
    for (int i = 1; i <= digitCount_; ++i) {
        // Digits go right to left, the i-th from the right in cell digitCount_ - i; higher digits
        // are dropped, so 305 in two digits shows 05.
        const int d = (value_ / power) % 10;
        StretchGlyphs(p, bitmap_, QRect(kDigitWidth * d, 0, kDigitWidth, kDigitHeight),
                      QRect(cellWidth * (digitCount_ - i), 0, cellWidth, area_.bottom),
                      colors_[static_cast<int>(DigitColor::Foreground)]);
        if (power > INT_MAX / 10) {
            break;
        }
        power *= 10;
    }
}

void CDigitView::PaintBar(QPainter& p) {
    // A zero maximum is replaced for good by 1, with the value set to 0, which draws an empty bar.
    if (maximum_ == 0) {
        maximum_ = 1;
        value_ = 0;
    }
    const int cells = segments_ + 2;
    const int cellWidth = (area_.right - area_.left - (cells - 1)) / cells;
    // A value equal to the maximum is taken one lower so that the modulo does not turn a full bar
    // into an empty one: 1000 of 1000 gives 99 %.
    const long long v = value_ == maximum_ ? static_cast<long long>(value_) - 1 : value_;
    const long long percent = (v % maximum_) * 100 / maximum_;
    int left = area_.left + 1;
    for (int k = 0; k < cells; ++k) {
        const QRect cell = RectOf(left, area_.top, left + cellWidth, area_.bottom);
        // Cell k is lit when the percentage passes k*100/cells and is coloured by that threshold;
        // with the 22 cells of 20 segments, cells 0 to 15 are foreground, 16 to 18 warning and 19
        // to 21 alarm.
        const int q = k * 100 / cells;
        if (percent > q) {
            const DigitColor color = q < kWarningPercent ? DigitColor::Foreground
                                     : q < kAlarmPercent ? DigitColor::Warning
                                                         : DigitColor::Alarm;
            FillSolidRect(p, cell, colors_[static_cast<int>(color)]);
        } else {
            FrameRect(p, cell, colors_[static_cast<int>(DigitColor::Outline)]);
        }
        left += cellWidth + 1;
    }
}
