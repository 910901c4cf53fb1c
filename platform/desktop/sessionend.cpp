// The end of the desktop session for the program: the session manager's commit request, the
// application quitting, or SIGTERM/SIGINT (turned into an event of the UI thread through a pipe).
#include "platform/desktop/desktop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The self-pipe of the termination signals: the handler writes a byte, the UI thread reads it.
// Made once, by the UI thread, before the handlers are installed.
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
