#include "platform/desktop/embed.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

namespace {

Q_LOGGING_CATEGORY(lcDesktop, "vidorra.platform.desktop")

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Set by the error handler below while a window is looked up; the lookup runs on the UI thread
// with its own connection, so no other request can fail in between.
bool lookupFailed = false;
int RecordError(Display*, XErrorEvent*) {
    lookupFailed = true;
    return 0;
}

// Whether `id` names a window on the X server, asked without the default error handler (which
// would end the process on a BadWindow error).
bool X11WindowExists(std::uint32_t id) {
    std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
    if (!d) {
        return false;
    }
    lookupFailed = false;
    auto* previous = XSetErrorHandler(&RecordError);
    XWindowAttributes attributes{};
    const Status status = XGetWindowAttributes(d.get(), static_cast<Window>(id), &attributes);
    XSync(d.get(), False);
    XSetErrorHandler(previous);
    return status != 0 && !lookupFailed;
}

}  // namespace

BOOL EmbedInNativeWindow(QWidget* widget, std::uint32_t nativeId) {
    if (!widget || nativeId == 0) {
        return FALSE;
    }
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || !std::getenv("DISPLAY")) {
        qCWarning(lcDesktop) << "no X11 display: window" << Qt::hex << nativeId
                             << "cannot hold the window; it stays top-level";
        return FALSE;
    }
    if (!X11WindowExists(nativeId)) {
        qCWarning(lcDesktop) << "no window" << Qt::hex << nativeId
                             << "on the X server; the window stays top-level";
        return FALSE;
    }
    QWindow* host = QWindow::fromWinId(static_cast<WId>(nativeId));
    if (!host) {
        return FALSE;
    }
    // The wrapper of the foreign window lives as long as the application.
    static_cast<QObject*>(host)->setParent(QGuiApplication::instance());
    widget->winId();
    if (QWindow* own = widget->windowHandle()) {
        own->setParent(host);
        return TRUE;
    }
    return FALSE;
}

std::optional<std::uint32_t> ParseNativeWindowId(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if ((value >> 28) != 0) {
            return std::nullopt;  // a fifth hexadecimal byte: more than a window id holds
        }
        value = (value << 4) | digit;
    }
    return value;
}
