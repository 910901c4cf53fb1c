#include "platform/desktop/desktop.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/kernel/systemroot.h"
#include "platform/window/window.h"

namespace {

// ---- handles of windows in other processes --------------------------------------------------
// Widget handles are object addresses (aligned), so the low two bits tag foreign windows:
// 01 = an X window id, 11 = an entry of the remote table below (a window served over a socket).
constexpr std::uintptr_t kTagMask = 3;
constexpr std::uintptr_t kTagX11 = 1;
constexpr std::uintptr_t kTagRemote = 3;

struct RemoteWindow {
    QString server;
    quint64 token;
};

std::mutex remoteLock;
std::vector<RemoteWindow>& Remotes() {
    static std::vector<RemoteWindow> remotes;
    return remotes;
}

HWND TagHandle(std::uintptr_t value, std::uintptr_t tag) {
    return reinterpret_cast<HWND>((value << 2) | tag);
}

// ---- the system root's run folder -------------------------------------------------------------
QString RunDir() {
    return QString::fromStdString(vidorra::kernel::RunDirectory());
}

constexpr const char* kSocketPrefix = "windows-";

// ---- windows of this process ------------------------------------------------------------------
QWidget* FindLocal(const QString& title) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return nullptr;
    }
    QWidget* hidden = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() != title || !w->isWindow()) {
            continue;
        }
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
    if (w->isMinimized() && activate) {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    }
    w->raise();
    if (activate) {
        w->activateWindow();
    }
    emit DesktopEvents::Instance()->WindowRaised(w);
}

// ---- X11 ----------------------------------------------------------------------------------------
struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

bool OnX11() {
    return QGuiApplication::platformName() == QStringLiteral("xcb") && std::getenv("DISPLAY");
}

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

bool X11HasName(Display* d, Window w) {
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom wmName = XInternAtom(d, "WM_NAME", False);
    int count = 0;
    Atom* props = XListProperties(d, w, &count);
    bool found = false;
    for (int i = 0; i < count; ++i) {
        found = found || props[i] == netName || props[i] == wmName;
    }
    if (props) {
        XFree(props);
    }
    return found;
}

HWND FindX11(const std::string& title) {
    if (!OnX11()) {
        return nullptr;
    }
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) {
        return nullptr;
    }
    Window root = DefaultRootWindow(d.get()), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d.get(), root, &root, &parent, &children, &count)) {
        return nullptr;
    }
    Window found = 0;
    // Topmost first, viewable windows preferred over hidden ones.
    Window hidden = 0;
    for (unsigned int i = count; i-- > 0;) {
        const Window w = children[i];
        if (!X11HasName(d.get(), w) || X11WindowName(d.get(), w) != title) {
            continue;
        }
        XWindowAttributes attributes{};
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
    return found ? TagHandle(found, kTagX11) : nullptr;
}

BOOL RaiseX11(Window w, bool activate) {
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
        XSendEvent(d.get(), DefaultRootWindow(d.get()), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    XSync(d.get(), False);
    return TRUE;
}

// ---- the local socket ---------------------------------------------------------------------------
// One line per request: "FIND <title>" answers the handle number of a matching window (0 when
// none), "RAISE <number> <activate>" raises that window and answers 1 (0 when it is gone).
constexpr int kTimeoutMs = 1000;

QByteArray Ask(const QString& server, const QByteArray& request) {
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(kTimeoutMs)) {
        // Nobody listens any more: the socket was left by a process that ended abnormally.
        if (socket.error() == QLocalSocket::ConnectionRefusedError) {
            QFile::remove(server);
        }
        return {};
    }
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(kTimeoutMs)) {
        return {};
    }
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(kTimeoutMs)) {
            return {};
        }
        reply += socket.readAll();
        if (reply.size() > 64) {
            return {};
        }
    }
    return reply.left(reply.indexOf('\n'));
}

HWND FindRemote(const QString& title) {
    QDir dir(RunDir());
    const QString own = QStringLiteral("%1%2").arg(QLatin1String(kSocketPrefix)).arg(getpid());
    const QStringList names =
        dir.entryList({QLatin1String(kSocketPrefix) + '*'}, QDir::System | QDir::Files);
    for (const QString& name : names) {
        if (name == own) {
            continue;
        }
        const QString server = dir.filePath(name);
        const QByteArray reply = Ask(server, "FIND " + title.toUtf8());
        bool ok = false;
        const quint64 token = reply.toULongLong(&ok);
        if (ok && token != 0) {
            std::lock_guard lock(remoteLock);
            Remotes().push_back({server, token});
            return TagHandle(Remotes().size() - 1, kTagRemote);
        }
    }
    return nullptr;
}

class WindowRequestServer final : public QObject {
  public:
    explicit WindowRequestServer(QObject* parent) : QObject(parent), server_(this) {
        connect(&server_, &QLocalServer::newConnection, this, [this] { Accept(); });
    }

    bool Listen() {
        QDir().mkpath(RunDir());
        const QString path = QDir(RunDir()).filePath(
            QStringLiteral("%1%2").arg(QLatin1String(kSocketPrefix)).arg(getpid()));
        QLocalServer::removeServer(path);
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        return server_.listen(path);
    }

  private:
    void Accept() {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [socket] { Serve(socket); });
        }
    }

    static void Serve(QLocalSocket* socket) {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > 4096) {
                socket->abort();
            }
            return;
        }
        const QByteArray line = socket->readLine(4097).trimmed();
        QByteArray reply = "0";
        if (line.startsWith("FIND ")) {
            if (QWidget* w = FindLocal(QString::fromUtf8(line.mid(5)))) {
                reply = QByteArray::number(reinterpret_cast<quint64>(HwndOf(w)));
            }
        } else if (line.startsWith("RAISE ")) {
            const QList<QByteArray> parts = line.split(' ');
            bool ok = false;
            const quint64 token = parts.value(1).toULongLong(&ok);
            // Only handles that name a live window of this process are honoured.
            QWidget* w = ok ? WidgetOf(reinterpret_cast<HWND>(token)) : nullptr;
            if (w && w->isWindow()) {
                RaiseLocal(w, parts.value(2) != "0");
                reply = "1";
            }
        }
        socket->write(reply + '\n');
        socket->flush();
    }

    QLocalServer server_;
};

// ---- session end and termination signals ------------------------------------------------------
int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
    errno = saved;
}

class SessionWatcher final : public QObject {
  public:
    explicit SessionWatcher(QObject* parent) : QObject(parent) {
        if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            connect(gui, &QGuiApplication::commitDataRequest, this,
                    [this](QSessionManager&) { Run(SessionEnd::LogOff); });
        }
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { Run(SessionEnd::LogOff); });
        if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
            struct sigaction action {};
            action.sa_handler = OnTerminationSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(SIGTERM, &action, nullptr);
            sigaction(SIGINT, &action, nullptr);
        }
        if (signalPipe[0] >= 0) {
            notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, [this] {
                char buffer[16];
                while (read(signalPipe[0], buffer, sizeof buffer) > 0) {
                }
                Run(SessionEnd::Signal);
            });
        }
    }

    void Add(std::function<void(SessionEnd)> handler) { handlers_.push_back(std::move(handler)); }

  private:
    void Run(SessionEnd why) {
        const auto handlers = handlers_;
        for (const auto& h : handlers) {
            h(why);
        }
    }

    std::vector<std::function<void(SessionEnd)>> handlers_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

DesktopEvents* DesktopEvents::Instance() {
    static QPointer<DesktopEvents> instance;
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
    if (QWidget* w = FindLocal(qTitle)) {
        return HwndOf(w);
    }
    if (HWND x = FindX11(wanted)) {
        return x;
    }
    return FindRemote(qTitle);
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
            return raise ? RaiseX11(static_cast<Window>(value >> 2), activate) : TRUE;
        case kTagRemote: {
            RemoteWindow remote;
            {
                std::lock_guard lock(remoteLock);
                const std::size_t index = value >> 2;
                if (index >= Remotes().size()) {
                    return FALSE;
                }
                remote = Remotes()[index];
            }
            if (!raise) {
                return TRUE;
            }
            const QByteArray reply =
                Ask(remote.server,
                    "RAISE " + QByteArray::number(remote.token) + ' ' + (activate ? "1" : "0"));
            return reply == "1" ? TRUE : FALSE;
        }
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

BOOL ListenForWindowRequests() {
    static QPointer<WindowRequestServer> server;
    if (server) {
        return TRUE;
    }
    auto* app = QCoreApplication::instance();
    if (!app) {
        return FALSE;
    }
    auto s = std::make_unique<WindowRequestServer>(nullptr);
    if (!s->Listen()) {
        return FALSE;
    }
    s->setParent(app);
    server = s.release();
    return TRUE;
}

void OnSessionEnd(std::function<void(SessionEnd)> handler) {
    static QPointer<SessionWatcher> watcher;
    auto* app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    if (!watcher) {
        watcher = new SessionWatcher(app);
    }
    watcher->Add(std::move(handler));
}
