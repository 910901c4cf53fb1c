// Device-independent bitmaps seen as Qt images.
#pragma once

#include <QImage>

#include "platform/win32/types.h"

// A QImage over a DIB's pixels (no copy), rows in their stored order; `colourTable` is where
// the colour table starts (used for 8-bit pictures). Null for a layout we cannot show: not
// BI_RGB, a bit count other than 8, 16, 24 or 32, or a width or height of 0 or above 32768.
QImage DibView(const BITMAPINFOHEADER& header, const BYTE* colourTable, const void* bits);
