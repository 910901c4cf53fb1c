// End to end under the test run's X server and PulseAudio: the real program's configuration
// sheet starts the desktop's sound settings program from the input page, and a second press
// brings that window forward instead of starting another one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_fixture.h"

#include "tests/support/x11_windows.h"

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using testing_x11::DisplayPtr;
using testing_x11::Stack;
using testing_x11::Viewable;
using testing_x11::WindowName;

// Returns the WM_CLASS class part, or an empty string when the window has no class hint; both hint
// strings are freed after the copy.
std::string Class(Display* d, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) {
        return {};
    }
    std::string cls = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return cls;
}

// The first viewable top-level window that `match` accepts, waiting up to `seconds`.
Window WaitFor(Display* d, const std::function<bool(Window)>& match, int seconds) {
    // Stays 0 if nothing matches before the timeout, and every caller asserts it is non-zero. When
    // several windows match, the first in Stack's order wins.
    Window found = 0;
    testing_support::Eventually(
        [&] {
            for (Window w : Stack(d)) {
                if (Viewable(d, w) && match(w)) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(seconds));
    return found;
}

// Running processes named `name` whose DISPLAY is `display`.
std::vector<pid_t> ProcessesOnDisplay(const std::string& name, const std::string& display) {
    // Only the numeric entries of /proc are processes. comm ends in a newline, which is stripped
    // before comparing.
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string comm = ReadFile(entry.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        if (comm != name) {
            continue;
        }
        // environ holds NUL-separated entries, so appending '\0' makes ":1" fail to match ":10".
        const std::string environ = ReadFile(entry.path() / "environ");
        if (environ.find(std::string("DISPLAY=") + display + '\0') != std::string::npos) {
            out.push_back(std::stoi(pid));
        }
    }
    return out;
}

class Program {
  public:
    // putenv runs only in the forked child, on the child's copy of env, and the exec'd program
    // inherits those additions. _exit(127) ends a child whose exec failed without running the test
    // binary's exit handlers.
    Program(const std::string& path, const std::vector<std::string>& env) {
        pid_ = fork();
        if (pid_ == 0) {
            for (const auto& e : env) {
                putenv(const_cast<char*>(e.c_str()));
            }
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Polls for up to 200 x 50 ms, 10 s, after SIGTERM. Only then does it use SIGKILL and a
    // blocking wait, so the child is always reaped.
    ~Program() {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

TEST(SoundSettingsEndToEnd, TheInputPageStartsTheSoundSettingsOnceAndRaisesThemAfterwards) {
    // Skipped rather than failed when the test X server or pavucontrol is missing.
    const char* display = std::getenv("VIDORRA_TEST_DISPLAY");
    if (!display || !*display) {
        GTEST_SKIP() << "needs the X server of scripts/with-services (VIDORRA_TEST_DISPLAY)";
    }
    if (RunCommand({"sh", "-c", "command -v pavucontrol"}).exitCode != 0) {
        GTEST_SKIP() << "pavucontrol is not installed (scripts/setup installs it)";
    }
    DisplayPtr d(XOpenDisplay(display));
    ASSERT_TRUE(d);

    TempDir dir;
    app_test::WriteKernelIni(dir / "vidorra");
    // A title of its own, as other tests share the X server.
    std::string text = ReadFile(BinDir() / "vidorra.INI");
    // Replaces the whole MSG_APLICATION_NAME line with a title holding this process id, so WaitFor
    // can tell this run's panel apart from other tests' windows on the shared server.
    const std::string key = "MSG_APLICATION_NAME=";
    const auto at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    const std::string title = "Vidorra e2e " + std::to_string(getpid());
    text.replace(at, text.find('\n', at) - at, key + title);
    WriteFile(dir / "vidorra.INI", text);

    // Raises and focuses the window, waiting for the focus with --sync, before sending the keys.
    // Alt+C opens the configuration sheet and Alt+A presses the input page's button.
    auto key_ = [&](Window w, const char* keys) {
        const std::string id = std::to_string(w);
        RunCommand({"env", std::string("DISPLAY=") + display, "xdotool", "windowraise", id,
                    "windowfocus", "--sync", id, "key", "--window", id, keys});
    };

    // An empty start makes the count taken after the first press equal the number this test
    // started.
    const std::vector<pid_t> before = ProcessesOnDisplay("pavucontrol", display);
    ASSERT_TRUE(before.empty()) << "a sound settings program runs on this display already";
    {
        // The block scope makes the destructor stop the program before the test ends, even when an
        // assertion returns early.
        Program vidorra((BinDir() / "vidorra").string(),
                        {"VIDORRA_SYSTEM_ROOT=" + testing_support::SystemRoot().string(),
                         std::string("DISPLAY=") + display, "QT_QPA_PLATFORM=xcb",
                         "VIDORRA_CAPTURE_DEVICES=test"});
        const Window panel = WaitFor(
            d.get(), [&](Window w) { return WindowName(d.get(), w) == title; }, 120);
        ASSERT_NE(panel, 0u) << "no panel titled " << title;
        key_(panel, "alt+c");
        auto isSheet = [&](Window w) { return WindowName(d.get(), w) == "環境設定"; };
        const Window sheet = WaitFor(d.get(), isSheet, 120);
        ASSERT_NE(sheet, 0u) << "the configuration sheet did not open";

        key_(sheet, "alt+a");
        auto isSettings = [&](Window w) { return Class(d.get(), w) == "Pavucontrol"; };
        const Window settings = WaitFor(d.get(), isSettings, 120);
        ASSERT_NE(settings, 0u) << "no sound settings window appeared";
        std::vector<pid_t> started = ProcessesOnDisplay("pavucontrol", display);
        EXPECT_EQ(started.size(), 1u);

        // The sheet on top; the second press brings the settings window back above it.
        key_(sheet, "alt+a");
        // Passes when the sheet comes earlier in Stack than the settings window, which the check
        // takes to mean lower. A window missing from the stack compares as the end position.
        const bool raised = testing_support::Eventually(
            [&] {
                const auto stack = Stack(d.get());
                return std::find(stack.begin(), stack.end(), sheet) <
                       std::find(stack.begin(), stack.end(), settings);
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(raised) << "the sound settings window was not brought forward";
        // The same process ids as after the first press, so the second press only raised the
        // existing window.
        EXPECT_EQ(ProcessesOnDisplay("pavucontrol", display), started) << "a second one started";

        // The settings program is a separate process that the Program destructor does not stop, so
        // it is terminated here.
        for (pid_t pid : ProcessesOnDisplay("pavucontrol", display)) {
            kill(pid, SIGTERM);
        }
    }
}

}  // namespace
