/*
 * Lays out and drives a three-part minutes, seconds and tenths clock. Create splits the given
 * rectangle into three digit views side by side and remembers their right and bottom edges.
 * DrawMarks later uses those edges to paint the separators in the gaps, on the parent's painter.
 * SetTime, SetColor, Refresh and Show forward to all three views.
 */
#include "ui/status/timedisplay.h"

#include <QPainter>
#include <QString>

#include "ui/widgets/gdipaint.h"

namespace {

constexpr COLORREF kGreen = 0xFF00;
constexpr int kGap = 5;

}  // namespace

CTimeDisplay::CTimeDisplay() = default;

CTimeDisplay::~CTimeDisplay() = default;

BOOL CTimeDisplay::Create(DWORD /*style*/, const RECT& rect, QWidget* parent) {
    // Two equal views plus a half-width tenths view share the width after two gaps. With a width
    // of 100, w is 30: minutes cover 0..30, seconds 35..65 and tenths 70..85. The tenths view
    // starts h/10 lower, so it stands shorter.
    const LONG w = (rect.right - rect.left - 2 * kGap) / 3;
    const LONG h = rect.bottom - rect.top;

    minutes_.Create(WS_CHILD, RECT{rect.left, rect.top, rect.left + w, rect.top + h}, parent,
                    kMinutesId);
    minutes_.SetMode(DigitMode::Digits);
    minutes_.SetDigits(2);
    minutesRight_ = rect.left + w;
    minutesBottom_ = rect.top + h;

    const LONG secondsLeft = minutesRight_ + kGap;
    seconds_.Create(WS_CHILD, RECT{secondsLeft, rect.top, secondsLeft + w, rect.top + h}, parent,
                    kSecondsId);
    seconds_.SetMode(DigitMode::Digits);
    seconds_.SetDigits(2);
    secondsRight_ = secondsLeft + w;
    secondsBottom_ = rect.top + h;

    const LONG tenthsLeft = secondsRight_ + kGap;
    tenths_.Create(WS_CHILD, RECT{tenthsLeft, rect.top + h / 10, tenthsLeft + w / 2, rect.top + h},
                   parent, kTenthsId);
    tenths_.SetMode(DigitMode::Digits);
    tenths_.SetDigits(1);
    tenthsRight_ = tenthsLeft + w / 2;
    tenthsBottom_ = rect.top + h;
    return TRUE;
}

void CTimeDisplay::SetTime(std::chrono::seconds span, int tenths) {
    const long long total = span.count();
    // Minutes within the hour and seconds within the minute. For 3725 s: 3725/60 = 62, minus 1*60
    // gives 2 minutes, and 3725 - 62*60 gives 5 seconds.
    const long long minutes = total / 60 - (total / 3600) * 60;
    const long long seconds = total - (total / 60) * 60;
    // Because the cache starts at zero, a first call showing 0:00.0 changes no view.
    if (minutes == shownMinutes_ && seconds == shownSeconds_ && tenths == shownTenths_) {
        return;
    }
    shownMinutes_ = minutes;
    shownSeconds_ = seconds;
    shownTenths_ = tenths;
    seconds_.SetValue(static_cast<int>(seconds), DigitValue::Current);
    minutes_.SetValue(static_cast<int>(minutes), DigitValue::Current);
    tenths_.SetValue(tenths, DigitValue::Current);
}

void CTimeDisplay::SetColor(COLORREF color) {
    tenths_.SetColor(color, DigitColor::Foreground);
    seconds_.SetColor(color, DigitColor::Foreground);
    minutes_.SetColor(color, DigitColor::Foreground);
}

void CTimeDisplay::Refresh(BOOL force) {
    tenths_.Refresh(force);
    seconds_.Refresh(force);
    minutes_.Refresh(force);
}

void CTimeDisplay::Show(int showCommand) {
    // Any command other than SW_HIDE shows the views.
    const bool visible = showCommand != SW_HIDE;
    tenths_.setVisible(visible);
    seconds_.setVisible(visible);
    minutes_.setVisible(visible);
}

// Each mark sits in the 5-pixel gap right of a view and is measured up from its bottom: "Sec"
// after the tenths, a small square after the seconds, and two short bars after the minutes.
void CTimeDisplay::DrawMarks(QPainter& dc) {
    TextOut(dc, tenthsRight_ + 5, tenthsBottom_ - 10, QStringLiteral("Sec"));
    FillSolidRect(dc,
                  RectOf(secondsRight_ + 1, secondsBottom_ - 3, secondsRight_ + 4, secondsBottom_),
                  kGreen);
    FillSolidRect(
        dc, RectOf(minutesRight_ + 1, minutesBottom_ - 8, minutesRight_ + 3, minutesBottom_ - 4),
        kGreen);
    FillSolidRect(
        dc, RectOf(minutesRight_ + 1, minutesBottom_ - 18, minutesRight_ + 3, minutesBottom_ - 14),
        kGreen);
}
