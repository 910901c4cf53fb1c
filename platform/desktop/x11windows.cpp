// Finding and raising windows of other programs on the X server.
#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/windowhandles.h"

namespace vidorra::desktop {

namespace {

// Closes the connection when the smart pointer goes out of scope, so each function's own
// connection is closed on every return path.
struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// True only under the xcb platform plugin with DISPLAY set. Every public function here except
// RaiseX11 checks it before opening a connection.
bool OnX11() {
    return QGuiApplication::platformName() == QStringLiteral("xcb") && std::getenv("DISPLAY");
}

// Prefers _NET_WM_NAME, read as UTF8_STRING up to 4096 32-bit units. When that property is missing
// or has another type, it falls back to WM_NAME through XGetWMName, whose bytes are returned
// without conversion. It returns empty when neither can be read.
std::string X11WindowName(Display* d, Window w) {
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, netName, 0, 4096, False, utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
        // The copy is made before XFree whatever the type. A property of another type is then
        // dropped and the WM_NAME path runs.
        std::string name(reinterpret_cast<char*>(data), items);
        XFree(data);
        if (type == utf8) {
            return name;
        }
    }
    XTextProperty prop{};
    if (XGetWMName(d, w, &prop) && prop.value) {
        std::string name(reinterpret_cast<char*>(prop.value), prop.nitems);
        XFree(prop.value);
        return name;
    }
    return {};
}

// Checks whether either name property is present at all. FindX11 skips unnamed windows this way,
// so an empty title matches only a window whose name is set but empty, not one with no name.
bool X11HasName(Display* d, Window w) {
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom wmName = XInternAtom(d, "WM_NAME", False);
    int count = 0;
    Atom* props = XListProperties(d, w, &count);
    bool found = false;
    for (int i = 0; i < count; ++i) {
        found = found || props[i] == netName || props[i] == wmName;
    }
    // Guards the free for the case where no property list came back; count is then 0 and the loop
    // did nothing.
    if (props) {
        XFree(props);
    }
    return found;
}

// Whether the window's WM_CLASS names (instance or class) include one of `classes`.
bool X11HasClass(Display* d, Window w, const std::vector<std::string>& classes) {
    // Zero when the window has no WM_CLASS. Otherwise both strings are copied before being freed,
    // and a null one counts as empty.
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) {
        return false;
    }
    const std::string name = hint.res_name ? hint.res_name : "";
    const std::string cls = hint.res_class ? hint.res_class : "";
    if (hint.res_name) {
        XFree(hint.res_name);
    }
    if (hint.res_class) {
        XFree(hint.res_class);
    }
    // Compares exactly, case included. A window with instance "xterm" and class "XTerm" matches
    // {"xterm"} or {"XTerm"}, but not {"XTERM"}.
    return std::find(classes.begin(), classes.end(), name) != classes.end() ||
           std::find(classes.begin(), classes.end(), cls) != classes.end();
}

// The topmost top-level window that `matches`, a viewable one before a hidden one.
template <class Match>
HWND FindTopLevel(Match matches) {
    if (!OnX11()) {
        return nullptr;
    }
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) {
        return nullptr;
    }
    // XQueryTree lists the root's children in stacking order, bottom first, which is why the loop
    // below runs backwards.
    Window root = DefaultRootWindow(d.get()), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d.get(), root, &root, &parent, &children, &count)) {
        return nullptr;
    }
    Window found = 0;
    // Topmost first, viewable windows preferred over hidden ones.
    Window hidden = 0;
    // The `i-- > 0` form visits count-1 down to 0 without wrapping the unsigned index; a count of
    // 0 runs no iterations.
    for (unsigned int i = count; i-- > 0;) {
        const Window w = children[i];
        if (!matches(d.get(), w)) {
            continue;
        }
        XWindowAttributes attributes{};
        // The first viewable match wins and ends the search; the first non-viewable match is only
        // kept as a fallback. Example: bottom-to-top A, B, C all match, with only B viewable. C is
        // seen first and kept as hidden, then B is found and returned.
        if (XGetWindowAttributes(d.get(), w, &attributes) && attributes.map_state == IsViewable) {
            found = w;
            break;
        }
        if (!hidden) {
            hidden = w;
        }
    }
    if (children) {
        XFree(children);
    }
    if (!found) {
        found = hidden;
    }
    // The window id is shifted left two bits and tagged 01; for example, id 5 becomes handle 21.
    return found ? TagHandle(found, kTagX11) : nullptr;
}

}  // namespace

HWND FindX11(const std::string& title) {
    return FindTopLevel([&title](Display* d, Window w) {
        return X11HasName(d, w) && X11WindowName(d, w) == title;
    });
}

HWND FindX11ByClass(const std::vector<std::string>& classes) {
    return FindTopLevel([&classes](Display* d, Window w) { return X11HasClass(d, w, classes); });
}

// TRUE when the window's attributes can be read over a fresh connection; FALSE off X11 or when no
// connection opens.
BOOL ExistsX11(unsigned long window) {
    if (!OnX11()) {
        return FALSE;
    }
    DisplayPtr d(XOpenDisplay(nullptr));
    XWindowAttributes attributes{};
    return d && XGetWindowAttributes(d.get(), window, &attributes) ? TRUE : FALSE;
}

// Fails when the display cannot be opened or the window's attributes cannot be read; otherwise
// raises it in the stacking order.
BOOL RaiseX11(unsigned long window, bool activate) {
    const Window w = window;
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) {
        return FALSE;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d.get(), w, &attributes)) {
        return FALSE;
    }
    XRaiseWindow(d.get(), w);
    if (activate) {
        // Ask the window manager to activate it (source 2: a request on the user's behalf).
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;
        e.xclient.data.l[1] = CurrentTime;
        // Sent to the root window with the substructure masks, so that a window manager selecting
        // substructure redirection on the root receives the request.
        XSendEvent(d.get(), DefaultRootWindow(d.get()), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    // Waits until the server has handled the raise and the message before reporting success.
    XSync(d.get(), False);
    return TRUE;
}

}  // namespace vidorra::desktop
