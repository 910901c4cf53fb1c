// The program's capture side on a real V4L2 device: the kernel's virtual video driver vivid, in
// the test guest (tests/v4l2/run-guest), reached through the program's own layers: the capture
// device list, the capture window wrapper with its dialogs and recordings, and the card control
// over the stand-in driver and vendor libraries, which act on driver 0. vivid is loaded afresh
// for every case; what vivid itself says is read with v4l2-ctl.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QListWidget>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "capture/capwindow.h"
#include "device/card/cardcontrol.h"
#include "platform/avicap/avicap.h"
#include "platform/avicap/capturewindow.h"
#include "platform/avicap/device.h"
#include "platform/avicap/driversettings.h"
#include "platform/window/window.h"
#include "tests/capture/mainwindow.h"
#include "tests/device/card/standins.h"
#include "tests/support/test_support.h"
#include "tests/v4l2/vivid.h"

namespace {

constexpr FOURCC kMJPG = MakeFourCC('M', 'J', 'P', 'G');

class VividTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(vivid::kNode))
            << "no " << vivid::kNode << ": these tests run in the V4L2 test guest (run-guest)";
        ASSERT_NE(vivid::Ctl({"-D"}).find("Driver name      : vivid"), std::string::npos);
        unsetenv("VIDORRA_CAPTURE_DEVICES");
        standins::SetWindows("2000");
        standins::Install("kavri.dll");
    }
    BOOL Create(CCapWindow& capture) {
        return capture.Create(0, 0, 320, 240, HwndOf(&main_), 101, WS_CHILD | WS_VISIBLE);
    }
    // A fresh frame from the device, as the bitmap file the snapshot command writes.
    QImage Grab(CCapWindow& capture) {
        if (!SendMessageA(capture.GetWindow(), WM_CAP_GRAB_FRAME, 0, 0)) {
            return {};
        }
        const std::string path = (dir_ / "grab.bmp").string();
        if (!capture.SnapShot(1, path.c_str())) {
            return {};
        }
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB888);
    }
    // The next recording: frame rate, a time limit, sound or none, into `path`.
    void Prepare(CCapWindow& capture, const std::string& path, int seconds, bool sound,
                 int fps = 15) {
        capture.SetCaptureParam(CaptureCode::FrameRate, fps, nullptr);
        capture.SetCaptureParam(CaptureCode::TimeLimit, seconds, nullptr);
        capture.SetCaptureParam(CaptureCode::LimitEnabled, 1, nullptr);
        capture.SetCaptureParam(CaptureCode::CaptureAudio, sound ? 1 : 0, nullptr);
        capture.SetCaptureParam(CaptureCode::CaptureFile, reinterpret_cast<LPARAM>(path.c_str()),
                                nullptr);
    }
    BOOL SetFormat(CCapWindow& capture, int width, int height, FOURCC compression) {
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = compression == BI_RGB ? 24 : 16;
        h.biCompression = compression;
        h.biSizeImage = static_cast<DWORD>(width * height * h.biBitCount / 8);
        return static_cast<BOOL>(SendMessageA(capture.GetWindow(), WM_CAP_SET_VIDEOFORMAT, sizeof h,
                                              reinterpret_cast<LPARAM>(&h)));
    }
    // The picture the capture window shows now (null before its first frame).
    static QImage Shown(CCapWindow& capture) {
        auto* window = qobject_cast<avicap::CaptureWindow*>(WidgetOf(capture.GetWindow()));
        return window ? window->CurrentImage() : QImage();
    }
    // The final summary the status callback passed to the main window.
    std::string Summary() {
        for (const auto& note : main_.Notes()) {
            if (note.code == StatusNotify::FinalStatus) {
                return note.text;
            }
        }
        return {};
    }
    // The boxes other than the reports that too many frames were dropped (ERR-513), which a
    // slow guest may give in any recording; those must tell the truth: the count of dropped
    // frames in the capture's own summary.
    std::vector<captest::BoxAnswerer::Box> WithoutTruthfulDropReports(
        const std::vector<captest::BoxAnswerer::Box>& boxes) {
        std::vector<captest::BoxAnswerer::Box> others;
        for (const auto& box : boxes) {
            if (!box.title.ends_with("ERR-513")) {
                others.push_back(box);
                continue;
            }
            int frames = 0, dropped = 0;
            EXPECT_TRUE(vivid::SummaryCounts(Summary(), &frames, &dropped)) << Summary();
            EXPECT_EQ(box.text.rfind(std::to_string(dropped) + " of ", 0), 0u)
                << box.text << " / " << Summary();
        }
        return others;
    }
    static bool HasBox(const std::vector<captest::BoxAnswerer::Box>& boxes, int id) {
        const std::string title = "ERR-" + std::to_string(id);
        for (const auto& box : boxes) {
            if (box.title.size() >= title.size() &&
                box.title.compare(box.title.size() - title.size(), title.size(), title) == 0) {
                return true;
            }
        }
        return false;
    }
    // Moving colour bars without text, for recordings whose frames are told apart by the bars'
    // place.
    static void MovingBars() {
        ASSERT_TRUE(vivid::Set("test_pattern", 1));         // 100% Colorbar
        ASSERT_TRUE(vivid::Set("horizontal_movement", 5));  // Move Right
        ASSERT_TRUE(vivid::Set("osd_text_mode", 2));        // None
    }

    captest::MainWindow main_;
    testing_support::TempDir dir_;
};

// ---- the device list

TEST_F(VividTest, VividIsDriverZeroAndTheTestSignalDeviceFollows) {
    const std::string info = vivid::Ctl({"-D"});
    const auto card = vivid::Matches(info, R"(Card type\s*:\s*(\S+))");
    const auto version = vivid::Matches(info, R"(Driver version\s*:\s*(\S+))");
    ASSERT_FALSE(card.empty());
    ASSERT_FALSE(version.empty());  // the driver's, then the media device's

    char name[160] = {}, ver[80] = {};
    ASSERT_TRUE(capGetDriverDescriptionA(0, name, sizeof name, ver, sizeof ver));
    EXPECT_EQ(std::string(name), card[0]);
    EXPECT_EQ(std::string(ver), "vivid " + version[0]);
    // vivid's output, VBI and metadata nodes are no video-capture devices and are not listed.
    ASSERT_TRUE(capGetDriverDescriptionA(1, name, sizeof name, ver, sizeof ver));
    EXPECT_EQ(std::string(name), "Vidorra Test Signal (Bt878)");
    EXPECT_FALSE(capGetDriverDescriptionA(2, name, sizeof name, ver, sizeof ver));

    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    ASSERT_TRUE(capture.IsReady());
    EXPECT_EQ(capture.CountDrivers(), 2);
    char connected[160] = {};
    ASSERT_TRUE(SendMessageA(capture.GetWindow(), WM_CAP_DRIVER_GET_NAMEA, sizeof connected,
                             reinterpret_cast<LPARAM>(connected)));
    EXPECT_EQ(std::string(connected), card[0]);
    // The window shows vivid's picture at the size vivid captures at.
    RECT rect{};
    ASSERT_TRUE(capture.GetCaptureParam(CaptureCode::VideoRect, &rect, nullptr));
    EXPECT_EQ(std::to_string(rect.right) + "x" + std::to_string(rect.bottom), vivid::CurrentSize());
    EXPECT_EQ(vivid::CurrentPixelFormat(), "BGR3");
}

// ---- the video format dialog

struct Chosen {
    int width;
    int height;
    const char* pixel;   // the dialog's entry
    const char* fourcc;  // what vivid then captures in
};

class VividFormatTest : public VividTest, public ::testing::WithParamInterface<Chosen> {};

TEST_P(VividFormatTest, FormatDialogOffersVividsSizesAndTheChosenOneArrives) {
    const Chosen chosen = GetParam();
    // vivid's webcam input (its first) has a fixed set of sizes.
    const auto offered =
        vivid::Matches(vivid::Ctl({"--list-framesizes", "BGR3"}), R"(Discrete (\d+)x(\d+))");
    ASSERT_FALSE(offered.empty());

    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    std::vector<std::string> listed;
    vivid::DialogDriver driver("VideoFormatDialog", [&](QDialog& dialog) {
        auto* size = dialog.findChild<QComboBox*>("size");
        auto* pixel = dialog.findChild<QComboBox*>("pixelFormat");
        ASSERT_TRUE(size && pixel);
        for (int i = 0; i < size->count(); ++i) {
            const QSize s = size->itemData(i).toSize();
            listed.push_back(std::to_string(s.width()) + "x" + std::to_string(s.height()));
            if (s == QSize(chosen.width, chosen.height)) {
                size->setCurrentIndex(i);
            }
        }
        pixel->setCurrentIndex(pixel->findText(chosen.pixel));
    });
    EXPECT_TRUE(capture.SetCaptureParam(CaptureCode::VideoFormatDialog, 0, nullptr));
    ASSERT_TRUE(driver.shown);
    EXPECT_EQ(listed, offered);
    EXPECT_TRUE(driver.boxes.empty()) << driver.boxes[0];

    const std::string size = std::to_string(chosen.width) + "x" + std::to_string(chosen.height);
    EXPECT_EQ(vivid::CurrentSize(), size);
    EXPECT_EQ(vivid::CurrentPixelFormat(), chosen.fourcc);
    RECT rect{};
    ASSERT_TRUE(capture.GetCaptureParam(CaptureCode::VideoRect, &rect, nullptr));
    EXPECT_EQ(rect.right, chosen.width);
    EXPECT_EQ(rect.bottom, chosen.height);
    // A frame of that size, showing vivid's colour bars: white on the left, black on the right.
    const QImage image = Grab(capture);
    ASSERT_EQ(image.size(), QSize(chosen.width, chosen.height));
    const QColor left = image.pixelColor(chosen.width / 32, chosen.height * 3 / 4);
    const QColor right = image.pixelColor(chosen.width - chosen.width / 32, chosen.height * 3 / 4);
    EXPECT_GT(left.value(), 150) << left.name().toStdString();
    EXPECT_LT(right.value(), 40) << right.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Vivid, VividFormatTest,
                         ::testing::Values(Chosen{320, 180, "YUY2", "YUYV"},
                                           Chosen{1280, 720, "RGB24", "BGR3"}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height) + info.param.pixel;
                         });

// ---- the card control

struct Level {
    DeviceCode code;
    const char* control;
    int value;
    long vividValue;  // the value in vivid's range (hue runs from -128 to 128)
};

constexpr Level kLevels[] = {
    {DeviceCode::Brightness, "brightness", 200, 200},
    {DeviceCode::Contrast, "contrast", 60, 60},
    {DeviceCode::Saturation, "saturation", 0, 0},
    {DeviceCode::Hue, "hue", 200, 73},
};

class VividCardTest : public VividTest, public ::testing::WithParamInterface<const char*> {};

// Picture levels set through the card control (device codes) reach vivid, read back as set and
// change the picture; through the installable driver (Windows 2000) and through the vendor
// libraries (Windows 98) alike.
TEST_P(VividCardTest, PictureLevelsReachTheDevice) {
    const std::string windows = GetParam();
    standins::SetWindows(windows);
    if (windows == "98") {
        standins::InstallVendorLibraries();
    }
    ASSERT_TRUE(vivid::Set("test_pattern", 1));  // 100% Colorbar
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    CCardControl* card = capture.GetCardControl();
    ASSERT_NE(card, nullptr);
    const QImage before = Grab(capture);
    ASSERT_FALSE(before.isNull());

    for (const Level& level : kLevels) {
        EXPECT_TRUE(card->SetParam(level.code, level.value, nullptr)) << level.control;
        EXPECT_EQ(vivid::Get(level.control), level.vividValue) << level.control;
        int read = -1;
        card->GetParam(level.code, &read, nullptr);
        EXPECT_EQ(read, level.value) << level.control;
    }
    // Brightness up and contrast down pull the white bar down and the black bar up; no
    // saturation leaves only greys.
    const QImage after = Grab(capture);
    ASSERT_EQ(after.size(), before.size());
    const int y = after.height() * 3 / 4;
    const int white = after.width() / 32, black = after.width() - after.width() / 32;
    EXPECT_LT(after.pixelColor(white, y).value(), before.pixelColor(white, y).value());
    EXPECT_GT(after.pixelColor(black, y).value(), before.pixelColor(black, y).value());
    for (int bar = 0; bar < 8; ++bar) {
        const QColor c = after.pixelColor(after.width() * (2 * bar + 1) / 16, y);
        EXPECT_LT(c.hsvSaturation(), 16) << "bar " << bar << " " << c.name().toStdString();
    }
    // The byte the panel keeps is what counts: 0x1FF sets brightness 255.
    EXPECT_TRUE(card->SetParam(DeviceCode::Brightness, 0x1FF, nullptr));
    EXPECT_EQ(vivid::Get("brightness"), 255);
}

INSTANTIATE_TEST_SUITE_P(Vivid, VividCardTest, ::testing::Values("2000", "98"),
                         [](const auto& info) { return std::string("Windows") + info.param; });

// vivid's inputs are the card's inputs: the source dialog lists them, and the one chosen there is
// the one vivid reports and the card control reads, while the preview runs on.
TEST_F(VividTest, SourceDialogChoosesVividsInput) {
    const auto inputs = vivid::Matches(vivid::Ctl({"--list-inputs"}), R"(Name\s*:\s*(.+))");
    ASSERT_GE(inputs.size(), 3u);
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    ASSERT_TRUE(capture.GetCardControl());
    ASSERT_TRUE(capture.SetCaptureParam(CaptureCode::Preview, 1, nullptr));
    ASSERT_TRUE(captest::SpinUntil([&] { return !Shown(capture).isNull(); }, 20000));
    int input = -1;
    capture.GetCardControl()->GetParam(DeviceCode::VideoInput, &input, nullptr);
    EXPECT_EQ(input, 4) << "the first input, numbered as the card numbers Composite-1";

    std::vector<std::string> listed;
    vivid::DialogDriver driver("VideoSourceDialog", [&](QDialog& dialog) {
        auto* box = dialog.findChild<QComboBox*>("input");
        ASSERT_TRUE(box);
        for (int i = 0; i < box->count(); ++i) {
            listed.push_back(box->itemText(i).toStdString());
        }
        box->setCurrentIndex(2);
    });
    EXPECT_TRUE(capture.SetCaptureParam(CaptureCode::VideoSourceDialog, 0, nullptr));
    ASSERT_TRUE(driver.shown);
    EXPECT_EQ(listed, inputs);
    EXPECT_TRUE(driver.boxes.empty()) << driver.boxes[0];
    EXPECT_NE(vivid::Ctl({"-I"}).find("Video input : 2"), std::string::npos);
    capture.GetCardControl()->GetParam(DeviceCode::VideoInput, &input, nullptr);
    EXPECT_EQ(input, 1) << "the third input, numbered as the card numbers S-Video";
    RECT rect{};
    ASSERT_TRUE(capture.GetCaptureParam(CaptureCode::VideoRect, &rect, nullptr));
    EXPECT_EQ(std::to_string(rect.right) + "x" + std::to_string(rect.bottom), vivid::CurrentSize());
    // The preview goes on with the new input.
    EXPECT_TRUE(captest::SpinUntil(
        [&] { return Shown(capture).size() == QSize(rect.right, rect.bottom); }, 20000));
}

// ---- recordings

struct Kind {
    const char* name;
    FOURCC compressor;  // 0: uncompressed
    FOURCC capture;     // the capture format: BI_RGB or YUY2
    int width = 640;
    int height = 480;
    int fps = 15;  // vivid's webcam runs HD sizes at 12.5 frames a second at most
};

class VividRecordingTest : public VividTest, public ::testing::WithParamInterface<Kind> {};

// A recording of a few seconds holds vivid's frames in order, each at the place its time on the
// device gives it; the places without a frame of their own are exactly the dropped frames the
// summary reports; the sound (the test tone: the guest has no sound input) lasts as long as the
// pictures.
TEST_P(VividRecordingTest, EveryFrameInOrderWithSound) {
    const Kind kind = GetParam();
    MovingBars();
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    ASSERT_TRUE(SetFormat(capture, kind.width, kind.height, kind.capture));
    if (kind.compressor) {
        vivid::DialogDriver driver("VideoCompressionDialog", [&](QDialog& dialog) {
            auto* list = dialog.findChild<QListWidget*>("codecs");
            ASSERT_TRUE(list);
            for (int i = 0; i < list->count(); ++i) {
                if (list->item(i)->data(Qt::UserRole).toUInt() == kind.compressor) {
                    list->setCurrentRow(i);
                }
            }
        });
        capture.SetCaptureParam(CaptureCode::CompressionDialog, 0, nullptr);
        ASSERT_TRUE(driver.shown);
    }
    WAVEFORMATEX sound{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    ASSERT_TRUE(SendMessageA(capture.GetWindow(), WM_CAP_SET_AUDIOFORMAT, sizeof sound,
                             reinterpret_cast<LPARAM>(&sound)));
    const std::string path = (dir_ / "clip.avi").string();
    Prepare(capture, path, 3, true, kind.fps);
    captest::BoxAnswerer answerer;
    EXPECT_TRUE(capture.Record());
    QApplication::processEvents();
    // The start question, and nothing else but truthful drop reports.
    ASSERT_EQ(WithoutTruthfulDropReports(answerer.boxes).size(), 1u)
        << answerer.boxes.back().title << ": " << answerer.boxes.back().text;
    EXPECT_EQ(main_.Count(StatusNotify::CaptureState, 1), 1);
    EXPECT_EQ(main_.Count(StatusNotify::CaptureState, 0), 1);
    int frames = 0, dropped = 0;
    ASSERT_TRUE(vivid::SummaryCounts(Summary(), &frames, &dropped)) << Summary();

    const vivid::Probe probe = vivid::ProbeFile(path);
    const auto* video = probe.Stream("video");
    const auto* audio = probe.Stream("audio");
    ASSERT_TRUE(video && audio) << path;
    EXPECT_EQ(video->at("width"), std::to_string(kind.width));
    EXPECT_EQ(video->at("height"), std::to_string(kind.height));
    EXPECT_EQ(video->at("codec_name"), kind.compressor ? "mjpeg" : "rawvideo");
    EXPECT_EQ(audio->at("codec_name"), "pcm_s16le");
    EXPECT_EQ(audio->at("sample_rate"), "22050");

    // vivid ran at the rate asked for, so each of its frames has a place of its own.
    EXPECT_NE(vivid::Ctl({"--get-parm"}).find("(" + std::to_string(kind.fps) + "/1)"),
              std::string::npos)
        << vivid::Ctl({"--get-parm"});
    const vivid::BarTrack track = vivid::TrackBars(path, probe, dir_.Path());
    EXPECT_EQ(track.places, frames);
    EXPECT_EQ(track.repeats, dropped);
    ASSERT_GE(track.number.size(), 5u) << "hardly any frame arrived";
    for (std::size_t i = 0; i < track.number.size(); ++i) {
        EXPECT_LE(track.misfit[i], 1) << "picture " << i << " is no clean vivid frame";
        // In order, and where the device's clock puts it: the same distance between a
        // frame's number and its place for every frame.
        EXPECT_EQ(track.placeOfPicture[i] - track.number[i],
                  track.placeOfPicture[0] - track.number[0])
            << "picture " << i << " (vivid's frame " << track.number[i] << ") at place "
            << track.placeOfPicture[i];
    }
    // The frame rate for 3 seconds.
    EXPECT_EQ(frames, kind.fps * 3);
    // The sound lasts as long as the pictures (within a frame), and it is the test tone, not
    // silence.
    EXPECT_NEAR(probe.audioBytes / 44100.0, frames / double(kind.fps), 1.0 / kind.fps);
    EXPECT_GT(track.meanVolume, -20.0);
}

INSTANTIATE_TEST_SUITE_P(Vivid, VividRecordingTest,
                         ::testing::Values(Kind{"Uncompressed", 0, BI_RGB},
                                           Kind{"Mjpeg", kMJPG, MakeFourCC('Y', 'U', 'Y', '2')},
                                           Kind{"MjpegHd", kMJPG, MakeFourCC('Y', 'U', 'Y', '2'),
                                                1280, 720, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// vivid drops a share of its buffers: the recording goes on, its frames stay in order, the
// summary counts the dropped ones truthfully, and so many drops raise the dropped-frames error.
TEST_F(VividTest, DroppedBuffersAreReportedTruthfully) {
    MovingBars();
    ASSERT_TRUE(vivid::Set("percentage_of_dropped_buffers", 30));
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    ASSERT_TRUE(SetFormat(capture, 320, 180, BI_RGB));
    const std::string path = (dir_ / "drops.avi").string();
    Prepare(capture, path, 3, false);
    captest::BoxAnswerer answerer;
    EXPECT_TRUE(capture.Record());
    QApplication::processEvents();
    int frames = 0, dropped = 0;
    ASSERT_TRUE(vivid::SummaryCounts(Summary(), &frames, &dropped)) << Summary();
    const vivid::BarTrack track = vivid::TrackBars(path, vivid::ProbeFile(path), dir_.Path());
    EXPECT_EQ(track.places, frames);
    EXPECT_EQ(track.repeats, dropped);
    EXPECT_GE(dropped, 3);
    for (std::size_t i = 1; i < track.number.size(); ++i) {
        EXPECT_EQ(track.placeOfPicture[i] - track.number[i],
                  track.placeOfPicture[0] - track.number[0])
            << "picture " << i;
    }
    EXPECT_TRUE(HasBox(answerer.boxes, IDS_CAP_STAT_FRAMESDROPPED));
}

// ---- vivid's error injection

struct Fault {
    const char* name;
    const char* control;  // vivid's button control
    bool whileRecording;  // pressed one second into the recording, else before it starts
    int error;            // the capture error the error callback shows; 0 none
};

class VividFaultTest : public VividTest, public ::testing::WithParamInterface<Fault> {};

// Every fault ends in the capture window's error message (or none where the capture copes),
// never in a hang, and whatever was recorded is a playable file.
TEST_P(VividFaultTest, FaultGivesItsErrorAndAPlayableFile) {
    const Fault fault = GetParam();
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    ASSERT_TRUE(SetFormat(capture, 320, 180, BI_RGB));
    const std::string path = (dir_ / "fault.avi").string();
    Prepare(capture, path, 3, false);
    bool pressed = false;
    if (fault.whileRecording) {
        main_.onNote = [&](StatusNotify code, LPARAM value) {
            if (code == StatusNotify::Elapsed && value >= 1000 && !pressed) {
                pressed = vivid::Set(fault.control, 1);
            }
        };
    } else {
        ASSERT_TRUE(vivid::Set(fault.control, 1));
        pressed = true;
    }
    captest::BoxAnswerer answerer;
    const BOOL recorded = capture.Record();
    main_.onNote = nullptr;
    QApplication::processEvents();
    ASSERT_TRUE(pressed);
    // The start question, then the fault's error if any (and a slow guest's drop reports).
    const auto boxes = WithoutTruthfulDropReports(answerer.boxes);
    ASSERT_GE(boxes.size(), 1u);
    const std::vector<captest::BoxAnswerer::Box> errors(boxes.begin() + 1, boxes.end());
    if (fault.error) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(HasBox(errors, fault.error)) << errors[0].title;
    } else {
        EXPECT_TRUE(errors.empty()) << errors[0].title << ": " << errors[0].text;
    }
    if (!fault.whileRecording) {
        EXPECT_FALSE(recorded);
        EXPECT_EQ(main_.Count(StatusNotify::CaptureState, 1), 0);  // never started
        return;
    }
    EXPECT_EQ(main_.Count(StatusNotify::CaptureState, 0), 1);
    const vivid::Probe probe = vivid::ProbeFile(path, true);
    const auto* video = probe.Stream("video");
    ASSERT_TRUE(video) << path;
    // At least the second before the fault, decodable to the end.
    EXPECT_GE(std::atoi(video->at("nb_read_frames").c_str()), 10);
    const auto decode =
        testing_support::RunCommand({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0) << decode.output;
    EXPECT_TRUE(decode.output.empty()) << decode.output;
}

INSTANTIATE_TEST_SUITE_P(
    Vivid, VividFaultTest,
    ::testing::Values(
        Fault{"StreamOnRefused", "inject_vidioc_streamon_error", false, IDS_CAP_VIDEO_OPEN_ERROR},
        Fault{"BuffersRefused", "inject_vidioc_reqbufs_error", false, IDS_CAP_VIDEO_OPEN_ERROR},
        Fault{"QueueRefused", "inject_vidioc_qbuf_error", false, IDS_CAP_VIDEO_OPEN_ERROR},
        Fault{"DamagedBuffer", "inject_v4l2_buf_flag_error", true, 0},
        Fault{"FatalStreamingError", "inject_fatal_streaming_error", true,
              IDS_CAP_RECORDING_ERROR2},
        Fault{"Unplugged", "disconnect", true, IDS_CAP_RECORDING_ERROR2}),
    [](const auto& info) { return std::string(info.param.name); });

// Unplugged while the preview runs: the capture window says it gets no frames, once.
TEST_F(VividTest, UnpluggedDuringThePreviewIsReported) {
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    ASSERT_TRUE(capture.SetCaptureParam(CaptureCode::Preview, 1, nullptr));
    captest::BoxAnswerer answerer;
    ASSERT_TRUE(captest::SpinUntil([&] { return !Shown(capture).isNull(); }, 20000));
    ASSERT_TRUE(vivid::Set("disconnect", 1));
    ASSERT_TRUE(captest::SpinUntil([&] { return !answerer.boxes.empty(); }, 20000));
    captest::SpinUntil([] { return false; }, 500);  // a second report would come now
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_TRUE(HasBox(answerer.boxes, IDS_CAP_NO_FRAME_CAP_ERROR)) << answerer.boxes[0].title;
}

// ---- choosing the device: two vivid instances (the guest loads them for this suite)

class TwoVividTest : public VividTest {
  protected:
    void SetUp() override {
        VividTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists("/dev/video1")) << "vivid was loaded with one instance";
    }
    static std::string DriverName(unsigned index) {
        char name[160] = {}, version[80] = {};
        return capGetDriverDescriptionA(index, name, sizeof name, version, sizeof version)
                   ? std::string(name)
                   : std::string();
    }
    static long Brightness(CCapWindow& capture) {
        int value = -1;
        capture.GetCardControl()->GetParam(DeviceCode::Brightness, &value, nullptr);
        return value;
    }
};

// Both instances are listed; choosing the second in the source dialog connects it at once, and
// it is driver 0 at the next start, with its format kept; unplugged, the next start falls back to
// the device that is there, and the choice waits for the device to come back.
TEST_F(TwoVividTest, SourceDialogChoosesTheDeviceAndTheNextStartKeepsIt) {
    // The second instance is told apart by its brightness.
    const auto second =
        testing_support::RunCommand({"v4l2-ctl", "-d", "/dev/video1", "-c", "brightness=200"});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    ASSERT_FALSE(DriverName(0).empty());
    EXPECT_EQ(DriverName(1), DriverName(0));  // two of a kind
    EXPECT_EQ(DriverName(2), "Vidorra Test Signal (Bt878)");
    {
        CCapWindow capture;
        ASSERT_TRUE(Create(capture));
        ASSERT_TRUE(capture.GetCardControl());
        EXPECT_NE(Brightness(capture), 200);
        std::vector<QString> listed;
        int shown = 0;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != "VideoSourceDialog") {
                return;
            }
            auto* devices = dialog->findChild<QComboBox*>("device");
            ASSERT_TRUE(devices);
            if (++shown == 1) {
                for (int i = 0; i < devices->count(); ++i) {
                    listed.push_back(devices->itemText(i));
                }
                devices->setCurrentIndex(1);  // closes the dialog and opens it on that device
            } else {
                EXPECT_EQ(devices->currentIndex(), 0);  // the chosen one is driver 0 now
                dialog->accept();
            }
        });
        driver.start(20);
        EXPECT_TRUE(capture.SetCaptureParam(CaptureCode::VideoSourceDialog, 0, nullptr));
        driver.stop();
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_TRUE(listed[0].endsWith("(/dev/video0)")) << listed[0].toStdString();
        EXPECT_TRUE(listed[1].endsWith("(/dev/video1)")) << listed[1].toStdString();
        EXPECT_EQ(shown, 2);
        EXPECT_EQ(Brightness(capture), 200);
        ASSERT_TRUE(SetFormat(capture, 1280, 720, MakeFourCC('Y', 'U', 'Y', '2')));
        capture.Release();
    }
    // The next start.
    {
        CCapWindow capture;
        ASSERT_TRUE(Create(capture));
        EXPECT_EQ(Brightness(capture), 200);
        RECT rect{};
        ASSERT_TRUE(capture.GetCaptureParam(CaptureCode::VideoRect, &rect, nullptr));
        EXPECT_EQ(rect.right, 1280);
        EXPECT_EQ(rect.bottom, 720);
        capture.Release();
    }
    // Unplugged (the driver lets go of its devices): the device that is left serves, and the
    // choice stays for the chosen device's return.
    const std::string chosen = avicap::ChosenDeviceKey();
    EXPECT_EQ(chosen.rfind("v4l2:vivid:", 0), 0u) << chosen;
    const auto gone = testing_support::RunCommand(
        {"sh", "-c",
         "cd /sys/bus/platform/drivers/vivid && for d in vivid*; do echo $d >unbind; done"});
    ASSERT_EQ(gone.exitCode, 0) << gone.output;
    ASSERT_FALSE(std::filesystem::exists("/dev/video1"));
    {
        CCapWindow capture;
        ASSERT_TRUE(Create(capture));
        ASSERT_TRUE(capture.IsReady());
        EXPECT_EQ(DriverName(0), "Vidorra Test Signal (Bt878)");
        EXPECT_EQ(avicap::ChosenDeviceKey(), chosen);
    }
}

}  // namespace

// ---- field order

struct FieldCase {
    const char* name;
    const char* input;     // vivid's input number
    const char* standard;  // v4l2-ctl's name of the standard, or none (the webcam input)
    int width, height;
    avicap::FieldOrder fields;
};

class VividFieldTest : public VividTest, public ::testing::WithParamInterface<FieldCase> {};

// vivid's S-Video input with a 50 or 60 Hz standard weaves its two fields into each frame
// (V4L2_FIELD_INTERLACED): PAL's top field first, NTSC's bottom field first, while its webcam
// sends whole pictures. The device says so in the format it captures in and in every format it
// lists at that size, and the format dialog selects that entry.
TEST_P(VividFieldTest, TheDriversFieldOrderIsTheFormats) {
    const FieldCase c = GetParam();
    ASSERT_FALSE(vivid::Ctl({"-i", c.input}).empty());
    if (*c.standard) {
        ASSERT_FALSE(vivid::Ctl({"-s", c.standard}).empty());
    }
    auto device = avicap::OpenV4l2Device(vivid::kNode);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->SetFormat({c.width, c.height, avicap::kFourCCYUY2}));
    EXPECT_EQ(device->Format().fields, c.fields);
    int listed = 0;
    for (const avicap::VideoFormat& f : device->Formats())
        if (f.width == c.width && f.height == c.height) {
            ++listed;
            EXPECT_EQ(f.fields, c.fields) << f.compression;
        }
    EXPECT_GT(listed, 0);
    device.reset();

    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    vivid::DialogDriver driver("VideoFormatDialog", [&](QDialog& dialog) {
        auto* size = dialog.findChild<QComboBox*>("size");
        ASSERT_TRUE(size);
        EXPECT_TRUE(
            size->currentText().startsWith(QStringLiteral("%1 x %2").arg(c.width).arg(c.height)))
            << size->currentText().toStdString();
        EXPECT_EQ(size->currentText().contains(QStringLiteral("interlaced")),
                  c.fields != avicap::FieldOrder::Progressive)
            << size->currentText().toStdString();
        EXPECT_EQ(size->currentText().contains(QStringLiteral("top field first")),
                  c.fields == avicap::FieldOrder::TopFirst)
            << size->currentText().toStdString();
    });
    EXPECT_TRUE(capture.SetCaptureParam(CaptureCode::VideoFormatDialog, 0, nullptr));
    EXPECT_TRUE(driver.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Vivid, VividFieldTest,
    ::testing::Values(FieldCase{"Pal", "1", "pal", 720, 576, avicap::FieldOrder::TopFirst},
                      FieldCase{"Ntsc", "1", "ntsc", 720, 480, avicap::FieldOrder::BottomFirst},
                      FieldCase{"Webcam", "0", "", 640, 480, avicap::FieldOrder::Progressive}),
    [](const auto& info) { return std::string(info.param.name); });
