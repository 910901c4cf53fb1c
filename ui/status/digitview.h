// A small window drawn from the digit strip (bitmap 118): a row of seven-segment digits, the REC
// label, or a bar of cells that fill in three colours. The status panel's time display, REC lamp
// and progress bar are digit views.
#pragma once

#include <QImage>
#include <QWidget>

#include "platform/win32/types.h"

// What a digit view draws.
enum class DigitMode : int {
    None = 0,    // only the black background
    Digits = 1,  // the value in `SetDigits` digits, leading zeros drawn
    Label = 2,   // the REC label over the whole window
    Bar = 3,     // cells lit in proportion to value / maximum
};

// The colours of a digit view, by `SetColor` index.
enum class DigitColor : int {
    Outline = 0,     // outline of the bar cells that are not lit
    Foreground = 1,  // digits, label, bar cells below 70 %
    Warning = 2,     // bar cells from 70 % to below 85 %
    Alarm = 3,       // bar cells from 85 %
};

// Which number `SetValue` sets.
enum class DigitValue : int {
    Current = 0,
    Maximum = 1,
};

class CDigitView : public QWidget {
    Q_OBJECT
  public:
    CDigitView();  // loads the digit strip
    ~CDigitView() override;

    // Creates the window as a child of `parent` with the rectangle in the parent's client
    // coordinates and the child id; shown only when `style` has WS_VISIBLE. TRUE.
    BOOL Create(DWORD style, const RECT& rect, QWidget* parent, UINT id);

    void SetMode(DigitMode mode);
    void SetDigits(int count);
    // Sets one of the four colours; an index outside them changes nothing.
    void SetColor(COLORREF color, DigitColor index);
    void SetValue(int value, DigitValue which);
    // Repaints at once when `force` is set or the value differs from the previous one.
    void Refresh(BOOL force);

    DigitMode Mode() const { return mode_; }
    int Digits() const { return digitCount_; }
    COLORREF Color(DigitColor index) const;
    int Value() const { return value_; }
    int PreviousValue() const { return previousValue_; }
    int Maximum() const { return maximum_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void PaintDigits(QPainter& p);
    void PaintBar(QPainter& p);

    // All fields belong to the UI thread.
    COLORREF colors_[4] = {0, 0, 0, 0};  // by DigitColor
    int maximum_ = 1;
    int segments_ = 20;  // the bar has segments + 2 cells
    int previousValue_ = 0;
    int digitCount_ = 2;
    RECT area_{0, 0, 0, 0};  // kept by resizeEvent
    int value_ = 0;
    QImage bitmap_;
    DigitMode mode_ = DigitMode::None;
};
