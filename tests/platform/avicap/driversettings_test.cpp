// What the capture driver keeps for the user from one start to the next: each device's format,
// input and levels, and the device chosen in the video source dialog. A new start is played by
// putting the test signal device back into its power-on state (its state is the process's).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include "platform/avicap/avicap.h"
#include "platform/avicap/device.h"
#include "platform/avicap/devicecontrol.h"
#include "platform/avicap/driversettings.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace {

constexpr FOURCC kYUY2 = MakeFourCC('Y', 'U', 'Y', '2');

class DriverSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
        parent_ = std::make_unique<QWidget>();
        window_ = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240,
                                          HwndOf(parent_.get()), 101);
        ASSERT_TRUE(window_);
    }
    void TearDown() override {
        Send(WM_CAP_DRIVER_DISCONNECT, 0, 0);
        parent_.reset();
        PowerOn();
    }
    LRESULT Send(UINT message, WPARAM w, LPARAM l) { return SendMessageA(window_, message, w, l); }

    // The test signal device as a fresh process meets it.
    static void PowerOn() {
        auto device = avicap::OpenTestSignalDevice();
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->SetFormat({320, 240, BI_RGB}));
        for (auto c : {avicap::Control::Brightness, avicap::Control::Contrast,
                       avicap::Control::Saturation, avicap::Control::Hue})
            device->SetControl(c, 128);
        device->SetControl(avicap::Control::Input, VIDCAP_INPUT_COMPOSITE1);
    }

    BITMAPINFOHEADER Format() {
        BITMAPINFOHEADER h{};
        Send(WM_CAP_GET_VIDEOFORMAT, sizeof h, reinterpret_cast<LPARAM>(&h));
        return h;
    }
    static LONG Control(UINT control) {
        LONG value = -1;
        EXPECT_TRUE(VidCapGetControl(0, control, &value));
        return value;
    }

    // Runs `action` on the next modal dialog, then accepts it.
    static void OnNextDialog(std::function<void(QDialog*)> action) {
        QTimer::singleShot(50, [action] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            action(dialog);
            dialog->accept();
        });
    }

    std::unique_ptr<QWidget> parent_;
    HWND window_ = nullptr;
};

// Changes made through the format dialog, the source dialog and the card control all come back
// after a new start; a new start without them would show 320x240 RGB on Composite-1.
TEST_F(DriverSettingsTest, FormatInputAndLevelsComeBackAtTheNextStart) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    OnNextDialog([](QDialog* d) {
        auto* size = d->findChild<QComboBox*>("size");
        size->setCurrentIndex(size->findText("1280 x 720"));
        d->findChild<QComboBox*>("pixelFormat")->setCurrentIndex(1);
    });
    ASSERT_TRUE(Send(WM_CAP_DLG_VIDEOFORMAT, 0, 0));
    OnNextDialog([](QDialog* d) {
        d->findChild<QComboBox*>("input")->setCurrentIndex(VIDCAP_INPUT_SVIDEO);
        d->findChild<QSlider*>("saturation")->setValue(40);
    });
    ASSERT_TRUE(Send(WM_CAP_DLG_VIDEOSOURCE, 0, 0));
    ASSERT_TRUE(VidCapSetControl(0, VIDCAP_CONTROL_BRIGHTNESS, 200));  // the card control's way
    ASSERT_TRUE(Send(WM_CAP_DRIVER_DISCONNECT, 0, 0));

    PowerOn();
    ASSERT_EQ(Control(VIDCAP_CONTROL_INPUT), VIDCAP_INPUT_COMPOSITE1);

    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    const BITMAPINFOHEADER h = Format();
    EXPECT_EQ(h.biWidth, 1280);
    EXPECT_EQ(h.biHeight, 720);
    EXPECT_EQ(h.biCompression, kYUY2);
    CAPSTATUS status{};
    Send(WM_CAP_GET_STATUS, sizeof status, reinterpret_cast<LPARAM>(&status));
    EXPECT_EQ(status.uiImageWidth, 1280u);
    EXPECT_EQ(Control(VIDCAP_CONTROL_INPUT), VIDCAP_INPUT_SVIDEO);
    EXPECT_EQ(Control(VIDCAP_CONTROL_SATURATION), 40);
    EXPECT_EQ(Control(VIDCAP_CONTROL_BRIGHTNESS), 200);
    EXPECT_EQ(Control(VIDCAP_CONTROL_CONTRAST), 128);
}

// A format set by message is kept as well, and only when the device took it.
TEST_F(DriverSettingsTest, OnlyFormatsTheDeviceTookAreKept) {
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    BITMAPINFOHEADER h = Format();
    h.biWidth = 1920;
    h.biHeight = 1080;
    ASSERT_TRUE(Send(WM_CAP_SET_VIDEOFORMAT, sizeof h, reinterpret_cast<LPARAM>(&h)));
    h.biWidth = 1000;
    h.biHeight = 700;
    ASSERT_FALSE(Send(WM_CAP_SET_VIDEOFORMAT, sizeof h, reinterpret_cast<LPARAM>(&h)));
    ASSERT_TRUE(Send(WM_CAP_DRIVER_DISCONNECT, 0, 0));
    PowerOn();
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    EXPECT_EQ(Format().biWidth, 1920);
    EXPECT_EQ(Format().biHeight, 1080);
}

// Values edited by hand or damaged: each is checked by the device as any request would be; those
// it refuses are left out and the others still apply.
TEST_F(DriverSettingsTest, KeptValuesTheDeviceRefusesAreLeftOut) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER,
                              "Software\\Vidorra\\VideoCapture\\Devices\\testsignal", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    const auto dword = [&](const char* name, DWORD value) {
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    };
    dword("Width", 1000);  // a size the device does not offer
    dword("Height", 700);
    dword("Compression", BI_RGB);
    dword("Input", 9);          // no such input
    dword("Brightness", 4000);  // out of range
    dword("Contrast", 0xFFFFFFFF);
    dword("Hue", 60);  // fine
    RegSetValueExA(key, "Saturation", 0, REG_SZ, reinterpret_cast<const BYTE*>("90"), 3);
    RegCloseKey(key);

    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    EXPECT_EQ(Format().biWidth, 320);
    EXPECT_EQ(Format().biHeight, 240);
    EXPECT_EQ(Control(VIDCAP_CONTROL_INPUT), VIDCAP_INPUT_COMPOSITE1);
    EXPECT_EQ(Control(VIDCAP_CONTROL_BRIGHTNESS), 128);
    EXPECT_EQ(Control(VIDCAP_CONTROL_CONTRAST), 128);
    EXPECT_EQ(Control(VIDCAP_CONTROL_SATURATION), 128);
    EXPECT_EQ(Control(VIDCAP_CONTROL_HUE), 60);
}

// The source dialog lists the devices by name with the connected one chosen; a chosen device
// that is no longer there leaves the others in place, so the program still finds driver 0.
TEST_F(DriverSettingsTest, SourceDialogListsTheDevicesAndAMissingChoiceFallsBack) {
    avicap::SetChosenDeviceKey("v4l2:uvcvideo:USB Camera@usb-0000:00:14.0-1");
    char name[160] = {}, version[80] = {};
    ASSERT_TRUE(capGetDriverDescriptionA(0, name, sizeof name, version, sizeof version));
    EXPECT_EQ(std::string(name), "Vidorra Test Signal (Bt878)");
    ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));

    QStringList listed;
    QString current;
    OnNextDialog([&](QDialog* d) {
        auto* devices = d->findChild<QComboBox*>("device");
        ASSERT_TRUE(devices);
        for (int i = 0; i < devices->count(); ++i)
            listed << devices->itemText(i);
        current = devices->currentText();
    });
    ASSERT_TRUE(Send(WM_CAP_DLG_VIDEOSOURCE, 0, 0));
    EXPECT_EQ(listed, QStringList{"Vidorra Test Signal (Bt878)"});
    EXPECT_EQ(current, "Vidorra Test Signal (Bt878)");
    // The choice stays for the day the camera is plugged in again.
    EXPECT_EQ(avicap::ChosenDeviceKey(), "v4l2:uvcvideo:USB Camera@usb-0000:00:14.0-1");
}

}  // namespace
