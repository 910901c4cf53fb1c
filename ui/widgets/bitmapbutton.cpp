/*
 * Picks the image for the button's state and paints it. Images that were never loaded fall back to
 * the normal one.
 */
#include "ui/widgets/bitmapbutton.h"

#include <QPainter>

#include "ui/widgets/buttonbitmaps.h"

BOOL CBitmapButton::LoadBitmaps(int normal, int selected, int focused, int disabled) {
    const int ids[4] = {normal, selected, focused, disabled};
    for (int i = 0; i < 4; ++i) {
        // An id of 0 leaves that slot as a null image.
        bitmaps_[i] = ids[i] ? LoadButtonBitmap(ids[i]) : QImage();
    }
    update();
    return bitmaps_[0].isNull() ? FALSE : TRUE;
}

const QImage& CBitmapButton::Current() const {
    int index = 0;
    if (!isEnabled()) {
        index = 3;
    } else if (isDown() || isChecked()) {
        index = 1;
    } else if (hasFocus()) {
        index = 2;
    }
    // Disabled wins over pressed or checked, which win over focus. A null slot falls back to slot
    // 0.
    return bitmaps_[index].isNull() ? bitmaps_[0] : bitmaps_[index];
}

void CBitmapButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage& image = Current();
    if (!image.isNull()) {
        p.drawImage(QPoint(0, 0), image);
    }
}
