// The time display of the status panel: minutes, seconds and tenths in three digit views, with
// the colon, the decimal point and "Sec" drawn by the panel (`DrawMarks`).
#pragma once

#include <chrono>

#include "platform/win32/types.h"
#include "platform/window/showwindow.h"
#include "ui/status/digitview.h"

class QPainter;
class QWidget;

class CTimeDisplay {
  public:
    CTimeDisplay();
    // Creates the three views as children of `parent` inside `rect` (parent coordinates); the
    // style is not used, the views are created hidden. TRUE.
    virtual BOOL Create(DWORD style, const RECT& rect, QWidget* parent);
    virtual ~CTimeDisplay();
    CTimeDisplay(const CTimeDisplay&) = delete;
    CTimeDisplay& operator=(const CTimeDisplay&) = delete;

    // Shows minutes within the hour, seconds and tenths of the span; nothing is repainted when
    // all three equal the last time shown.
    void SetTime(std::chrono::seconds span, int tenths);
    // Colour 1 (the digits) of the three views.
    void SetColor(COLORREF color);
    void Refresh(BOOL force);
    void Show(int showCommand);
    // Draws "Sec", the decimal point and the colon on the painter of the views' parent, with the
    // painter's current font and colours for the text.
    void DrawMarks(QPainter& dc);

    CDigitView& MinutesView() { return minutes_; }
    CDigitView& SecondsView() { return seconds_; }
    CDigitView& TenthsView() { return tenths_; }

  private:
    // Child ids of the views.
    static constexpr UINT kMinutesId = 1;
    static constexpr UINT kSecondsId = 2;
    static constexpr UINT kTenthsId = 3;

    // UI thread only.
    CDigitView tenths_;
    CDigitView seconds_;
    CDigitView minutes_;
    LONG minutesRight_ = 0;
    LONG minutesBottom_ = 0;
    LONG secondsRight_ = 0;
    LONG secondsBottom_ = 0;
    LONG tenthsRight_ = 0;
    LONG tenthsBottom_ = 0;
    // The last time shown.
    long long shownMinutes_ = 0;
    long long shownSeconds_ = 0;
    int shownTenths_ = 0;
};
