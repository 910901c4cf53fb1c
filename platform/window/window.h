// Window handles and window messages, realised on Qt objects.
//
// A window handle names a live QObject (usually a widget); each object gets a handle of its own,
// never given to another object while the process runs, so a stale handle stays dead. Messages are
// delivered to the object's MessageTarget interface on the thread the object lives in (the UI
// thread): posted messages are queued; a message sent from the UI thread is handled at once; a
// message sent from another thread blocks the sender until the UI thread has handled it.
#pragma once

#include "platform/win32/types.h"

class QObject;
class QWidget;

// Implemented by every object that receives window messages.
class MessageTarget {
  public:
    virtual ~MessageTarget() = default;
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// The handle of an object; registers the object on first use. A null object gives null.
HWND HwndOf(QObject* object);
// The object behind a handle, or null when the handle is null, unknown or its object is gone.
QObject* ObjectOf(HWND window);
QWidget* WidgetOf(HWND window);

// The application's main window (the panel), as the program's notifications address it.
void SetMainWindow(HWND window);
HWND GetMainWindow();

extern "C" {
BOOL IsWindow(HWND window);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
}
