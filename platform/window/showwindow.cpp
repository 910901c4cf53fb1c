/*
 * Applies window commands to the Qt widget that a handle names: ShowWindow hides, minimizes,
 * maximizes or shows it and returns whether it was visible before, and IsIconic reports whether it
 * is minimized.
 */
#include "platform/window/showwindow.h"

#include <QWidget>

#include "platform/window/window.h"

extern "C" BOOL ShowWindow(HWND window, int command) {
    QWidget* widget = WidgetOf(window);
    if (!widget) {
        return FALSE;
    }
    // Read before the switch, so the result reflects the state before the command.
    const BOOL wasVisible = widget->isVisible() ? TRUE : FALSE;
    switch (command) {
        case SW_HIDE:
            widget->hide();
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
            widget->showMinimized();
            break;
        case SW_MAXIMIZE:
            widget->showMaximized();
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            // A top-level widget is restored with showNormal; a child widget is simply shown.
            if (widget->isWindow()) {
                widget->showNormal();
            } else {
                widget->show();
            }
            break;
        default:
            widget->show();
            break;
    }
    return wasVisible;
}

extern "C" BOOL IsIconic(HWND window) {
    const QWidget* widget = WidgetOf(window);
    return widget && widget->isMinimized() ? TRUE : FALSE;
}
