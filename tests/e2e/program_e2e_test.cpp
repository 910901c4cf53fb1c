// The real program under the test run's X server (VIDORRA_TEST_DISPLAY), driven as a user does
// with xdotool: its windows are found by title, keys go to the focused window. Each case gives
// the program its own system root and settings file (through the kernel's ExePath).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include "platform/avicap/testsignal.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/mixer/pulse_sink.h"
#include "tests/support/test_support.h"

// After Qt: Xlib's macros clash with Qt's headers.
#include "tests/support/x11_windows.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Titles in the language of the build folder's settings file, the Japanese set: the capture
// window's start question, and Qt's file dialogs in Qt's Japanese translation.
constexpr const char* kCaptureQuestion = "^キャプチャ$";
constexpr const char* kOpenDialog = "^開く$";
constexpr const char* kSaveDialog = "^名前を付けて保存";

// Every picture ffmpeg decodes from the file, in order, at 320x240.
std::vector<QImage> DecodedFrames(const std::string& path) {
    const auto r = RunCommand({"ffmpeg", "-v", "quiet", "-i", path, "-map", "0:v", "-vf",
                               "scale=320:240", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::vector<QImage> frames;
    const std::size_t bytes = 320 * 240 * 3;
    for (std::size_t at = 0; at + bytes <= r.output.size(); at += bytes) {
        frames.push_back(QImage(reinterpret_cast<const uchar*>(r.output.data() + at), 320, 240,
                                320 * 3, QImage::Format_RGB888)
                             .copy());
    }
    return frames;
}

// The test signal frame number of every picture ffmpeg decodes from the file, in order.
std::vector<std::int64_t> FrameNumbers(const std::string& path) {
    std::vector<std::int64_t> numbers;
    for (const QImage& frame : DecodedFrames(path)) {
        numbers.push_back(avicap::DecodeTestFrameNumber(frame));
    }
    return numbers;
}

// The mean difference of two pictures of the same size, per colour channel (0-255).
double MeanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) {
            sum += std::abs(int(p[i]) - int(q[i]));
        }
    }
    return sum / (double(x.width()) * x.height() * 3);
}

// The panel's title; the monitor window's title begins with the same words.
const char* kPanel = "^Vidorra ビデオキャプチャ$";
const char* kLive =
    "Live -";  // the capture view's caption (a leading "--" would read as an option)

class ProgramE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("VIDORRA_TEST_DISPLAY");
        if (!display || !*display) {
            GTEST_SKIP() << "no test X server (run through scripts/with-services)";
        }
        display_ = display;
        fs::create_directories(root_.Path() / "root");
        WriteFile(root_.Path() / "root" / "kernel.ini",
                  "[Module]\nExePath=" + (root_.Path() / "vidorra").string() + "\n");
        fs::copy_file(testing_support::BinDir() / "vidorra.INI", Ini());
    }
    void TearDown() override { Stop(); }

    fs::path Ini() const { return root_.Path() / "vidorra.INI"; }
    fs::path StandardErrorPath() const { return root_.Path() / "stderr.log"; }
    std::string StandardError() const {
        return fs::exists(StandardErrorPath()) ? ReadFile(StandardErrorPath()) : std::string();
    }
    // Puts `key=value` first in its section of the settings file, so that it is the one read.
    void Set(const std::string& section, const std::string& key, const std::string& value) {
        std::string text = ReadFile(Ini());
        const std::string header = "[" + section + "]";
        const auto at = text.find(header);
        const auto lineEnd = at == std::string::npos ? at : text.find('\n', at);
        if (lineEnd == std::string::npos) {
            text += "\n" + header + "\n" + key + "=" + value + "\n";
        } else {
            const bool crlf = lineEnd > 0 && text[lineEnd - 1] == '\r';
            text.insert(lineEnd + 1, key + "=" + value + (crlf ? "\r\n" : "\n"));
        }
        WriteFile(Ini(), text);
    }

    void Start(const std::vector<std::string>& args = {}) {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display_.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("VIDORRA_SYSTEM_ROOT", (root_.Path() / "root").c_str(), 1);
            setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
            // These runs check what the user sees and the files written; leaks are the unit
            // tests' business, and a leak report would change the exit status checked here.
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS",
                   (std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0")
                       .c_str(),
                   1);
            // What the program says on standard error, for the cases that read it.
            if (FILE* log = std::fopen(StandardErrorPath().c_str(), "a")) {
                dup2(fileno(log), STDERR_FILENO);
            }
            std::vector<std::string> all = {(testing_support::BinDir() / "vidorra").string()};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    // Ends the program as the desktop would (SIGTERM) and returns its exit status.
    int Stop() {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, SIGTERM);
        int status = 0;
        if (testing_support::Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                                        std::chrono::seconds(60), std::chrono::milliseconds(50))) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    bool Exited(int* code) {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        return false;
    }
    // The ids of the visible windows whose title contains `title`, polled for `seconds`: by
    // default two minutes, as a loaded machine may take that long to bring a window up (the
    // poll ends as soon as the window is there).
    std::string FindWindow(const std::string& title, int seconds = 120) {
        std::string window;
        testing_support::Eventually(
            [&] {
                const auto found =
                    RunCommand({"env", "DISPLAY=" + display_, "LC_ALL=C.UTF-8", "xdotool", "search",
                                "--all", "--onlyvisible", "--pid", std::to_string(pid_), "--name",
                                title});  // (a UTF-8 locale reads Japanese titles)
                if (found.exitCode == 0 && !found.output.empty()) {
                    window = found.output.substr(0, found.output.find('\n'));
                }
                return !window.empty();
            },
            std::chrono::seconds(seconds));
        return window;
    }
    // Focus, then real key events (the X server's test extension) to the focused window.
    void Key(const std::string& window, const std::string& keys) {
        RunCommand({"env", "DISPLAY=" + display_, "xdotool", "windowfocus", "--sync", window});
        RunCommand({"env", "DISPLAY=" + display_, "xdotool", "key", keys});
    }
    // Sends `keys` to the window titled `title` until no such window is left.
    bool Dismiss(const std::string& title, const std::string& keys) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::string window = FindWindow(title, 1);
            if (window.empty()) {
                return true;
            }
            Key(window, keys);
        }
        return FindWindow(title, 1).empty();
    }
    // REC on the panel, Yes to the capture window's start question, then OK to the message
    // that ends the recording at its time limit. Other programs on the same X server may take
    // the focus in between, so a key is sent again until it has had its effect.
    void RecordUntilTheTimeLimit(const std::string& panel) {
        std::string question;
        for (int attempt = 0; attempt < 5 && question.empty(); ++attempt) {
            Key(panel, "alt+r");  // REC（&R）
            question = FindWindow(kCaptureQuestion, 10);
        }
        ASSERT_FALSE(question.empty()) << "the capture window's start question; " << Windows();
        for (int attempt = 0; attempt < 5 && !FindWindow(kCaptureQuestion, 1).empty(); ++attempt) {
            Key(question, "Return");
        }
        // The end of the recording is announced in a box titled with the program's name.
        const std::string ended = FindWindow("^vidorra$");
        ASSERT_FALSE(ended.empty()) << "the end-of-recording message; " << Windows();
        for (int attempt = 0; attempt < 5 && !FindWindow("^vidorra$", 1).empty(); ++attempt) {
            Key(ended, "Return");
        }
    }
    // SNAP on the panel, the file name typed into the save dialog; true once the file exists.
    bool Snap(const std::string& panel, const fs::path& bmp) {
        std::string dialog;
        for (int attempt = 0; attempt < 5 && dialog.empty(); ++attempt) {
            ClickSnap(panel);
            dialog = FindWindow(kSaveDialog, 4);
        }
        if (dialog.empty()) {
            return false;
        }
        Key(dialog, "ctrl+a");
        RunCommand(
            {"env", "DISPLAY=" + display_, "xdotool", "type", "--delay", "20", bmp.string()});
        Dismiss(kSaveDialog, "Return");
        return testing_support::Eventually([&] { return fs::exists(bmp); },
                                           std::chrono::seconds(60));
    }
    // A window's place and size on the screen: X, Y, WIDTH, HEIGHT.
    std::vector<int> Geometry(const std::string& window) {
        const auto geometry = RunCommand(
            {"env", "DISPLAY=" + display_, "xdotool", "getwindowgeometry", "--shell", window});
        std::vector<int> values;
        for (const std::string name : {"X", "Y", "WIDTH", "HEIGHT"}) {
            const auto at = geometry.output.find("\n" + name + "=");
            values.push_back(at == std::string::npos
                                 ? 0
                                 : std::atoi(geometry.output.c_str() + at + name.size() + 2));
        }
        return values;
    }
    // A click on the panel at (x, y) in dialog units: the panel is laid out in dialog units,
    // 243 x 95 of them. Clicks reach a button whichever window has the keyboard focus.
    void ClickPanel(const std::string& panel, int x, int y) {
        const auto g = Geometry(panel);
        RunCommand({"env", "DISPLAY=" + display_, "xdotool", "mousemove", "--window", panel,
                    std::to_string(g[2] * x / 243), std::to_string(g[3] * y / 95), "click", "1"});
    }
    // The panel's position slider as the screen shows it (RGB bytes), read from the X server.
    std::string SliderOnScreen(const std::string& panel) {
        const auto g = Geometry(panel);
        const int x = g[0] + g[2] * 87 / 243, y = g[1] + g[3] * 77 / 95;
        const int w = g[2] * 114 / 243 / 2 * 2, h = g[3] * 15 / 95 / 2 * 2;
        return RunCommand({"ffmpeg", "-v", "error", "-f", "x11grab", "-video_size",
                           std::to_string(w) + "x" + std::to_string(h), "-i",
                           display_ + "+" + std::to_string(x) + "," + std::to_string(y),
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
            .output;
    }
    void ClickSelect(const std::string& panel) { ClickPanel(panel, 20, 69); }
    void ClickSnap(const std::string& panel) { ClickPanel(panel, 222, 42); }
    void ClickPlay(const std::string& panel) { ClickPanel(panel, 74, 85); }
    void ClickOpen(const std::string& panel) { ClickPanel(panel, 52, 85); }
    // The picture the monitor window shows, read from the X server at 320x240.
    QImage MonitorOnScreen(const std::string& monitor) {
        const auto g = Geometry(monitor);
        const auto r = RunCommand(
            {"ffmpeg", "-v", "error", "-f", "x11grab", "-video_size",
             std::to_string(g[2]) + "x" + std::to_string(g[3]), "-i",
             display_ + "+" + std::to_string(g[0]) + "," + std::to_string(g[1]), "-frames:v", "1",
             "-vf", "scale=320:240", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        if (r.output.size() < 320 * 240 * 3) {
            return {};
        }
        return QImage(reinterpret_cast<const uchar*>(r.output.data()), 320, 240, 320 * 3,
                      QImage::Format_RGB888)
            .copy();
    }
    // Whether the program still runs, for failure messages (an ended one is left to be reaped).
    std::string State() const {
        if (pid_ <= 0) {
            return "not running";
        }
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
            return info.si_code == CLD_EXITED
                       ? "ended with status " + std::to_string(info.si_status)
                       : "ended by signal " + std::to_string(info.si_status);
        }
        return "running";
    }
    // The titles of the program's visible windows, for failure messages.
    std::string Windows() {
        const auto found =
            RunCommand({"env", "DISPLAY=" + display_, "xdotool", "search", "--all", "--onlyvisible",
                        "--pid", std::to_string(pid_), "--name", "."});
        std::string titles;
        std::size_t at = 0;
        while (at < found.output.size()) {
            const auto end = found.output.find('\n', at);
            titles += "[" + Title(found.output.substr(at, end - at)) + "] ";
            at = end == std::string::npos ? found.output.size() : end + 1;
        }
        return titles;
    }
    std::string Title(const std::string& window) {
        auto r = RunCommand({"env", "DISPLAY=" + display_, "xdotool", "getwindowname", window});
        return r.output;
    }

    std::string display_;
    TempDir root_;
    pid_t pid_ = -1;
};

TEST_F(ProgramE2eTest, StartsWithTheLivePictureAndSavesAtTheEnd) {
    Start();
    const std::string monitor = FindWindow(kLive);
    ASSERT_FALSE(monitor.empty()) << "the monitor window in capture view; the program " << State()
                                  << "; windows: " << Windows()
                                  << "; standard error: " << StandardError();
    EXPECT_NE(Title(monitor).find("[ 320 X 240 ]"), std::string::npos) << Title(monitor);
    EXPECT_FALSE(FindWindow("Vidorra").empty()) << "the panel";
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(ReadFile(Ini()).find("[CHistry]"), std::string::npos);
}

// Without the settings file (a copied program) or with one that lost its texts, every label would
// be blank: the start says which file is at fault, on standard error and in a box whose words do
// not come from the file, and the exit writes no settings file that would keep later starts blank.
TEST_F(ProgramE2eTest, AMissingOrTextlessSettingsFileIsToldAtStartAndNotWritten) {
    for (const std::string& contents :
         {std::string(), std::string("[CCapAttrib]\nFrameRate=20\n")}) {
        SCOPED_TRACE(contents.empty() ? "missing" : "without texts");
        fs::remove(Ini());
        fs::remove(StandardErrorPath());
        if (!contents.empty()) {
            WriteFile(Ini(), contents);
        }
        Start();
        const std::string box = FindWindow("^vidorra$");
        ASSERT_FALSE(box.empty()) << "the message; the program " << State()
                                  << "; windows: " << Windows()
                                  << "; standard error: " << StandardError();
        EXPECT_TRUE(FindWindow(kLive, 1).empty()) << "told before the program comes up";
        const std::string error = StandardError();
        EXPECT_NE(error.find("The settings file " + Ini().string()), std::string::npos) << error;
        ASSERT_TRUE(Dismiss("^vidorra$", "Return"));
        // The program still comes up, as a program without texts.
        EXPECT_FALSE(FindWindow(kLive).empty()) << Windows();
        EXPECT_EQ(Stop(), 0);
        if (contents.empty()) {
            EXPECT_FALSE(fs::exists(Ini()));
        } else {
            EXPECT_EQ(ReadFile(Ini()), contents);
        }
    }
}

// Values edited by hand into the settings file come out as their dialogs would have them, each
// correction told in a line on standard error.
TEST_F(ProgramE2eTest, HandEditedSettingsAreBroughtIntoRange) {
    Set("CAudioAttrib", "Mute", "-1");
    Set("CAudioAttrib", "AudioType", "7");
    Set("CCapAttrib", "MaxRecTime", "-5");
    Set("CCapAttrib", "FrameRate", "abc");
    Start();
    ASSERT_FALSE(FindWindow(kPanel).empty());
    ASSERT_FALSE(FindWindow(kLive).empty());
    EXPECT_EQ(Stop(), 0);
    const std::string error = StandardError();
    for (const char* written : {"CAudioAttrib/Mute=-1", "CAudioAttrib/AudioType=7",
                                "CCapAttrib/MaxRecTime=-5", "CCapAttrib/FrameRate=abc"}) {
        EXPECT_NE(error.find(written), std::string::npos) << written << "\n" << error;
    }
    // As the program reads them at its next start. The test signal has sound, so sound on stays
    // on.
    const std::vector<std::array<const char*, 3>> saved = {{"CAudioAttrib", "Mute", "1"},
                                                           {"CAudioAttrib", "AudioType", "0"},
                                                           {"CCapAttrib", "MaxRecTime", "1"},
                                                           {"CCapAttrib", "FrameRate", "15"}};
    for (const auto& [section, key, value] : saved) {
        char text[64] = {};
        GetPrivateProfileStringA(section, key, "", text, sizeof(text), Ini().c_str());
        EXPECT_STREQ(text, value) << section << "/" << key;
    }
}

// The size chosen in the capture driver's format dialog (CONFIG, the video page's format
// button) is the driver's own setting: the next start shows and records at that size, as the
// last session did.
TEST_F(ProgramE2eTest, TheCaptureSizeChosenComesBackAtTheNextStart) {
    Start();
    const std::string monitor = FindWindow(kLive);
    ASSERT_FALSE(monitor.empty()) << "the monitor window in capture view";
    ASSERT_NE(Title(monitor).find("[ 320 X 240 ]"), std::string::npos) << Title(monitor);
    const std::string panel = FindWindow(kPanel);
    ASSERT_FALSE(panel.empty());
    std::string sheet;
    for (int attempt = 0; attempt < 5 && sheet.empty(); ++attempt) {
        ClickPanel(panel, 223, 65);  // CONFIG...
        sheet = FindWindow("^環境設定$", 4);
    }
    ASSERT_FALSE(sheet.empty()) << Windows();
    std::string format;
    for (int attempt = 0; attempt < 5 && format.empty(); ++attempt) {
        Key(sheet, attempt == 0 ? "ctrl+Tab" : "alt+f");  // the video page, then 形式(&F)...
        Key(sheet, "alt+f");
        format = FindWindow("^Video Format$", 4);
    }
    ASSERT_FALSE(format.empty()) << Windows();
    // The whole pictures run up to 1920 x 1080, the one before it is 1280 x 720; the three
    // interlaced PAL and NTSC formats follow.
    Key(format, "End");
    for (int up = 0; up < 4; ++up) {
        Key(format, "Up");
    }
    // One Return only: a second one would land on the sheet's focused button.
    Key(format, "Return");
    for (int i = 0; i < 10 && !FindWindow("^Video Format$", 1).empty(); ++i) {
    }
    ASSERT_TRUE(FindWindow("^Video Format$", 1).empty()) << Windows();
    // A new size asks for the compressor again: kept as it is.
    const std::string compression = FindWindow("^ﾋﾞﾃﾞｵの圧縮$", 10);
    ASSERT_FALSE(compression.empty()) << Windows();
    Key(compression, "Return");
    for (int i = 0; i < 10 && !FindWindow("^ﾋﾞﾃﾞｵの圧縮$", 1).empty(); ++i) {
    }
    EXPECT_NE(Title(monitor).find("[ 1280 X 720 ]"), std::string::npos) << Title(monitor);
    // The driver took the size when its dialog said OK; the sheet itself changes nothing more.
    ASSERT_TRUE(Dismiss("^環境設定$", "Escape")) << Windows();
    EXPECT_EQ(Stop(), 0);

    Start();
    const std::string again = FindWindow(kLive);
    ASSERT_FALSE(again.empty()) << "the monitor window in capture view";
    EXPECT_NE(Title(again).find("[ 1280 X 720 ]"), std::string::npos) << Title(again);
}

TEST_F(ProgramE2eTest, BadCommandLinesStartNormallyWithATopLevelMonitorWindow) {
    for (const std::string& arg :
         {std::string("no-such-window!"), std::string("1f"), std::string("ffffffff")}) {
        SCOPED_TRACE(arg);
        Start({arg});
        const std::string monitor = FindWindow(kLive);
        ASSERT_FALSE(monitor.empty());
        // Top-level: its parent is the root window, which xdotool reports as the window's own
        // screen; a child of another window would not be found as a visible top-level window.
        int code = 0;
        EXPECT_FALSE(Exited(&code)) << "still running";
        EXPECT_EQ(Stop(), 0);
    }
}

TEST_F(ProgramE2eTest, CaptureDisabledComesUpInTheViewerWithoutAMonitorWindow) {
    Set("CCapAttrib", "EnableCap", "0");
    Start();
    ASSERT_FALSE(FindWindow("Vidorra ビデオキャプチャ").empty());
    EXPECT_TRUE(FindWindow("Play -", 2).empty()) << "the monitor window stays hidden";
    EXPECT_TRUE(FindWindow(kLive, 1).empty());
    EXPECT_EQ(Stop(), 0);
}

TEST_F(ProgramE2eTest, RecordsToTheNamedFileUntilTheTimeLimit) {
    const std::string clip = (root_.Path() / "clip.avi").string();
    Set("CHistry", "FileName", clip);
    Set("CCapAttrib", "MaxRecTime", "2");
    Set("CCapAttrib", "FrameRate", "10");
    Start();
    const std::string panel = FindWindow("Vidorra ビデオキャプチャ");
    ASSERT_FALSE(FindWindow(kLive).empty());
    ASSERT_FALSE(panel.empty());
    ASSERT_NO_FATAL_FAILURE(RecordUntilTheTimeLimit(panel));
    const auto probe =
        RunCommand({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                    "stream=codec_type,nb_read_frames:format=duration", "-of", "csv=p=0", clip});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find("video"), std::string::npos) << probe.output;
    // The pictures are the test signal's, in the order it made them: each one readable, none
    // earlier than the one before (a repeated picture stands in for a dropped frame), and the
    // picture moves over the recording.
    const auto numbers = FrameNumbers(clip);
    ASSERT_GE(numbers.size(), 10u);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_GE(numbers[i], 0) << "frame " << i;
        if (i > 0) {
            EXPECT_GE(numbers[i], numbers[i - 1]) << "frame " << i;
        }
    }
    EXPECT_GT(numbers.back(), numbers.front());
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(ReadFile(Ini()).find("FileName=" + clip), std::string::npos);
}

// The per-user store as the last session left it: H.264 chosen for the test signal device,
// configured to rate factor 0 (lossless) and the ultrafast preset. A hive line's names carry
// their blanks as %20; values are little-endian bytes in hex.
void WriteLastSessionsCompressor(const fs::path& root) {
    const auto hex = [](const std::string& bytes) {
        std::string out;
        char digits[3];
        for (const unsigned char c : bytes) {
            std::snprintf(digits, sizeof digits, "%02x", c);
            out += digits;
        }
        return out;
    };
    std::string hive = "VIDORRA-REGISTRY 1\n";
    hive += "K Software\\Video%20Compression\\Codecs\\VIDC.H264\n";
    hive += "V CRF 4 " + hex(std::string("\0\0\0\0", 4)) + "\n";
    hive += "V Preset 1 " + hex(std::string("ultrafast", 10)) + "\n";
    hive += "K Software\\Video%20Compression\\Capture\\Vidorra%20Test%20Signal%20(Bt878)\n";
    hive += "V Handler 1 " + hex(std::string("H264", 5)) + "\n";
    fs::create_directories(root / "registry");
    WriteFile(root / "registry" / "HKEY_CURRENT_USER.reg", hive);
}

// The compressor and its quality chosen in an earlier session are the ones a new session
// records with: the codec choice lives in the per-user store, not in the settings file.
TEST_F(ProgramE2eTest, RecordsWithTheCompressorAndQualityOfTheLastSession) {
    WriteLastSessionsCompressor(root_.Path() / "root");
    const std::string clip = (root_.Path() / "h264.avi").string();
    Set("CHistry", "FileName", clip);
    Set("CCapAttrib", "MaxRecTime", "2");
    Set("CCapAttrib", "FrameRate", "10");
    Start();
    const std::string panel = FindWindow("Vidorra ビデオキャプチャ");
    ASSERT_FALSE(FindWindow(kLive).empty());
    ASSERT_FALSE(panel.empty());
    ASSERT_NO_FATAL_FAILURE(RecordUntilTheTimeLimit(panel));
    const auto probe =
        RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                    "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0", clip});
    EXPECT_EQ(probe.output.rfind("h264,", 0), 0u) << probe.output;
    const std::string bytes = ReadFile(clip);
    EXPECT_NE(bytes.find("qp=0"), std::string::npos) << "rate factor 0: lossless";
    EXPECT_NE(bytes.find(" ref=1 "), std::string::npos) << "the ultrafast preset";
    EXPECT_EQ(Stop(), 0);
    // The settings file names H.264 only where the shipped one does (its codec list).
    const auto count = [](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find("H264"); at != std::string::npos; at = text.find("H264", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(ReadFile(Ini())), count(ReadFile(testing_support::BinDir() / "vidorra.INI")));
}

// Pixels of a picture where a row differs strongly from both rows around it, the same way:
// the combs of two fields woven together where something moves.
int CombedPixels(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    int combed = 0;
    for (int y = 1; y + 1 < grey.height(); ++y) {
        const uchar* above = grey.constScanLine(y - 1);
        const uchar* row = grey.constScanLine(y);
        const uchar* below = grey.constScanLine(y + 1);
        for (int x = 0; x < grey.width(); ++x) {
            const int a = row[x] - above[x], b = row[x] - below[x];
            if ((a > 48 && b > 48) || (a < -48 && b < -48)) {
                ++combed;
            }
        }
    }
    return combed;
}

// A tape's NTSC picture as the card gives it, chosen in the video format dialog of the Video
// page: the live picture on the screen shows no combs (deinterlaced for display), and the
// recording keeps both fields as the card took them and says their order.
TEST_F(ProgramE2eTest, InterlacedVideoIsShownWholeAndRecordedAsFields) {
    const std::string clip = (root_.Path() / "tape.avi").string();
    Set("CHistry", "FileName", clip);
    Set("CCapAttrib", "MaxRecTime", "2");
    Set("CCapAttrib", "FrameRate", "25");
    Start();
    const std::string panel = FindWindow(kPanel);
    ASSERT_FALSE(panel.empty());
    ASSERT_FALSE(FindWindow(kLive).empty());
    std::string sheet;
    for (int attempt = 0; attempt < 5 && sheet.empty(); ++attempt) {
        RunCommand({"env", "DISPLAY=" + display_, "xdotool", "windowraise", panel});
        ClickPanel(panel, 223, 65);  // CONFIG
        sheet = FindWindow("^環境設定$", 4);
    }
    ASSERT_FALSE(sheet.empty()) << Windows();
    Key(sheet, "ctrl+Tab");  // the Video page
    std::string format;
    for (int attempt = 0; attempt < 5 && format.empty(); ++attempt) {
        Key(sheet, "alt+f");  // 形式(&F)...
        format = FindWindow("^Video Format$", 4);
    }
    ASSERT_FALSE(format.empty()) << Windows();
    // The size list ends with the NTSC picture as two fields.
    Key(format, "End");
    Dismiss("^Video Format$", "Return");
    // A new format asks for a compressor at once: uncompressed, as it stands.
    ASSERT_FALSE(FindWindow("^ﾋﾞﾃﾞｵの圧縮$").empty()) << Windows();
    Dismiss("^ﾋﾞﾃﾞｵの圧縮$", "Return");
    // The format took effect when its dialog closed, whatever closes the sheet.
    ASSERT_TRUE(Dismiss("^環境設定$", "Escape")) << Windows();

    const std::string monitor = FindWindow(kLive);
    ASSERT_FALSE(monitor.empty());
    std::string title;
    testing_support::Eventually(
        [&] {
            title = Title(monitor);
            return title.find("[ 720 X 480 ]") != std::string::npos;
        },
        std::chrono::seconds(60));
    ASSERT_NE(title.find("[ 720 X 480 ]"), std::string::npos) << title;
    // The live picture in the new format: the screen has shown three pictures since (the first
    // ones may still be of the format before).
    std::int64_t shownNumber = -1;
    int changes = 0;
    ASSERT_TRUE(testing_support::Eventually(
        [&] {
            const QImage shown = MonitorOnScreen(monitor);
            const std::int64_t n = shown.isNull() ? -1 : avicap::DecodeTestFrameNumber(shown);
            if (n >= 0 && n != shownNumber) {
                changes += shownNumber >= 0;
                shownNumber = n;
            }
            return changes >= 3;
        },
        std::chrono::seconds(60)))
        << "the live picture runs in the new format";
    const auto g = Geometry(monitor);
    const int w = g[2] / 2 * 2, h = g[3] / 2 * 2;
    const auto grab =
        RunCommand({"ffmpeg", "-v", "error", "-f", "x11grab", "-video_size",
                    std::to_string(w) + "x" + std::to_string(h), "-i",
                    display_ + "+" + std::to_string(g[0]) + "," + std::to_string(g[1]), "-frames:v",
                    "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(grab.output.size(), static_cast<std::size_t>(w) * h * 3) << grab.output;
    const QImage screen(reinterpret_cast<const uchar*>(grab.output.data()), w, h, w * 3,
                        QImage::Format_RGB888);
    // The bar moves 8 pixels between fields: woven, each of its edges combs on every row. (The
    // lower quarter is left out: without a window manager the panel's text may lie over it.)
    EXPECT_LT(CombedPixels(screen.copy(0, 0, w, h * 3 / 4)), 40) << "combs on the screen";

    ASSERT_NO_FATAL_FAILURE(RecordUntilTheTimeLimit(panel));
    EXPECT_EQ(Stop(), 0);
    // The video properties header: two fields, the bottom one (from line 21) first.
    const std::string bytes = ReadFile(clip);
    const auto vprp = bytes.find("vprp");
    ASSERT_NE(vprp, std::string::npos);
    std::uint32_t fields = 0, firstLine = 0;
    std::memcpy(&fields, bytes.data() + vprp + 8 + 8 * 4, 4);
    std::memcpy(&firstLine, bytes.data() + vprp + 8 + 16 * 4, 4);
    EXPECT_EQ(fields, 2u);
    EXPECT_EQ(firstLine, 21u);
    // Every frame keeps both fields as the card took them: in the bottom field (taken first)
    // the bar stands where frame n put it, in the top field 8 pixels on (the card's picture
    // levels aside, the test signal draws it at 16 pixels a frame over a 702-pixel span).
    const auto raw = RunCommand(
        {"ffmpeg", "-v", "quiet", "-i", clip, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const std::size_t frameBytes = 720 * 480 * 3;
    int compared = 0;
    for (std::size_t at = 0; at + frameBytes <= raw.output.size(); at += frameBytes) {
        const QImage got(reinterpret_cast<const uchar*>(raw.output.data() + at), 720, 480, 720 * 3,
                         QImage::Format_RGB888);
        const std::int64_t n = avicap::DecodeTestFrameNumber(got);
        ASSERT_GE(n, 0);
        const int first = static_cast<int>((2 * n * 8) % 702),
                  second = static_cast<int>(((2 * n + 1) * 8) % 702), bar = 18;
        const uchar* top = got.constScanLine(300);     // an even row: the top field
        const uchar* bottom = got.constScanLine(301);  // the bottom field
        EXPECT_EQ(std::memcmp(bottom + 3 * first, top + 3 * second, 3 * bar), 0)
            << "frame " << n << ": the bar of the two fields";
        EXPECT_NE(std::memcmp(bottom + 3 * first, top + 3 * first, 3), 0)
            << "frame " << n << ": the fields were taken at the same moment";
        ++compared;
    }
    EXPECT_GE(compared, 25);
}

TEST_F(ProgramE2eTest, ARecordingThatNoLongerExistsIsReportedWhenSelected) {
    const std::string gone = (root_.Path() / "gone.avi").string();
    Set("CHistry", "FileName", gone);
    Start();
    const std::string panel = FindWindow("Vidorra ビデオキャプチャ");
    ASSERT_FALSE(panel.empty());
    ASSERT_FALSE(FindWindow(kLive).empty()) << "starts normally, in capture view";
    // SELECT: the missing file is reported in the program's message box, then the open dialog
    // asks for another file.
    std::string box;
    for (int attempt = 0; attempt < 5 && box.empty(); ++attempt) {
        Key(panel, "alt+e");  // S&ELECT
        box = FindWindow("^vidorra$", 4);
    }
    ASSERT_FALSE(box.empty()) << "the message that the file does not exist";
    ASSERT_TRUE(Dismiss("^vidorra$", "Return"));
    ASSERT_FALSE(FindWindow(kOpenDialog).empty()) << "the dialog to choose another recording";
    ASSERT_TRUE(Dismiss(kOpenDialog, "Escape"));
    // Cancelled: still running, still in capture view, and the stale name is forgotten.
    int code = 0;
    EXPECT_FALSE(Exited(&code)) << "exited with " << code;
    EXPECT_FALSE(FindWindow(kLive).empty());
    EXPECT_TRUE(FindWindow("Play -", 1).empty());
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(ReadFile(Ini()).find("FileName=" + gone), std::string::npos);
}

// After a recording: SELECT shows it in the viewer, SNAP saves the picture shown, ▲ plays it.
TEST_F(ProgramE2eTest, SelectPlaysTheRecordingAndSnapSavesTheFrameShown) {
    const std::string clip = (root_.Path() / "clip.avi").string();
    Set("CHistry", "FileName", clip);
    Set("CCapAttrib", "MaxRecTime", "2");
    Set("CCapAttrib", "FrameRate", "10");
    Set("CAviAttrib", "SnapShotMethod", "1");
    Start();
    const std::string panel = FindWindow(kPanel);
    ASSERT_FALSE(panel.empty());
    ASSERT_FALSE(FindWindow(kLive).empty());
    ASSERT_NO_FATAL_FAILURE(RecordUntilTheTimeLimit(panel));
    const auto frames = DecodedFrames(clip);
    ASSERT_GE(frames.size(), 10u);

    std::string viewer;
    for (int attempt = 0; attempt < 5 && viewer.empty(); ++attempt) {
        ClickSelect(panel);
        viewer = FindWindow("Play -", 4);
    }
    ASSERT_FALSE(viewer.empty()) << "the viewer; windows: " << Windows();
    EXPECT_TRUE(FindWindow(kLive, 1).empty());

    // Each snapshot must be the very picture of the file that carries its frame number.
    const auto checkSnap = [&](const fs::path& bmp) -> std::int64_t {
        const QImage snap(QString::fromStdString(bmp.string()));
        EXPECT_FALSE(snap.isNull()) << bmp;
        if (snap.isNull()) {
            return -1;
        }
        EXPECT_EQ(snap.size(), QSize(320, 240));
        const std::int64_t number = avicap::DecodeTestFrameNumber(snap);
        const auto same = std::find_if(frames.begin(), frames.end(), [&](const QImage& f) {
            return avicap::DecodeTestFrameNumber(f) == number;
        });
        EXPECT_NE(same, frames.end()) << "frame " << number << " is not in the file";
        if (same != frames.end() && snap.size() == same->size()) {
            EXPECT_LT(MeanDifference(snap, *same), 4.0) << "frame " << number;
        }
        return number;
    };
    // Before playing: the clip's first picture, as the file holds it.
    const fs::path first = root_.Path() / "first.bmp";
    ASSERT_TRUE(Snap(panel, first));
    const std::int64_t start = checkSnap(first);
    EXPECT_EQ(start, avicap::DecodeTestFrameNumber(frames.front()));

    // ▲: playing greys the slider and moves its knob. SNAP is refused while the clip plays, so
    // the next snapshot comes once it has played to its end: the slider, usable again, then
    // shows its knob away from the start.
    const std::string before = SliderOnScreen(panel);
    ASSERT_FALSE(before.empty());
    ClickPlay(panel);
    ASSERT_TRUE(testing_support::Eventually(
        [&] {
            const std::string now = SliderOnScreen(panel);
            return !now.empty() && now != before;
        },
        std::chrono::seconds(60)))
        << "the slider shows the clip playing";
    const fs::path played = root_.Path() / "played.bmp";
    ASSERT_TRUE(Snap(panel, played));
    checkSnap(played);
    EXPECT_NE(SliderOnScreen(panel), before) << "the position has moved on";
    EXPECT_EQ(Stop(), 0);
}

// The index of the picture of `frames` closest to `shown`.
std::size_t Closest(const std::vector<QImage>& frames, const QImage& shown) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (MeanDifference(frames[i], shown) < MeanDifference(frames[best], shown)) {
            best = i;
        }
    }
    return best;
}

// A clip paused in its middle, then another file opened: the new file starts at its first
// picture. Played to its end, the last picture stays on the screen.
TEST_F(ProgramE2eTest, ANewFileStartsAtItsFirstPictureAndTheLastPictureStaysAtTheEnd) {
    const fs::path first = root_.Path() / "first.avi", second = root_.Path() / "second.avi";
    for (const auto& [clip, source] :
         {std::pair{first, "testsrc"}, std::pair{second, "testsrc2"}}) {
        const auto made = RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                      std::string(source) + "=size=320x240:rate=10:duration=4",
                                      "-c:v", "mjpeg", "-q:v", "3", clip.string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    const auto frames = DecodedFrames(second.string());
    ASSERT_EQ(frames.size(), 40u);
    Set("CHistry", "FileName", first.string());
    Start();
    const std::string panel = FindWindow(kPanel);
    ASSERT_FALSE(panel.empty());
    ASSERT_FALSE(FindWindow(kLive).empty());
    std::string viewer;
    for (int attempt = 0; attempt < 5 && viewer.empty(); ++attempt) {
        ClickSelect(panel);
        viewer = FindWindow("Play -", 4);
    }
    ASSERT_FALSE(viewer.empty()) << Windows();
    // ▲, a while, ■: the first clip stands in its middle.
    ClickPlay(panel);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ClickPlay(panel);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::string open;
    for (int attempt = 0; attempt < 5 && open.empty(); ++attempt) {
        ClickOpen(panel);
        open = FindWindow(kOpenDialog, 4);
    }
    ASSERT_FALSE(open.empty()) << Windows();
    Key(open, "alt+n");  // File &name:
    Key(open, "ctrl+a");
    RunCommand({"env", "DISPLAY=" + display_, "xdotool", "type", "--delay", "20", second.string()});
    ASSERT_TRUE(Dismiss(kOpenDialog, "Return"));
    // The screen is read until it shows what is expected, or for a generous while.
    const auto shows = [&](std::size_t frame, int seconds) {
        QImage shown;
        if (testing_support::Eventually(
                [&] {
                    shown = MonitorOnScreen(viewer);
                    return !shown.isNull() && Closest(frames, shown) == frame &&
                           MeanDifference(shown, frames[frame]) < 12.0;
                },
                std::chrono::seconds(seconds), std::chrono::milliseconds(250))) {
            return ::testing::AssertionSuccess();
        }
        if (shown.isNull()) {
            return ::testing::AssertionFailure() << "no picture read";
        }
        return ::testing::AssertionFailure()
               << "shows frame " << Closest(frames, shown) << ", "
               << MeanDifference(shown, frames[frame]) << " from frame " << frame;
    };
    EXPECT_TRUE(shows(0, 60)) << "the new file's first picture";

    // Played to its end (4 s): its last picture stays.
    ClickPlay(panel);
    EXPECT_TRUE(shows(frames.size() - 1, 120)) << "the last picture";
    EXPECT_EQ(Stop(), 0);
}

// A recording folder on a file system mounted read-only (the superuser may write into any
// folder, but not there): REC ends in the program's message box, the program keeps running and
// no file appears.
TEST_F(ProgramE2eTest, RecordingIntoAFolderThatCannotBeWrittenIsReported) {
    const fs::path folder = root_.Path() / "readonly";
    fs::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=8g") != 0) {
        GTEST_SKIP() << "no right to mount a tmpfs here";
    }
    struct Unmount {
        fs::path where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{folder};
    Set("CHistry", "FileName", (folder / "clip.avi").string());
    // A time limit far beyond the test's waits: the message cannot be the end of a recording.
    Set("CCapAttrib", "MaxRecTime", "600");
    Start();
    const std::string panel = FindWindow(kPanel);
    ASSERT_FALSE(panel.empty());
    ASSERT_FALSE(FindWindow(kLive).empty());
    // REC; the capture window may ask to start first.
    std::string box;
    for (int attempt = 0; attempt < 5 && box.empty(); ++attempt) {
        Key(panel, "alt+r");  // REC（&R）
        for (int i = 0; i < 4 && box.empty(); ++i) {
            if (const std::string question = FindWindow(kCaptureQuestion, 1); !question.empty()) {
                Key(question, "Return");
            }
            box = FindWindow("^vidorra$", 1);
        }
    }
    ASSERT_FALSE(box.empty()) << "a message; windows: " << Windows();
    ASSERT_TRUE(Dismiss("^vidorra$", "Return"));
    int code = 0;
    EXPECT_FALSE(Exited(&code)) << "exited with " << code;
    EXPECT_FALSE(FindWindow(kLive).empty()) << "back to the live picture";
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(Stop(), 0);
}

TEST_F(ProgramE2eTest, ADiskFillingDuringARecordingEndsItWithAPlayableFile) {
    const fs::path folder = root_.Path() / "small";
    fs::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=24m") != 0) {
        GTEST_SKIP() << "no right to mount a tmpfs here";
    }
    struct Unmount {
        fs::path where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{folder};
    const std::string clip = (folder / "clip.avi").string();
    Set("CHistry", "FileName", clip);
    // A time limit far beyond the test's waits: the message that ends the recording can only be
    // the disk's.
    Set("CCapAttrib", "MaxRecTime", "600");
    Start();
    const std::string panel = FindWindow(kPanel);
    ASSERT_FALSE(panel.empty());
    ASSERT_FALSE(FindWindow(kLive).empty());
    ASSERT_NO_FATAL_FAILURE(RecordUntilTheTimeLimit(panel));
    int code = 0;
    EXPECT_FALSE(Exited(&code)) << "exited with " << code;
    EXPECT_FALSE(FindWindow(kLive).empty()) << "back to the live picture";
    // What was recorded before the stop is a whole file.
    const auto probe = RunCommand({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                   "stream=codec_type,nb_read_frames", "-of", "csv=p=0", clip});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find("video,"), std::string::npos) << probe.output;
    EXPECT_GE(FrameNumbers(clip).size(), 1u);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(ProgramE2eTest, AWindowNamedOnTheCommandLineHoldsTheMonitorWindow) {
    testing_x11::DisplayPtr x(XOpenDisplay(display_.c_str()));
    ASSERT_TRUE(x);
    // Another program's window, as a TV application would offer it.
    const Window host =
        XCreateSimpleWindow(x.get(), DefaultRootWindow(x.get()), 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(x.get(), host);
    XSync(x.get(), False);
    char handle[32];
    std::snprintf(handle, sizeof(handle), "%lx", static_cast<unsigned long>(host));
    Start({handle});
    ASSERT_FALSE(FindWindow(kPanel).empty());
    const std::string live = FindWindow(kLive);
    ASSERT_FALSE(live.empty());
    // The monitor window lives inside the host window, not at the top level.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(XQueryTree(x.get(), std::stoul(live), &root, &parent, &children, &count));
    if (children) {
        XFree(children);
    }
    EXPECT_EQ(parent, host)
        << "the monitor window is not inside the window named on the command line";
    EXPECT_EQ(Stop(), 0);
    XDestroyWindow(x.get(), host);
    XSync(x.get(), False);
}

// The English text set in the real program: every window it opens on the way through a
// recording is titled in English, and the recording works as in Japanese.
TEST_F(ProgramE2eTest, TheEnglishSetTitlesEveryWindowInEnglish) {
    fs::copy_file(testing_support::BinDir() / "vidorra.en.INI", Ini(),
                  fs::copy_options::overwrite_existing);
    const std::string clip = (root_.Path() / "english.avi").string();
    Set("CHistry", "FileName", clip);
    Set("CCapAttrib", "MaxRecTime", "1");
    Start();
    const std::string panel = FindWindow("^Vidorra Video Capture$");
    ASSERT_FALSE(panel.empty()) << Windows();
    ASSERT_FALSE(FindWindow(kLive).empty()) << Windows();
    const auto expectEnglish = [this](const std::string& when) {
        const QString titles = QString::fromStdString(Windows());
        for (QChar c : titles) {
            const ushort u = c.unicode();
            EXPECT_FALSE((u >= 0x3000 && u <= 0x30ff) || (u >= 0x4e00 && u <= 0x9fff) ||
                         (u >= 0xff00 && u <= 0xffef))
                << when << ": " << titles.toStdString();
        }
    };
    expectEnglish("at start");

    std::string sheet;
    for (int attempt = 0; attempt < 5 && sheet.empty(); ++attempt) {
        Key(panel, "alt+c");  // &CONFIG...
        sheet = FindWindow("^Settings$", 4);
    }
    ASSERT_FALSE(sheet.empty()) << "the configuration sheet; windows: " << Windows();
    expectEnglish("with the configuration sheet");
    ASSERT_TRUE(Dismiss("^Settings$", "Escape"));

    std::string question;
    for (int attempt = 0; attempt < 5 && question.empty(); ++attempt) {
        Key(panel, "alt+r");  // &REC
        question = FindWindow("^Capture$", 4);
    }
    ASSERT_FALSE(question.empty()) << "the capture question; windows: " << Windows();
    expectEnglish("with the capture question");
    for (int attempt = 0; attempt < 5 && !FindWindow("^Capture$", 1).empty(); ++attempt) {
        Key(question, "Return");
    }
    const std::string ended = FindWindow("^vidorra$");
    ASSERT_FALSE(ended.empty()) << "the end-of-recording message";
    expectEnglish("with the end-of-recording message");
    ASSERT_TRUE(Dismiss("^vidorra$", "Return"));
    EXPECT_GE(FrameNumbers(clip).size(), 5u);
    EXPECT_EQ(Stop(), 0);
}

// With the live picture the program plays the card's sound as a stream of its own; the desktop's
// output and input keep their volume and mute through the start, a settings file's Volume=9999
// and the exit.
TEST_F(ProgramE2eTest, TheCardIsHeardAsTheProgramsOwnStreamWhileTheDesktopKeepsItsVolume) {
    mixer_test::MonitorRig rig;  // the program inherits its choice of output and input
    ASSERT_TRUE(rig.Loaded());
    const std::string devices = rig.Devices();
    Set("CAudioAttrib", "Volume", "9999");
    Start();
    ASSERT_FALSE(FindWindow(kLive).empty()) << "the monitor window in capture view";
    const pid_t program = pid_;
    EXPECT_TRUE(mixer_test::WaitFor([&] { return rig.Monitoring(program).has_value(); }))
        << "the card's sound is not heard";
    EXPECT_EQ(rig.Devices(), devices);
    const auto stream = rig.Monitoring(program);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->sink, rig.OutputIndex());
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(rig.Devices(), devices);
    EXPECT_FALSE(rig.Monitoring(program));
}

}  // namespace
