// An owner-drawn button that shows one of four bitmaps (normal, selected, focused, disabled),
// drawn unscaled from the button's top-left corner and clipped to the button.
#pragma once

#include <QAbstractButton>
#include <QImage>

#include "platform/win32/types.h"

class CBitmapButton : public QAbstractButton {
    Q_OBJECT
  public:
    using QAbstractButton::QAbstractButton;

    // Loads the bitmaps by resource number; 0 leaves that state without a bitmap (the normal one
    // is used). FALSE when the normal bitmap does not exist.
    BOOL LoadBitmaps(int normal, int selected = 0, int focused = 0, int disabled = 0);

    const QImage& Bitmap(int index) const { return bitmaps_[index]; }
    // The bitmap the button shows in its current state.
    const QImage& Current() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage bitmaps_[4];
};
