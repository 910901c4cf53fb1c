// The capture window wrapper on the test signal device, with the card control bound through the
// stand-in driver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "app/msgids.h"
#include "app/notify.h"
#include "app/strmsg.h"
#include "app/vidorraapp.h"
#include "capture/capwindow.h"
#include "platform/avicap/avicap.h"
#include "platform/avicap/testsignal.h"
#include "tests/capture/mainwindow.h"
#include "tests/device/card/standins.h"
#include "tests/support/log_lines.h"

namespace {

// The streams of an AVI file as ffprobe reads them (counting the frames): one key=value map per
// stream, in file order; empty when ffprobe cannot open it.
std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& path) {
    // Runs ffprobe with -count_frames so that each stream gets an nb_read_frames entry. The
    // flat=s=_ writer prints one key=value line per field, prefixed by the stream's index.
    const auto probe = testing_support::RunCommand(
        {"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "flat=s=_", path});
    std::vector<std::map<std::string, std::string>> streams;
    // A non-zero exit returns an empty vector, so Stream then finds no stream and the callers'
    // ASSERT on its result fails.
    if (probe.exitCode != 0) {
        return streams;
    }
    std::istringstream lines(probe.output);
    for (std::string line; std::getline(lines, line);) {
        // streams_stream_<n>_<key>=<value>
        const std::string prefix = "streams_stream_";
        const auto eq = line.find('=');
        // rfind(prefix, 0) is a starts-with test. Lines from other sections, or lines without '=',
        // are skipped.
        if (line.rfind(prefix, 0) != 0 || eq == std::string::npos) {
            continue;
        }
        // The index is the digits between the prefix and the next underscore. Any further
        // underscores belong to the key. For example, streams_stream_1_sample_rate="44100" gives
        // index 1 and key sample_rate.
        const auto under = line.find('_', prefix.size());
        const auto index = std::stoul(line.substr(prefix.size(), under - prefix.size()));
        // Grows the vector to fit the highest index seen, so entries stay at their file position
        // whatever order the lines come in.
        if (streams.size() <= index) {
            streams.resize(index + 1);
        }
        std::string value = line.substr(eq + 1);
        // String values arrive quoted and numbers do not. "video" with its quotes becomes video,
        // and the first and last characters are dropped only when the value opens with a quote.
        if (value.size() >= 2 && value.front() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        streams[index][line.substr(under + 1, eq - under - 1)] = value;
    }
    return streams;
}

// Returns the first stream whose codec_type matches, or nullptr when none does. The pointer refers
// into `streams` and lives only as long as that vector.
const std::map<std::string, std::string>* Stream(
    const std::vector<std::map<std::string, std::string>>& streams, const std::string& type) {
    for (const auto& stream : streams) {
        if (stream.count("codec_type") && stream.at("codec_type") == type) {
            return &stream;
        }
    }
    return nullptr;
}

// A missing key gives -1, which no count or rate checked here can equal. atof turns a non-numeric
// value into 0.
double Number(const std::map<std::string, std::string>& stream, const std::string& key) {
    return stream.count(key) ? std::atof(stream.at(key).c_str()) : -1;
}

// Each test starts on the test signal device with the platform reported as "2000". This makes the
// card control required unless a test switches to "nt4".
class CapWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        standins::UseTestSignalDevice();
        standins::SetWindows("2000");
    }
    // A 320 x 240 child window with id 101 under main_. ReadyWindowQueriesAndSettings reads this
    // size back as the client rect.
    BOOL Create(CCapWindow& capture) {
        return capture.Create(0, 0, 320, 240, HwndOf(&main_), 101, WS_CHILD | WS_VISIBLE);
    }
    // Records every status notification sent to the main window, so tests can count start, end and
    // summary notes.
    captest::MainWindow main_;
};

TEST_F(CapWindowTest, DisabledCaptureCreatesNothingSilently) {
    standins::Install("kavri.dll");
    // theApp is global and shared by every test, so the flag is set back to 1 at the end of this
    // test. The checks before that are EXPECTs and do not stop the test early.
    theApp.Histry.CapAttrib.EnableCap = 0;
    captest::BoxAnswerer answerer;
    CCapWindow capture;
    EXPECT_FALSE(Create(capture));
    EXPECT_EQ(capture.GetWindow(), nullptr);
    // The answerer saw no box, so the refusal is silent.
    EXPECT_TRUE(answerer.boxes.empty());
    theApp.Histry.CapAttrib.EnableCap = 1;
}

TEST_F(CapWindowTest, UnboundCardRefusesTheWindowOutsideNt4) {
    // Under "2000" the refusal comes with exactly one message box, and no card control is kept.
    captest::BoxAnswerer answerer;  // no driver installed: the card control is unbound
    CCapWindow capture;
    EXPECT_FALSE(Create(capture));
    EXPECT_EQ(capture.GetWindow(), nullptr);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(capture.GetCardControl(), nullptr);
}

TEST_F(CapWindowTest, Nt4CreatesTheWindowWithoutTheCard) {
    // Overrides the fixture's "2000". On this platform the window is made even without a bound
    // card, and no box appears.
    standins::SetWindows("nt4");
    captest::BoxAnswerer answerer;
    CCapWindow capture;
    EXPECT_TRUE(Create(capture));
    EXPECT_TRUE(capture.IsReady());
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_EQ(capture.GetCardControl(), nullptr);
}

TEST_F(CapWindowTest, ReadyWindowQueriesAndSettings) {
    standins::Install("kavri.dll");
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    ASSERT_TRUE(capture.IsReady());
    EXPECT_NE(capture.GetCardControl(), nullptr);

    int value = 0;
    // A ready window reports 1 for WindowReady.
    EXPECT_TRUE(capture.GetCaptureParam(CaptureCode::WindowReady, &value, nullptr));
    EXPECT_EQ(value, 1);
    RECT native{};
    EXPECT_TRUE(capture.GetCaptureParam(CaptureCode::VideoRect, &native, nullptr));
    EXPECT_GT(native.right, 0);
    EXPECT_GT(native.bottom, 0);
    RECT client{};
    EXPECT_TRUE(capture.GetCaptureParam(CaptureCode::ClientRect, &client, nullptr));
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
    // Preview is not a readable parameter, so the query fails.
    EXPECT_FALSE(capture.GetCaptureParam(CaptureCode::Preview, &value, nullptr));

    struct Rate {
        int fps;
        DWORD period;
    };
    // The period is 1000000 / fps, cut down to a whole number: 15 gives 66666.67, stored as 66666;
    // 7 gives 142857.14, stored as 142857.
    for (const Rate& rate : {Rate{15, 66666}, Rate{30, 33333}, Rate{7, 142857}}) {
        EXPECT_TRUE(capture.SetCaptureParam(CaptureCode::FrameRate, rate.fps, nullptr));
        EXPECT_EQ(capture.GetSequenceParams().dwRequestMicroSecPerFrame, rate.period);
    }
    EXPECT_FALSE(capture.SetCaptureParam(CaptureCode::FrameRate, 0,
                                         nullptr));  // no period for 0 frames a second
    // The refused zero rate leaves the last good period, the one for 7 frames a second.
    EXPECT_EQ(capture.GetSequenceParams().dwRequestMicroSecPerFrame, 142857u);
    EXPECT_TRUE(capture.SetCaptureParam(CaptureCode::TimeLimit, 10, nullptr));
    EXPECT_EQ(capture.GetSequenceParams().wTimeLimit, 10u);
    EXPECT_TRUE(capture.SetCaptureParam(CaptureCode::LimitEnabled, 1, nullptr));
    EXPECT_EQ(capture.GetSequenceParams().fLimitEnabled, 1);
    // The test never sets the granularity, so this checks the value the window holds after Create.
    EXPECT_EQ(capture.GetSequenceParams().wChunkGranularity, 32u);
    // MAX_PATH letters plus the terminating NUL exceed a MAX_PATH buffer, so the capture file is
    // refused.
    const std::string tooLong(MAX_PATH, 'a');
    EXPECT_FALSE(capture.SetCaptureParam(CaptureCode::CaptureFile,
                                         reinterpret_cast<LPARAM>(tooLong.c_str()), nullptr));
    // None of these codes can be set. The code is streamed into the failure message so a failing
    // one is named.
    for (int code : {1, 2, 6, 7, 8, 9, 11, 19, 42}) {
        EXPECT_FALSE(capture.SetCaptureParam(static_cast<CaptureCode>(code), 0, nullptr)) << code;
    }
    EXPECT_FALSE(capture.SnapShot(2, "/tmp/never"));
}

TEST_F(CapWindowTest, ZoomSteps) {
    standins::Install("kavri.dll");
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    RECT native{};
    ASSERT_TRUE(capture.GetVideoRect(&native, FALSE));
    // A limit just large enough for zooms 5 and 6 of the native picture, not 7.
    const SIZE limit{native.right * 6 / 4, native.bottom * 6 / 4};
    std::vector<unsigned> steps;
    for (int i = 0; i < 4; ++i) {
        capture.SetZoom(-1, &limit);
        steps.push_back(capture.GetZoom());
    }
    EXPECT_EQ(steps, (std::vector<unsigned>{5, 6, 1, 2}));
    RECT zoomed{};
    ASSERT_TRUE(capture.GetVideoRect(&zoomed, TRUE));
    // Zoom 2 is half the native width: for example, 640 becomes 320.
    EXPECT_EQ(zoomed.right, native.right * 2 / 4);
    capture.SetZoom(16);
    capture.SetZoom(-1);
    // With no limit given, a step from 16 wraps back to 1.
    EXPECT_EQ(capture.GetZoom(), 1u);
    capture.SetZoom(16, &limit);  // explicit zooms are stored without a check
    EXPECT_EQ(capture.GetZoom(), 16u);
}

TEST_F(CapWindowTest, RecordRefusesEmptyAndUnwritablePaths) {
    standins::Install("kavri.dll");
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    // No capture file has been set yet, so Record fails before checking any path.
    EXPECT_FALSE(capture.Record());  // no capture file

    testing_support::TempDir dir;
    // Makes "plain" a regular file, so plain/clip.avi has a parent that is not a folder.
    testing_support::WriteFile(dir / "plain", "not a folder");
    std::vector<std::string> paths = {(dir / "plain" / "clip.avi").string(),
                                      (dir / "missing" / "clip.avi").string()};
    // A read-only folder stops everyone but the superuser.
    if (::geteuid() != 0) {
        std::filesystem::create_directory(dir / "readonly");
        // Read and search rights only, no write right for the owner.
        std::filesystem::permissions(dir / "readonly", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_exec);
        paths.push_back((dir / "readonly" / "clip.avi").string());
    }
    // The message has no place for the path: the log names the file and why.
    const std::vector<std::string> reasons = {"is not a folder", "does not exist",
                                              "may not be written"};
    // reasons[i] belongs to paths[i]. The read-only case is last, so leaving it out for the
    // superuser keeps the other pairs aligned.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        ASSERT_TRUE(capture.SetCaptureParam(CaptureCode::CaptureFile,
                                            reinterpret_cast<LPARAM>(path.c_str()), nullptr));
        // A fresh answerer and log capture for each path, so the box and log lines counted come
        // only from this Record call.
        captest::BoxAnswerer answerer;
        testing_support::CategoryLines log("vidorra.capture");
        EXPECT_FALSE(capture.Record()) << path;
        ASSERT_EQ(answerer.boxes.size(), 1u) << path;
        EXPECT_EQ(answerer.boxes[0].text, std::string(CStrMsg().GetText(ERR_NOT_WRITE_FILE)));
        // The refused Record must not leave a file behind.
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(log.Has({path, reasons[i]})) << path;
    }
    EXPECT_TRUE(main_.Notes().empty());  // nothing reached the capture window
    if (std::filesystem::exists(dir / "readonly")) {
        // Gives the write right back so TempDir can delete the folder.
        std::filesystem::permissions(dir / "readonly", std::filesystem::perms::owner_all);
    }
}

TEST_F(CapWindowTest, RecordRefusesTargetsThatAreNoFile) {
    standins::Install("kavri.dll");
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    testing_support::TempDir dir;
    // Made by the test in its own folder: a FIFO nobody reads (an open would wait for good), a
    // folder, and a device node like /dev/zero where the system lets the test make one.
    std::vector<std::filesystem::path> targets = {dir / "fifo.avi", dir / "folder.avi"};
    ASSERT_EQ(::mkfifo(targets[0].c_str(), 0600), 0);
    std::filesystem::create_directory(targets[1]);
    // mknod often needs privileges. When it fails, the device case is just left out of the list.
    if (::mknod((dir / "zero.avi").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) {
        targets.push_back(dir / "zero.avi");
    }
    for (const auto& target : targets) {
        ASSERT_TRUE(capture.SetCaptureParam(CaptureCode::CaptureFile,
                                            reinterpret_cast<LPARAM>(target.c_str()), nullptr));
        captest::BoxAnswerer answerer;
        EXPECT_FALSE(capture.Record()) << target;
        ASSERT_EQ(answerer.boxes.size(), 1u) << target;
        EXPECT_EQ(answerer.boxes[0].text, std::string(CStrMsg().GetText(ERR_NOT_WRITE_FILE)));
        // symlink_status checks the target without opening it, which a FIFO nobody reads would
        // block on. The target must still be there after the refusal.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(target))) << target;
    }
    // The FIFO was not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(targets[0]));
    EXPECT_TRUE(main_.Notes().empty());  // nothing reached the capture window
}

TEST_F(CapWindowTest, DecliningTheStartQuestionKeepsAnEarlierRecording) {
    standins::Install("kavri.dll");
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    testing_support::TempDir dir;
    const std::string path = (dir / "earlier.avi").string();
    testing_support::WriteFile(path, "an earlier recording");
    capture.SetCaptureParam(CaptureCode::FrameRate, 15, nullptr);
    capture.SetCaptureParam(CaptureCode::CaptureFile, reinterpret_cast<LPARAM>(path.c_str()),
                            nullptr);
    captest::BoxAnswerer decline(true);  // Cancel on the capture window's start question
    EXPECT_FALSE(capture.Record());
    // The only box is the start question, which was cancelled.
    ASSERT_EQ(decline.boxes.size(), 1u);
    // The existing file keeps its contents byte for byte.
    EXPECT_EQ(testing_support::ReadFile(path), "an earlier recording");
    EXPECT_TRUE(main_.Notes().empty()) << "no recording started";

    // A name that did not exist before is not left behind as an empty file either.
    const std::string fresh = (dir / "fresh.avi").string();
    capture.SetCaptureParam(CaptureCode::CaptureFile, reinterpret_cast<LPARAM>(fresh.c_str()),
                            nullptr);
    // A new answerer for this Record call, again answering Cancel.
    captest::BoxAnswerer declineAgain(true);
    EXPECT_FALSE(capture.Record());
    // Declining must also not create the new name.
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST_F(CapWindowTest, RecordsAnAviWithLimitAndNotifications) {
    standins::Install("kavri.dll");
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    testing_support::TempDir dir;
    const std::string path = (dir / "clip.avi").string();
    capture.SetCaptureParam(CaptureCode::FrameRate, 15, nullptr);
    capture.SetCaptureParam(CaptureCode::TimeLimit, 2, nullptr);
    capture.SetCaptureParam(CaptureCode::LimitEnabled, 1, nullptr);
    // Video only, so the probe lists a single video stream.
    capture.SetCaptureParam(CaptureCode::CaptureAudio, 0, nullptr);
    capture.SetCaptureParam(CaptureCode::CaptureFile, reinterpret_cast<LPARAM>(path.c_str()),
                            nullptr);
    captest::BoxAnswerer answerer;  // confirms the start
    EXPECT_TRUE(capture.Record());
    // Delivers any queued events before the notes are counted.
    QApplication::processEvents();
    // Exactly one start note (CaptureState 1) and one end note (CaptureState 0).
    EXPECT_EQ(main_.Count(StatusNotify::CaptureState, 1), 1);
    EXPECT_EQ(main_.Count(StatusNotify::CaptureState, 0), 1);
    int sevens = 0;
    for (const auto& note : main_.Notes()) {
        // Counts the FinalStatus summary notes, which must arrive exactly once.
        sevens += note.code == StatusNotify::FinalStatus;
    }
    EXPECT_EQ(sevens, 1);
    // csv=p=0 prints one "codec_type,avg_frame_rate" line per stream, so the video line can be
    // found as plain text.
    const auto probe =
        testing_support::RunCommand({"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_type,avg_frame_rate", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    // 15 frames a second is a period of 66666 µs, which ffprobe reads as 1000000/66666.
    EXPECT_NE(probe.output.find("video,500000/33333"), std::string::npos) << probe.output;
}

TEST_F(CapWindowTest, RecordsSoundFromTheSoundServer) {
    standins::Install("kavri.dll");
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    // 44.1 kHz 16-bit stereo, given to the capture window as the sound page's chooser would.
    WAVEFORMATEX wanted{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    // Sent straight to the capture window, then read back through GetCaptureParam to confirm it
    // was taken.
    ASSERT_TRUE(SendMessageA(capture.GetWindow(), WM_CAP_SET_AUDIOFORMAT, sizeof(wanted),
                             reinterpret_cast<LPARAM>(&wanted)));
    WAVEFORMATEX current{};
    ASSERT_TRUE(capture.GetCaptureParam(CaptureCode::AudioFormat, &current, nullptr));
    EXPECT_EQ(current.nSamplesPerSec, 44100u);
    EXPECT_EQ(current.nChannels, 2);

    testing_support::TempDir dir;
    const std::string path = (dir / "sound.avi").string();
    capture.SetCaptureParam(CaptureCode::FrameRate, 15, nullptr);
    capture.SetCaptureParam(CaptureCode::TimeLimit, 2, nullptr);
    capture.SetCaptureParam(CaptureCode::LimitEnabled, 1, nullptr);
    capture.SetCaptureParam(CaptureCode::CaptureAudio, 1, nullptr);
    capture.SetCaptureParam(CaptureCode::CaptureFile, reinterpret_cast<LPARAM>(path.c_str()),
                            nullptr);
    // While it records, the sound server lists the capture as one of its recording streams
    // (and not the test tone the platform falls back to without a sound input).
    std::string recordingStreams;
    // The sound server is asked half a second into the recording, while the capture is still
    // running. The appended space keeps the string non-empty even if pactl printed nothing.
    main_.onNote = [&](StatusNotify code, LPARAM value) {
        if (code == StatusNotify::Elapsed && value >= 500 && recordingStreams.empty()) {
            recordingStreams =
                testing_support::RunCommand({"pactl", "list", "short", "source-outputs"}).output;
            recordingStreams += " ";  // asked once
        }
    };
    captest::BoxAnswerer answerer;  // confirms the start
    EXPECT_TRUE(capture.Record());
    // Cleared so no later notification runs the lambda, which captures this test's locals by
    // reference.
    main_.onNote = nullptr;
    QApplication::processEvents();
    // pactl's short listing names the sample format, channels and rate. This must match the
    // requested 16-bit stereo at 44100 Hz.
    EXPECT_NE(recordingStreams.find("s16le 2ch 44100Hz"), std::string::npos)
        << "streams: " << recordingStreams;
    ASSERT_EQ(answerer.boxes.size(), 1u);  // the start question only, no error
    EXPECT_EQ(main_.Count(StatusNotify::CaptureState, 1), 1);
    EXPECT_EQ(main_.Count(StatusNotify::CaptureState, 0), 1);
    bool summary = false;
    for (const auto& note : main_.Notes()) {
        // The single summary note must mention the audio part of the recording.
        summary |=
            note.code == StatusNotify::FinalStatus && note.text.find("audio") != std::string::npos;
    }
    EXPECT_TRUE(summary);
    EXPECT_EQ(theApp.Histry.CapAttrib.RecSeconds, 1);  // the last report was below 2 seconds

    const auto streams = ProbeStreams(path);
    const auto* video = Stream(streams, "video");
    const auto* audio = Stream(streams, "audio");
    ASSERT_TRUE(video && audio) << path;
    // The same rate as the video-only recording: a 66666 µs period.
    EXPECT_EQ(video->at("avg_frame_rate"), "500000/33333");
    // 2 s at 15 frames a second gives 30 frames, allowing one frame either way.
    EXPECT_NEAR(Number(*video, "nb_read_frames"), 30, 1);  // 2 s at 15 frames a second
    EXPECT_EQ(audio->at("codec_name"), "pcm_s16le");
    EXPECT_EQ(Number(*audio, "sample_rate"), 44100);
    EXPECT_EQ(Number(*audio, "channels"), 2);
    // The sound lasts as long as the pictures, within one frame period.
    const auto bytes = std::filesystem::file_size(path);
    // Two seconds of sound alone are 2 x 176400 = 352800 bytes.
    EXPECT_GT(bytes, 2 * 176400u);
    const auto packets =
        testing_support::RunCommand({"ffprobe", "-v", "error", "-select_streams", "a",
                                     "-show_entries", "packet=size", "-of", "csv=p=0", path});
    long audioBytes = 0;
    std::istringstream sizes(packets.output);
    // Adds up the sizes of every audio packet, one size per line.
    for (std::string line; std::getline(sizes, line);) {
        audioBytes += std::atol(line.c_str());
    }
    // Audio seconds are bytes / 176400, and video seconds are frames x 0.066666. For example, 30
    // frames give 2.0 s, and 352800 audio bytes give 2.0 s. The tolerance is about one frame
    // period.
    EXPECT_NEAR(audioBytes / 176400.0, Number(*video, "nb_read_frames") * 0.066666, 0.07);
}

TEST_F(CapWindowTest, DeviceVanishingMidRecordingEndsItWithAPlayableFile) {
    standins::Install("kavri.dll");
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    testing_support::TempDir dir;
    const std::string path = (dir / "vanish.avi").string();
    capture.SetCaptureParam(CaptureCode::FrameRate, 15, nullptr);
    capture.SetCaptureParam(CaptureCode::LimitEnabled, 0,
                            nullptr);  // no time limit: only the device ends it
    capture.SetCaptureParam(CaptureCode::CaptureAudio, 0, nullptr);
    capture.SetCaptureParam(CaptureCode::CaptureFile, reinterpret_cast<LPARAM>(path.c_str()),
                            nullptr);
    // Pulled out after one second of recording.
    main_.onNote = [](StatusNotify code, LPARAM value) {
        if (code == StatusNotify::Elapsed && value >= 1000) {
            avicap::SetTestSignalUnplugged(true);
        }
    };
    captest::BoxAnswerer answerer;
    const BOOL result = capture.Record();
    // Plugs the device back in straight away, so the next test sees a working device.
    avicap::SetTestSignalUnplugged(false);
    main_.onNote = nullptr;
    (void)result;  // the capture window decides whether a broken-off capture counts as done
    QApplication::processEvents();
    // The start question, then the capture window's error shown by the error callback.
    ASSERT_GE(answerer.boxes.size(), 2u);
    // The second box is the capture window's error, whose title carries an ERR- code.
    EXPECT_NE(answerer.boxes[1].title.find("ERR-"), std::string::npos);
    // Even a broken-off capture sends exactly one end note.
    EXPECT_EQ(main_.Count(StatusNotify::CaptureState, 0), 1);
    const auto streams = ProbeStreams(path);
    const auto* video = Stream(streams, "video");
    ASSERT_TRUE(video) << path;
    // At least one second at 15 frames a second, allowing one frame less than the 15 expected.
    EXPECT_GE(Number(*video, "nb_read_frames"), 14);
}

TEST_F(CapWindowTest, RefusedVideoFormatKeepsTheWindowUsable) {
    standins::Install("kavri.dll");
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    RECT before{};
    ASSERT_TRUE(capture.GetVideoRect(&before, FALSE));
    // 100 x 50 pixels: a size the device does not offer.
    std::vector<char> info(sizeof(BITMAPINFOHEADER), 0);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = 100;
    header->biHeight = 50;
    header->biPlanes = 1;
    header->biBitCount = 24;
    // 100 x 50 pixels x 3 bytes for 24-bit colour is 15000 bytes.
    header->biSizeImage = 100 * 50 * 3;
    EXPECT_FALSE(SendMessageA(capture.GetWindow(), WM_CAP_SET_VIDEOFORMAT, info.size(),
                              reinterpret_cast<LPARAM>(info.data())));
    RECT after{};
    ASSERT_TRUE(capture.GetVideoRect(&after, FALSE));
    // The refusal leaves the native picture size as it was.
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);

    testing_support::TempDir dir;
    const std::string path = (dir / "after.avi").string();
    capture.SetCaptureParam(CaptureCode::FrameRate, 15, nullptr);
    capture.SetCaptureParam(CaptureCode::TimeLimit, 1, nullptr);
    capture.SetCaptureParam(CaptureCode::LimitEnabled, 1, nullptr);
    capture.SetCaptureParam(CaptureCode::CaptureAudio, 0, nullptr);
    capture.SetCaptureParam(CaptureCode::CaptureFile, reinterpret_cast<LPARAM>(path.c_str()),
                            nullptr);
    captest::BoxAnswerer answerer;
    // The window still records after the refused format.
    EXPECT_TRUE(capture.Record());
    const auto streams = ProbeStreams(path);
    const auto* video = Stream(streams, "video");
    ASSERT_TRUE(video) << path;
    // The file carries the native size read before the attempt, not the refused 100 x 50.
    EXPECT_EQ(Number(*video, "width"), before.right);
    EXPECT_EQ(Number(*video, "height"), before.bottom);
}

}  // namespace
