// The program's bitmap resources, drawn when first asked for: the button bitmaps 160 to 179
// and the icon 128.
#pragma once

#include <QIcon>
#include <QImage>

// A button bitmap by resource number (160..179); a null image for other numbers. The images are
// 16-colour pictures of the whole button on the grey button face.
QImage LoadButtonBitmap(int resourceId);

// Icon 128: a television with a red recording lamp, at 16 and 32 pixels.
QIcon LoadAppIcon();
// The same picture at any size (the desktop's icon theme wants several); needs no application
// object.
QImage DrawAppIcon(int size);
