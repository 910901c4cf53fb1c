// Placing a top-level widget inside a window of another program, named by its native handle (an
// X11 window id), as SetParent does with a window handle from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/win32/types.h"

class QWidget;

// Makes `widget` a child of the native window `nativeId`. FALSE, with the widget left top-level,
// when the id is 0, when the program does not run on X11, or when no such window exists.
BOOL EmbedInNativeWindow(QWidget* widget, std::uint32_t nativeId);

// The native window a command line names: hexadecimal digits without a prefix, of either case.
// Nothing for anything else, and for a number that does not fit a window id (32 bits): such a
// number names no window, rather than the one its low bits would name.
std::optional<std::uint32_t> ParseNativeWindowId(std::string_view text);
