// A camera's own JPEG pictures (the test signal device in its MJPG format, which compresses
// each frame itself as a camera does): stored as they come when the codec chosen is MJPEG,
// decoded for any other codec, and shown in the preview and in stills.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QListWidget>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "platform/avicap/avicap.h"
#include "platform/avicap/capturewindow.h"
#include "platform/avicap/device.h"
#include "platform/avicap/jpegcodec.h"
#include "platform/avicap/testsignal.h"
#include "platform/window/window.h"
#include "tests/platform/avicap/clicktrack.h"
#include "tests/platform/avicap/probe.h"
#include "tests/support/test_support.h"

using capture_test::Find;
using capture_test::Number;
using capture_test::Probe;

namespace {

constexpr FOURCC kMJPG = MakeFourCC('M', 'J', 'P', 'G');

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TestSignalJpeg, FramesAreNumberedJpegPicturesAtEverySize) {
    setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
    auto device = avicap::OpenDevice(0);
    ASSERT_TRUE(device);
    avicap::JpegDecoder decoder;
    for (const auto& [w, h] : {std::pair{320, 240}, std::pair{1920, 1080}}) {
        ASSERT_TRUE(device->SetFormat({w, h, kMJPG}));
        ASSERT_EQ(device->Format().Header().biCompression, kMJPG);
        ASSERT_TRUE(device->Start(33333));
        for (int i = 0; i < 2; ++i) {
            avicap::Frame frame;
            bool gone = false;
            ASSERT_TRUE(device->Read(&frame, 2000, &gone));
            ASSERT_GT(frame.data.size(), 4u);
            EXPECT_EQ(frame.data[0], 0xFF);
            EXPECT_EQ(frame.data[1], 0xD8);
            EXPECT_LT(frame.data.size(), device->Format().ImageSize() / 4) << "hardly compressed";
            const QImage picture = decoder.Decode(frame.data.data(), frame.data.size());
            ASSERT_EQ(picture.size(), QSize(w, h));
            const std::int64_t n = avicap::DecodeTestFrameNumber(picture);
            EXPECT_GE(n, 0);
            const std::string bytes(frame.data.begin(), frame.data.end());
            EXPECT_NE(bytes.find(avicap::TestSignalJpegComment(n)), std::string::npos);
            // Levels as drawn: a decoder reading the pictures' full range as studio range
            // would shift every colour by a tenth.
            const QImage drawn = avicap::RenderTestSignal(w, h, n, frame.timestampUs / 1000)
                                     .convertToFormat(QImage::Format_RGB888);
            double difference = 0;
            for (int y = 0; y < h; y += 4) {
                const uchar* a = picture.constScanLine(y);
                const uchar* b = drawn.constScanLine(y);
                for (int x = 0; x < w * 3; ++x)
                    difference += std::abs(int(a[x]) - int(b[x]));
            }
            EXPECT_LT(difference / (double(w) * 3 * ((h + 3) / 4)), 4.0) << w << "x" << h;
            // The preview's smaller decodes still carry the picture.
            EXPECT_EQ(decoder.Decode(frame.data.data(), frame.data.size(), 1).size(),
                      QSize(w / 2, h / 2));
        }
        device->Stop();
    }
    EXPECT_TRUE(decoder.Decode(reinterpret_cast<const std::uint8_t*>("no picture"), 10).isNull());
    EXPECT_TRUE(device->SetFormat({320, 240, BI_RGB}));
}

TEST(TestSignalJpeg, ReductionDecodesNoSmallerThanTheWindow) {
    struct Case {
        QSize picture, window;
        int reduce;
    };
    for (const Case& c : {Case{{1920, 1080}, {320, 240}, 2}, Case{{1920, 1080}, {960, 540}, 1},
                          Case{{1920, 1080}, {1000, 540}, 0}, Case{{1920, 1080}, {100, 80}, 3},
                          Case{{640, 480}, {640, 480}, 0}})
        EXPECT_EQ(avicap::JpegReductionFor(c.picture, c.window), c.reduce)
            << c.picture.width() << " in " << c.window.width();
}

class MjpegCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
        parent_ = std::make_unique<QWidget>();
        parent_->resize(320, 240);
        window_ = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240,
                                          HwndOf(parent_.get()), 101);
        ASSERT_TRUE(window_);
        ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    }
    void TearDown() override {
        BITMAPINFOHEADER h = Header(320, 240, BI_RGB);
        Send(WM_CAP_SET_VIDEOFORMAT, sizeof h, reinterpret_cast<LPARAM>(&h));
        Send(WM_CAP_DRIVER_DISCONNECT, 0, 0);
        parent_.reset();
    }
    LRESULT Send(UINT message, WPARAM w, LPARAM l) { return SendMessageA(window_, message, w, l); }
    static BITMAPINFOHEADER Header(int width, int height, FOURCC compression) {
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biCompression = compression;
        return h;
    }
    // Chooses the codec in the compression dialog, as a user does.
    void ChooseCodec(FOURCC handler) {
        QTimer::singleShot(50, [handler] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            auto* list = dialog->findChild<QListWidget*>("codecs");
            for (int i = 0; list && i < list->count(); ++i)
                if (list->item(i)->data(Qt::UserRole).toUInt() == handler)
                    list->setCurrentRow(i);
            dialog->accept();
        });
        ASSERT_TRUE(Send(WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0));
    }
    void Record(const std::string& path, UINT seconds) {
        CAPTUREPARMS p{};
        Send(WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<LPARAM>(&p));
        p.dwRequestMicroSecPerFrame = 33333;
        p.fMakeUserHitOKToCapture = FALSE;
        p.fLimitEnabled = TRUE;
        p.wTimeLimit = seconds;
        p.fCaptureAudio = FALSE;
        p.wNumVideoRequested = 10;
        ASSERT_TRUE(Send(WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<LPARAM>(&p)));
        ASSERT_TRUE(Send(WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<LPARAM>(path.c_str())));
        ASSERT_TRUE(Send(WM_CAP_SEQUENCE, 0, 0));
    }
    std::unique_ptr<QWidget> parent_;
    HWND window_ = nullptr;
    testing_support::TempDir dir_;
};

// With MJPEG chosen the device's pictures are the file's chunks, byte for byte (each still holds
// the comment the device wrote); with no codec they are decoded and stored as bitmaps. Either
// way every slot is there, in order, at the device's size.
TEST_F(MjpegCaptureTest, CameraPicturesAreStoredAsTheyComeOrDecodedForOtherCodecs) {
    struct Case {
        const char* what;
        FOURCC codec;
        int width, height;
        const char* codecName;
        bool asTheyCame;
    };
    for (const Case& c :
         {Case{"mjpeg as it comes", kMJPG, 1280, 720, "mjpeg", true},
          Case{"decoded for storing uncompressed", 0, 320, 240, "rawvideo", false}}) {
        SCOPED_TRACE(c.what);
        BITMAPINFOHEADER h = Header(c.width, c.height, kMJPG);
        ASSERT_TRUE(Send(WM_CAP_SET_VIDEOFORMAT, sizeof h, reinterpret_cast<LPARAM>(&h)));
        ChooseCodec(c.codec);
        const std::string path = (dir_ / (std::string(c.codecName) + ".avi")).string();
        Record(path, 1);
        std::string log;
        const auto streams = Probe(path, &log);
        const auto* video = Find(streams, "video");
        ASSERT_TRUE(video) << log;
        EXPECT_EQ((*video).at("codec_name"), c.codecName) << log;
        EXPECT_EQ(Number(*video, "width"), c.width);
        EXPECT_EQ(Number(*video, "height"), c.height);
        // Each slot holds its own picture (frame n of the device in slot n) or, for a frame a
        // busy machine lost, repeats the one before (an empty chunk), as often as the capture
        // says it dropped one.
        const auto numbers = clicktrack::SlotFrameNumbers(path);
        ASSERT_EQ(numbers.size(), 30u);
        CAPSTATUS status{};
        Send(WM_CAP_GET_STATUS, sizeof status, reinterpret_cast<LPARAM>(&status));
        const std::string bytes = Contents(path);
        DWORD repeats = 0;
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            if (numbers[i] < 0) {
                ++repeats;
                continue;
            }
            EXPECT_EQ(numbers[i], static_cast<std::int64_t>(i)) << "picture " << i;
            EXPECT_EQ(bytes.find(avicap::TestSignalJpegComment(numbers[i])) != std::string::npos,
                      c.asTheyCame)
                << "picture " << i;
        }
        EXPECT_GT(numbers[0], -1) << "the first picture";
        EXPECT_EQ(repeats, status.dwCurrentVideoFramesDropped);
        std::filesystem::remove_all(dir_.Path());
        std::filesystem::create_directories(dir_.Path());
    }
}

// The preview shows the camera's pictures (decoded no larger than the window needs); a still
// is the whole picture.
TEST_F(MjpegCaptureTest, PreviewAndStillsShowTheCamerasPictures) {
    BITMAPINFOHEADER h = Header(1280, 720, kMJPG);
    ASSERT_TRUE(Send(WM_CAP_SET_VIDEOFORMAT, sizeof h, reinterpret_cast<LPARAM>(&h)));
    Send(WM_CAP_SET_SCALE, TRUE, 0);
    Send(WM_CAP_SET_PREVIEWRATE, 33, 0);
    ASSERT_TRUE(Send(WM_CAP_SET_PREVIEW, TRUE, 0));
    auto* window = dynamic_cast<avicap::CaptureWindow*>(WidgetOf(window_));
    ASSERT_TRUE(window);
    // The first picture, a minute at most (a sanitizer build on a busy machine is slow).
    for (int i = 0; i < 6000 && window->CurrentImage().isNull(); ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    const QImage shown = window->CurrentImage();
    ASSERT_FALSE(shown.isNull());
    // A half: a quarter (320x180) would be less tall than the 320x240 window.
    EXPECT_EQ(shown.size(), QSize(640, 360));
    EXPECT_GE(avicap::DecodeTestFrameNumber(shown), 0);
    const std::string still = (dir_ / "still.bmp").string();
    ASSERT_TRUE(Send(WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>(still.c_str())));
    const QImage saved(QString::fromStdString(still));
    EXPECT_EQ(saved.size(), QSize(1280, 720));
    EXPECT_GE(avicap::DecodeTestFrameNumber(saved), 0);
}

}  // namespace
