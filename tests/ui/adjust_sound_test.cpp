// The adjust dialog's sound controls on a real PulseAudio server: the monitor window shows the
// test signal device's live picture, whose sound the program plays as its own monitoring stream
// into a null sink standing for the desktop's output. Volume, mute and default act on that
// stream only; changes made to it in the desktop's mixer reach the settings; the desktop's own
// devices keep their volume and mute throughout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "tests/device/card/standins.h"
#include "tests/platform/mixer/pulse_sink.h"
#include "tests/support/message_recorder.h"
#include "ui/adjust/capadjust.h"
#include "ui/monitor/monitorframe.h"
#include "ui/widgets/dialogunits.h"

using mixer_test::MonitorRig;
using mixer_test::WaitFor;

namespace {

class AdjustSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.Loaded());
        devices_ = rig_.Devices();
        standins::UseTestSignalDevice();
        SetMainWindow(HwndOf(&main_));
        theApp.Histry = CHistry();
        ASSERT_TRUE(frame_.Create("monitor"));
        ASSERT_TRUE(frame_.IsDeviceReady());
        ASSERT_TRUE(frame_.Mixer().MixerUsable());
        frame_.SetMode(kCaptureView);
        ASSERT_TRUE(adjust_.Create(&owner_));
        adjust_.show();
        ASSERT_TRUE(WaitFor([&] { return rig_.Monitoring().has_value(); }))
            << "the live picture's sound is not heard";
    }
    void TearDown() override {
        EXPECT_EQ(rig_.Devices(), devices_) << "the desktop's devices were changed";
        SetMainWindow(nullptr);
    }

    QSlider* Volume() { return qobject_cast<QSlider*>(GetDlgItem(&adjust_, IDC_SLD_VOLUME)); }
    void Click(int id) { QTest::mouseClick(GetDlgItem(&adjust_, id), Qt::LeftButton); }
    bool StreamAt(long left, long right) {
        auto s = rig_.Monitoring();
        return s && s->volume == std::array<long, 2>{left, right};
    }
    bool StreamMuted(bool muted) {
        auto s = rig_.Monitoring();
        return s && s->muted == muted;
    }

    MonitorRig rig_;
    std::string devices_;
    testing_support::MessageRecorder main_;
    CMonitorFrame frame_;
    QWidget owner_;
    CCapAdjust adjust_{&frame_};
};

TEST_F(AdjustSoundTest, VolumeMuteAndDefaultActOnTheProgramsOwnStream) {
    Volume()->setFocus();
    QTest::keyClick(Volume(), Qt::Key_End);
    EXPECT_TRUE(WaitFor([&] { return StreamAt(64771, 65281); }));
    Click(IDC_BTN_MUTE);
    EXPECT_TRUE(WaitFor([&] { return StreamMuted(true); }));
    EXPECT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 1; }));
    Click(IDC_DEFAULT);
    EXPECT_TRUE(WaitFor([&] { return StreamAt(32004, 32256) && StreamMuted(false); }));
    EXPECT_EQ(Volume()->value(), 126);
    // The settings end where the mixer was left: neither of the two changes Default made in a
    // row came back from the server as a change made outside.
    mixer_test::Settle();
    EXPECT_TRUE(StreamAt(32004, 32256) && StreamMuted(false));
    EXPECT_EQ(theApp.Histry.AudioAttrib.Volume, 126);
    EXPECT_EQ(theApp.Histry.AudioAttrib.Mute, 0);
}

TEST_F(AdjustSoundTest, ChangesInTheDesktopsMixerReachTheSettings) {
    frame_.SetVolume(126);
    ASSERT_TRUE(WaitFor([&] { return StreamAt(32004, 32256); }));
    main_.received.clear();
    rig_.SetStreamVolume(rig_.Monitoring()->index, 65536, 65536);
    ASSERT_TRUE(WaitFor(
        [&] { return main_.Got(WM_NOTIFY_STATUS, NotifyCode(StatusNotify::VolumeChanged), 255); }));
    EXPECT_EQ(theApp.Histry.AudioAttrib.Volume, 255);
    rig_.SetStreamMute(rig_.Monitoring()->index, true);
    EXPECT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 1; }));
}

TEST_F(AdjustSoundTest, AnOutOfRangeVolumeOnlyEverReachesTheProgramsStream) {
    // What a settings file's Volume=9999 leaves in the byte (its low eight bits).
    theApp.Histry.AudioAttrib.Volume = static_cast<BYTE>(9999);
    frame_.SetVolume(theApp.Histry.AudioAttrib.Volume);
    EXPECT_TRUE(WaitFor([&] { return StreamAt(15 * 254, 15 * 256); }));
}

TEST_F(AdjustSoundTest, TheViewerIsNotMixedWithTheCardsSound) {
    frame_.SetMode(kViewerMode);
    EXPECT_TRUE(WaitFor([&] { return !rig_.Monitoring().has_value(); }));
    frame_.SetMode(kCaptureView);
    EXPECT_TRUE(WaitFor([&] { return rig_.Monitoring().has_value(); }));
}

}  // namespace
