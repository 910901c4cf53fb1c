// Finding and raising windows of other instances of the program: each instance listens on a
// local socket in <system root>/run/ and answers for its own top-level windows.
#include "platform/desktop/desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop/windowhandles.h"
#include "platform/kernel/systemroot.h"
#include "platform/window/window.h"

namespace vidorra::desktop {

namespace {

// Windows found in other instances; a handle tagged kTagRemote holds an index into this table.
struct RemoteWindow {
    QString server;
    quint64 token;
};

std::mutex remoteLock;
// Guarded by remoteLock.
std::vector<RemoteWindow>& Remotes() {
    static std::vector<RemoteWindow> remotes;
    return remotes;
}

// The system root's run folder.
QString RunDir() {
    return QString::fromStdString(vidorra::kernel::RunDirectory());
}

constexpr const char* kSocketPrefix = "windows-";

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

// The sockets earlier instances of this user left when they were killed: "windows-<pid>" of a
// process that is gone. Anything else in the folder (another user's, a file that is no socket,
// a live instance's socket) stays.
void RemoveStaleSockets() {
    const std::string folder = vidorra::kernel::RunDirectory();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
        return;
    }
    const std::string_view prefix(kSocketPrefix);
    while (dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name.substr(0, prefix.size()) != prefix || name.size() == prefix.size() ||
            name.size() > prefix.size() + 9) {
            continue;
        }
        pid_t pid = 0;
        bool digits = true;
        for (char c : name.substr(prefix.size())) {
            digits = digits && c >= '0' && c <= '9';
            pid = pid * 10 + (c - '0');
        }
        if (!digits || pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) {
            ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
        }
    }
}

class WindowRequestServer final : public QObject {
  public:
    explicit WindowRequestServer(QObject* parent) : QObject(parent), server_(this) {
        connect(&server_, &QLocalServer::newConnection, this, [this] { Accept(); });
    }

    bool Listen() {
        QDir().mkpath(RunDir());
        RemoveStaleSockets();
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

}  // namespace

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

BOOL RaiseRemote(std::size_t index, bool raise, bool activate) {
    RemoteWindow remote;
    {
        std::lock_guard lock(remoteLock);
        if (index >= Remotes().size()) {
            return FALSE;
        }
        remote = Remotes()[index];
    }
    if (!raise) {
        return TRUE;
    }
    const QByteArray reply = Ask(
        remote.server, "RAISE " + QByteArray::number(remote.token) + ' ' + (activate ? "1" : "0"));
    return reply == "1" ? TRUE : FALSE;
}

}  // namespace vidorra::desktop

using vidorra::desktop::WindowRequestServer;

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
