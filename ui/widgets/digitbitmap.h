// Bitmap 118: the monochrome strip of seven-segment digits, small labels and tick marks that the
// status panel's time display, REC lamp and progress bar are drawn from. Drawn when first asked
// for, like the button bitmaps.
#pragma once

#include <QImage>

// Resource number of the digit strip.
inline constexpr int IDB_DIGITS = 118;

// The strip by resource number (118); a null image for other numbers. A 280 x 66 monochrome
// image (QImage::Format_Mono, colour 0 black, colour 1 white) with the glyphs black on white:
// digit d at (24 d, 0), 24 x 37; the label REC at (60, 38), 23 x 12; other labels beside REC; a
// minus sign and a colon after the digits; a row of tick marks along the bottom.
QImage LoadDigitBitmap(int resourceId);
