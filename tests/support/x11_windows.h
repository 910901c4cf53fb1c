// Looking at the test run's X server the way a user sees it: its top-level windows in stacking
// order, their titles, whether they are shown. For the tests that run the real program (they link
// X11 themselves).
#pragma once

#include <memory>
#include <string>
#include <vector>

// After Qt headers: Xlib's macros (Bool, Status, None) clash with Qt's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testing_x11 {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Top-level windows, bottom to top.
inline std::vector<Window> Stack(Display* d) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        out.assign(children, children + n);
        XFree(children);
    }
    return out;
}

// The window's title (_NET_WM_NAME, UTF-8); empty when it has none.
inline std::string WindowName(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type,
                           &format, &items, &after, &data) == Success &&
        data) {
        std::string name(reinterpret_cast<char*>(data), items);
        XFree(data);
        return name;
    }
    return {};
}

inline bool Viewable(Display* d, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

}  // namespace testing_x11
