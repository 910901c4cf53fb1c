// A window that hosts the capture window wrapper until the monitor window exists: it shows the
// preview, records into the file named on the command line on R, stops on S (or at the time
// limit), and handles the capture engine's WM_NOTIFY_STATUS notifications as the main panel does,
// printing each one and showing the elapsed time.
//
//   capharness <file.avi> [seconds] [--fps <n>] [--sound | --no-sound] [--screenshot <png>
//   [delay-ms]]
//              [--record-now]
//
// --record-now starts the recording at once and confirms the capture window's start question
// itself, so that a recording runs unattended; the program ends when the recording has ended
// (exit code 0 when the capture window reported success). --screenshot saves the window after
// the delay (during the recording with --record-now) and, without --record-now, ends.
//
// The card control binds to the stand-in driver beside the program (Windows 2000, the default
// emulated version) or, on Windows 95/98, to the vendor libraries the registry names.
#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/msgids.h"
#include "app/notify.h"
#include "app/strmsg.h"
#include "app/vidorraapp.h"
#include "capture/captimer.h"
#include "capture/capwindow.h"
#include "platform/dialogs/msgbox.h"
#include "platform/window/window.h"

namespace {

class Harness : public QWidget, public MessageTarget {
  public:
    Harness(std::string file, int seconds) : file_(std::move(file)), seconds_(seconds) {
        setWindowTitle(QStringLiteral("capharness - R: record, S: stop"));
        auto* layout = new QVBoxLayout(this);
        view_ = new QWidget(this);
        view_->setFixedSize(320, 240);
        status_ = new QLabel(QStringLiteral("idle"), this);
        layout->addWidget(view_);
        layout->addWidget(status_);
        SetMainWindow(HwndOf(this));
    }

    bool Start() {
        if (!capture_.Create(0, 0, 320, 240, HwndOf(view_), 101, WS_CHILD | WS_VISIBLE)) {
            std::printf("capture window not created\n");
            return false;
        }
        capture_.SetCaptureParam(CaptureCode::Preview, 1, nullptr);  // preview on
        // The sound format the capture window records in; the disk watchdog reserves room for it.
        capture_.GetCaptureParam(CaptureCode::AudioFormat, &theApp.Histry.CapAttrib.AudioFormat,
                                 nullptr);
        return true;
    }

    LRESULT OnMessage(UINT message, WPARAM code, LPARAM value) override {
        if (message != WM_NOTIFY_STATUS) {
            return 0;
        }
        auto& cap = theApp.Histry.CapAttrib;
        const auto note = static_cast<StatusNotify>(code);
        std::printf("WM_USER+2 code %u value %ld\n", static_cast<unsigned>(code),
                    static_cast<long>(note == StatusNotify::FinalStatus ? (value != 0) : value));
        std::fflush(stdout);
        switch (note) {
            case StatusNotify::CaptureState:
                cap.Capturing = static_cast<int>(value);
                if (value == 1) {
                    if (CCapTimer* timer = CCapTimer::Begin(this)) {
                        timer->Start(static_cast<DWORD>(cap.MaxRecTime) * 1000);
                    }
                    diskFull_ = false;
                    status_->setText(QStringLiteral("recording"));
                } else {
                    stopRequested_ = false;
                    EndCapTimer();
                    status_->setText(QStringLiteral("stopped"));
                }
                break;
            case StatusNotify::Elapsed:
                status_->setText(
                    QStringLiteral("recording %1.%2 s").arg(value / 1000).arg((value / 100) % 10));
                break;
            case StatusNotify::TimeLimit:
                if (cap.RecLimit != 0) {
                    capture_.Stop();
                }
                break;
            case StatusNotify::DiskLimit:
                if (!stopRequested_) {
                    stopRequested_ = true;
                    diskFull_ = true;
                    capture_.Stop();
                }
                break;
            case StatusNotify::FinalStatus:
                if (value != 0) {
                    std::printf("summary: %s\n", reinterpret_cast<const char*>(value));
                    if (diskFull_) {
                        std::printf("ERR_DISK_FULL: %s\n", CStrMsg().GetText(ERR_DISK_FULL));
                    } else {
                        std::printf("キャプチャを終了しました。\n");
                    }
                    diskFull_ = false;
                }
                break;
            default:
                break;
        }
        return 0;
    }

    // Returns the capture window's result, or -1 when a recording is already running.
    int Record() {
        if (theApp.Histry.CapAttrib.Capturing) {
            return -1;
        }
        auto& cap = theApp.Histry.CapAttrib;
        cap.MaxRecTime = seconds_;
        capture_.SetCaptureParam(CaptureCode::FrameRate, cap.FrameRate, nullptr);
        capture_.SetCaptureParam(CaptureCode::TimeLimit, cap.MaxRecTime, nullptr);
        capture_.SetCaptureParam(CaptureCode::LimitEnabled, cap.RecLimit, nullptr);
        capture_.SetCaptureParam(CaptureCode::CaptureAudio,
                                 theApp.Histry.AudioAttrib.AudioType == 0, nullptr);
        capture_.SetCaptureParam(CaptureCode::CaptureFile, reinterpret_cast<LPARAM>(file_.c_str()),
                                 nullptr);
        const BOOL result = capture_.Record();
        std::printf("recording ended: %d\n", result);
        std::fflush(stdout);
        return result;
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_R) {
            Record();
        } else if (event->key() == Qt::Key_S) {
            capture_.Stop();
        } else {
            QWidget::keyPressEvent(event);
        }
    }

  private:
    CCapWindow capture_;
    std::string file_;
    int seconds_;
    QWidget* view_;
    QLabel* status_;
    bool stopRequested_ = false;
    bool diskFull_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // One line at a time, so that a reader of the output sees every notification at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: capharness <file.avi> [seconds] [--screenshot <png> [ms]]\n");
        return 2;
    }
    // The disk watchdog measures the free space of the file's file system, which a relative
    // path does not name: the file goes where the path leads from the current folder.
    const std::string file =
        QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath().toStdString();
    int seconds = argc > 2 && argv[2][0] != '-' ? std::atoi(argv[2]) : 10;
    QString screenshot;
    int delay = 1500;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--screenshot" && i + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[i + 1]);
            if (i + 2 < argc) {
                delay = std::atoi(argv[i + 2]);
            }
        }
    }
    bool recordNow = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--record-now") {
            recordNow = true;
        } else if (arg == "--no-sound") {
            theApp.Histry.AudioAttrib.AudioType = 2;
        } else if (arg == "--sound") {
            theApp.Histry.AudioAttrib.AudioType = 0;
        } else if (arg == "--fps" && i + 1 < argc) {
            theApp.Histry.CapAttrib.FrameRate = std::atoi(argv[i + 1]);
        }
    }
    theApp.Histry.CapAttrib.RecLimit = 1;
    Harness harness(file, seconds > 0 ? seconds : 10);
    harness.show();
    if (!harness.Start()) {
        return 1;
    }
    if (!screenshot.isEmpty()) {
        QTimer::singleShot(delay, &harness, [&, recordNow] {
            if (!harness.grab().save(screenshot)) {
                std::fprintf(stderr, "cannot save %s\n", qPrintable(screenshot));
            }
            if (!recordNow) {
                app.quit();
            }
        });
    }
    if (!recordNow) {
        return app.exec();
    }
    // The capture window asks before it starts; the harness answers its question with OK, and
    // every other message box (capture errors) the same way.
    QTimer confirm;
    QObject::connect(&confirm, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible()) {
                if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                    std::printf("answering \"%s\": %s\n", qPrintable(box->windowTitle()),
                                qPrintable(box->text()));
                    ok->click();
                }
            }
        }
    });
    confirm.start(100);
    int result = 0;
    QTimer::singleShot(500, &harness, [&] {
        result = harness.Record();
        // Let a pending screenshot happen before the program ends, the limit thread deliver
        // its last message (it sends code 5 once its event was set at the end of the recording)
        // while this window still handles messages, and the recording's errors, shown after its
        // end, be answered.
        QTimer::singleShot(screenshot.isEmpty() ? 0 : delay, &app, [&app] {
            auto* wait = new QTimer(&app);
            QObject::connect(wait, &QTimer::timeout, &app, [&app] {
                if (CCapTimer::Running() == 0 && !QApplication::activeModalWidget()) {
                    app.quit();
                }
            });
            wait->start(20);
        });
    });
    app.exec();
    return result == TRUE ? 0 : 1;
}
