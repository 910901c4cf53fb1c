// Where the program's windows lie: the panel (with the adjust dialog docked under it) is never
// hidden by the monitor window, at start, after zooming and during a recording, with a window
// manager (openbox) and without one. Each case runs on an X server of its own.
#include <gtest/gtest.h>

#include <QImage>

#include <string>

#include "tests/e2e/desktop.h"

namespace {

// The capture window's start question in the build folder's text set, the Japanese one.
constexpr const char* kCaptureQuestion = "^キャプチャ$";

namespace fs = std::filesystem;
using testing_support::TempDir;

const char* kPanel = "^Vidorra ビデオキャプチャ$";
const char* kLive = "Live -";

class PlacementTest : public ::testing::TestWithParam<bool> {
  protected:
    // Polls `condition` for up to `seconds` (a minute by default: it ends as soon as the
    // condition holds, however slow the machine).
    template <typename F>
    static bool Eventually(F condition, int seconds = 60) {
        return testing_support::Eventually([&] { return static_cast<bool>(condition()); },
                                           std::chrono::seconds(seconds));
    }
    // The panel is clear of the monitor window: on the screen with its title bar, not overlapped,
    // and above it.
    ::testing::AssertionResult PanelClear(Display* d, Window panel, Window monitor) {
        XSync(d, False);
        const e2e::Rect p = e2e::FrameRect(d, panel);
        const e2e::Rect m = e2e::FrameRect(d, monitor);
        if (p.x < 0 || p.y < 0) {
            return ::testing::AssertionFailure() << "panel " << p << " partly off the screen";
        }
        if (p.Overlaps(m)) {
            return ::testing::AssertionFailure() << "panel " << p << " under monitor " << m;
        }
        if (!e2e::StacksAbove(d, panel, monitor)) {
            return ::testing::AssertionFailure() << "the monitor window lies above the panel";
        }
        return ::testing::AssertionSuccess();
    }

    TempDir dir_;
};

TEST_P(PlacementTest, ThePanelStaysVisibleAtStartAfterZoomingAndDuringARecording) {
    e2e::PrivateDesktop desktop(GetParam());
    ASSERT_TRUE(desktop.Ready()) << "Xvfb" << (GetParam() ? " with openbox" : "");
    Display* d = desktop.X();
    e2e::Program program(desktop.Name(), dir_.Path());
    const fs::path clip = dir_.Path() / "clip.avi";
    program.Set("CHistry", "FileName", clip.string());
    program.Set("CCapAttrib", "MaxRecTime", "600");
    program.Set("CCapAttrib", "FrameRate", "10");
    program.Start();
    const Window panel = program.Find(kPanel);
    const Window monitor = program.Find(kLive);
    ASSERT_NE(panel, 0u);
    ASSERT_NE(monitor, 0u);
    EXPECT_TRUE(Eventually([&] { return PanelClear(d, panel, monitor); }))
        << PanelClear(d, panel, monitor).message() << " (at start)";

    // Each zoom step grows the picture, up to 640 x 480; the monitor window makes room for the
    // panel.
    for (int step = 0; step < 4; ++step) {
        const e2e::Rect before = e2e::FrameRect(d, monitor);
        program.Key(panel, "alt+z");  // &ZOOM
        ASSERT_TRUE(Eventually([&] { return e2e::FrameRect(d, monitor).w != before.w; }))
            << "zoom step " << step;
        EXPECT_TRUE(Eventually([&] { return PanelClear(d, panel, monitor); }))
            << PanelClear(d, panel, monitor).message() << " (after zoom step " << step << ")";
    }

    // REC, and Yes to the capture window's question: the recording runs.
    Window question = 0;
    for (int attempt = 0; attempt < 5 && !question; ++attempt) {
        program.Key(panel, "alt+r");  // REC（&R）
        question = program.Find(kCaptureQuestion, 4);
    }
    ASSERT_NE(question, 0u) << "the capture window's start question";
    ASSERT_TRUE(program.Dismiss(kCaptureQuestion, "Return"));
    ASSERT_TRUE(Eventually([&] { return fs::exists(clip) && fs::file_size(clip) > 100000; }))
        << "the recording runs";
    EXPECT_TRUE(Eventually([&] { return PanelClear(d, panel, monitor); }))
        << PanelClear(d, panel, monitor).message() << " (during the recording)";

    // The stop button is where the user sees it: a click on it ends the recording.
    program.ClickPanel(d, panel, 74, 85);
    EXPECT_NE(program.Find("^vidorra$"), 0u) << "the end of the recording";
    EXPECT_TRUE(program.Dismiss("^vidorra$", "Return"));
    EXPECT_EQ(program.Stop(), 0);
    const auto probe =
        testing_support::RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                                     "-of", "csv=p=0", clip.string()});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
}

INSTANTIATE_TEST_SUITE_P(Desktops, PlacementTest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "Openbox" : "NoWindowManager");
                         });

}  // namespace
