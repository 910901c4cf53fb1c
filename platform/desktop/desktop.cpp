/*
 * Maps FindWindowA and SetWindowPos onto Qt widgets of this process and onto windows of other
 * processes. Handles of foreign windows carry a tag in their low bits and the X11 or remote id in
 * the bits above. SetWindowPos and IsForeignWindow dispatch on that tag before they treat a handle
 * as a local widget. Raises of local windows are announced through the one DesktopEvents object.
 */
#include "platform/desktop/desktop.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <string>

#include "platform/desktop/windowhandles.h"
#include "platform/process/soundsettings.h"
#include "platform/window/window.h"

namespace vidorra::desktop {

QWidget* FindLocal(const QString& title) {
    // Without a QApplication there are no widgets to search.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return nullptr;
    }
    QWidget* hidden = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() != title || !w->isWindow()) {
            continue;
        }
        // A visible window wins; the first hidden window with the title is the fallback.
        if (w->isVisible()) {
            return w;
        }
        if (!hidden) {
            hidden = w;
        }
    }
    return hidden;
}

void RaiseLocal(QWidget* w, bool activate) {
    // A minimized window is restored only when it is also to be activated.
    if (w->isMinimized() && activate) {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    }
    w->raise();
    if (activate) {
        w->activateWindow();
    }
    emit DesktopEvents::Instance()->WindowRaised(w);
}

}  // namespace vidorra::desktop

using namespace vidorra::desktop;

DesktopEvents* DesktopEvents::Instance() {
    static QPointer<DesktopEvents> instance;
    // QPointer turns null once the object is deleted, for example together with the application it
    // is parented to, and a later call then makes a new one.
    if (!instance) {
        instance = new DesktopEvents;
        if (auto* app = QCoreApplication::instance()) {
            instance->setParent(app);
        }
    }
    return instance;
}

extern "C" HWND FindWindowA(LPCSTR /*className*/, LPCSTR title) {
    const std::string wanted = title ? title : "";
    const QString qTitle = QString::fromUtf8(wanted.c_str());
    // Searched in this order: this process, the sound settings program, other X11 windows, then
    // running instances over their sockets.
    if (QWidget* w = FindLocal(qTitle)) {
        return HwndOf(w);
    }
    // The multimedia control panel is the desktop's sound settings program, known by its class.
    if (vidorra::process::IsControlPanelTitle(wanted)) {
        return FindX11ByClass(vidorra::process::SoundSettingsWindowClasses());
    }
    if (HWND x = FindX11(wanted)) {
        return x;
    }
    return FindRemote(qTitle);
}

BOOL IsForeignWindow(HWND window) {
    const auto value = reinterpret_cast<std::uintptr_t>(window);
    switch (value & kTagMask) {
        case kTagX11:
            return ExistsX11(static_cast<unsigned long>(value >> 2));
        case kTagRemote:
            // Called with neither raise nor activate, the remote request only checks that the
            // window still exists.
            return RaiseRemote(value >> 2, false, false);
        default:
            return FALSE;
    }
}

extern "C" BOOL SetWindowPos(HWND window, HWND /*insertAfter*/, int x, int y, int cx, int cy,
                             UINT flags) {
    if (!window) {
        return FALSE;
    }
    const bool raise = !(flags & SWP_NOZORDER);
    const bool activate = !(flags & SWP_NOACTIVATE);
    const auto value = reinterpret_cast<std::uintptr_t>(window);
    switch (value & kTagMask) {
        case kTagX11:
            // Position and size are ignored for foreign windows; with SWP_NOZORDER an X11 window
            // is left as it is and TRUE is returned.
            return raise ? RaiseX11(static_cast<unsigned long>(value >> 2), activate) : TRUE;
        case kTagRemote:
            return RaiseRemote(value >> 2, raise, activate);
        default:
            break;
    }
    QWidget* w = WidgetOf(window);
    if (!w) {
        return FALSE;
    }
    if (!(flags & SWP_NOMOVE)) {
        w->move(x, y);
    }
    if (!(flags & SWP_NOSIZE)) {
        w->resize(cx, cy);
    }
    if (raise) {
        RaiseLocal(w, activate);
    }
    return TRUE;
}
