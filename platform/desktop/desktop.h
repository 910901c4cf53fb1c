// Finding and raising top-level windows by title, across processes, and the end of the desktop
// session.
//
// A window of this process is found among the application's top-level widgets. A window of
// another process is found on the X server when the program runs on X11 (by _NET_WM_NAME or
// WM_NAME) and otherwise through the local sockets that running instances listen on in
// <system root>/run/ (see ListenForWindowRequests).
#pragma once

#include <functional>

#include <QObject>

#include "platform/win32/types.h"

class QWidget;

#define HWND_TOP (static_cast<HWND>(nullptr))
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;

extern "C" {
// A top-level window whose title is exactly `title` (UTF-8); the class name is not used.
// Null when none is found.
HWND FindWindowA(LPCSTR className, LPCSTR title);
// Moves, sizes and orders a window. With HWND_TOP and without SWP_NOZORDER the window goes on
// top; without SWP_NOACTIVATE it is also activated. Windows of other processes can only be
// raised and activated.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
}

// Whether a handle FindWindowA gave for a window of another process still names a window.
BOOL IsForeignWindow(HWND window);

// Lets other processes find this process's top-level windows by title and raise them over a
// local socket in <system root>/run/. Idempotent; the socket goes away with the process.
BOOL ListenForWindowRequests();

// Reports raises of this process's windows (from SetWindowPos, local or requested by another
// process) as a signal.
class DesktopEvents : public QObject {
    Q_OBJECT
  public:
    static DesktopEvents* Instance();
  signals:
    void WindowRaised(QWidget* window);
};

// Why the session ends for this program: the desktop session is closing (the session manager's
// commit request, or the application quitting), or the process received SIGTERM or SIGINT.
enum class SessionEnd { LogOff, Signal };

// Runs `handler` on the UI thread when the session ends for the program. After a signal the
// handler is responsible for ending the program; it may run more than once.
void OnSessionEnd(std::function<void(SessionEnd)> handler);
