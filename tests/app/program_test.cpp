// The real program: its window under an X server, a second start raising the first, the local
// socket doing the same where no X display runs, and SIGTERM saving the settings.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/mixer/pulse_sink.h"
#include "tests/support/test_support.h"

// After Qt: Xlib's macros (Bool, Status, None) clash with Qt's headers.
#include "tests/support/x11_windows.h"

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using testing_x11::DisplayPtr;
using testing_x11::Stack;
using testing_x11::WindowName;

constexpr const char* kShippedTitle = "Vidorra ビデオキャプチャ";

// A started program, stopped with SIGKILL if the test did not end it.
class Program {
  public:
    Program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        pid_ = fork();
        if (pid_ == 0) {
            for (const auto& e : env) {
                putenv(const_cast<char*>(e.c_str()));
            }
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    // Waits up to `seconds` for the exit; the exit code, or -1 when still running or killed.
    int Wait(int seconds) {
        for (int i = 0; i < seconds * 20; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

Window FindViewable(Display* d, const std::string& title, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        for (Window w : Stack(d)) {
            XWindowAttributes a{};
            if (WindowName(d, w) == title && XGetWindowAttributes(d, w, &a) &&
                a.map_state == IsViewable) {
                return w;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sink_.Loaded());
        // The program runs from the build folder; its settings file is this test's copy.
        app_test::WriteKernelIni(dir_ / "vidorra");
        // Tests run side by side on one X server: each gives its program a title of its own.
        std::string text = ReadFile(BinDir() / "vidorra.INI");
        const std::string line = std::string("MSG_APLICATION_NAME=") + kShippedTitle;
        const auto at = text.find(line);
        ASSERT_NE(at, std::string::npos);
        title_ = std::string(kShippedTitle) + " " + std::to_string(getpid());
        text.replace(at, line.size(), "MSG_APLICATION_NAME=" + title_);
        WriteFile(Ini(), text);
    }
    fs::path Ini() const { return dir_ / "vidorra.INI"; }
    std::vector<std::string> Env(bool x11) const {
        std::vector<std::string> env = {"VIDORRA_SYSTEM_ROOT=" +
                                        testing_support::SystemRoot().string()};
        if (x11) {
            env.push_back("DISPLAY=" + display_);
            env.push_back("QT_QPA_PLATFORM=xcb");
        } else {
            env.push_back("QT_QPA_PLATFORM=offscreen");
        }
        return env;
    }
    std::vector<std::string> Argv() const { return {(BinDir() / "vidorra").string()}; }
    Display* OpenDisplay() {
        const char* name = std::getenv("VIDORRA_TEST_DISPLAY");
        if (!name || !*name) {
            return nullptr;
        }
        display_ = name;
        x_.reset(XOpenDisplay(name));
        return x_.get();
    }

    // The program's mixer and sound go to a null sink of this test's own: programs of other tests
    // set the volume of the shared sink, and the program would save the level it hears of.
    mixer_test::PulseSink sink_{nullptr, mixer_test::PulseSink::Pcm::Own};
    TempDir dir_;
    std::string title_;
    std::string display_;
    DisplayPtr x_;
};

TEST_F(ProgramTest, ShowsItsPanelTitledWithTheCatalogueTextAndSavesOnSigterm) {
    Display* d = OpenDisplay();
    if (!d) {
        GTEST_SKIP() << "needs the X server of scripts/with-services (VIDORRA_TEST_DISPLAY)";
    }
    // Settings the program must carry through: a volume beyond the slider's end comes back as
    // the end.
    std::string text = ReadFile(Ini());
    text.replace(text.find("Volume=126"), 10, "Volume=300");
    WriteFile(Ini(), text);

    Program first(Argv(), Env(true));
    ASSERT_NE(FindViewable(d, title_, 20), 0u) << "no window titled " << title_;
    kill(first.Pid(), SIGTERM);
    EXPECT_EQ(first.Wait(20), 0);
    const auto entries = app_test::Entries(Ini());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "CAudioAttrib/Volume=255"), entries.end());
}

TEST_F(ProgramTest, SecondStartRaisesTheFirstAndLeavesTheSettingsFileAlone) {
    Display* d = OpenDisplay();
    if (!d) {
        GTEST_SKIP() << "needs the X server of scripts/with-services (VIDORRA_TEST_DISPLAY)";
    }
    Program first(Argv(), Env(true));
    const Window panel = FindViewable(d, title_, 20);
    ASSERT_NE(panel, 0u);

    // Cover it with a window of our own, on top of the stack. For a moment after it comes up the
    // panel places itself and its monitor, and keeps above the monitor, which raises it: the
    // cover is raised again until it has stayed on top for three looks a second apart.
    const Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0);
    XMapRaised(d, cover);
    XSync(d, False);
    auto below = [d](Window a, Window b) {
        const auto stack = Stack(d);
        return std::find(stack.begin(), stack.end(), a) < std::find(stack.begin(), stack.end(), b);
    };
    int onTop = 0;
    ASSERT_TRUE(testing_support::Eventually(
        [&] {
            if (below(panel, cover)) {
                return ++onTop >= 3;
            }
            onTop = 0;
            XRaiseWindow(d, cover);
            XSync(d, False);
            return false;
        },
        std::chrono::seconds(60), std::chrono::seconds(1)));

    // Take away the first instance's socket, so that only the X server can lead to it.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(testing_support::SystemRoot() / "run", ec)) {
        if (e.path().filename().string().rfind("windows-", 0) == 0) {
            fs::remove(e.path());
        }
    }

    const std::string before = ReadFile(Ini());
    const auto stamp = fs::last_write_time(Ini());
    Program second(Argv(), Env(true));
    EXPECT_EQ(second.Wait(20), 0);
    XSync(d, False);
    EXPECT_TRUE(below(cover, panel)) << "the first panel was raised above the cover";
    EXPECT_EQ(ReadFile(Ini()), before);
    EXPECT_EQ(fs::last_write_time(Ini()), stamp);
    XDestroyWindow(d, cover);
    XSync(d, False);

    kill(first.Pid(), SIGTERM);
    EXPECT_EQ(first.Wait(20), 0);
}

TEST_F(ProgramTest, WithoutADisplayTheSecondStartFindsTheFirstOverTheLocalSocket) {
    Program first(Argv(), Env(false));
    // Wait until the first instance listens.
    const fs::path run = testing_support::SystemRoot() / "run";
    bool listening = false;
    for (int i = 0; i < 200 && !listening; ++i) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(run, ec)) {
            listening = listening || e.path().filename().string().rfind("windows-", 0) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening);
    // This process finds the panel by its title over the socket and has it raised.
    const HWND found = FindWindowA(nullptr, title_.c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(SetWindowPos(found, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(FindWindowA(nullptr, "Vidorra"), nullptr);

    const std::string before = ReadFile(Ini());
    Program second(Argv(), Env(false));
    EXPECT_EQ(second.Wait(20), 0);
    EXPECT_EQ(ReadFile(Ini()), before);
    EXPECT_EQ(first.Wait(0), -1) << "the first instance keeps running";
    kill(first.Pid(), SIGTERM);
    EXPECT_EQ(first.Wait(20), 0);
    EXPECT_NE(ReadFile(Ini()).find("FrameRate=15"), std::string::npos);
}

// A pid no process has: a child that has ended and been reaped.
pid_t DeadPid() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    return pid;
}

// A socket file left at `path`, as a killed instance leaves its own.
void LeaveSocket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

TEST_F(ProgramTest, AStartRemovesWhatKilledRunsOfThisUserLeftAndNothingElse) {
    const fs::path run = testing_support::SystemRoot() / "run";
    const fs::path registry = testing_support::SystemRoot() / "registry";
    fs::create_directories(run);
    fs::create_directories(registry);
    const std::string dead = std::to_string(DeadPid());
    const std::vector<fs::path> stale = {
        run / ("windows-" + dead),
        dir_ / (".vidorra.INI.tmp-" + dead + "-Abc123"),
        registry / (".HKEY_LOCAL_MACHINE.reg.tmp-" + dead + "-Abc123"),
    };
    const std::vector<fs::path> kept = {
        run / ("windows-" + std::to_string(getpid())),  // a live process's
        run / "windows-other",                          // another user's, below
        dir_ / (".vidorra.INI.tmp-" + std::to_string(getpid()) + "-Abc123"),
    };
    LeaveSocket(stale[0]);
    WriteFile(stale[1], "[CCapAttrib]\nFrameRate=");
    WriteFile(stale[2], "VIDORRA-REGISTRY 1\n");
    LeaveSocket(kept[0]);
    LeaveSocket(kept[1]);
    WriteFile(kept[2], "a write in progress");
    const fs::path foreign = run / ("windows-" + std::to_string(DeadPid()));
    LeaveSocket(foreign);
    ASSERT_EQ(lchown(foreign.c_str(), 65534, 65534), 0);

    Program first(Argv(), Env(false));
    const fs::path own = run / ("windows-" + std::to_string(first.Pid()));
    for (int i = 0; i < 200 && !fs::exists(fs::symlink_status(own)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(fs::exists(fs::symlink_status(own)));
    for (const auto& path : stale) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    }
    for (const auto& path : kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(foreign)));
    kill(first.Pid(), SIGTERM);
    EXPECT_EQ(first.Wait(20), 0);
    fs::remove(kept[0]);
}

TEST_F(ProgramTest, SigtermWhileAStartUpBoxIsOpenEndsTheProgram) {
    // An emulated Windows 98 without the card's control library: the start reports the driver
    // in a box, before the panel shows.
    app_test::WriteKernelIni(dir_ / "vidorra",
                             "[Version]\nPlatformId=1\nMajor=4\nMinor=10\nBuild=1998\n");
    Program first(Argv(), Env(false));
    // The box is titled with the program's name.
    HWND box = nullptr;
    for (int i = 0; i < 200 && !box; ++i) {
        box = FindWindowA(nullptr, "vidorra");
        if (!box) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_NE(box, nullptr) << "no start-up box";
    kill(first.Pid(), SIGTERM);
    EXPECT_EQ(first.Wait(20), 0) << "the program runs on after the end of its session";
    EXPECT_NE(ReadFile(Ini()).find("FrameRate=15"), std::string::npos);
    // The single-instance lock went with it: a second start runs as the first one.
    Program second(Argv(), Env(false));
    EXPECT_EQ(second.Wait(2), -1) << "a second start found the ended first one";
    kill(second.Pid(), SIGTERM);
    second.Wait(20);
}

}  // namespace
