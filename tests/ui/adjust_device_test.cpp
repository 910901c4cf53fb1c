// The adjust dialog on the real parts: the test signal device as the card (through the
// stand-in driver and the monitor window) and a PulseAudio null sink as the mixer line. The
// picture's brightness is measured on grabbed frames, the sink's volume and mute read back
// with pactl.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <array>
#include <string>
#include <vector>

#include "app/vidorraapp.h"
#include "tests/device/card/standins.h"
#include "tests/platform/mixer/pulse_sink.h"
#include "tests/support/message_recorder.h"
#include "tests/support/test_support.h"
#include "ui/adjust/capadjust.h"
#include "ui/monitor/monitorframe.h"
#include "ui/widgets/dialogunits.h"

using mixer_test::PulseSink;
using mixer_test::WaitFor;

namespace {

// The fixture needs a loaded null sink and the test signal device before the monitor window opens,
// and every test starts from default settings. Members are built in declaration order and
// destroyed in reverse: adjust_ is built from &frame_, so it comes after frame_ and goes first,
// and the sink outlives the window that uses it.
class AdjustDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sink_.Loaded());
        // Chosen before frame_.Create, so the window opens this device as its card.
        standins::UseTestSignalDevice();
        SetMainWindow(HwndOf(&main_));
        // Resets the settings so levels and mute left by an earlier test don't carry over; the
        // default settings give 126 for each level checked below.
        theApp.Histry = CHistry();
        ASSERT_TRUE(frame_.Create("monitor"));
        ASSERT_TRUE(frame_.IsDeviceReady());
        // Without a usable mixer, the volume and mute checks would have nothing to read back.
        ASSERT_TRUE(frame_.Mixer().MixerUsable()) << "the sink's volume and mute were found";
    }
    void TearDown() override { SetMainWindow(nullptr); }

    // Creates and shows the dialog in the current mode.
    void OpenDialog() {
        ASSERT_TRUE(adjust_.Create(&owner_));
        adjust_.show();
    }
    QSlider* Slider(int id) { return qobject_cast<QSlider*>(GetDlgItem(&adjust_, id)); }
    void Click(int id) { QTest::mouseClick(GetDlgItem(&adjust_, id), Qt::LeftButton); }

    // Reads the level the card now holds. It returns -1 when the read fails, which also fails the
    // test through EXPECT_TRUE.
    int CardLevel(DeviceCode code) {
        int level = -1;
        EXPECT_TRUE(frame_.GetDeviceParam(code, &level, nullptr));
        return level;
    }

    // Mean luma (0..255) of a frame grabbed from the card now.
    double GrabLuma() {
        // Saves one snapshot as a BMP in the fixture's temporary folder and reloads it as a
        // QImage, so luma comes from the card's real output.
        const std::string path = (dir_ / "grab.bmp").string();
        EXPECT_TRUE(frame_.CaptureSnapShot(1, path.c_str()));
        const QImage image(QString::fromStdString(path));
        EXPECT_FALSE(image.isNull());
        double sum = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                sum += qGray(image.pixel(x, y));
            }
        }
        // std::max keeps an image that failed to load (0 by 0) from dividing by zero; that case
        // gives 0.
        return sum / std::max(1, image.width() * image.height());
    }

    testing_support::TempDir dir_;
    PulseSink sink_;
    testing_support::MessageRecorder main_;
    CMonitorFrame frame_;
    QWidget owner_;
    CCapAdjust adjust_{&frame_};
};

TEST_F(AdjustDeviceTest, TheBrightnessSliderDrivesThePictureWhileItIsDragged) {
    frame_.SetMode(kCaptureView);
    OpenDialog();
    QSlider* brightness = Slider(IDC_SLD_BRIGHTNESS);
    brightness->setFocus();
    // The preview delivers frames made with the new level some time after the change: wait
    // for them.
    const double standard = GrabLuma();
    QTest::keyClick(brightness, Qt::Key_Home);
    // The card level changes at once on the key press, while the picture lags; so the level is
    // checked directly and the luma is polled.
    EXPECT_EQ(CardLevel(DeviceCode::Brightness), 0);
    double dark = standard;
    EXPECT_TRUE(WaitFor([&] {
        dark = GrabLuma();
        // Needs a drop of more than 20 of 255 in mean luma, so noise between frames can't pass as
        // a change.
        return dark < standard - 20;
    })) << standard
        << " -> " << dark;
    QTest::keyClick(brightness, Qt::Key_End);
    EXPECT_EQ(CardLevel(DeviceCode::Brightness), 255);
    double bright = dark;
    EXPECT_TRUE(WaitFor([&] {
        bright = GrabLuma();
        return bright > standard + 20;
    })) << standard
        << " -> " << bright;
    // The settings still hold the default 126 after Home and End: slider moves set only the card,
    // not the saved setting.
    EXPECT_EQ(theApp.Histry.CapAttrib.Brightness, 126) << "slider moves leave the setting";

    // Dragging the handle from the left end reaches the card before the button is released.
    QTest::keyClick(brightness, Qt::Key_Home);
    // Events go to the slider's vertical middle; only x changes along the drag.
    const int y = brightness->height() / 2;
    auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        const QPointF at(x, y);
        QMouseEvent event(type, at, brightness->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(brightness, &event);
    };
    // With the slider at Home the handle sits at the left end, so a press at x = 3 lands on the
    // handle and starts a drag, not a page step.
    send(QEvent::MouseButtonPress, 3, Qt::LeftButton);
    ASSERT_TRUE(brightness->isSliderDown()) << "pressed on the handle";
    send(QEvent::MouseMove, brightness->width() / 2, Qt::LeftButton);
    // Read between move and release: a level already above 60 proves the card follows the drag
    // itself.
    const int midway = CardLevel(DeviceCode::Brightness);
    EXPECT_GT(midway, 60) << "set while dragging";
    EXPECT_EQ(midway, brightness->value());
    send(QEvent::MouseMove, brightness->width() - 1, Qt::LeftButton);
    EXPECT_EQ(CardLevel(DeviceCode::Brightness), 255);
    // The release carries NoButton because no button is held after it.
    send(QEvent::MouseButtonRelease, brightness->width() - 1, Qt::NoButton);

    // The other three sliders reach their own levels.
    const std::vector<std::pair<int, DeviceCode>> others = {
        {IDC_SLD_CONTRAST, DeviceCode::Contrast},
        {IDC_SLD_SATURATION, DeviceCode::Saturation},
        {IDC_SLD_HUE, DeviceCode::Hue}};
    // Each slider starts at 126, and one PageUp moves it by 51 to 177.
    for (const auto& [id, code] : others) {
        Slider(id)->setFocus();
        QTest::keyClick(Slider(id), Qt::Key_PageUp);
        EXPECT_EQ(CardLevel(code), 126 + 51) << id;
    }
}

// Every slider is pushed to its maximum and the sink is muted from outside, so Default has to undo
// both.
TEST_F(AdjustDeviceTest, DefaultPutsCardAndMixerBackToTheStandardLevelAndSoundOn) {
    frame_.SetMode(kCaptureView);
    OpenDialog();
    for (int id :
         {IDC_SLD_BRIGHTNESS, IDC_SLD_CONTRAST, IDC_SLD_SATURATION, IDC_SLD_HUE, IDC_SLD_VOLUME}) {
        Slider(id)->setFocus();
        QTest::keyClick(Slider(id), Qt::Key_End);
    }
    EXPECT_EQ(CardLevel(DeviceCode::Hue), 255);
    sink_.SetMute(true);
    // Waits until the outside mute has come back through the mixer into the settings before
    // Default is pressed.
    ASSERT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 1; }));

    Click(IDC_DEFAULT);
    for (int id :
         {IDC_SLD_BRIGHTNESS, IDC_SLD_CONTRAST, IDC_SLD_SATURATION, IDC_SLD_HUE, IDC_SLD_VOLUME}) {
        EXPECT_EQ(Slider(id)->value(), 126) << id;
    }
    for (DeviceCode code :
         {DeviceCode::Brightness, DeviceCode::Contrast, DeviceCode::Saturation, DeviceCode::Hue}) {
        EXPECT_EQ(CardLevel(code), 126) << static_cast<int>(code);
    }
    const CHistry& h = theApp.Histry;
    EXPECT_EQ(h.CapAttrib.Brightness, 126);
    EXPECT_EQ(h.CapAttrib.Contrast, 126);
    EXPECT_EQ(h.CapAttrib.Saturation, 126);
    EXPECT_EQ(h.CapAttrib.Hue, 126);
    EXPECT_TRUE(WaitFor([&] {
        // These are the sink's left and right values for level 126; the mixer applies them some
        // time after the click, so they are polled.
        return sink_.Volume() == std::array<long, 2>{32004, 32256};
    })) << sink_.Volume()[0]
        << "/" << sink_.Volume()[1];
    EXPECT_TRUE(WaitFor([&] { return !sink_.Muted(); }));
    EXPECT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 0; }));
}

// Mute acts on the state the mixer last reported, not on the dialog's own earlier clicks, so a
// mute made outside is undone by one press.
TEST_F(AdjustDeviceTest, MuteTogglesTheSettingAsLastReportedByTheMixer) {
    frame_.SetMode(kCaptureView);
    OpenDialog();
    // A mute made in the system mixer is undone by one press.
    sink_.SetMute(true);
    ASSERT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 1; }));
    Click(IDC_BTN_MUTE);
    EXPECT_TRUE(WaitFor([&] { return !sink_.Muted(); }));
    ASSERT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 0; }));
    // Twice: muted, then sound on again.
    Click(IDC_BTN_MUTE);
    EXPECT_TRUE(WaitFor([&] { return sink_.Muted(); }));
    ASSERT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 1; }));
    Click(IDC_BTN_MUTE);
    EXPECT_TRUE(WaitFor([&] { return !sink_.Muted(); }));
}

TEST_F(AdjustDeviceTest, InTheViewerVolumeAndMuteWorkWhileThePictureControlsAreOff) {
    frame_.SetMode(kViewerMode);
    OpenDialog();
    // The casts give every item in the braced list one type, int, so the range-for can deduce it.
    for (int id : {IDC_SLD_BRIGHTNESS, IDC_SLD_CONTRAST, IDC_SLD_SATURATION, IDC_SLD_HUE,
                   static_cast<int>(IDC_BRIGHTNESS), static_cast<int>(IDC_CONTRAST),
                   static_cast<int>(IDC_SATURATION), static_cast<int>(IDC_HUE)}) {
        EXPECT_FALSE(GetDlgItem(&adjust_, id)->isEnabled()) << id;
    }
    // The sink is set low first, so a rise above 60000 on both channels can only come from the
    // volume slider.
    sink_.SetVolume(1000, 1000);
    QSlider* volume = Slider(IDC_SLD_VOLUME);
    ASSERT_TRUE(volume->isEnabled());
    volume->setFocus();
    QTest::keyClick(volume, Qt::Key_End);
    // Full volume, balance as the settings have it.
    EXPECT_TRUE(WaitFor([&] { return sink_.Volume()[0] > 60000 && sink_.Volume()[1] > 60000; }))
        << sink_.Volume()[0] << "/" << sink_.Volume()[1];
    Click(IDC_BTN_MUTE);
    EXPECT_TRUE(WaitFor([&] { return sink_.Muted(); }));
}

}  // namespace
