// capview: hosts a capture window on driver 0, shows its preview, and records to the file given
// on the command line when R is pressed (R or Escape stops).
//
//   capview OUT.avi [--record SECONDS] [--preview SECONDS] [--screenshot FILE.png]
//                   [--codec FOURCC|none] [--size WxH] [--fps N] [--yuy2|--mjpg] [--no-audio]
//                   [--audio RATE,BITS,CHANNELS] [--no-preview] [--window WxH]
//
// --record starts a recording at once (0: until stopped or killed) and quits after it;
// --preview quits after that many seconds of preview (after one second of warm-up), printing the
// resident memory at its start and end and the CPU time it took; --screenshot saves the window
// after one second of preview and quits.
// Status and error reports of the capture window are printed on standard output.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "platform/avicap/avicap.h"
#include "platform/avicap/testsignal.h"
#include "platform/window/window.h"

namespace {

struct Options {
    std::string file;
    double record = -1;
    double preview = -1;
    std::string screenshot;
    std::string codec = "MJPG";
    int width = 640, height = 480, fps = 30;
    int windowWidth = 0, windowHeight = 0;  // the window's size; the picture's by default
    bool yuy2 = false;
    bool mjpg = false;  // the device's own JPEG pictures
    bool audio = true;
    bool showPreview = true;
    WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
};

HWND g_capture = nullptr;

LRESULT OnError(HWND, int id, LPCSTR text) {
    if (id)
        std::printf("error %d: %s\n", id, text ? text : "");
    std::fflush(stdout);
    return FALSE;
}

LRESULT OnStatus(HWND, int id, LPCSTR text) {
    std::printf("status %d: %s\n", id, text ? text : "");
    std::fflush(stdout);
    return TRUE;
}

long RssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Picks a codec in the capture window's compression dialog, as a user would.
void ChooseCodec(const std::string& codec) {
    QTimer::singleShot(0, [codec] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto* list = dialog->findChild<QListWidget*>("codecs");
        for (int i = 0; list && i < list->count(); ++i) {
            const auto handler = list->item(i)->data(Qt::UserRole).toUInt();
            char text[5] = {};
            std::memcpy(text, &handler, 4);
            if ((codec == "none" && handler == 0) || (handler && codec == text))
                list->setCurrentRow(i);
        }
        dialog->accept();
    });
    SendMessageA(g_capture, WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0);
}

bool Record(const Options& o, UINT seconds) {
    CAPTUREPARMS p{};
    SendMessageA(g_capture, WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<LPARAM>(&p));
    p.dwRequestMicroSecPerFrame = static_cast<DWORD>(1000000.0 / o.fps);
    p.fMakeUserHitOKToCapture = FALSE;
    p.fYield = FALSE;
    p.fCaptureAudio = o.audio;
    p.fLimitEnabled = seconds > 0;
    p.wTimeLimit = seconds;
    p.wNumVideoRequested = 10;
    p.dwIndexSize = 324000;
    p.wChunkGranularity = 32;
    p.vKeyAbort = 0x1B;
    p.fAbortLeftMouse = p.fAbortRightMouse = FALSE;
    SendMessageA(g_capture, WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<LPARAM>(&p));
    SendMessageA(g_capture, WM_CAP_SET_AUDIOFORMAT, sizeof o.wfx, reinterpret_cast<LPARAM>(&o.wfx));
    SendMessageA(g_capture, WM_CAP_FILE_SET_CAPTURE_FILEA, 0,
                 reinterpret_cast<LPARAM>(o.file.c_str()));
    std::printf("recording %s\n", o.file.c_str());
    std::fflush(stdout);
    const LRESULT r = SendMessageA(g_capture, WM_CAP_SEQUENCE, 0, 0);
    std::printf("recorded %s: %s\n", o.file.c_str(), r ? "ok" : "failed");
    std::fflush(stdout);
    return r != 0;
}

class Host : public QWidget {
  public:
    explicit Host(Options o) : options_(std::move(o)) { setWindowTitle("capview"); }

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_R && !options_.file.empty()) {
            if (recording_) {
                SendMessageA(g_capture, WM_CAP_STOP, 0, 0);
                return;
            }
            recording_ = true;
            Record(options_, 0);
            recording_ = false;
        } else if (e->key() == Qt::Key_Q) {
            close();
        }
    }
    void resizeEvent(QResizeEvent*) override {
        if (QWidget* w = WidgetOf(g_capture))
            w->setGeometry(rect());
    }

  private:
    Options options_;
    bool recording_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--record")
            o.record = std::stod(next());
        else if (a == "--preview")
            o.preview = std::stod(next());
        else if (a == "--screenshot")
            o.screenshot = next();
        else if (a == "--codec")
            o.codec = next();
        else if (a == "--size")
            std::sscanf(next().c_str(), "%dx%d", &o.width, &o.height);
        else if (a == "--window")
            std::sscanf(next().c_str(), "%dx%d", &o.windowWidth, &o.windowHeight);
        else if (a == "--fps")
            o.fps = std::stoi(next());
        else if (a == "--yuy2")
            o.yuy2 = true;
        else if (a == "--mjpg")
            o.mjpg = true;
        else if (a == "--no-preview")
            o.showPreview = false;
        else if (a == "--no-audio")
            o.audio = false;
        else if (a == "--audio") {
            unsigned rate = 0, bits = 0, channels = 0;
            std::sscanf(next().c_str(), "%u,%u,%u", &rate, &bits, &channels);
            o.wfx.nSamplesPerSec = rate;
            o.wfx.wBitsPerSample = static_cast<WORD>(bits);
            o.wfx.nChannels = static_cast<WORD>(channels);
            o.wfx.nBlockAlign = static_cast<WORD>(channels * bits / 8);
            o.wfx.nAvgBytesPerSec = rate * o.wfx.nBlockAlign;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "capview: unknown option %s\n", a.c_str());
            return 2;
        } else
            o.file = a;
    }
    Host host(o);
    if (o.windowWidth <= 0 || o.windowHeight <= 0) {
        o.windowWidth = o.width;
        o.windowHeight = o.height;
    }
    host.resize(o.windowWidth, o.windowHeight);
    host.show();
    g_capture = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0,
                                        o.windowWidth, o.windowHeight, HwndOf(&host), 101);
    if (!g_capture) {
        std::fprintf(stderr, "capview: no capture window\n");
        return 1;
    }
    SendMessageA(g_capture, WM_CAP_SET_CALLBACK_ERRORA, 0, reinterpret_cast<LPARAM>(&OnError));
    SendMessageA(g_capture, WM_CAP_SET_CALLBACK_STATUSA, 0, reinterpret_cast<LPARAM>(&OnStatus));
    if (!SendMessageA(g_capture, WM_CAP_DRIVER_CONNECT, 0, 0)) {
        std::fprintf(stderr, "capview: driver 0 does not connect\n");
        return 1;
    }
    char name[160] = {}, version[80] = {};
    capGetDriverDescriptionA(0, name, sizeof name, version, sizeof version);
    std::printf("driver 0: %s, %s\n", name, version);
    BITMAPINFOHEADER format{};
    format.biSize = sizeof format;
    format.biWidth = o.width;
    format.biHeight = o.height;
    format.biPlanes = 1;
    format.biBitCount = o.yuy2 ? 16 : 24;
    format.biCompression = o.mjpg   ? MakeFourCC('M', 'J', 'P', 'G')
                           : o.yuy2 ? MakeFourCC('Y', 'U', 'Y', '2')
                                    : BI_RGB;
    // A size the device refuses ends the run: recording or measuring another size than the one
    // asked for would pass off the wrong picture as the right one.
    if (!SendMessageA(g_capture, WM_CAP_SET_VIDEOFORMAT, sizeof format,
                      reinterpret_cast<LPARAM>(&format))) {
        std::fprintf(stderr, "capview: the device refuses the format %dx%d %s\n", o.width, o.height,
                     o.mjpg   ? "MJPG"
                     : o.yuy2 ? "YUY2"
                              : "RGB24");
        return 1;
    }
    ChooseCodec(o.codec);
    SendMessageA(g_capture, WM_CAP_SET_SCALE, TRUE, 0);
    SendMessageA(g_capture, WM_CAP_SET_PREVIEWRATE, static_cast<WPARAM>(1000 / o.fps), 0);
    SendMessageA(g_capture, WM_CAP_SET_PREVIEW, o.showPreview ? TRUE : FALSE, 0);
    std::fflush(stdout);

    if (o.record >= 0) {
        QTimer::singleShot(0, [&] {
            // The whole run's processor time, and the recording's own (without the start-up).
            // and the test signal device's share of it (a real device's own work).
            const double before = CpuSeconds(), deviceBefore = avicap::TestSignalWorkSeconds();
            const bool ok = Record(o, static_cast<UINT>(o.record));
            const double cpu = CpuSeconds();
            std::printf("cpu %.3f s recording %.3f s device %.3f s\n", cpu, cpu - before,
                        avicap::TestSignalWorkSeconds() - deviceBefore);
            std::fflush(stdout);
            app.exit(ok ? 0 : 1);
        });
    } else if (!o.screenshot.empty()) {
        QTimer::singleShot(1000, [&] {
            const bool ok = host.grab().save(QString::fromStdString(o.screenshot));
            app.exit(ok ? 0 : 1);
        });
    } else if (o.preview >= 0) {
        // The start figures are taken once the preview runs (after one second), so the end
        // figures show growth over the run, not the start-up.
        static long rssStart = 0;
        static double cpuStart = 0;
        QTimer::singleShot(1000, [] {
            rssStart = RssKiB();
            cpuStart = CpuSeconds();
        });
        QTimer::singleShot(static_cast<int>(o.preview * 1000) + 1000, [&] {
            std::printf("preview rss start %ld KiB end %ld KiB cpu %.3f s\n", rssStart, RssKiB(),
                        CpuSeconds() - cpuStart);
            std::fflush(stdout);
            app.exit(0);
        });
    }
    return app.exec();
}
