// Showing, hiding and sizing windows by handle, and the window styles and system metrics the
// program reads, realised on Qt widgets.
#pragma once

#include "platform/win32/types.h"

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// Window styles of frame windows.
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;

extern "C" {
// Shows, hides, minimizes, maximizes or restores a window; TRUE when it was visible before.
// FALSE for a handle that names no widget.
BOOL ShowWindow(HWND window, int command);
// TRUE while the window is minimized.
BOOL IsIconic(HWND window);
}
