// The real program under the test run's X server (VIDORRA_TEST_DISPLAY), driven as a user does
// with xdotool: its windows are found by title, keys go to the focused window. Each case gives
// the program its own system root and settings file (through the kernel's ExePath).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include "platform/capture/testsignal.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The test signal frame number of every picture ffmpeg decodes from the file, in order.
std::vector<std::int64_t> FrameNumbers(const std::string& path) {
    const auto r = RunCommand({"ffmpeg", "-v", "quiet", "-i", path, "-map", "0:v", "-vf",
                               "scale=320:240", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::vector<std::int64_t> numbers;
    const std::size_t bytes = 320 * 240 * 3;
    for (std::size_t at = 0; at + bytes <= r.output.size(); at += bytes) {
        const QImage image(reinterpret_cast<const uchar*>(r.output.data() + at), 320, 240, 320 * 3,
                           QImage::Format_RGB888);
        numbers.push_back(vidcap::DecodeTestFrameNumber(image));
    }
    return numbers;
}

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
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    // The ids of the visible windows whose title contains `title`, polled for up to 20 s.
    std::string FindWindow(const std::string& title, int seconds = 20) {
        for (int i = 0; i < seconds * 10; ++i) {
            const auto found =
                RunCommand({"env", "DISPLAY=" + display_, "xdotool", "search", "--all",
                            "--onlyvisible", "--pid", std::to_string(pid_), "--name", title});
            if (found.exitCode == 0 && !found.output.empty()) {
                return found.output.substr(0, found.output.find('\n'));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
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
            question = FindWindow("Capture", 4);
        }
        ASSERT_FALSE(question.empty()) << "the capture window's start question";
        for (int attempt = 0; attempt < 5 && !FindWindow("Capture", 1).empty(); ++attempt) {
            Key(question, "Return");
        }
        // The end of the recording is announced in a box titled with the program's name.
        std::string ended;
        for (int i = 0; i < 60 && ended.empty(); ++i) {
            ended = FindWindow("^vidorra$", 1);
        }
        ASSERT_FALSE(ended.empty()) << "the end-of-recording message";
        for (int attempt = 0; attempt < 5 && !FindWindow("^vidorra$", 1).empty(); ++attempt) {
            Key(ended, "Return");
        }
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
    ASSERT_FALSE(monitor.empty()) << "the monitor window in capture view";
    EXPECT_NE(Title(monitor).find("[ 320 X 240 ]"), std::string::npos) << Title(monitor);
    EXPECT_FALSE(FindWindow("Vidorra").empty()) << "the panel";
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(ReadFile(Ini()).find("[CHistry]"), std::string::npos);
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
    ASSERT_FALSE(FindWindow("^Open$").empty()) << "the dialog to choose another recording";
    ASSERT_TRUE(Dismiss("^Open$", "Escape"));
    // Cancelled: still running, still in capture view, and the stale name is forgotten.
    int code = 0;
    EXPECT_FALSE(Exited(&code)) << "exited with " << code;
    EXPECT_FALSE(FindWindow(kLive).empty());
    EXPECT_TRUE(FindWindow("Play -", 1).empty());
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(ReadFile(Ini()).find("FileName=" + gone), std::string::npos);
}

}  // namespace
