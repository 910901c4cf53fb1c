// A Wayland desktop: the program comes up on the X server the compositor offers its X11 programs
// (XWayland), where its windows can be placed and raised, even though Qt could talk to the
// compositor itself. Weston runs headless with XWayland, private to the case.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/e2e/desktop.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

// Weston, headless, with XWayland; its Wayland socket and X display are the case's own.
class Weston {
  public:
    explicit Weston(const fs::path& runtime) : runtime_(runtime) {
        fs::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        socket_ = "vidorra-wl-" + std::to_string(::getpid());
        const fs::path log = runtime_ / "weston.log";
        weston_.Spawn({"weston", "--backend=headless-backend.so", "--xwayland",
                       "--socket=" + socket_, "--idle-time=0", "--log=" + log.string()},
                      {"XDG_RUNTIME_DIR=" + runtime_.string(), "WAYLAND_DISPLAY=", "DISPLAY="},
                      "/dev/null");
        // The X server's display, once weston tells it.
        const std::string marker = "xserver listening on display ";
        testing_support::Eventually(
            [&] {
                const std::string text = fs::exists(log) ? ReadFile(log) : std::string();
                if (const auto at = text.find(marker); at != std::string::npos) {
                    display_ =
                        text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
                }
                return !display_.empty();
            },
            std::chrono::seconds(60));
    }
    bool Ready() const { return !display_.empty() && fs::exists(runtime_ / socket_); }
    const std::string& Display() const { return display_; }
    // What a program of the Wayland session finds in its environment.
    std::vector<std::string> SessionEnvironment() const {
        return {"XDG_RUNTIME_DIR=" + runtime_.string(), "WAYLAND_DISPLAY=" + socket_,
                "XDG_SESSION_TYPE=wayland", "DISPLAY=" + display_, "QT_QPA_PLATFORM="};
    }

  private:
    fs::path runtime_;
    std::string socket_;
    std::string display_;
    e2e::Child weston_;
};

TEST(WaylandTest, TheProgramComesUpOnTheCompositorsXServer) {
    TempDir dir;
    Weston weston(dir.Path() / "runtime");
    ASSERT_TRUE(weston.Ready()) << "weston with XWayland";
    e2e::Program program(weston.Display(), dir.Path());
    program.Start(weston.SessionEnvironment());
    // Found on the X server: the program chose it over the compositor.
    const Window panel = program.Find("^Vidorra ビデオキャプチャ$");
    EXPECT_NE(panel, 0u) << program.StandardError();
    EXPECT_NE(program.Find("Live -"), 0u);
    EXPECT_EQ(program.Stop(), 0) << program.StandardError();
}

}  // namespace
