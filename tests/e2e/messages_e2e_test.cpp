// The order of what the user is told at the end of a recording that lost sound: the panel is back
// in its idle state, the loss is told once, then the end message. The sound input is a null sink
// of the case's own, suspended for a while during the recording.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/desktop.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunCommand;
using testing_support::TempDir;

// A null sink of the case's own on the test run's sound server; its monitor is the program's
// sound input.
class OwnSink {
  public:
    OwnSink() : name_("vidorra_e2e_" + std::to_string(::getpid())) {
        const auto loaded = RunCommand(
            {"pactl", "load-module", "module-null-sink", "sink_name=" + name_, "rate=44100"});
        if (loaded.exitCode == 0) {
            module_ = loaded.output.substr(0, loaded.output.find('\n'));
        }
    }
    ~OwnSink() {
        if (!module_.empty()) {
            RunCommand({"pactl", "unload-module", module_});
        }
    }
    bool Loaded() const { return !module_.empty(); }
    bool Suspend(bool on) {
        return RunCommand({"pactl", "suspend-sink", name_, on ? "1" : "0"}).exitCode == 0;
    }
    std::vector<std::string> Environment() const {
        return {"PULSE_SINK=" + name_, "PULSE_SOURCE=" + name_ + ".monitor"};
    }

  private:
    std::string name_;
    std::string module_;
};

// Whether the window manager may size the window: a recording fixes the monitor window's size
// (its minimum and maximum are the same), the idle panel gives the sizing back.
bool Sizable(Display* d, Window w) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d, w, &hints, &supplied)) {
        return true;
    }
    const bool fixed = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                       hints.min_width == hints.max_width && hints.min_height == hints.max_height;
    return !fixed;
}

TEST(RecordingMessagesTest, ALostSoundIsToldOnceAfterTheEndAndBeforeTheEndMessage) {
    OwnSink sink;
    ASSERT_TRUE(sink.Loaded()) << "a null sink on the test run's sound server";
    e2e::PrivateDesktop desktop(false);
    ASSERT_TRUE(desktop.Ready());
    Display* d = desktop.X();
    TempDir dir;
    e2e::Program program(desktop.Name(), dir.Path());
    const fs::path clip = dir.Path() / "clip.avi";
    program.Set("CHistry", "FileName", clip.string());
    program.Set("CCapAttrib", "MaxRecTime", "4");
    program.Set("CCapAttrib", "FrameRate", "10");
    program.Set("CAudioAttrib", "AudioType", "0");
    program.Start(sink.Environment());
    const Window panel = program.Find("^Vidorra ビデオキャプチャ$");
    const Window monitor = program.Find("Live -");
    ASSERT_NE(panel, 0u);
    ASSERT_NE(monitor, 0u);

    ASSERT_TRUE(program.StartRecording(panel)) << "the capture window's start question";
    testing_support::Eventually([&] { return fs::exists(clip) && fs::file_size(clip) > 100000; },
                                std::chrono::seconds(60));
    ASSERT_FALSE(Sizable(d, monitor)) << "recording";
    // The sound input stops delivering, up to the end of the recording.
    ASSERT_TRUE(sink.Suspend(true));
    const Window loss = program.Find("ERR-441");
    sink.Suspend(false);
    ASSERT_NE(loss, 0u) << program.StandardError();
    XSync(d, False);
    EXPECT_TRUE(Sizable(d, monitor)) << "the panel is back in its idle state";
    EXPECT_EQ(program.Find("^vidorra$", 1), 0u) << "the end message waits for the loss";
    ASSERT_TRUE(program.Dismiss("ERR-441", "Return"));
    EXPECT_NE(program.Find("^vidorra$"), 0u) << "then the end message";
    EXPECT_EQ(program.Find("ERR-441", 1), 0u) << "the loss is told once";
    ASSERT_TRUE(program.Dismiss("^vidorra$", "Return"));
    EXPECT_EQ(program.Stop(), 0);
}

// The desktop ends the program (SIGTERM) during a recording, or while the message that ends one
// is open: the program finishes the file and exits at once, with no box left waiting for a user
// who is gone.
TEST(RecordingMessagesTest, ATerminationSignalDuringARecordingOrAtItsEndMessageEndsTheProgram) {
    struct Case {
        const char* name;
        const char* maxRecTime;
        bool atEndMessage;
    };
    for (const Case& c :
         {Case{"during the recording", "60", false}, Case{"at the end message", "2", true}}) {
        SCOPED_TRACE(c.name);
        e2e::PrivateDesktop desktop(false);
        ASSERT_TRUE(desktop.Ready());
        TempDir dir;
        e2e::Program program(desktop.Name(), dir.Path());
        const fs::path clip = dir.Path() / "clip.avi";
        program.Set("CHistry", "FileName", clip.string());
        program.Set("CCapAttrib", "MaxRecTime", c.maxRecTime);
        program.Set("CCapAttrib", "RecLimit", "1");
        program.Set("CCapAttrib", "FrameRate", "10");
        program.Start();
        const Window panel = program.Find("^Vidorra ビデオキャプチャ$");
        ASSERT_NE(panel, 0u);
        ASSERT_NE(program.Find("Live -"), 0u);
        ASSERT_TRUE(program.StartRecording(panel)) << "the capture window's start question";
        if (c.atEndMessage) {
            ASSERT_NE(program.Find("^vidorra$", 60), 0u) << "the end message";
        } else {
            ASSERT_TRUE(testing_support::Eventually(
                [&] { return fs::exists(clip) && fs::file_size(clip) > 100000; },
                std::chrono::seconds(60)))
                << "recording";
        }
        // Ends within the bound of Stop (SIGTERM, then SIGKILL after 10 s).
        EXPECT_EQ(program.Stop(), 0) << program.StandardError();
        const auto probe =
            RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_frames", "-of", "csv=p=0", clip.string()});
        EXPECT_EQ(probe.exitCode, 0) << probe.output;
        EXPECT_GT(std::atoi(probe.output.c_str()), 0) << probe.output;
    }
}

}  // namespace
