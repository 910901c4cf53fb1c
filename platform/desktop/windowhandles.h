// Inside the desktop service: handles of windows in other processes and the helpers that find
// and raise windows of this process, of the X server and of other instances.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "platform/win32/types.h"

class QWidget;

namespace vidorra::desktop {

// Widget handles are object addresses (aligned), so the low two bits tag foreign windows:
// 01 = an X window id, 11 = an entry of the table of windows served over a socket.
inline constexpr std::uintptr_t kTagMask = 3;
inline constexpr std::uintptr_t kTagX11 = 1;
inline constexpr std::uintptr_t kTagRemote = 3;

inline HWND TagHandle(std::uintptr_t value, std::uintptr_t tag) {
    return reinterpret_cast<HWND>((value << 2) | tag);
}

// Windows of this process (desktop.cpp): the visible top-level widget titled `title`, else a
// hidden one; raising reports DesktopEvents::WindowRaised.
QWidget* FindLocal(const QString& title);
void RaiseLocal(QWidget* w, bool activate);

// Windows on the X server (x11windows.cpp); all do nothing off X11.
HWND FindX11(const std::string& title);
// The topmost top-level window whose WM_CLASS instance or class name is one of `classes`.
HWND FindX11ByClass(const std::vector<std::string>& classes);
BOOL RaiseX11(unsigned long window, bool activate);
BOOL ExistsX11(unsigned long window);

// Windows of other instances, over their local sockets (windowrequests.cpp). RaiseRemote takes
// the index of a handle tagged kTagRemote; FALSE when there is no such entry or it is gone.
HWND FindRemote(const QString& title);
BOOL RaiseRemote(std::size_t index, bool raise, bool activate);

}  // namespace vidorra::desktop
