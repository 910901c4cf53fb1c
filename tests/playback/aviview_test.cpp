// The player view on real files: opening, frame rectangle and zoom, painting, snapshots, the
// clock (on an injected tick), play and pause with the main window's notifications, and the
// sound on the real PulseAudio null sink.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QObject>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <tuple>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "playback/aviview.h"
#include "playback/aviviewthread.h"
#include "tests/platform/avifile/avi_fixtures.h"
#include "tests/platform/mixer/pulse_sink.h"
#include "tests/support/test_support.h"

using namespace avi_fixtures;
namespace fs = std::filesystem;

namespace {

DWORD fakeTick = 0;
DWORD FakeTick() {
    return fakeTick;
}

// Stands in for the main window: records WM_NOTIFY_PLAYBACK notifications.
class MainWindow : public QObject, public MessageTarget {
  public:
    MainWindow() { SetMainWindow(HwndOf(this)); }
    ~MainWindow() override { SetMainWindow(nullptr); }
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_NOTIFY_PLAYBACK) {
            // Playing as the panel sees it when the notification arrives.
            notes.emplace_back(static_cast<PlaybackNotify>(wParam), static_cast<long>(lParam),
                               theApp.Histry.AviAttrib.Playing);
        }
        return 0;
    }
    std::vector<std::tuple<PlaybackNotify, long, int>> notes;
    bool Has(PlaybackNotify w, long l) const {
        return std::any_of(notes.begin(), notes.end(), [&](const auto& n) {
            return std::get<0>(n) == w && std::get<1>(n) == l;
        });
    }
};

class AviViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeTick = 1000;
        view.SetTickSource(&FakeTick);
        ASSERT_TRUE(view.Create(0, 0, 64, 48, nullptr, CAviView::kViewId, 0));
    }
    void TearDown() override {
        view.Pause();
        QCoreApplication::processEvents();
    }
    // Delivers posted notifications.
    void Flush() { QCoreApplication::processEvents(); }

    MainWindow main;
    CAviView view;
};

QRgb CentrePixel(const QImage& image) {
    return image.pixel(image.width() / 2, image.height() / 2);
}

// Centre colour of a 24-bit bottom-up DIB.
QRgb CentreOfDib(const void* dib) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    const auto* px = static_cast<const BYTE*>(dib) + h.biSize;
    const int stride = static_cast<int>(DibStride(h.biWidth, 24));
    const int row = h.biHeight - 1 - h.biHeight / 2;
    const BYTE* p = px + row * stride + (h.biWidth / 2) * 3;
    return qRgb(p[2], p[1], p[0]);
}

}  // namespace

TEST_F(AviViewTest, WithoutAFileEverythingFailsAndNothingIsSent) {
    RECT r{1, 2, 3, 4};
    EXPECT_FALSE(view.GetFrameRect(&r, TRUE));
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
    QGuiApplication::clipboard()->setText("before");
    EXPECT_TRUE(view.SnapShot(0, nullptr));
    EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());
    EXPECT_FALSE(view.SnapShot(1, (ScratchDir() / "none.bmp").c_str()));
    EXPECT_FALSE(view.SnapShot(2, nullptr));
    LONG current = -1, length = -1;
    EXPECT_FALSE(view.Play());
    EXPECT_FALSE(view.Pause());
    EXPECT_FALSE(view.SetPlayTime(100));
    EXPECT_FALSE(view.GetPlayTimes(&current, &length));
    EXPECT_EQ(current, -1);
    EXPECT_FALSE(view.HasVideo());
    view.show();
    view.grab();
    Flush();
    EXPECT_TRUE(main.notes.empty());
}

TEST_F(AviViewTest, OpenFileNeedsAVideoStreamWithADecoder) {
    struct Case {
        const char* fixture;
        BOOL opens;
        int streams;
    };
    for (const Case& c : {Case{"audio_only", FALSE, 0}, Case{"unknown_codec", FALSE, 0},
                          Case{"streams60", TRUE, 50}, Case{"mjpeg_s16_stereo", TRUE, 2}}) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(view.OpenFile(Fixture(c.fixture).c_str()), c.opens);
        EXPECT_EQ(view.StreamCount(), c.streams);
        EXPECT_EQ(view.HasVideo(), c.opens);
    }
    EXPECT_EQ(view.Length(), 2000);
    EXPECT_FALSE(view.OpenFile((ScratchDir() / "missing.avi").c_str()));
    // A missing file leaves the open one as it was.
    EXPECT_EQ(view.StreamCount(), 2);
    view.CloseFile();
    EXPECT_EQ(view.StreamCount(), 0);
    EXPECT_FALSE(view.HasVideo());
}

// Any path the file system accepts opens, however long: no copy of it is cut to another name.
TEST_F(AviViewTest, APathLongerThanTheOldLimitOpens) {
    std::filesystem::path folder = ScratchDir();
    for (const char part : {'a', 'b', 'c'}) {
        folder /= std::string(120, part);
    }
    std::filesystem::create_directories(folder);
    const std::filesystem::path clip = folder / "clip.avi";
    std::filesystem::copy_file(Fixture("mjpeg"), clip,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_GT(clip.string().size(), 360u);
    ASSERT_TRUE(view.OpenFile(clip.c_str()));
    EXPECT_TRUE(view.HasVideo());
    EXPECT_EQ(view.Length(), 1000);
    EXPECT_EQ(std::string(view.Path()), clip.string());
}

// The file the view switches back to keeps its position; any other file starts at 0, the clock
// and the remembered position alike, even one of the same length.
TEST_F(AviViewTest, OnlyTheSameFileOpenedAgainKeepsItsPosition) {
    CAviAttrib& s = theApp.Histry.AviAttrib;
    ASSERT_TRUE(view.OpenFile(Fixture("mjpeg").c_str()));  // 1000 ms
    ASSERT_TRUE(view.SetPlayTime(400));
    s.PlayPosition = 400;  // as the panel keeps it
    ASSERT_TRUE(view.OpenFile(Fixture("mjpeg").c_str()));
    EXPECT_EQ(s.PlayPosition, 400);
    EXPECT_EQ(view.GetPlayTime(), 400);

    const fs::path twin = ScratchDir() / "same_length.avi";
    fs::copy_file(Fixture("mjpeg"), twin, fs::copy_options::overwrite_existing);
    for (const fs::path& other : {twin, Fixture("mjpeg_s16_stereo")}) {
        SCOPED_TRACE(other.string());
        ASSERT_TRUE(view.SetPlayTime(400));
        s.PlayPosition = 400;
        ASSERT_TRUE(view.OpenFile(other.c_str()));
        EXPECT_EQ(s.PlayPosition, 0);
        EXPECT_EQ(view.GetPlayTime(), 0) << "the new file starts at its beginning";
    }
    EXPECT_EQ(s.FileLength, 2000);
}

TEST_F(AviViewTest, FrameRectAndZoomSteps) {
    ASSERT_TRUE(view.OpenFile(Fixture("snapshot320").c_str()));
    RECT r{};
    ASSERT_TRUE(view.GetFrameRect(&r, FALSE));
    EXPECT_EQ(r.right, 320);
    EXPECT_EQ(r.bottom, 240);
    ASSERT_TRUE(view.GetFrameRect(&r, TRUE));  // zoom 2 of 4
    EXPECT_EQ(r.right, 160);
    EXPECT_EQ(r.bottom, 120);
    std::vector<UINT> steps;
    for (int i = 0; i < 16; ++i) {
        view.NextZoom(0);
        steps.push_back(view.Zoom());
    }
    EXPECT_EQ(steps, (std::vector<UINT>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2}));
    // The next zoom (3: 240 x 180) does not fit into 200 x 200: back to 1.
    const SIZE limit{200, 200};
    view.NextZoom(0, &limit);
    EXPECT_EQ(view.Zoom(), 1u);
    const SIZE roomy{2000, 2000};
    view.NextZoom(0, &roomy);
    EXPECT_EQ(view.Zoom(), 2u);
}

TEST_F(AviViewTest, BitmapSnapshotOfA320x240Frame) {
    ASSERT_TRUE(view.OpenFile(Fixture("snapshot320").c_str()));
    ASSERT_TRUE(view.SetPlayTime(400));  // frame 2 at 5 frames a second
    const fs::path bmp = ScratchDir() / "snap.bmp";
    ASSERT_TRUE(view.SnapShot(1, bmp.c_str()));
    const auto bytes = ReadBytes(bmp);
    ASSERT_EQ(bytes.size(), 230454u);
    BITMAPFILEHEADER fh;
    std::memcpy(&fh, bytes.data(), sizeof fh);
    // Copied out of the packed header before comparing.
    const WORD type = fh.bfType;
    const DWORD fileSize = fh.bfSize;
    const DWORD offBits = fh.bfOffBits;
    EXPECT_EQ(type, 0x4D42);
    EXPECT_EQ(fileSize, 230454u);
    EXPECT_EQ(offBits, 54u);
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes.data() + 14, sizeof h);
    EXPECT_EQ(h.biWidth, 320);
    EXPECT_EQ(h.biHeight, 240);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biSizeImage, 230400u);
    // The pixels are those of frame 2, bottom-up, as ffmpeg decodes it.
    std::vector<std::uint8_t> dib(bytes.begin() + 14, bytes.end());
    EXPECT_EQ(DibMd5Bgr24TopDown(dib.data()), FfmpegFrameMd5(Fixture("snapshot320"))[2]);
    // Qt reads it as a bitmap of the same picture.
    QImage image(QString::fromStdString(bmp.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(320, 240));
    EXPECT_EQ(CentrePixel(image), CentreOfDib(dib.data()));

    // The clipboard gets the same frame.
    ASSERT_TRUE(view.SnapShot(0, nullptr));
    const QImage clip = QGuiApplication::clipboard()->image();
    ASSERT_EQ(clip.size(), QSize(320, 240));
    EXPECT_EQ(clip.pixel(10, 10), image.pixel(10, 10));
    EXPECT_EQ(CentrePixel(clip), CentrePixel(image));
    // An unwritable path fails.
    EXPECT_FALSE(view.SnapShot(1, (ScratchDir() / "no/such/dir.bmp").c_str()));
}

TEST_F(AviViewTest, PaintDrawsTheFrameOfTheClockStretched) {
    ASSERT_TRUE(view.OpenFile(Fixture("bgr24").c_str()));  // 64x48, 10 frames at 10 fps
    view.resize(128, 96);
    view.show();
    PGETFRAME reference = nullptr;
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, Fixture("bgr24").c_str(), OF_READ, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
    reference = AVIStreamGetFrameOpen(stream, nullptr);
    // At the end (the clock reads the length) the last picture stays on the screen.
    for (LONG t : {0, 450, 999, 1000}) {
        view.SetPlayTime(t);
        const QImage shot = view.grab().toImage();
        EXPECT_EQ(CentrePixel(shot),
                  CentreOfDib(AVIStreamGetFrame(reference, std::min<LONG>(t, 999) / 100)))
            << t;
    }
    AVIStreamGetFrameClose(reference);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
}

// A 2 KB file of ten video streams that each announce an 8192x8192 picture: the view decodes
// only the stream it shows, so opening and painting it costs one picture, not ten (2 GB).
TEST_F(AviViewTest, ManyHugeStreamsCostTheMemoryOfTheOneShown) {
    const auto resident = [] {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t size = 0, pages = 0;
        statm >> size >> pages;
        return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    };
    const fs::path file = ManyVideoStreamsFile(10, 8192, 8192);
    const std::uint64_t before = resident();
    ASSERT_TRUE(view.OpenFile(file.c_str()));
    EXPECT_EQ(view.StreamCount(), 10);
    view.show();
    view.SetPlayTime(0);
    view.repaint();
    EXPECT_LT(resident() - std::min(before, resident()), 700u << 20);
}

TEST_F(AviViewTest, TimeBeforeTheVideoStartPaintsDarkGrey) {
    auto bytes = ReadBytes(Fixture("bgr24"));
    PatchStreamHeader(bytes, "vids", 28, 5);  // the stream starts at frame 5
    const fs::path file = ScratchDir() / "late_start.avi";
    WriteBytes(file, bytes);
    ASSERT_TRUE(view.OpenFile(file.c_str()));
    view.show();
    view.SetPlayTime(100);
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixel(1, 1), qRgb(64, 64, 64));
    EXPECT_EQ(CentrePixel(shot), qRgb(64, 64, 64));
}

TEST_F(AviViewTest, ClipPlaysToItsEndReportsTheLengthAndRestartsAtZero) {
    ASSERT_TRUE(view.OpenFile(Fixture("mjpeg").c_str()));  // 1000 ms, no sound
    ASSERT_TRUE(view.Play());
    EXPECT_TRUE(CAviViewThread::IsPlaying());
    EXPECT_EQ(theApp.Histry.AviAttrib.Playing, TRUE);
    ASSERT_EQ(main.notes.size(), 1u);
    EXPECT_EQ(main.notes[0],
              std::make_tuple(PlaybackNotify::Started, 0L, TRUE));  // sent, after Playing was set
    EXPECT_EQ(view.Worker()->SuspendCount(), 0u);
    fakeTick += 600;
    EXPECT_EQ(view.GetPlayTime(), 600);
    fakeTick += 500;
    EXPECT_EQ(view.GetPlayTime(), 1000);  // the end: exactly the length
    EXPECT_FALSE(CAviViewThread::IsPlaying());
    EXPECT_EQ(theApp.Histry.AviAttrib.Playing, FALSE);
    EXPECT_EQ(view.Worker()->SuspendCount(), 1u);
    ASSERT_GE(main.notes.size(), 2u);
    EXPECT_EQ(main.notes[1], std::make_tuple(PlaybackNotify::Stopped, 0L, FALSE));
    Flush();
    EXPECT_EQ(main.notes.back(),
              std::make_tuple(PlaybackNotify::Position, 1000L, FALSE));  // posted
    LONG current = -1, length = -1;
    ASSERT_TRUE(view.GetPlayTimes(&current, &length));
    EXPECT_EQ(length, 1000);
    EXPECT_EQ(current, 0);  // stopped position went back to 0
    ASSERT_TRUE(view.Play());
    EXPECT_EQ(view.GetPlayTime(), 0);
}

TEST_F(AviViewTest, ClockRunsAcrossTheWrapOfTheTick) {
    ASSERT_TRUE(view.OpenFile(Fixture("mjpeg_s16_stereo").c_str()));  // 2000 ms
    fakeTick = 0xFFFFFF00u;
    view.SetTickSource(&FakeTick);
    ASSERT_TRUE(view.SetPlayTime(100));
    ASSERT_TRUE(view.Play());
    fakeTick += 0x200;  // wraps to 0x100
    EXPECT_EQ(view.GetPlayTime(), 100 + 0x200);
    EXPECT_TRUE(CAviViewThread::IsPlaying());
}

TEST_F(AviViewTest, StartsAndStopsAreAnnouncedOnce) {
    ASSERT_TRUE(view.OpenFile(Fixture("mjpeg").c_str()));
    EXPECT_FALSE(view.Worker()->StopPlay());
    EXPECT_FALSE(view.Pause());
    EXPECT_TRUE(main.notes.empty());
    ASSERT_TRUE(view.Play());
    EXPECT_FALSE(view.Worker()->StartPlay());
    fakeTick += 300;
    ASSERT_TRUE(view.Pause());
    EXPECT_EQ(view.GetPlayTime(), 300);
    EXPECT_FALSE(view.Pause());
    Flush();
    ASSERT_EQ(main.notes.size(), 2u);
    EXPECT_EQ(std::get<0>(main.notes[0]), PlaybackNotify::Started);
    EXPECT_EQ(std::get<0>(main.notes[1]), PlaybackNotify::Stopped);
    // Paused, the clock stands still.
    fakeTick += 5000;
    EXPECT_EQ(view.GetPlayTime(), 300);
}

TEST_F(AviViewTest, SeekToTheLengthWhileStoppedEndsAtTheNextPaint) {
    ASSERT_TRUE(view.OpenFile(Fixture("mjpeg").c_str()));
    view.show();
    ASSERT_TRUE(view.SetPlayTime(1000));
    view.grab();
    Flush();
    EXPECT_TRUE(main.Has(PlaybackNotify::Position, 1000));
    EXPECT_FALSE(main.Has(PlaybackNotify::Stopped, 0));  // it was not playing
    EXPECT_EQ(view.GetPlayTime(), 0);
}

TEST_F(AviViewTest, WorkerRepaintsWhilePlayingAndPositionIsReported) {
    ASSERT_TRUE(view.OpenFile(Fixture("mjpeg").c_str()));
    view.show();
    ASSERT_TRUE(view.Play());
    const auto before = view.Worker()->Iterations();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.Worker()->Iterations() > before + 5; }, 10000));
    // Position reports: at most one per 100 ms of the tick.
    fakeTick += 150;
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.Has(PlaybackNotify::Position, 150); }, 10000));
    ASSERT_TRUE(view.Pause());
    QTest::qWait(50);
    const auto stopped = view.Worker()->Iterations();
    QTest::qWait(100);
    EXPECT_LE(view.Worker()->Iterations(), stopped + 1);
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
    int paints = 0;
};

// While the clip plays, the view is drawn when its picture changes, not again and again: with
// the clock held within one frame the worker keeps stepping but the view is not repainted, and
// the next frame's time brings one paint.
TEST_F(AviViewTest, PlayingDrawsOnlyWhenThePictureChanges) {
    ASSERT_TRUE(view.OpenFile(Fixture("mjpeg").c_str()));  // 10 frames at 10 fps
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PaintCounter counter(&view);
    ASSERT_TRUE(view.Play());
    const auto before = view.Worker()->Iterations();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.Worker()->Iterations() > before + 4; }, 10000));
    EXPECT_LE(counter.paints, 2);  // the first picture (and one position report)
    const int held = counter.paints;
    fakeTick += 100;  // frame 1 is due
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > held; }, 10000));
    const auto stepped = view.Worker()->Iterations();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.Worker()->Iterations() > stepped + 4; }, 10000));
    EXPECT_EQ(counter.paints, held + 1);
}

TEST_F(AviViewTest, WorkerPaintFindsTheEndAndStopsPlayback) {
    ASSERT_TRUE(view.OpenFile(Fixture("mjpeg").c_str()));
    view.show();
    ASSERT_TRUE(view.Play());
    fakeTick += 2000;  // past the 1000 ms clip: the next paint ends it
    ASSERT_TRUE(QTest::qWaitFor([] { return !CAviViewThread::IsPlaying(); }, 10000));
    Flush();
    EXPECT_TRUE(main.Has(PlaybackNotify::Stopped, 0));
    EXPECT_TRUE(main.Has(PlaybackNotify::Position, 1000));
    EXPECT_EQ(view.Worker()->SuspendCount(), 1u);
}

TEST_F(AviViewTest, DestroyingAPlayingViewEndsItsWorker) {
    auto doomed = std::make_unique<CAviView>();
    doomed->SetTickSource(&FakeTick);
    ASSERT_TRUE(doomed->Create(0, 0, 64, 48, nullptr, CAviView::kViewId, WS_VISIBLE));
    ASSERT_TRUE(doomed->OpenFile(Fixture("mjpeg").c_str()));
    ASSERT_TRUE(doomed->Play());
    const auto before = doomed->Worker()->Iterations();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return doomed->Worker()->Iterations() > before + 2; }, 10000));
    doomed.reset();  // returns: the worker is told to end even while it waits for a paint
    Flush();
}

// Sound: the tests below play into a null sink of their own, where no other test's sound or
// volume change mixes in.
using OwnSink = mixer_test::PulseSink;
TEST_F(AviViewTest, PauseAt5000AndPlayResumesPictureAndSoundThere) {
    OwnSink sink(nullptr, OwnSink::Pcm::Own);
    ASSERT_TRUE(sink.Loaded());
    const fs::path clip = Fixture("clip8s_noise");
    ASSERT_TRUE(view.OpenFile(clip.c_str()));
    ASSERT_TRUE(view.Play());
    EXPECT_NE(view.WaveOut(), nullptr);
    fakeTick += 5000;
    ASSERT_TRUE(view.Pause());
    EXPECT_EQ(view.WaveOut(), nullptr);
    EXPECT_EQ(view.GetPlayTime(), 5000);

    const auto sound = FfmpegAudio(clip, "s16le");
    std::vector<std::int16_t> samples(sound.size() / 2);
    std::memcpy(samples.data(), sound.data(), samples.size() * 2);
    SinkRecorder recorder(sink.Monitor());
    ASSERT_TRUE(view.Play());
    EXPECT_EQ(view.GetPlayTime(), 5000);
    ASSERT_NE(view.WaveOut(), nullptr);
    // The first refill read 16 buffers of 4096 samples from AVIStreamTimeToSample(audio, 5000).
    EXPECT_EQ(view.NextAudioSample(), 220500 + 16 * 4096);
    // The remaining three seconds of sound play to its end and the device closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.WaveOut() == nullptr; }, 15000));
    const auto rec = recorder.Stop();
    // The sound heard is the file's from sample 220500 on: a stretch 0.1 s later is in the
    // recording, the stretch just before that sample is not. (A new stream's first few
    // milliseconds may be lost in the sound server, so the exact first sample is checked above.)
    const std::size_t first = 220500 * 2;
    const std::vector<std::int16_t> later(samples.begin() + first + 8820,
                                          samples.begin() + first + 8820 + 2000);
    const std::vector<std::int16_t> before(samples.begin() + first - 2000, samples.begin() + first);
    EXPECT_NE(std::search(rec.begin(), rec.end(), later.begin(), later.end()), rec.end());
    EXPECT_EQ(std::search(rec.begin(), rec.end(), before.begin(), before.end()), rec.end());
}

TEST_F(AviViewTest, ShortSoundEndsAndClosesWhileThePictureRunsOn) {
    OwnSink sink(nullptr, OwnSink::Pcm::Own);
    ASSERT_TRUE(sink.Loaded());
    ASSERT_TRUE(view.OpenFile(Fixture("clip3s_short_audio").c_str()));
    ASSERT_TRUE(view.Play());
    ASSERT_NE(view.WaveOut(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.WaveOut() == nullptr; }, 15000));
    EXPECT_TRUE(CAviViewThread::IsPlaying());
}

TEST_F(AviViewTest, SoundThatCannotPlayLeavesThePictureRunning) {
    OwnSink sink(nullptr, OwnSink::Pcm::Own);
    ASSERT_TRUE(sink.Loaded());
    auto bytes = ReadBytes(Fixture("mjpeg_s16_stereo"));
    PatchStreamHeader(bytes, "auds", 44, 16385);  // samples larger than a buffer
    const fs::path file = ScratchDir() / "huge_samples.avi";
    WriteBytes(file, bytes);
    ASSERT_TRUE(view.OpenFile(file.c_str()));
    ASSERT_TRUE(view.Play());
    EXPECT_TRUE(CAviViewThread::IsPlaying());
    EXPECT_EQ(view.WaveOut(), nullptr);
    ASSERT_TRUE(view.Pause());

    // A start at the very end of the sound opens no device.
    ASSERT_TRUE(view.OpenFile(Fixture("mjpeg_s16_stereo").c_str()));
    PAVIFILE f = nullptr;
    PAVISTREAM audio = nullptr;
    ASSERT_EQ(AVIFileOpenA(&f, Fixture("mjpeg_s16_stereo").c_str(), OF_READ, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(f, &audio, streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_FALSE(view.AudioPlay(HwndOf(&view), audio, AVIStreamLength(audio)));
    EXPECT_EQ(view.WaveOut(), nullptr);
    AVIStreamRelease(audio);
    AVIFileRelease(f);
}

// The clip is as long as its picture; sound that runs longer plays on to its own end after the
// picture has stopped.
TEST_F(AviViewTest, SoundLongerThanThePicturePlaysOnAfterTheClipEnds) {
    OwnSink sink(nullptr, OwnSink::Pcm::Own);
    ASSERT_TRUE(sink.Loaded());
    ASSERT_TRUE(view.OpenFile(Fixture("clip1s_long_audio").c_str()));
    EXPECT_EQ(view.Length(), 1000);
    ASSERT_TRUE(view.Play());
    ASSERT_NE(view.WaveOut(), nullptr);
    fakeTick += 1500;
    EXPECT_EQ(view.GetPlayTime(), 1000);  // the end of the clip: playback stops
    EXPECT_FALSE(CAviViewThread::IsPlaying());
    EXPECT_NE(view.WaveOut(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.WaveOut() == nullptr; }, 15000));
    EXPECT_EQ(view.NextAudioSample(), 88200);  // every sample of the 2 s was played
}

// Variable-bitrate MP3 (sample size 0, one MP3 frame per chunk) plays as ffmpeg decodes it,
// from the frame that belongs to the clock.
TEST_F(AviViewTest, Mp3SoundWithVariableSizeSamplesPlaysInSync) {
    OwnSink sink(nullptr, OwnSink::Pcm::Own);
    ASSERT_TRUE(sink.Loaded());
    const fs::path clip = Fixture("mjpeg_mp3");
    ASSERT_TRUE(view.OpenFile(clip.c_str()));
    PAVIFILE f = nullptr;
    PAVISTREAM audio = nullptr;
    ASSERT_EQ(AVIFileOpenA(&f, clip.c_str(), OF_READ, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(f, &audio, streamtypeAUDIO, 0), AVIERR_OK);
    AVISTREAMINFOA info{};
    AVIStreamInfoA(audio, &info, sizeof info);
    ASSERT_EQ(info.dwSampleSize, 0u);
    // One MP3 frame of 1152 samples at 44100 Hz a sample.
    ASSERT_EQ(std::uint64_t{info.dwScale} * 44100, std::uint64_t{info.dwRate} * 1152);
    const LONG startFrame = AVIStreamTimeToSample(audio, 1500);
    AVIStreamRelease(audio);
    AVIFileRelease(f);

    const auto sound = FfmpegAudio(clip, "s16le");
    std::vector<std::int16_t> samples(sound.size() / 2);
    std::memcpy(samples.data(), sound.data(), samples.size() * 2);
    ASSERT_TRUE(view.SetPlayTime(1500));
    SinkRecorder recorder(sink.Monitor());
    ASSERT_TRUE(view.Play());
    ASSERT_NE(view.WaveOut(), nullptr);
    EXPECT_GT(view.NextAudioSample(), startFrame);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.WaveOut() == nullptr; }, 15000));
    const auto rec = recorder.Stop();
    // Heard from MP3 frame startFrame on: of short stretches (100 stereo samples of noise,
    // which no other sound matches) every 50 ms from 0.1 s after its first sample on, some are
    // in the recording (a busy sound server may break others up); the stretch before it is not.
    const std::size_t first = static_cast<std::size_t>(startFrame) * 1152 * 2;
    ASSERT_LT(first + 21 * 4410 + 200, samples.size());
    const auto heard = [&](std::size_t from, std::size_t n) {
        return std::search(rec.begin(), rec.end(), samples.begin() + static_cast<long>(from),
                           samples.begin() + static_cast<long>(from + n)) != rec.end();
    };
    int later = 0;
    for (std::size_t k = 2; k <= 21; ++k) {
        later += heard(first + k * 4410, 200) ? 1 : 0;
    }
    EXPECT_GE(later, 3);
    for (std::size_t back = 200; back <= 2000; back += 200) {
        EXPECT_FALSE(heard(first - back, 200)) << back;
    }
}

// With sound, the picture follows the sound the device has played, not the millisecond tick:
// the tick held at the start, the frames drawn (the view's frame log) still move on with the
// sound.
TEST_F(AviViewTest, PictureFollowsThePlayedSound) {
    OwnSink sink(nullptr, OwnSink::Pcm::Own);
    ASSERT_TRUE(sink.Loaded());
    static std::vector<long> drawn;
    drawn.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("vidorra.playback.debug=true"));
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            long frame = 0;
            if (std::sscanf(m.toUtf8().constData(), "frame %ld due", &frame) == 1) {
                drawn.push_back(frame);
            }
        });
    const fs::path clip = ScratchDir() / "clip25fps_sound.avi";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=25:duration=2", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:v", "mjpeg", "-c:a",
            "pcm_s16le", clip.string()});
    ASSERT_TRUE(view.OpenFile(clip.c_str()));
    view.show();
    ASSERT_TRUE(view.Play());
    // 80 ms of sound played shows frame 2; the clock alone would show frame 0.
    const bool moved = QTest::qWaitFor([&] { return !drawn.empty() && drawn.back() >= 2; }, 10000);
    view.Pause();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(moved) << "last frame drawn: " << (drawn.empty() ? -1 : drawn.back());
    EXPECT_EQ(fakeTick, 1000u);  // the tick never moved
}

// A file whose first stream is its sound: the picture is the video stream's wherever it lies,
// for the frame rectangle, the snapshots and the end of the clip.
TEST_F(AviViewTest, SoundFirstFileShowsAndSnapshotsItsVideoStream) {
    const fs::path clip = Fixture("sound_first");  // 1 s, 32x24 MJPEG as the second stream
    ASSERT_TRUE(view.OpenFile(clip.c_str()));
    EXPECT_EQ(view.Length(), 1000);
    RECT r{};
    ASSERT_TRUE(view.GetFrameRect(&r, FALSE));
    EXPECT_EQ(r.right, 32);
    EXPECT_EQ(r.bottom, 24);

    ASSERT_TRUE(view.SetPlayTime(500));
    const fs::path bmp = ScratchDir() / "sound_first.bmp";
    ASSERT_TRUE(view.SnapShot(1, bmp.c_str()));
    const auto file = ReadBytes(bmp);
    ASSERT_EQ(file.size(), 14u + 40u + 96u * 24u);
    EXPECT_EQ(DibMd5Bgr24TopDown(file.data() + 14), FfmpegFrameMd5(clip)[5]);
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(view.SnapShot(0, nullptr));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(32, 24));

    view.show();
    ASSERT_TRUE(view.Play());
    fakeTick += 2000;
    ASSERT_TRUE(QTest::qWaitFor([] { return !CAviViewThread::IsPlaying(); }, 10000));
    Flush();
    EXPECT_TRUE(main.Has(PlaybackNotify::Position, 1000));
}

// The harness program plays a file and prints the notifications it receives.
TEST(AviPlay, PlaysAFileAndPrintsItsNotifications) {
    OwnSink sink(nullptr, OwnSink::Pcm::Own);
    ASSERT_TRUE(sink.Loaded());
    const auto result = testing_support::RunCommand(
        {(testing_support::BinDir() / "aviplay").string(), Fixture("mjpeg_s16_stereo").string(),
         "--quit-at-end", "--quit-after", "30000", "-platform", "offscreen"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("playback started"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("position 2000 ms"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("playback stopped"), std::string::npos) << result.output;
    const auto missing = testing_support::RunCommand(
        {(testing_support::BinDir() / "aviplay").string(), (ScratchDir() / "none.avi").string(),
         "-platform", "offscreen"});
    EXPECT_EQ(missing.exitCode, 1);
}

TEST(AviViewMend, AFailedOpenLeavesNoClipOpen) {
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "text.avi", "no RIFF here");
    CAviView view;
    ASSERT_TRUE(view.Create(0, 0, 64, 48, nullptr, CAviView::kViewId, 0));
    for (const std::string& bad :
         {Fixture("audio_only").string(), Fixture("unknown_codec").string(),
          (dir / "text.avi").string()}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(view.OpenFile(Fixture("mjpeg").c_str()));
        EXPECT_FALSE(view.OpenFile(bad.c_str()));
        EXPECT_EQ(view.Length(), 0);
        LONG current = -1, length = -1;
        EXPECT_FALSE(view.GetPlayTimes(&current, &length));
        RECT r{};
        EXPECT_FALSE(view.GetFrameRect(&r, FALSE));
        EXPECT_FALSE(view.Play()) << "no clip to play";
        EXPECT_FALSE(view.SetPlayTime(100));
    }
}

TEST(AviViewMend, AFailedBitmapSnapshotLeavesTheExistingFileAlone) {
    testing_support::TempDir dir;
    const std::string kept = (dir / "kept.bmp").string();
    testing_support::WriteFile(kept, "an earlier picture");
    CAviView view;
    ASSERT_TRUE(view.Create(0, 0, 64, 48, nullptr, CAviView::kViewId, 0));
    EXPECT_FALSE(view.SnapShot(1, kept.c_str())) << "no frame without a file";
    EXPECT_EQ(testing_support::ReadFile(kept), "an earlier picture");

    ASSERT_TRUE(view.OpenFile(Fixture("bgr24").c_str()));
    {
        // Another holder keeps the file locked.
        const int other = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
        EXPECT_FALSE(view.SnapShot(1, kept.c_str()));
        ::close(other);
    }
    EXPECT_EQ(testing_support::ReadFile(kept), "an earlier picture");
    EXPECT_TRUE(view.SnapShot(1, kept.c_str()));
    EXPECT_EQ(testing_support::ReadFile(kept).substr(0, 2), "BM");
}
