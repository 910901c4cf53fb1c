// A desktop of the test's own for the end-to-end runs that look at where windows lie and which
// one is on top: a private X server (Xvfb, its display number chosen by the server itself), with
// the openbox window manager when asked, and the real program driven on it as a user does
// (xdotool for keys and clicks, the X server for places and stacking order).
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

// After Qt headers: Xlib's macros clash with Qt's.
#include "tests/support/x11_windows.h"

namespace e2e {

namespace fs = std::filesystem;
using testing_support::RunCommand;

// A child process, ended (SIGTERM, then SIGKILL) when the object goes or the test process dies.
class Child {
  public:
    Child() = default;
    // Runs `argv` with `env` added ("NAME=" removes NAME); `stderrFile`, when given, receives its
    // standard error, and `extraFd` is kept open in the child as descriptor 3.
    void Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& stderrFile = {}, int extraFd = -1) {
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // A test killed (at its time limit) takes its children with it, as SIGTERM ends them:
            // no program goes on recording, no X server stays behind.
            if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
                _exit(127);
            }
            // "NAME=" takes NAME out of the environment.
            for (const auto& e : env) {
                if (!e.empty() && e.back() == '=') {
                    unsetenv(e.substr(0, e.size() - 1).c_str());
                } else {
                    putenv(const_cast<char*>(e.c_str()));
                }
            }
            if (!stderrFile.empty()) {
                if (FILE* log = std::fopen(stderrFile.c_str(), "a")) {
                    dup2(fileno(log), STDERR_FILENO);
                }
            }
            if (extraFd >= 0 && extraFd != 3) {
                dup2(extraFd, 3);
            }
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return pid_ > 0;
    }
    // SIGTERM, as the desktop ends a program; the exit code, -1 when it had to be killed.
    int Stop() {
        if (pid_ <= 0) {
            return code_;
        }
        kill(pid_, SIGTERM);
        if (testing_support::Eventually([this] { return !Running(); }, std::chrono::seconds(60),
                                        std::chrono::milliseconds(50))) {
            return code_;
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        code_ = -1;
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int code_ = -1;
};

// An X server of the test's own, with openbox on it when `withWindowManager`.
class PrivateDesktop {
  public:
    explicit PrivateDesktop(bool withWindowManager) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        server_.Spawn(
            {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
            "/dev/null", fds[1]);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            return;
        }
        display_ = ":" + number;
        x_.reset(XOpenDisplay(display_.c_str()));
        if (!x_) {
            return;
        }
        if (withWindowManager) {
            wm_.Spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + display_}, "/dev/null");
            // Managing once it names itself on the root window.
            const Atom check = XInternAtom(x_.get(), "_NET_SUPPORTING_WM_CHECK", False);
            bool managing = false;
            for (int i = 0; i < 100 && !managing; ++i) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                managing = XGetWindowProperty(x_.get(), DefaultRootWindow(x_.get()), check, 0, 1,
                                              False, XA_WINDOW, &type, &format, &items, &after,
                                              &data) == Success &&
                           items == 1;
                if (data) {
                    XFree(data);
                }
                if (!managing) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            if (!managing) {
                x_.reset();
            }
        }
    }
    // Usable: the server runs (and the window manager manages it, where asked for).
    bool Ready() const { return x_ != nullptr; }
    const std::string& Name() const { return display_; }
    Display* X() const { return x_.get(); }

  private:
    Child server_;
    Child wm_;
    std::string display_;
    testing_x11::DisplayPtr x_;
};

// A window's place on the screen with what the window manager put around it.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Overlaps(const Rect& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
};
inline std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.w << "x" << r.h << "+" << r.x << "+" << r.y;
}

// The top-level window that holds `w`: the window manager's frame, or `w` itself without one.
inline Window FrameOf(Display* d, Window w) {
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) {
            return w;
        }
        if (children) {
            XFree(children);
        }
        if (parent == root || parent == 0) {
            return w;
        }
        w = parent;
    }
}

inline Rect FrameRect(Display* d, Window w) {
    XWindowAttributes a{};
    const Window frame = FrameOf(d, w);
    if (!XGetWindowAttributes(d, frame, &a)) {
        return {};
    }
    return {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

// Whether the frame of `a` lies above the frame of `b` in the stacking order.
inline bool StacksAbove(Display* d, Window a, Window b) {
    const auto stack = testing_x11::Stack(d);
    const auto at = std::find(stack.begin(), stack.end(), FrameOf(d, a));
    const auto bt = std::find(stack.begin(), stack.end(), FrameOf(d, b));
    return at != stack.end() && bt != stack.end() && at > bt;
}

// The real program on a display, with a settings file and system root of its own.
class Program {
  public:
    Program(std::string display, const fs::path& folder)
        : display_(std::move(display)), folder_(folder) {
        fs::create_directories(folder_ / "root");
        testing_support::WriteFile(folder_ / "root" / "kernel.ini",
                                   "[Module]\nExePath=" + (folder_ / "vidorra").string() + "\n");
        if (!fs::exists(Ini())) {
            fs::copy_file(testing_support::BinDir() / "vidorra.INI", Ini());
        }
    }
    fs::path Ini() const { return folder_ / "vidorra.INI"; }
    fs::path StandardErrorPath() const { return folder_ / "stderr.log"; }
    std::string StandardError() const {
        return fs::exists(StandardErrorPath()) ? testing_support::ReadFile(StandardErrorPath())
                                               : std::string();
    }
    // Puts `key=value` first in its section of the settings file, so that it is the one read.
    void Set(const std::string& section, const std::string& key, const std::string& value) {
        std::string text = testing_support::ReadFile(Ini());
        const std::string header = "[" + section + "]";
        const auto at = text.find(header);
        const auto lineEnd = at == std::string::npos ? at : text.find('\n', at);
        if (lineEnd == std::string::npos) {
            text += "\n" + header + "\n" + key + "=" + value + "\n";
        } else {
            const bool crlf = lineEnd > 0 && text[lineEnd - 1] == '\r';
            text.insert(lineEnd + 1, key + "=" + value + (crlf ? "\r\n" : "\n"));
        }
        testing_support::WriteFile(Ini(), text);
    }

    void Start(std::vector<std::string> env = {}) {
        env.push_back("DISPLAY=" + display_);
        if (std::none_of(env.begin(), env.end(), [](const std::string& e) {
                return e.rfind("QT_QPA_PLATFORM=", 0) == 0;
            })) {
            env.push_back("QT_QPA_PLATFORM=xcb");
        }
        env.push_back("VIDORRA_SYSTEM_ROOT=" + (folder_ / "root").string());
        env.push_back("VIDORRA_CAPTURE_DEVICES=test");
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                      "detect_leaks=0");
        program_.Spawn({(testing_support::BinDir() / "vidorra").string()}, env,
                       StandardErrorPath().string());
    }
    int Stop() { return program_.Stop(); }
    bool Running() { return program_.Running(); }

    std::vector<std::string> Tool(std::vector<std::string> args) {
        // (a UTF-8 locale reads Japanese titles)
        args.insert(args.begin(), {"env", "DISPLAY=" + display_, "LC_ALL=C.UTF-8", "xdotool"});
        const auto r = RunCommand(args);
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (r.exitCode == 0 && at < r.output.size()) {
            const auto end = r.output.find('\n', at);
            lines.push_back(r.output.substr(at, end - at));
            at = end == std::string::npos ? r.output.size() : end + 1;
        }
        return lines;
    }
    // The first visible window of the program whose title matches `title`, polled for up to
    // `seconds` (by default two minutes, as a loaded machine may take that long to bring a
    // window up; the poll ends as soon as it is there; 0: looked for once); 0 when none.
    Window Find(const std::string& title, int seconds = 120) {
        Window window = 0;
        testing_support::Eventually(
            [&] {
                const auto found = Tool({"search", "--all", "--onlyvisible", "--pid",
                                         std::to_string(program_.Pid()), "--name", title});
                if (!found.empty()) {
                    window = std::stoul(found.front());
                }
                return window != 0;
            },
            std::chrono::seconds(seconds));
        return window;
    }
    // The titles of the program's visible windows, for failure messages.
    std::string Titles() {
        std::string titles;
        for (const std::string& window : Tool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(program_.Pid()), "--name", "."})) {
            const auto name = Tool({"getwindowname", window});
            titles += "[" + (name.empty() ? std::string() : name.front()) + "] ";
        }
        return titles;
    }
    void Key(Window window, const std::string& keys) {
        Tool({"windowfocus", "--sync", std::to_string(window)});
        Tool({"key", keys});
    }
    // Sends `keys` to the window titled `title` until no such window is left.
    bool Dismiss(const std::string& title, const std::string& keys) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const Window window = Find(title, 1);
            if (!window) {
                return true;
            }
            Key(window, keys);
        }
        return Find(title, 1) == 0;
    }
    // REC on the panel (Alt+R), then OK to the capture window's start question; true once the
    // question is answered. A key is sent again until it has had its effect.
    bool StartRecording(Window panel) {
        Window question = 0;
        for (int attempt = 0; attempt < 5 && !question; ++attempt) {
            Key(panel, "alt+r");  // REC（&R）
            question = Find("^キャプチャ$", 4);
        }
        return question && Dismiss("^キャプチャ$", "Return");
    }
    // A click at (x, y) in dialog units of the panel (243 x 95 of them).
    void ClickPanel(Display* d, Window panel, int x, int y) {
        XWindowAttributes a{};
        XGetWindowAttributes(d, panel, &a);
        Tool({"mousemove", "--window", std::to_string(panel), std::to_string(a.width * x / 243),
              std::to_string(a.height * y / 95), "click", "1"});
    }

  private:
    std::string display_;
    fs::path folder_;
    Child program_;
};

}  // namespace e2e
