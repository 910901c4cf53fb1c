// The capture window as the program drives it: connection, status, preview, grabs, dialogs and
// sequence captures from the test signal device into files checked with ffprobe.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

#include "platform/avicap/avicap.h"
#include "platform/avicap/capturewindow.h"
#include "platform/avicap/devicecontrol.h"
#include "platform/avicap/testsignal.h"
#include "platform/codec/vcm.h"
#include "platform/wave/wave.h"
#include "platform/window/window.h"
#include "tests/platform/avicap/probe.h"

using capture_test::Find;
using capture_test::Number;
using capture_test::Probe;

namespace {

// What the callbacks saw, in order.
struct Record {
    // Pairs of message id and text, in the order the callbacks got them; a null text is kept as an
    // empty string.
    std::vector<std::pair<int, std::string>> status, errors;
    // `yields` counts yield callbacks. `videoStream` counts only the frame headers that carry data
    // with bytes used.
    int yields = 0, videoStream = 0;
    // Sum of dwBytesRecorded over the sound buffers flagged done.
    std::uint64_t waveStreamBytes = 0;
    // OnYield runs this after it counts, so at the tenth yield it already sees yields == 10.
    std::function<void()> onYield;
};
// Every callback writes through this pointer. The callbacks are plain functions, so SetUp points
// it at the fixture's record_ and TearDown clears it.
Record* g_record = nullptr;

LRESULT OnError(HWND, int id, LPCSTR text) {
    g_record->errors.emplace_back(id, text ? text : "");
    return FALSE;
}
LRESULT OnStatus(HWND, int id, LPCSTR text) {
    g_record->status.emplace_back(id, text ? text : "");
    return TRUE;
}
LRESULT OnYield(HWND) {
    ++g_record->yields;
    if (g_record->onYield)
        g_record->onYield();
    return TRUE;
}
// A header with no data, or with no bytes used, is left out of the count.
LRESULT OnVideoStream(HWND, VIDEOHDR* header) {
    if (header && header->lpData && header->dwBytesUsed)
        ++g_record->videoStream;
    return TRUE;
}
// Only buffers marked done count, each with the bytes it actually holds.
LRESULT OnWaveStream(HWND, WAVEHDR* header) {
    if (header && header->lpData && (header->dwFlags & WHDR_DONE))
        g_record->waveStreamBytes += header->dwBytesRecorded;
    return TRUE;
}

// Each case gets a 320 x 240 capture window, child of its own parent, with the error and status
// callbacks set but no device connected. The cases connect themselves, since some of them test the
// window unconnected.
class CaptureWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the window is made and connected.
        setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
        g_record = &record_;
        parent_ = std::make_unique<QWidget>();
        parent_->resize(320, 240);
        window_ = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240,
                                          HwndOf(parent_.get()), 101);
        ASSERT_TRUE(window_);
        // Set before any connection, so errors and status from the connect itself are recorded
        // too.
        Send(WM_CAP_SET_CALLBACK_ERRORA, 0, reinterpret_cast<LPARAM>(&OnError));
        Send(WM_CAP_SET_CALLBACK_STATUSA, 0, reinterpret_cast<LPARAM>(&OnStatus));
    }
    // Disconnects only if the window still exists, drops the parent along with the window, then
    // clears g_record.
    void TearDown() override {
        if (IsWindow(window_))
            Send(WM_CAP_DRIVER_DISCONNECT, 0, 0);
        parent_.reset();
        g_record = nullptr;
        // Device 0's input goes back to composite 1: the source dialog case sets it to S-Video,
        // and that setting outlives the window.
        VidCapSetControl(0, VIDCAP_CONTROL_INPUT, VIDCAP_INPUT_COMPOSITE1);
    }
    LRESULT Send(UINT message, WPARAM w, LPARAM l) { return SendMessageA(window_, message, w, l); }
    // Passes sizeof(T) as wParam and the struct's address as lParam, the form the get and set
    // messages for structs take here.
    template <typename T>
    LRESULT Send(UINT message, T* p) {
        return Send(message, sizeof(T), reinterpret_cast<LPARAM>(p));
    }

    // Null when the widget is not a CaptureWindow.
    avicap::CaptureWindow* Window() {
        return dynamic_cast<avicap::CaptureWindow*>(WidgetOf(window_));
    }

    // Sets up a recording the way the program does, into `path`.
    void Prepare(const std::string& path, UINT fps, UINT seconds, bool audio) {
        CAPTUREPARMS p{};
        ASSERT_TRUE(Send(WM_CAP_GET_SEQUENCE_SETUP, &p));
        // 30 fps gives 33333 µs (1000000 / 30, cut to a whole number). 0 fps passes 0, which the
        // frame-rate-0 case expects the recording to refuse.
        p.dwRequestMicroSecPerFrame = fps ? static_cast<DWORD>(1000000.0 / fps) : 0;
        p.fMakeUserHitOKToCapture = FALSE;
        // 0 seconds means no time limit: such recordings end by a stop, an abort or an error.
        p.fLimitEnabled = seconds > 0;
        p.wTimeLimit = seconds;
        p.fCaptureAudio = audio;
        p.dwIndexSize = 324000;
        p.wChunkGranularity = 32;
        p.wNumVideoRequested = 10;
        ASSERT_TRUE(Send(WM_CAP_SET_SEQUENCE_SETUP, &p));
        // The capture file is set last, after the setup it records with.
        ASSERT_TRUE(Send(WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<LPARAM>(path.c_str())));
    }

    // Runs `action` on the next modal dialog, then `accept` or rejects it.
    void OnNextDialog(std::function<void(QDialog*)> action, bool accept = true) {
        // The 50 ms timer fires inside the modal loop of the dialog the next Send opens, while
        // that Send still waits. The lambda runs after this call has returned, so it holds copies
        // of action and accept.
        QTimer::singleShot(50, [action, accept] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            action(dialog);
            if (accept)
                dialog->accept();
            else
                dialog->reject();
        });
    }

    // Collapses runs of one id: BEGIN, CURRENT, CURRENT, CURRENT, VIDEOAUDIO, END gives BEGIN,
    // CURRENT, VIDEOAUDIO, END. Only neighbours merge, so an id that comes back later shows up
    // again.
    std::vector<int> StatusIds() const {
        std::vector<int> ids;
        for (const auto& [id, text] : record_.status)
            if (ids.empty() || ids.back() != id)
                ids.push_back(id);
        return ids;
    }

    Record record_;
    std::unique_ptr<QWidget> parent_;
    HWND window_ = nullptr;
    // Each case's output folder; the failed-grab case expects it to hold only its one file.
    testing_support::TempDir dir_;
};

TEST_F(CaptureWindowTest, ConnectsTheTestSignalDeviceAndReportsItsCapabilities) {
    CAPDRIVERCAPS caps{};
    EXPECT_FALSE(Send(WM_CAP_DRIVER_GET_CAPS, &caps));  // nothing connected yet
    // Only device 0 connects here.
    EXPECT_FALSE(Send(WM_CAP_DRIVER_CONNECT, 1, 0));
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    ASSERT_TRUE(Send(WM_CAP_DRIVER_GET_CAPS, &caps));
    EXPECT_TRUE(caps.fHasOverlay);
    EXPECT_TRUE(caps.fHasDlgVideoFormat);
    EXPECT_TRUE(caps.fHasDlgVideoSource);
    // There is no display dialog, so the message for it fails.
    EXPECT_FALSE(caps.fHasDlgVideoDisplay);
    EXPECT_FALSE(Send(WM_CAP_DLG_VIDEODISPLAY, 0, 0));

    CAPSTATUS status{};
    ASSERT_TRUE(Send(WM_CAP_GET_STATUS, &status));
    BITMAPINFOHEADER format{};
    // The get returns the bytes it wrote: 40, the size of a BITMAPINFOHEADER.
    ASSERT_EQ(Send(WM_CAP_GET_VIDEOFORMAT, &format), 40);
    EXPECT_EQ(status.uiImageWidth, static_cast<UINT>(format.biWidth));
    EXPECT_EQ(status.uiImageHeight, static_cast<UINT>(format.biHeight));
    EXPECT_TRUE(status.fAudioHardware);

    char name[160] = {};
    ASSERT_TRUE(Send(WM_CAP_DRIVER_GET_NAMEA, sizeof name, reinterpret_cast<LPARAM>(name)));
    EXPECT_NE(std::string(name).find("Test Signal"), std::string::npos);
}

TEST_F(CaptureWindowTest, SettingsRoundTripAndBadOnesAreRefused) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    // The audio format: only fields a sound input can take are accepted.
    WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    ASSERT_TRUE(Send(WM_CAP_SET_AUDIOFORMAT, &wfx));
    WAVEFORMATEX got{};
    // The get returns the bytes it filled: 18, the struct's whole size, passed as wParam by Send.
    got.cbSize = 18;
    EXPECT_EQ(Send(WM_CAP_GET_AUDIOFORMAT, &got), 18);
    EXPECT_EQ(got.nSamplesPerSec, 44100u);
    EXPECT_EQ(got.nChannels, 2);
    // Refused: 100 bytes a second where 176400 belong; format tag 2, not WAVE_FORMAT_PCM; and 3
    // channels, even though its 6-byte blocks and 48000 bytes a second (8000 × 6) agree with each
    // other.
    for (WAVEFORMATEX bad : {WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 100, 4, 16, 0},
                             WAVEFORMATEX{2, 1, 8000, 16000, 2, 16, 0},
                             WAVEFORMATEX{WAVE_FORMAT_PCM, 3, 8000, 48000, 6, 16, 0}})
        EXPECT_FALSE(Send(WM_CAP_SET_AUDIOFORMAT, &bad));

    // The video format: sizes the device refuses leave the format as it was.
    BITMAPINFOHEADER format{};
    Send(WM_CAP_GET_VIDEOFORMAT, &format);
    BITMAPINFOHEADER bad = format;
    bad.biWidth = 100;
    bad.biHeight = 100;
    bad.biSizeImage = 0;
    EXPECT_FALSE(Send(WM_CAP_SET_VIDEOFORMAT, &bad));
    BITMAPINFOHEADER now{};
    Send(WM_CAP_GET_VIDEOFORMAT, &now);
    // Still the width from before the refused set.
    EXPECT_EQ(now.biWidth, format.biWidth);

    // The sequence parameters come back as set.
    CAPTUREPARMS p{};
    ASSERT_TRUE(Send(WM_CAP_GET_SEQUENCE_SETUP, &p));
    // 0x1B is the Escape key's virtual-key code, the default abort key.
    EXPECT_EQ(p.vKeyAbort, 0x1Bu);
    p.wTimeLimit = 77;
    p.dwRequestMicroSecPerFrame = 66666;
    ASSERT_TRUE(Send(WM_CAP_SET_SEQUENCE_SETUP, &p));
    CAPTUREPARMS q{};
    Send(WM_CAP_GET_SEQUENCE_SETUP, &q);
    // Compared byte for byte, so every field must come back as set, not just the two that changed.
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
}

TEST_F(CaptureWindowTest, PreviewShowsAdvancingFrames) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    // The preview rate is in milliseconds: 33 gives about 30 pictures a second.
    ASSERT_TRUE(Send(WM_CAP_SET_PREVIEWRATE, 33, 0));
    ASSERT_TRUE(Send(WM_CAP_SET_SCALE, TRUE, 0));
    ASSERT_TRUE(Send(WM_CAP_SET_PREVIEW, TRUE, 0));
    CAPSTATUS status{};
    Send(WM_CAP_GET_STATUS, &status);
    EXPECT_TRUE(status.fLiveWindow);
    std::int64_t first = -1, last = -1;
    QElapsedTimer timer;
    timer.start();
    // Waits up to 5 s for the number to reach five past the first one seen; processEvents lets the
    // preview run meanwhile.
    while (timer.elapsed() < 5000 && (first < 0 || last < first + 5)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QImage image = Window()->CurrentImage();
        if (image.isNull())
            continue;
        // The number the test signal draws into each frame, read back from the picture.
        const auto n = avicap::DecodeTestFrameNumber(image);
        if (first < 0)
            first = n;
        last = n;
    }
    EXPECT_GE(first, 0);
    EXPECT_GE(last, first + 5);
    // The widget paints the picture scaled to its size.
    const QImage shown = WidgetOf(window_)->grab().toImage();
    // The grab is at the widget's size and is scaled to 320 x 240 before its number is read.
    EXPECT_GE(avicap::DecodeTestFrameNumber(shown.scaled(320, 240)), 0);
    ASSERT_TRUE(Send(WM_CAP_SET_OVERLAY, TRUE, 0));
    Send(WM_CAP_GET_STATUS, &status);
    EXPECT_TRUE(status.fOverlayWindow);
    // The overlay replaces the live window: turning it on turns fLiveWindow off.
    EXPECT_FALSE(status.fLiveWindow);
}

// Rows of the picture where a row differs strongly from both rows around it, the same way:
// the teeth of two fields woven together where something moves.
int CombedPixels(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    int combed = 0;
    // The first and last rows lack a neighbour and are never counted.
    for (int y = 1; y + 1 < grey.height(); ++y) {
        const std::uint8_t* above = grey.constScanLine(y - 1);
        const std::uint8_t* row = grey.constScanLine(y);
        const std::uint8_t* below = grey.constScanLine(y + 1);
        for (int x = 0; x < grey.width(); ++x) {
            const int a = row[x] - above[x], b = row[x] - below[x];
            if ((a > 48 && b > 48) || (a < -48 && b < -48))
                ++combed;
        }
    }
    return combed;
}

// The live picture of an interlaced format shows no combs where the bar moves (measured on the
// widget as drawn); with deinterlacing turned off it shows the woven fields. The choice is kept
// for the device.
TEST_F(CaptureWindowTest, InterlacedLivePictureIsDeinterlacedForDisplay) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    EXPECT_TRUE(Send(WM_CAP_GET_DEINTERLACE, 0, 0));  // on by default
    OnNextDialog([](QDialog* d) {
        auto* size = d->findChild<QComboBox*>("size");
        // An interlaced 720 x 576 size, chosen in the format dialog.
        size->setCurrentIndex(size->findText("720 x 576 interlaced (top field first)"));
    });
    ASSERT_TRUE(Send(WM_CAP_DLG_VIDEOFORMAT, 0, 0));
    BITMAPINFOHEADER format{};
    Send(WM_CAP_GET_VIDEOFORMAT, &format);
    ASSERT_EQ(format.biHeight, 576);
    // Parent and widget are set to the picture's size, so the drawn picture is 720 x 576, as the
    // first look checks.
    parent_->resize(720, 576);
    WidgetOf(window_)->resize(720, 576);
    ASSERT_TRUE(Send(WM_CAP_SET_PREVIEWRATE, 40, 0));
    ASSERT_TRUE(Send(WM_CAP_SET_SCALE, TRUE, 0));
    // Runs the preview and shows `look` the widget as drawn with each new picture until `look`
    // has seen enough. Only the preview's own pictures count: the device numbers its frames
    // afresh with each preview, and the picture shown before and what the preview's converter
    // still held when the last preview stopped (two at most, made as that one wanted; at the
    // first start, the frame or two the deinterlacer shows as they are while it fills) are
    // drawn first.
    const auto preview = [this](const std::function<bool(const QImage&)>& look) {
        ASSERT_TRUE(Send(WM_CAP_SET_PREVIEW, TRUE, 0));
        std::vector<std::int64_t> shown;  // the frame number of each picture drawn, as it changed
        bool enough = false;
        QElapsedTimer timer;
        timer.start();
        while (!enough && timer.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const QImage image = Window()->CurrentImage();
            if (image.isNull())
                continue;
            const std::int64_t n = avicap::DecodeTestFrameNumber(image);
            // A picture seen again is skipped: only new frame numbers count.
            if (!shown.empty() && shown.back() == n)
                continue;
            shown.push_back(n);
            // The fourth new picture and every one after it go to `look`; the first three are the
            // pictures drawn before the preview's own, as described above.
            if (shown.size() > 3)
                enough = look(WidgetOf(window_)->grab().toImage());
        }
        EXPECT_TRUE(enough) << shown.size() << " pictures drawn";
        // The preview is stopped at the end of each run, so the next run numbers its frames
        // afresh.
        Send(WM_CAP_SET_PREVIEW, FALSE, 0);
    };
    // Deinterlaced, no picture combs (the bar's two fields are drawn as one, wherever it is);
    // woven, the bar's two edges comb on every row wherever it stands out from the colour bar
    // behind it.
    int smooth = 0;
    preview([&smooth](const QImage& drawn) {
        EXPECT_EQ(drawn.size(), QSize(720, 576));
        EXPECT_LT(CombedPixels(drawn), 20) << "picture " << smooth;
        // Ten smooth pictures in a row pass the run; `smooth` also names the picture in a failure
        // message.
        return ++smooth == 10;
    });
    ASSERT_TRUE(Send(WM_CAP_SET_DEINTERLACE, FALSE, 0));
    // One woven picture with more than 500 combed pixels is enough.
    preview([](const QImage& drawn) { return CombedPixels(drawn) > 500; });

    // Kept for the device: a new connection starts with deinterlacing off.
    Send(WM_CAP_DRIVER_DISCONNECT, 0, 0);
    // Reconnecting reads back the setting kept for the device.
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    EXPECT_FALSE(Send(WM_CAP_GET_DEINTERLACE, 0, 0));
    // Deinterlacing goes back on and the format back to 320 x 240, since both outlive the window
    // and the other cases expect them.
    ASSERT_TRUE(Send(WM_CAP_SET_DEINTERLACE, TRUE, 0));
    BITMAPINFOHEADER small = format;
    small.biWidth = 320;
    small.biHeight = 240;
    Send(WM_CAP_SET_VIDEOFORMAT, &small);
}

TEST_F(CaptureWindowTest, GrabsGoToABitmapFileAndTheClipboard) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    const std::string path = (dir_ / "grab.bmp").string();
    // Writes the current frame as a bitmap to the path.
    ASSERT_TRUE(Send(WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>(path.c_str())));
    const QImage bmp(QString::fromStdString(path));
    ASSERT_FALSE(bmp.isNull());
    BITMAPINFOHEADER format{};
    Send(WM_CAP_GET_VIDEOFORMAT, &format);
    EXPECT_EQ(bmp.width(), format.biWidth);
    EXPECT_GE(avicap::DecodeTestFrameNumber(bmp), 0);

    ASSERT_TRUE(Send(WM_CAP_EDIT_COPY, 0, 0));
    // The copy holds the same numbered frame as the file.
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    EXPECT_EQ(avicap::DecodeTestFrameNumber(copied), avicap::DecodeTestFrameNumber(bmp));

    EXPECT_FALSE(
        Send(WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>("/nonexistent-folder/x.bmp")));
    // The failed save reports exactly one error.
    EXPECT_EQ(record_.errors.size(), 1u);
}

// A grab that fails, whatever the reason, leaves an existing bitmap file of that name as it was.
TEST_F(CaptureWindowTest, AFailedGrabLeavesAnExistingFileUntouched) {
    // Holds the file-size limit low while it lives, so that writing a whole bitmap fails part way.
    struct FileSizeLimit {
        // SIGXFSZ is ignored, so a write past the limit fails with an error instead of ending the
        // process. Only the soft limit is lowered; the hard limit stays, so an unprivileged
        // process may raise the soft limit back.
        explicit FileSizeLimit(rlim_t bytes) {
            getrlimit(RLIMIT_FSIZE, &saved);
            previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit low = saved;
            low.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &low);
        }
        // Restores the limit before the signal handler, so no write can meet the low limit once
        // SIGXFSZ would end the process again.
        ~FileSizeLimit() {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previous);
        }
        rlimit saved{};
        void (*previous)(int) = nullptr;
    };
    struct Case {
        const char* name;
        bool connect;
        mode_t mode;
        rlim_t sizeLimit;  // 0: none
        int error;         // the error reported, 0: none
    };
    // 4096 bytes is far less than a whole bitmap of the picture, so its write must stop part way.
    const Case cases[] = {
        {"no device, so no frame", false, 0644, 0, 0},
        {"read-only file", true, 0444, 0, IDS_CAP_FILE_OPEN_ERROR},
        {"write fails part way", true, 0644, 4096, IDS_CAP_FILE_WRITE_ERROR},
    };
    const std::string old = "an earlier snapshot that must survive";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record_.errors.clear();
        // The window is shared by the cases, so each sets its own connection: the first case
        // disconnects, the others connect.
        if (c.connect)
            ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
        else
            Send(WM_CAP_DRIVER_DISCONNECT, 0, 0);
        const std::filesystem::path path = dir_ / "kept.bmp";
        // A fresh file for each case, holding `old`.
        std::filesystem::remove(path);
        { std::ofstream(path, std::ios::binary) << old; }
        // The mode is set after writing, so even the read-only file holds `old`.
        std::filesystem::permissions(path, static_cast<std::filesystem::perms>(c.mode));
        BOOL saved = TRUE;
        {
            // The limit lives only around the save, so reading the file back and the test's own
            // writes are not held to it.
            std::optional<FileSizeLimit> limit;
            if (c.sizeLimit)
                limit.emplace(c.sizeLimit);
            saved = static_cast<BOOL>(
                Send(WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>(path.c_str())));
        }
        EXPECT_FALSE(saved);
        std::ifstream in(path, std::ios::binary);
        const std::string now{std::istreambuf_iterator<char>(in), {}};
        EXPECT_TRUE(now == old) << "the file now holds " << now.size() << " bytes";
        // Nothing else is left in the folder: no temporary file of the failed grab.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 1);
        // The case with no device refuses the grab without an error report.
        if (c.error) {
            ASSERT_EQ(record_.errors.size(), 1u);
            EXPECT_EQ(record_.errors[0].first, c.error);
        } else {
            EXPECT_TRUE(record_.errors.empty());
        }
        // Write permission goes back, so the next case can replace the file and the folder can be
        // removed.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
}

TEST_F(CaptureWindowTest, RecordingWithSoundReportsProgressAndWritesAPlayableFile) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    Send(WM_CAP_SET_CALLBACK_YIELD, 0, reinterpret_cast<LPARAM>(&OnYield));
    Send(WM_CAP_SET_CALLBACK_VIDEOSTREAM, 0, reinterpret_cast<LPARAM>(&OnVideoStream));
    Send(WM_CAP_SET_CALLBACK_WAVESTREAM, 0, reinterpret_cast<LPARAM>(&OnWaveStream));
    WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    ASSERT_TRUE(Send(WM_CAP_SET_AUDIOFORMAT, &wfx));
    // When an encoder for MJPG exists, MJPG is picked in the compression dialog.
    if (!VcmEncoderName(MakeFourCC('M', 'J', 'P', 'G')).empty())
        OnNextDialog([](QDialog* d) {
            auto* list = d->findChild<QListWidget*>("codecs");
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->data(Qt::UserRole).toUInt() == MakeFourCC('M', 'J', 'P', 'G'))
                    list->setCurrentRow(i);
        });
    Send(WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0);
    const std::string path = (dir_ / "rec.avi").string();
    // 30 fps for 2 s with sound: 60 frame slots.
    Prepare(path, 30, 2, true);
    ASSERT_TRUE(Send(WM_CAP_SEQUENCE, 0, 0));

    // Runs of one id are merged, so the order of the kinds of report is checked, not how many
    // there are.
    const auto ids = StatusIds();
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ(ids.front(), IDS_CAP_BEGIN);
    EXPECT_EQ(ids[1], IDS_CAP_STAT_VIDEOCURRENT);
    EXPECT_EQ(ids[ids.size() - 2], IDS_CAP_STAT_VIDEOAUDIO);
    EXPECT_EQ(ids.back(), IDS_CAP_END);
    EXPECT_TRUE(record_.errors.empty()) << record_.errors.front().second;
    // The default version is Windows 2000: the elapsed time follows ") ".
    const std::string& running = record_.status[1].second;
    ASSERT_NE(running.find(") "), std::string::npos) << running;
    // The seconds follow the marker, and atof reads them.
    EXPECT_GE(std::atof(running.c_str() + running.find(") ") + 2), 0.0);
    // At least 55 yields for the 60 slots, so a few frames may go without one.
    EXPECT_GE(record_.yields, 55);
    // One video-stream callback with data for each yield.
    EXPECT_EQ(record_.videoStream, record_.yields);

    std::string log;
    const auto streams = Probe(path, &log);
    const auto* video = Find(streams, "video");
    const auto* audio = Find(streams, "audio");
    ASSERT_TRUE(video && audio) << log;
    CAPSTATUS status{};
    Send(WM_CAP_GET_STATUS, &status);
    EXPECT_FALSE(status.fCapturingNow);
    // Every slot of the limit is in the file; a frame the device lost on a busy machine is an
    // empty (repeated) chunk, counted as dropped.
    EXPECT_EQ(Number(*video, "nb_frames"), 60);
    // If the device lost 2 frames, 58 are read: the two empty chunks decode to nothing.
    EXPECT_EQ(Number(*video, "nb_read_frames"),
              60 - static_cast<int>(status.dwCurrentVideoFramesDropped));
    // The rate comes from the µs per frame, 1000000/33333, which starts with these seven digits.
    EXPECT_EQ(video->at("r_frame_rate").substr(0, 7), "1000000");
    // At 44100 Hz, two seconds come to 88200 samples, or 352800 bytes at 4 bytes a sample, the
    // total the wave-stream callback must match. The sound may differ from the picture's 2 s by at
    // most 1/30 s, that is 1470 samples.
    EXPECT_EQ(Number(*audio, "sample_rate"), 44100);
    EXPECT_EQ(Number(*audio, "channels"), 2);
    EXPECT_EQ(audio->at("codec_name"), "pcm_s16le");
    // The wave-stream callback saw every byte of sound the file holds.
    EXPECT_EQ(record_.waveStreamBytes,
              static_cast<std::uint64_t>(status.dwCurrentWaveSamples) * wfx.nBlockAlign);
    // Sound as long as the picture, within one frame.
    EXPECT_NEAR(Number(*audio, "nb_frames") / 44100.0, Number(*video, "nb_frames") / 30.0,
                1.0 / 30);

    // The compressed picture keeps its colours: the third bar is cyan.
    const std::string png = (dir_ / "first.png").string();
    // Only the first frame, decoded by ffmpeg from the compressed file into a PNG.
    ASSERT_EQ(
        testing_support::RunCommand({"ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", png})
            .exitCode,
        0);
    const QImage first(QString::fromStdString(png));
    ASSERT_FALSE(first.isNull());
    // x = width × 5 / 16, the middle of the third bar if the picture holds eight equal bars: 100
    // of 320, between 80 and 120.
    const QRgb cyan = first.pixel(first.width() * 5 / 16, first.height() / 2);
    // The loose bounds leave room for what compression changes.
    EXPECT_LT(qRed(cyan), 40);
    EXPECT_GT(qGreen(cyan), 150);
    EXPECT_GT(qBlue(cyan), 150);
    EXPECT_GE(avicap::DecodeTestFrameNumber(first), 0);
}

TEST_F(CaptureWindowTest, ElapsedTimeFollowsTheMarkerOfWindows98) {
    // Written before the recording, whose status text takes this version's form.
    testing_support::WriteFile(testing_support::SystemRoot() / "kernel.ini",
                               "[Version]\nPlatformId=1\nMajor=4\nMinor=10\nBuild=1998\n");
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    // 15 fps for 1 s, with no sound.
    Prepare((dir_ / "98.avi").string(), 15, 1, false);
    ASSERT_TRUE(Send(WM_CAP_SEQUENCE, 0, 0));
    int reports = 0;
    for (const auto& [id, text] : record_.status) {
        if (id != IDS_CAP_STAT_VIDEOCURRENT)
            continue;
        ++reports;
        // The marker spans more than one byte, so its length is taken with strlen rather than as
        // 1.
        const auto marker = text.find("、");
        ASSERT_NE(marker, std::string::npos) << text;
        // The seconds follow the double-byte marker directly.
        const std::string after = text.substr(marker + std::strlen("、"));
        ASSERT_FALSE(after.empty());
        EXPECT_TRUE(after[0] >= '0' && after[0] <= '9') << text;
    }
    EXPECT_GT(reports, 0);
    // The text of the last running report, searched from the end. The first entry stands in only
    // if no such report exists, which the count above rules out.
    const std::string& last = [&]() -> const std::string& {
        for (auto it = record_.status.rbegin(); it != record_.status.rend(); ++it)
            if (it->first == IDS_CAP_STAT_VIDEOCURRENT)
                return it->second;
        return record_.status.front().second;
    }();
    // The last report's seconds must lie between 0.8 and 1.0 for this one-second recording.
    EXPECT_NEAR(std::atof(last.c_str() + last.find("、") + std::strlen("、")), 0.9, 0.1) << last;
}

TEST_F(CaptureWindowTest, StopFromTheYieldCallbackEndsARecordingWithoutTimeLimit) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    Send(WM_CAP_SET_CALLBACK_YIELD, 0, reinterpret_cast<LPARAM>(&OnYield));
    const std::string path = (dir_ / "stop.avi").string();
    Prepare(path, 15, 0, false);
    // The handle is copied in, so the callback sends its message to this window.
    HWND w = window_;
    record_.onYield = [&, w] {
        // The stop is sent from inside the yield callback, while WM_CAP_SEQUENCE is still running.
        if (record_.yields == 10)
            SendMessageA(w, WM_CAP_STOP, 0, 0);
    };
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(Send(WM_CAP_SEQUENCE, 0, 0));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    // The last report before the end is the video-only kind, since no sound was asked for.
    EXPECT_EQ(StatusIds()[StatusIds().size() - 2], IDS_CAP_STAT_VIDEOONLY);
    const auto streams = Probe(path);
    const auto* video = Find(streams, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ(Find(streams, "audio"), nullptr);
    // At least the ten frames before the stop. The upper bound below depends on how long the call
    // took: 0.8 s allows at most 0.8 × 15 + 2 = 14 frames.
    EXPECT_GE(Number(*video, "nb_read_frames"), 10);
    // The user-interface thread may trail the capture on a busy machine: the recording holds no
    // more frames than the device made while the call ran.
    EXPECT_LE(Number(*video, "nb_read_frames"), seconds * 15 + 2);
    EXPECT_FALSE(Send(WM_CAP_STOP, 0, 0));  // nothing running any more
}

TEST_F(CaptureWindowTest, AbortKeyAndMouseEndARecordingAndIndexSizeDoesNot) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    Send(WM_CAP_SET_CALLBACK_YIELD, 0, reinterpret_cast<LPARAM>(&OnYield));
    // Events are posted to the capture widget and handled while the recording runs.
    QWidget* target = WidgetOf(window_);
    struct Case {
        const char* what;
        std::function<void(CAPTUREPARMS&)> setup;
        std::function<void()> at10;  // done at the tenth frame
        int maxFrames;               // 0: as many as the device made while the capture ran
        int minFrames = 10;
    } cases[] = {
        {"abort key F5", [](CAPTUREPARMS& p) { p.vKeyAbort = 0x74; },
         [target] {
             // The event is posted, not sent, so the window takes it in its own event handling
             // during the recording.
             QCoreApplication::postEvent(
                 target, new QKeyEvent(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier));
         },
         0},
        {"left mouse", [](CAPTUREPARMS& p) { p.fAbortLeftMouse = TRUE; },
         [target] {
             QCoreApplication::postEvent(
                 target, new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
         },
         0},
        // A full idx1 ends the file's first RIFF, not the recording: the file goes on as
        // OpenDML (here up to the time limit of 2 s).
        {"index of 12 entries",
         [](CAPTUREPARMS& p) {
             // With idx1 full after 12 entries and a 2 s limit at 30 fps, at least 20 frames show
             // that the recording went on past the full index.
             p.dwIndexSize = 12;
             p.fLimitEnabled = TRUE;
             p.wTimeLimit = 2;
         },
         [] {}, 0, 20},
    };
    for (const auto& c : cases) {
        const std::string path = (dir_ / "limit.avi").string();
        // No time limit, and every abort trigger is cleared below, so only the case's own trigger
        // or limit ends the recording.
        Prepare(path, 30, 0, false);
        CAPTUREPARMS p{};
        Send(WM_CAP_GET_SEQUENCE_SETUP, &p);
        p.vKeyAbort = 0;
        p.fAbortLeftMouse = p.fAbortRightMouse = FALSE;
        c.setup(p);
        Send(WM_CAP_SET_SEQUENCE_SETUP, &p);
        // Reset so that at10 fires at the tenth yield of this recording, not counting the previous
        // case's yields.
        record_.yields = 0;
        // A copy goes into the callback, which is built anew for each case.
        auto at10 = c.at10;
        record_.onYield = [&, at10] {
            if (record_.yields == 10)
                at10();
        };
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_TRUE(Send(WM_CAP_SEQUENCE, 0, 0)) << c.what;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        const auto streams = Probe(path);
        const auto* video = Find(streams, "video");
        ASSERT_TRUE(video) << c.what;
        EXPECT_GE(Number(*video, "nb_read_frames"), c.minFrames) << c.what;
        // With maxFrames 0 the bound follows the call's time: 0.5 s allows 0.5 × 30 + 2 = 17
        // frames.
        EXPECT_LE(Number(*video, "nb_read_frames"), c.maxFrames ? c.maxFrames : seconds * 30 + 2)
            << c.what;
    }
}

TEST_F(CaptureWindowTest, RecordedFramesAreConsecutiveTestSignalFrames) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    const std::string path = (dir_ / "raw.avi").string();
    // 30 fps for 1 s: 30 frames, which ffmpeg writes as f001.png to f030.png.
    Prepare(path, 30, 1, false);
    ASSERT_TRUE(Send(WM_CAP_SEQUENCE, 0, 0));
    const std::string png = (dir_ / "f%03d.png").string();
    const auto r = testing_support::RunCommand({"ffmpeg", "-v", "error", "-i", path, png});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::int64_t previous = -1;
    int frames = 0;
    // The loop stops at the first number with no file.
    for (int i = 1; std::filesystem::exists(dir_ / QString::asprintf("f%03d.png", i).toStdString());
         ++i, ++frames) {
        const auto n = avicap::DecodeTestFrameNumber(QImage(QString::fromStdString(
            (dir_ / QString::asprintf("f%03d.png", i).toStdString()).string())));
        if (previous >= 0) {
            // Each frame is one more than the frame before: none is lost, repeated or out of
            // order.
            EXPECT_EQ(n, previous + 1) << "frame " << i;
        }
        previous = n;
    }
    EXPECT_EQ(frames, 30);
}

TEST_F(CaptureWindowTest, RecordingsThatCannotStartReportAndReturnFalse) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    // Frame rate 0 gives 0 µs a frame and is refused as an AVI setup error; the missing folder
    // fails to open the file.
    struct Case {
        const char* what;
        std::string path;
        UINT fps;
        int error;
    } cases[] = {
        {"frame rate 0", (dir_ / "zero.avi").string(), 0, IDS_CAP_AVI_INIT_ERROR},
        {"missing folder", (dir_ / "no" / "such" / "x.avi").string(), 15, IDS_CAP_FILE_OPEN_ERROR},
    };
    for (const auto& c : cases) {
        // A fresh record for each case. g_record still points at record_, so the callbacks keep
        // writing to it.
        record_ = Record{};
        Prepare(c.path, c.fps, 1, false);
        EXPECT_FALSE(Send(WM_CAP_SEQUENCE, 0, 0)) << c.what;
        ASSERT_EQ(record_.errors.size(), 1u) << c.what;
        EXPECT_EQ(record_.errors[0].first, c.error) << c.what;
        EXPECT_STRNE(record_.errors[0].second.c_str(), "");
        EXPECT_TRUE(record_.status.empty()) << c.what;
        EXPECT_FALSE(std::filesystem::exists(c.path)) << c.what;
    }
}

TEST_F(CaptureWindowTest, DecliningTheConfirmationRecordsNothing) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    const std::string path = (dir_ / "declined.avi").string();
    Prepare(path, 15, 1, false);
    CAPTUREPARMS p{};
    Send(WM_CAP_GET_SEQUENCE_SETUP, &p);
    p.fMakeUserHitOKToCapture = TRUE;
    Send(WM_CAP_SET_SEQUENCE_SETUP, &p);
    // Does nothing in the dialog and rejects it.
    OnNextDialog([](QDialog*) {}, false);
    EXPECT_FALSE(Send(WM_CAP_SEQUENCE, 0, 0));
    EXPECT_TRUE(record_.status.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(CaptureWindowTest, DeviceVanishingMidRecordingEndsItWithAnErrorAndAPlayableFile) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    Send(WM_CAP_SET_CALLBACK_YIELD, 0, reinterpret_cast<LPARAM>(&OnYield));
    const std::string path = (dir_ / "vanish.avi").string();
    Prepare(path, 30, 0, true);
    record_.onYield = [&] {
        // The device is unplugged at the fifteenth yield, from inside the recording.
        if (record_.yields == 15)
            avicap::SetTestSignalUnplugged(true);
    };
    Send(WM_CAP_SEQUENCE, 0, 0);
    // Plugged back in before any assertion can end the case, so later cases find the device.
    avicap::SetTestSignalUnplugged(false);
    ASSERT_FALSE(record_.errors.empty());
    EXPECT_EQ(record_.errors[0].first, IDS_CAP_RECORDING_ERROR2);
    // Even when an error ends it, the recording reports its end.
    EXPECT_EQ(StatusIds().back(), IDS_CAP_END);
    const auto streams = Probe(path);
    const auto* video = Find(streams, "video");
    ASSERT_TRUE(video);
    // At least the frames written before the unplugging.
    EXPECT_GE(Number(*video, "nb_read_frames"), 15);
}

TEST_F(CaptureWindowTest, SourceAndFormatDialogsChangeTheDevice) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    OnNextDialog([](QDialog* d) {
        // Index 2 of the input list, which the control reads back as S-Video.
        d->findChild<QComboBox*>("input")->setCurrentIndex(2);
        d->findChild<QSlider*>("hue")->setValue(40);
    });
    ASSERT_TRUE(Send(WM_CAP_DLG_VIDEOSOURCE, 0, 0));
    LONG value = 0;
    ASSERT_TRUE(VidCapGetControl(0, VIDCAP_CONTROL_INPUT, &value));
    EXPECT_EQ(value, VIDCAP_INPUT_SVIDEO);
    ASSERT_TRUE(VidCapGetControl(0, VIDCAP_CONTROL_HUE, &value));
    EXPECT_EQ(value, 40);
    // Hue goes back to 128 for the other cases; TearDown resets the input.
    VidCapSetControl(0, VIDCAP_CONTROL_HUE, 128);

    OnNextDialog([](QDialog* d) {
        auto* size = d->findChild<QComboBox*>("size");
        size->setCurrentIndex(size->findText("176 x 144"));
        // Pixel format index 1, which reads back as YUY2.
        d->findChild<QComboBox*>("pixelFormat")->setCurrentIndex(1);
    });
    ASSERT_TRUE(Send(WM_CAP_DLG_VIDEOFORMAT, 0, 0));
    BITMAPINFOHEADER format{};
    Send(WM_CAP_GET_VIDEOFORMAT, &format);
    EXPECT_EQ(format.biWidth, 176);
    EXPECT_EQ(format.biHeight, 144);
    EXPECT_EQ(format.biCompression, MakeFourCC('Y', 'U', 'Y', '2'));
    CAPSTATUS status{};
    Send(WM_CAP_GET_STATUS, &status);
    EXPECT_EQ(status.uiImageWidth, 176u);
    // Restore the process-wide device format for the other cases.
    format.biWidth = 320;
    format.biHeight = 240;
    format.biCompression = BI_RGB;
    format.biBitCount = 24;
    EXPECT_TRUE(Send(WM_CAP_SET_VIDEOFORMAT, &format));
}

TEST_F(CaptureWindowTest, CompressionDialogListsOnlyCodecsThatCanCompress) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    std::vector<FOURCC> listed;
    // The dialog's list is only read, then the dialog is rejected, so nothing is chosen.
    OnNextDialog(
        [&](QDialog* d) {
            auto* list = d->findChild<QListWidget*>("codecs");
            for (int i = 0; i < list->count(); ++i)
                listed.push_back(list->item(i)->data(Qt::UserRole).toUInt());
        },
        false);
    ASSERT_TRUE(Send(WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0));
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0], 0u);  // uncompressed first
    BITMAPINFOHEADER format{};
    Send(WM_CAP_GET_VIDEOFORMAT, &format);
    // Every listed codec after the first can compress the current format.
    for (std::size_t i = 1; i < listed.size(); ++i)
        EXPECT_TRUE(VcmCanCompress(listed[i], &format));
    const auto installed = VcmInstalledCodecs();
    // The list holds as many codecs as there are installed ones that can compress the format, so
    // none is left out.
    EXPECT_EQ(listed.size() - 1, static_cast<std::size_t>(std::count_if(
                                     installed.begin(), installed.end(), [&](const VcmCodec& c) {
                                         return VcmCanCompress(c.handler, &format);
                                     })));
}

// The compressor and its configuration chosen in the dialog are kept for the device: a new
// capture window (the program started again) records with the same codec and settings; a
// cancelled dialog keeps neither the choice nor the configuration.
TEST_F(CaptureWindowTest, ChosenCompressorAndItsConfigurationOutliveTheWindow) {
    const FOURCC h264 = MakeFourCC('H', '2', '6', '4');
    if (VcmEncoderName(h264).empty())
        GTEST_SKIP() << "this libavcodec has no libx264";
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    // Picks a codec and, for H.264, sets rate factor and preset in its configuration dialog.
    const auto choose = [this](FOURCC handler, int crf, const char* preset, bool accept,
                               bool* configurable) {
        OnNextDialog(
            [=](QDialog* d) {
                auto* list = d->findChild<QListWidget*>("codecs");
                for (int i = 0; i < list->count(); ++i)
                    if (list->item(i)->data(Qt::UserRole).toUInt() == handler)
                        list->setCurrentRow(i);
                auto* configure = d->findChild<QPushButton*>("configure");
                *configurable = configure->isEnabled();
                if (!configure->isEnabled())
                    return;
                QTimer::singleShot(50, [=] {
                    auto* c = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                    ASSERT_TRUE(c && c->objectName() == "H264ConfigureDialog");
                    c->findChild<QSpinBox*>("crf")->setValue(crf);
                    c->findChild<QComboBox*>("preset")->setCurrentText(preset);
                    c->accept();
                });
                configure->click();
            },
            accept);
        return Send(WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0);
    };
    bool configurable = true;
    ASSERT_TRUE(choose(MakeFourCC('F', 'F', 'V', '1'), 0, "", true, &configurable));
    EXPECT_FALSE(configurable);  // FFV1 has nothing to configure
    ASSERT_TRUE(choose(h264, 0, "ultrafast", true, &configurable));
    EXPECT_TRUE(configurable);
    // The dialog is cancelled, so picking MJPG changes neither the kept codec nor H.264's
    // settings.
    ASSERT_TRUE(choose(MakeFourCC('M', 'J', 'P', 'G'), 40, "veryslow", false, &configurable));
    EXPECT_EQ(VcmGetSettings(h264).crf, 0);
    ASSERT_TRUE(choose(h264, 40, "veryslow", false, &configurable));  // configured, cancelled
    EXPECT_EQ(VcmGetSettings(h264).crf, 0);
    EXPECT_EQ(VcmGetSettings(h264).preset, "ultrafast");

    // The program starts again: a new window on the same device.
    Send(WM_CAP_DRIVER_DISCONNECT, 0, 0);
    // Dropping the parent ends the old window; the new one is made as in SetUp.
    parent_.reset();
    parent_ = std::make_unique<QWidget>();
    window_ = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240,
                                      HwndOf(parent_.get()), 101);
    ASSERT_TRUE(window_);
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    FOURCC shown = 0;
    OnNextDialog(
        [&](QDialog* d) {
            // The list's current item when the dialog opens: the codec kept from before.
            shown =
                d->findChild<QListWidget*>("codecs")->currentItem()->data(Qt::UserRole).toUInt();
        },
        false);
    Send(WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0);
    EXPECT_EQ(shown, h264);
    const std::string path = (dir_ / "again.avi").string();
    // 15 fps for 1 s with the kept codec.
    Prepare(path, 15, 1, false);
    ASSERT_TRUE(Send(WM_CAP_SEQUENCE, 0, 0));
    std::vector<capture_test::Stream> streams = capture_test::Probe(path);
    const capture_test::Stream* video = capture_test::Find(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->at("codec_name"), "h264");
    // x264 writes its option string into the stream, so the file's bytes show the settings it ran
    // with.
    const std::string bytes = testing_support::ReadFile(path);
    EXPECT_NE(bytes.find("qp=0"), std::string::npos);     // rate factor 0: lossless
    EXPECT_NE(bytes.find(" ref=1 "), std::string::npos);  // the ultrafast preset
}

TEST_F(CaptureWindowTest, AudioFormatChooserListsInputFormatsAndHonoursCancel) {
    // 11025 Hz mono 8-bit: block align 1 and 11025 bytes a second.
    WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
    ACMFORMATCHOOSEA choose{};
    choose.cbStruct = 232;
    choose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
    choose.hwndOwner = window_;
    choose.pwfx = &wfx;
    // 18 bytes: a WAVEFORMATEX together with its cbSize.
    choose.cbwfx = 18;
    choose.fdwEnum = ACM_FORMATENUMF_INPUT | ACM_FORMATENUMF_HARDWARE;
    QString initial;
    OnNextDialog([&](QDialog* d) { initial = d->findChild<QComboBox*>("formats")->currentText(); },
                 false);
    // Cancelled: the call reports the cancel and wfx keeps its rate.
    EXPECT_EQ(acmFormatChooseA(&choose), ACMERR_CANCELED);
    EXPECT_EQ(wfx.nSamplesPerSec, 11025u);
    // 11025 Hz shows as 11.02 kHz in the list's two-decimal form.
    EXPECT_TRUE(initial.contains("11.02")) << initial.toStdString();

    OnNextDialog([](QDialog* d) {
        auto* formats = d->findChild<QComboBox*>("formats");
        formats->setCurrentIndex(formats->findText("44.10 kHz, 16 Bit, Stereo"));
    });
    ASSERT_EQ(acmFormatChooseA(&choose), 0u);
    EXPECT_EQ(wfx.nSamplesPerSec, 44100u);
    // 2 channels × 16 bits = 4 bytes a block, × 44100 = 176400 bytes a second.
    EXPECT_EQ(wfx.nBlockAlign, 4);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 176400u);
    EXPECT_STREQ(choose.szFormatTag, "PCM");

    DWORD size = 0;
    // The largest format the ACM layer reports must hold at least a whole WAVEFORMATEX.
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), 0u);
    EXPECT_GE(size, 18u);
    // A smaller cbStruct makes the call fail.
    choose.cbStruct = 100;
    EXPECT_NE(acmFormatChooseA(&choose), 0u);
}

}  // namespace
