/*
 * Sets QT_QPA_PLATFORM so that the program prefers the X server under a Wayland session, unless
 * the user has already chosen through that variable or -platform. It has effect only if it runs
 * before Qt reads the variable.
 */
#include "platform/desktop/displayplatform.h"

#include <QLoggingCategory>

#include <cstdlib>
#include <string_view>

// Info is the lowest level shown by default, so the debug message below appears only when the
// category is enabled.
Q_LOGGING_CATEGORY(lcDisplayPlatform, "vidorra.desktop", QtInfoMsg)

namespace vidorra::desktop {

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset.
    return value && *value;
}

}  // namespace

void ChooseDisplayPlatform(int argc, char** argv) {
    if (Set("QT_QPA_PLATFORM")) {
        return;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-platform") {
            return;
        }
    }
    const char* session = std::getenv("XDG_SESSION_TYPE");
    // Either sign is enough: a Wayland display variable or the session type.
    const bool wayland =
        Set("WAYLAND_DISPLAY") || (session && std::string_view(session) == "wayland");
    if (!wayland) {
        return;  // an X11 session: Qt's own choice is X11 already
    }
    if (!Set("DISPLAY")) {
        qCWarning(lcDisplayPlatform)
            << "a Wayland session without an X server (XWayland): the panel and the monitor "
               "window cannot be placed side by side, and a second start cannot raise this one";
        return;
    }
    // The X server first; should it not answer, the compositor itself.
    ::setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
    qCDebug(lcDisplayPlatform) << "a Wayland session: the windows use its X server"
                               << std::getenv("DISPLAY");
}

}  // namespace vidorra::desktop
