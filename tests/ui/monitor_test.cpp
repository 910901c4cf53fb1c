// The monitor window on the test signal device (card bound through the stand-in driver beside
// the program): its two modes, sizing to the picture, caption, the device and capture gates,
// opening files, and closing through the panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>

#include <string>

#include "app/msgids.h"
#include "app/notify.h"
#include "app/strmsg.h"
#include "app/vidorraapp.h"
#include "platform/window/showwindow.h"
#include "playback/aviview.h"
#include "tests/capture/mainwindow.h"
#include "tests/device/card/standins.h"
#include "tests/platform/avifile/avi_fixtures.h"
#include "tests/support/message_recorder.h"
#include "ui/monitor/monitorframe.h"

namespace {

// Message the recorder must receive, with both parameters zero, when the frame is asked to close;
// the close test checks for it instead of for the frame closing itself.
constexpr UINT kClose = 0x0010;

// Each test gets the test signal device and a message recorder set as main window, so the frame's
// notifications can be checked.
class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        standins::UseTestSignalDevice();
        SetMainWindow(HwndOf(&main_));
        // Resetting theApp.Histry to a default CHistry keeps one test's mode, sizes or EnableCap
        // from carrying into the next, because the frame reads and writes these fields.
        theApp.Histry = CHistry();
    }
    // Unregisters main_ before the fixture destroys it.
    void TearDown() override { SetMainWindow(nullptr); }

    // The title the frame should carry for `mode` and a client size.
    static std::string Caption(const char* mode, int w, int h) {
        // Built as catalogue name, mode text, five spaces, then "[ w X h ] "; for example "  ---
        // Live ---" at 320 by 240 gives the name followed by "  --- Live ---     [ 320 X 240 ] ".
        return std::string(CStrMsg().GetText(MSG_APLICATION_NAME)) + mode + "     [ " +
               std::to_string(w) + " X " + std::to_string(h) + " ] ";
    }

    testing_support::MessageRecorder main_;
};

TEST_F(MonitorTest, CaptureViewFitsTheLivePictureAndTitlesItself) {
    CMonitorFrame frame;
    ASSERT_TRUE(frame.Create("monitor"));
    ASSERT_TRUE(frame.IsDeviceReady());
    frame.SetMode(kCaptureView);
    RECT native{};
    // VideoRect fills right and bottom with the picture's width and height, which the frame size,
    // the history and the title are then checked against.
    ASSERT_TRUE(frame.GetCaptureParam(CaptureCode::VideoRect, &native, nullptr));
    EXPECT_EQ(frame.size(), QSize(native.right, native.bottom)) << "zoom 4 is the native size";
    EXPECT_EQ(theApp.Histry.FrameRect.right, native.right);
    EXPECT_EQ(frame.windowTitle().toStdString(),
              Caption("  --- Live ---", native.right, native.bottom));
    // The refresh notice is checked only after processEvents, so one delivered through the event
    // queue has arrived by then.
    QApplication::processEvents();
    EXPECT_TRUE(main_.Got(WM_NOTIFY_STATUS, NotifyCode(StatusNotify::Refresh), 0));

    // The capture window covers the client area; the view is hidden.
    QWidget* capture = WidgetOf(frame.CapWindow().GetWindow());
    ASSERT_NE(capture, nullptr);
    // The capture window must cover exactly the frame's client rectangle, and must still do so
    // after every zoom.
    EXPECT_EQ(capture->geometry(), frame.rect());
    EXPECT_TRUE(frame.View().isHidden());

    // Zoom 2 halves the client area.
    frame.Zoom(2);
    // Zoom 2 is half of zoom 4, so a 320 by 240 picture gives a 160 by 120 frame; the history's
    // WindowRect records the new width.
    EXPECT_EQ(frame.size(), QSize(native.right / 2, native.bottom / 2));
    EXPECT_EQ(capture->geometry(), frame.rect());
    EXPECT_EQ(theApp.Histry.CapAttrib.WindowRect.right, native.right / 2);
    EXPECT_EQ(frame.windowTitle().toStdString(),
              Caption("  --- Live ---", native.right / 2, native.bottom / 2));
}

TEST_F(MonitorTest, ViewerModeStopsThePreviewAndNotifiesThePanel) {
    CMonitorFrame frame;
    ASSERT_TRUE(frame.Create("monitor"));
    frame.SetMode(kViewerMode);
    EXPECT_EQ(theApp.Histry.MonitorMode, kViewerMode);
    EXPECT_TRUE(main_.Got(WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::Stopped), 0));
    EXPECT_TRUE(WidgetOf(frame.CapWindow().GetWindow())->isHidden());
    EXPECT_FALSE(frame.View().isHidden());
    EXPECT_EQ(frame.windowTitle().toStdString().find("  --- Play ---") != std::string::npos, true);
    // Without a file the picture size is unknown: no fitting.
    EXPECT_FALSE(frame.FitToVideo());

    frame.OpenFile(avi_fixtures::Fixture("bgr24").c_str());
    // The fixture is 64 by 48 and zoom 4 is native, so zoom 2 gives 64*2/4 = 32 by 48*2/4 = 24.
    EXPECT_EQ(frame.size(), QSize(64 * 2 / 4, 48 * 2 / 4)) << "the viewer starts at zoom 2";
    EXPECT_TRUE(frame.HasVideo());
    // now starts at -1 so that a GetPlayTimes which wrote nothing would fail the later check.
    LONG now = -1, length = 0;
    EXPECT_TRUE(frame.GetPlayTimes(&now, &length));
    EXPECT_EQ(length, 1000);
    EXPECT_TRUE(frame.Seek(500));
    EXPECT_TRUE(frame.GetPlayTimes(&now, &length));
    EXPECT_EQ(now, 500);
    EXPECT_FALSE(frame.PlayPause(2));
}

// A missing file must throw ERR_NOT_EXIST_FILENAME and a text file named .avi ERR_ANIMATE_OPEN,
// both as CMExcept, and neither may leave capture view.
TEST_F(MonitorTest, OpenFileThrowsTheCatalogueCodeAndKeepsTheMode) {
    CMonitorFrame frame;
    ASSERT_TRUE(frame.Create("monitor"));
    frame.SetMode(kCaptureView);
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "text.avi", "no video here");
    struct Case {
        std::string path;
        DWORD code;
    };
    for (const Case& c : {Case{(dir / "missing.avi").string(), ERR_NOT_EXIST_FILENAME},
                          Case{(dir / "text.avi").string(), ERR_ANIMATE_OPEN}}) {
        try {
            frame.OpenFile(c.path.c_str());
            // Reached only when OpenFile returned without throwing, which fails that case.
            ADD_FAILURE() << c.path << " opened";
        } catch (const CMExcept& e) {
            EXPECT_EQ(e.Code, c.code) << c.path;
        }
        EXPECT_EQ(theApp.Histry.MonitorMode, kCaptureView);
    }
}

TEST_F(MonitorTest, DeviceGatesFollowTheCaptureWindow) {
    // Without a capture window only codes 9, 10, 12 (set) and 14 (get) reach the card.
    theApp.Histry.CapAttrib.EnableCap = 0;
    CMonitorFrame frame;
    ASSERT_TRUE(frame.Create("monitor"));
    EXPECT_FALSE(frame.IsDeviceReady());
    int value = -1;
    EXPECT_FALSE(frame.GetDeviceParam(DeviceCode::CardPresent, &value, nullptr));
    // Bt878 is still answered without a capture window while CardPresent is refused, showing the
    // gate works per code rather than all or nothing.
    EXPECT_TRUE(frame.GetDeviceParam(DeviceCode::Bt878, &value, nullptr));
    EXPECT_FALSE(frame.SetDeviceParam(DeviceCode::Brightness, 100, nullptr));
    EXPECT_FALSE(frame.SetCaptureParam(CaptureCode::Preview, 1, nullptr));

    CMonitorFrame ready;
    // EnableCap changes between construction and Create, and the frame then has a working device,
    // so the setting takes effect at Create.
    theApp.Histry.CapAttrib.EnableCap = 1;
    ASSERT_TRUE(ready.Create("monitor"));
    EXPECT_TRUE(ready.SetDeviceParam(DeviceCode::Brightness, 100, nullptr));
    EXPECT_TRUE(ready.GetDeviceParam(DeviceCode::CardPresent, &value, nullptr));
    EXPECT_EQ(value, 1);
    ready.Shutdown();
    EXPECT_FALSE(ready.IsDeviceReady()) << "released";
}

TEST_F(MonitorTest, ClosingAsksThePanelAndRecordingFixesTheSize) {
    CMonitorFrame frame;
    ASSERT_TRUE(frame.Create("monitor"));
    frame.SetMode(kCaptureView);
    frame.ActivateFrame();
    EXPECT_TRUE(frame.isVisible());
    // processEvents lets a deferred close or hide run before visibility is checked.
    frame.close();
    QApplication::processEvents();
    EXPECT_TRUE(frame.isVisible()) << "the frame does not close itself";
    EXPECT_TRUE(main_.Got(kClose, 0, 0));

    // A fixed size makes minimum equal maximum; TRUE lifts the limit again.
    frame.SetResizable(FALSE);
    EXPECT_EQ(frame.minimumSize(), frame.maximumSize());
    frame.SetResizable(TRUE);
    EXPECT_NE(frame.minimumSize(), frame.maximumSize());

    // Minimizing keeps the capture window's size.
    QWidget* capture = WidgetOf(frame.CapWindow().GetWindow());
    // The capture window keeps its size while minimized and takes the frame's size again once
    // restored.
    const QSize before = capture->size();
    frame.showMinimized();
    QApplication::processEvents();
    EXPECT_TRUE(frame.IsMinimizedFlag());
    EXPECT_EQ(capture->size(), before);
    frame.showNormal();
    QApplication::processEvents();
    EXPECT_FALSE(frame.IsMinimizedFlag());
    EXPECT_EQ(capture->size(), frame.size());
}

}  // namespace
