// aviplay: hosts the player view in a window, opens the AVI file given on the command line and
// plays it. A small main window receives the view's notifications, prints them and shows the
// position. Space plays or pauses, Z steps the zoom, S writes a bitmap snapshot.
//
//   aviplay FILE [--zoom-steps N] [--screenshot PNG --after MS] [--quit-after MS] [--quit-at-end]
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "playback/aviview.h"
#include "playback/aviviewthread.h"

namespace {

// The style the player view is created with: a visible child window of the host widget.
constexpr DWORD kChildVisible = WS_CHILD | WS_VISIBLE;

// Receives the view's playback notifications through OnMessage and keeps the last position and the
// file's length for the status line under the picture.
class PlayerWindow : public QWidget, public MessageTarget {
  public:
    PlayerWindow() {
        setWindowTitle(QStringLiteral("aviplay"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        host_ = new QWidget(this);
        status_ = new QLabel(this);
        layout->addWidget(host_, 1);
        layout->addWidget(status_);
        // The widget's handle is made the main window in the constructor, before Start creates any
        // view.
        SetMainWindow(HwndOf(this));
    }

    // Creates the view inside the host, opens the file, reads its length, applies the zoom steps
    // and sizes the window. On either failure it prints to stderr and returns false, and main then
    // exits with 1.
    bool Start(const char* path, int zoomSteps) {
        if (!view_.Create(0, 0, 320, 240, host_, CAviView::kViewId, kChildVisible)) {
            std::fprintf(stderr, "aviplay: the player view could not be created\n");
            return false;
        }
        if (!view_.OpenFile(path)) {
            std::fprintf(stderr, "aviplay: cannot play %s\n", path);
            return false;
        }
        // GetPlayTimes fills both values, but only the length is kept.
        LONG current = 0;
        view_.GetPlayTimes(&current, &length_);
        // Each NextZoom(0) advances one zoom step with no size limit, so "--zoom-steps 2" applies
        // two steps before the window is first fitted.
        for (int i = 0; i < zoomSteps; ++i) {
            view_.NextZoom(0);
        }
        FitToVideo();
        return true;
    }

    void Play() { view_.Play(); }

    // Only WM_NOTIFY_PLAYBACK is handled, and any other message returns 0. After each notification
    // the status line is rebuilt from the stored position and length.
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_NOTIFY_PLAYBACK) {
            return 0;
        }
        switch (static_cast<PlaybackNotify>(wParam)) {
            case PlaybackNotify::Position:
                position_ = static_cast<LONG>(lParam);
                std::printf("position %ld ms\n", static_cast<long>(lParam));
                break;
            case PlaybackNotify::Started:
                std::printf("playback started\n");
                break;
            case PlaybackNotify::Stopped:
                std::printf("playback stopped\n");
                if (quitAtEnd_) {
                    // The quit is queued on a zero-delay timer, so it runs after this handler has
                    // returned to the event loop.
                    QTimer::singleShot(0, qApp, &QApplication::quit);
                }
                break;
            default:
                std::printf("notification %lu\n", static_cast<unsigned long>(wParam));
                break;
        }
        std::fflush(stdout);
        // Seconds and tenths come from integer division: a position of 12345 ms shows as "12.3",
        // and a length of 60000 ms as "60.0".
        status_->setText(QStringLiteral("%1  %2.%3 / %4.%5 s")
                             .arg(theApp.Histry.AviAttrib.Playing ? "playing" : "stopped")
                             .arg(position_ / 1000)
                             .arg((position_ % 1000) / 100)
                             .arg(length_ / 1000)
                             .arg((length_ % 1000) / 100));
        return 0;
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space) {
            // Space decides between pause and play by asking the view thread whether it plays, not
            // by the status text.
            if (CAviViewThread::IsPlaying()) {
                view_.Pause();
            } else {
                view_.Play();
            }
        } else if (event->key() == Qt::Key_Z) {
            // Here the zoom step is bounded by the screen's available size, and the window is then
            // refitted to the new frame.
            const QSize screen = this->screen()->availableSize();
            const SIZE limit{screen.width(), screen.height()};
            view_.NextZoom(0, &limit);
            FitToVideo();
        } else if (event->key() == Qt::Key_S) {
            std::printf("snapshot %s\n",
                        view_.SnapShot(1, "aviplay.bmp") ? "aviplay.bmp" : "failed");
        }
    }

    // Whenever the window is resized, the view is set to the host's rectangle.
    void resizeEvent(QResizeEvent*) override { view_.setGeometry(host_->rect()); }

  private:
    // Pins the host to exactly the frame rectangle's right and bottom, so the layout cannot
    // stretch it. It then shrinks the window around it.
    void FitToVideo() {
        RECT r{};
        view_.GetFrameRect(&r, TRUE);
        host_->setMinimumSize(r.right, r.bottom);
        host_->setMaximumSize(r.right, r.bottom);
        view_.setGeometry(0, 0, r.right, r.bottom);
        adjustSize();
    }

    QWidget* host_;
    QLabel* status_;
    CAviView view_;
    LONG length_ = 0;
    LONG position_ = 0;

  public:
    // This is public so that main can set it from the command line before the window shows.
    bool quitAtEnd_ = false;
};

// Returns the argument after the first match, converted with atoi, so non-numeric text gives 0. A
// name given as the last argument has nothing after it and yields the fallback.
int ArgAfter(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return std::atoi(argv[i + 1]);
        }
    }
    return fallback;
}

// Like ArgAfter, but it returns the text itself, or nullptr when the name is absent.
const char* TextAfter(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The file must come first, and a first argument starting with '-' ends the program with exit
    // code 2.
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: aviplay FILE [--zoom-steps N] [--screenshot PNG --after MS] "
                     "[--quit-after MS]\n");
        return 2;
    }
    PlayerWindow window;
    // --quit-at-end may appear anywhere after the file.
    for (int i = 2; i < argc; ++i) {
        window.quitAtEnd_ = window.quitAtEnd_ || std::strcmp(argv[i], "--quit-at-end") == 0;
    }
    window.show();
    if (!window.Start(argv[1], ArgAfter(argc, argv, "--zoom-steps", 0))) {
        return 1;
    }
    // Playback begins once the window is on the screen, as it does when a user presses play:
    // a clock started before the window shows would find its first pictures late.
    QElapsedTimer waited;
    waited.start();
    // The wait lasts at most 5 seconds; after that, playback starts even if the window is not yet
    // exposed.
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) &&
           waited.elapsed() < 5000) {
        app.processEvents(QEventLoop::AllEvents, 50);
    }
    window.Play();
    if (const char* shot = TextAfter(argc, argv, "--screenshot")) {
        const QString path = QString::fromLocal8Bit(shot);
        // The grab happens after --after milliseconds, 1500 by default, and then the program quits
        // whatever else is pending.
        QTimer::singleShot(ArgAfter(argc, argv, "--after", 1500), &app, [path, &app] {
            // The whole screen, as the X server shows it.
            const QPixmap pixmap = QGuiApplication::primaryScreen()->grabWindow(0);
            std::printf("screenshot %s: %s\n", qPrintable(path),
                        pixmap.save(path) ? "saved" : "failed");
            app.quit();
        });
    }
    // With --quit-after absent or 0, no timer is set and the program runs until something else
    // quits it.
    if (const int quitAfter = ArgAfter(argc, argv, "--quit-after", 0); quitAfter > 0) {
        QTimer::singleShot(quitAfter, &app, &QApplication::quit);
    }
    return app.exec();
}
