// The clipboard's CF_DIB format on the Qt clipboard: a packed DIB is offered as an image.
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

// Puts a copy of the packed DIB (header, colour table, pixels; size bytes in all) on the
// clipboard in place of what was there. FALSE when the DIB is not one we can read or there is
// no clipboard.
BOOL SetClipboardDib(const void* packedDib, std::size_t size);
// Empties the clipboard. FALSE when there is no clipboard.
BOOL EmptyClipboardDib();
