// Dialog templates on Qt widgets: the template font, dialog units converted to pixels with that
// font's metrics, and control ids on widgets.
#pragma once

#include <QFont>
#include <QRect>

#include "platform/win32/types.h"

class QWidget;

// The templates' font, 9 point "ＭＳ Ｐゴシック", served by IPAPGothic, else by any installed
// Japanese font, else by the application font; sized as 9 point at 96 dots per inch (12 pixels).
QFont DialogFont();

// Converts dialog units to pixels with the base units of a font: horizontal units are a quarter
// of the average width of the Latin letters, vertical units an eighth of the character height.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int w, int h) const;

  private:
    int baseX_;
    int baseY_;
};

// Control ids on widgets (the id a template gives each control).
void SetDlgCtrlID(QWidget* control, int id);
int GetDlgCtrlID(const QWidget* control);
// The child of `dialog` with control id `id`, or null.
QWidget* GetDlgItem(const QWidget* dialog, int id);
