// The capture window wrapper on the test signal device, with the card control bound through the
// stand-in driver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/msgids.h"
#include "app/vidorraapp.h"
#include "capture/capwindow.h"
#include "platform/capture/avicap.h"
#include "tests/capture/mainwindow.h"
#include "tests/device/card/standins.h"

namespace {

class CapWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        standins::UseTestSignalDevice();
        standins::SetWindows("2000");
    }
    BOOL Create(CCapWindow& capture) {
        return capture.Create(0, 0, 320, 240, HwndOf(&main_), 101, WS_CHILD | WS_VISIBLE);
    }
    captest::MainWindow main_;
};

TEST_F(CapWindowTest, DisabledCaptureCreatesNothingSilently) {
    standins::Install("kavri.dll");
    theApp.Histry.CapAttrib.EnableCap = 0;
    captest::BoxAnswerer answerer;
    CCapWindow capture;
    EXPECT_FALSE(Create(capture));
    EXPECT_EQ(capture.GetWindow(), nullptr);
    EXPECT_TRUE(answerer.boxes.empty());
    theApp.Histry.CapAttrib.EnableCap = 1;
}

TEST_F(CapWindowTest, UnboundCardRefusesTheWindowOutsideNt4) {
    captest::BoxAnswerer answerer;  // no driver installed: the card control is unbound
    CCapWindow capture;
    EXPECT_FALSE(Create(capture));
    EXPECT_EQ(capture.GetWindow(), nullptr);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(capture.GetCardControl(), nullptr);
}

TEST_F(CapWindowTest, Nt4CreatesTheWindowWithoutTheCard) {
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
    EXPECT_TRUE(capture.GetCaptureParam(7, &value, nullptr));
    EXPECT_EQ(value, 1);
    RECT native{};
    EXPECT_TRUE(capture.GetCaptureParam(1, &native, nullptr));
    EXPECT_GT(native.right, 0);
    EXPECT_GT(native.bottom, 0);
    RECT client{};
    EXPECT_TRUE(capture.GetCaptureParam(2, &client, nullptr));
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
    EXPECT_FALSE(capture.GetCaptureParam(3, &value, nullptr));

    struct Rate {
        int fps;
        DWORD period;
    };
    for (const Rate& rate : {Rate{15, 66666}, Rate{30, 33333}, Rate{7, 142857}}) {
        EXPECT_TRUE(capture.SetCaptureParam(13, rate.fps, nullptr));
        EXPECT_EQ(capture.GetSequenceParams().dwRequestMicroSecPerFrame, rate.period);
    }
    EXPECT_FALSE(capture.SetCaptureParam(13, 0, nullptr));  // no period for 0 frames a second
    EXPECT_EQ(capture.GetSequenceParams().dwRequestMicroSecPerFrame, 142857u);
    EXPECT_TRUE(capture.SetCaptureParam(14, 10, nullptr));
    EXPECT_EQ(capture.GetSequenceParams().wTimeLimit, 10u);
    EXPECT_TRUE(capture.SetCaptureParam(16, 1, nullptr));
    EXPECT_EQ(capture.GetSequenceParams().fLimitEnabled, 1);
    EXPECT_EQ(capture.GetSequenceParams().wChunkGranularity, 32u);
    const std::string tooLong(MAX_PATH, 'a');
    EXPECT_FALSE(capture.SetCaptureParam(15, reinterpret_cast<LPARAM>(tooLong.c_str()), nullptr));
    for (int code : {1, 2, 6, 7, 8, 9, 11, 19, 42}) {
        EXPECT_FALSE(capture.SetCaptureParam(code, 0, nullptr)) << code;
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
    EXPECT_EQ(zoomed.right, native.right * 2 / 4);
    capture.SetZoom(16);
    capture.SetZoom(-1);
    EXPECT_EQ(capture.GetZoom(), 1u);
    capture.SetZoom(16, &limit);  // explicit zooms are stored without a check
    EXPECT_EQ(capture.GetZoom(), 16u);
}

TEST_F(CapWindowTest, RecordRefusesEmptyAndUnwritablePaths) {
    standins::Install("kavri.dll");
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    EXPECT_FALSE(capture.Record());  // no capture file
    testing_support::TempDir dir;
    std::filesystem::permissions(
        dir.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string path = (dir / "clip.avi").string();
    ASSERT_TRUE(capture.SetCaptureParam(15, reinterpret_cast<LPARAM>(path.c_str()), nullptr));
    captest::BoxAnswerer answerer;
    EXPECT_FALSE(capture.Record());
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {
        ASSERT_EQ(answerer.boxes.size(), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(CapWindowTest, RecordsAnAviWithLimitAndNotifications) {
    standins::Install("kavri.dll");
    CCapWindow capture;
    ASSERT_TRUE(Create(capture));
    testing_support::TempDir dir;
    const std::string path = (dir / "clip.avi").string();
    capture.SetCaptureParam(13, 15, nullptr);
    capture.SetCaptureParam(14, 2, nullptr);
    capture.SetCaptureParam(16, 1, nullptr);
    capture.SetCaptureParam(17, 0, nullptr);
    capture.SetCaptureParam(15, reinterpret_cast<LPARAM>(path.c_str()), nullptr);
    captest::BoxAnswerer answerer;  // confirms the start
    EXPECT_TRUE(capture.Record());
    QApplication::processEvents();
    EXPECT_EQ(main_.Count(2, 1), 1);
    EXPECT_EQ(main_.Count(2, 0), 1);
    int sevens = 0;
    for (const auto& note : main_.Notes()) {
        sevens += note.code == 7;
    }
    EXPECT_EQ(sevens, 1);
    const auto probe =
        testing_support::RunCommand({"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_type,avg_frame_rate", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find("video,15/1"), std::string::npos) << probe.output;
}

}  // namespace
