// The main panel with its status panel and adjust dialog, on the test signal device: the status
// panel in the place of control 1051, the recording and playback notifications feeding the time
// display, the REC lamp and the progress bar (read back from rendered pixels), and the adjust
// dialog shown, docked, told about the mode, moved by the mixer and let go at shutdown.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QSlider>
#include <QTest>

#include <filesystem>
#include <string>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "tests/app/app_fixture.h"
#include "tests/device/card/standins.h"
#include "tests/platform/avifile/avi_fixtures.h"
#include "tests/platform/mixer/pulse_sink.h"
#include "tests/ui/status_pixels.h"
#include "ui/adjust/capadjust.h"
#include "ui/panel/vidorradlg.h"
#include "ui/widgets/dialogunits.h"

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::TempDir;

namespace {

using status_pixels::kGreen;
using status_pixels::ReadNumber;

const QColor kRed(255, 0, 0);
const QColor kDarkRed(128, 0, 0);

class PanelStatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sink_.Loaded());
        standins::UseTestSignalDevice();
        fs::copy_file(BinDir() / "vidorra", dir_ / "vidorra");
        fs::copy_file(BinDir() / "vidorra.INI", dir_ / "vidorra.INI");
        app_test::WriteKernelIni(dir_ / "vidorra");
    }

    // The time shown (minutes, seconds, tenths) and the lit bar cells, from the place of the
    // status panel rendered with everything on it.
    struct Shown {
        int minutes, seconds, tenths;
        int cells;
        QColor lamp;
    };
    Shown Read(CVidorraDlg& panel) {
        QWidget* place = GetDlgItem(&panel, IDC_STATUS_PANEL);
        QImage image(place->size(), QImage::Format_RGB32);
        place->render(&image);
        Shown s{};
        s.minutes = ReadNumber(image, QRect(150, 30, 30, 30), 2, kGreen);
        s.seconds = ReadNumber(image, QRect(185, 30, 30, 30), 2, kGreen);
        s.tenths = ReadNumber(image, QRect(220, 33, 15, 27), 1, kGreen);
        const int barWidth = place->width() * 95 / 100;
        const int cellWidth = (barWidth - 21) / 22;
        for (int k = 0; k < 22; ++k) {
            s.cells += image.pixelColor(5 + 1 + k * (cellWidth + 1) + cellWidth / 2, 75) !=
                       QColor(0, 0, 0);
        }
        for (int x = 5; x < 25; ++x) {
            const QColor c = image.pixelColor(x, 57);
            if (c != QColor(0, 0, 0)) {
                s.lamp = c;
            }
        }
        return s;
    }

    // The panel sets the mixer's volume when it starts: a sink of its own keeps the test run's
    // shared sink at its level.
    mixer_test::PulseSink sink_;
    TempDir dir_;
};

TEST_F(PanelStatusTest, RecordingNotificationsLightTheLampRunTheTimeAndFillTheBar) {
    CVidorraDlg panel;
    ASSERT_TRUE(panel.OnInitDialog());
    panel.show();
    QWidget* place = GetDlgItem(&panel, IDC_STATUS_PANEL);
    EXPECT_EQ(panel.StatusPanel()->parentWidget(), place);
    EXPECT_EQ(panel.StatusPanel()->geometry(), place->rect());
    EXPECT_TRUE(panel.StatusPanel()->isVisible());
    theApp.Histry.CapAttrib.MaxRecTime = 10;

    EXPECT_EQ(Read(panel).lamp, kDarkRed);
    panel.OnMessage(WM_NOTIFY_STATUS, NotifyCode(StatusNotify::CaptureState), 1);
    EXPECT_EQ(Read(panel).lamp, kRed);
    EXPECT_EQ(panel.StatusPanel()->GetProgressBar().Maximum(), 10);
    panel.OnMessage(WM_NOTIFY_STATUS, NotifyCode(StatusNotify::Elapsed), 5300);
    Shown s = Read(panel);
    EXPECT_EQ(s.minutes, 0);
    EXPECT_EQ(s.seconds, 5);
    EXPECT_EQ(s.tenths, 3);
    EXPECT_EQ(s.cells, 11) << "5 of 10 seconds";
    panel.OnMessage(WM_NOTIFY_STATUS, NotifyCode(StatusNotify::Elapsed), 61900);
    s = Read(panel);
    EXPECT_EQ(s.minutes, 1);
    EXPECT_EQ(s.seconds, 1);
    EXPECT_EQ(s.tenths, 9);
    panel.OnMessage(WM_NOTIFY_STATUS, NotifyCode(StatusNotify::CaptureState), 0);
    EXPECT_EQ(Read(panel).lamp, kDarkRed);
    panel.Shutdown(TRUE);
}

TEST_F(PanelStatusTest, ThePlaybackPositionShowsAsTimeAndBarInTheViewer) {
    CVidorraDlg panel;
    ASSERT_TRUE(panel.OnInitDialog());
    panel.show();
    ASSERT_TRUE(panel.OpenMovie(avi_fixtures::Fixture("bgr24")));
    ASSERT_EQ(theApp.Histry.AviAttrib.FileLength, 1000);
    panel.OnMessage(WM_NOTIFY_PLAYBACK, NotifyCode(PlaybackNotify::Position), 500);
    const Shown s = Read(panel);
    EXPECT_EQ(s.seconds, 0);
    EXPECT_EQ(s.tenths, 5);
    EXPECT_EQ(s.cells, 11) << "half the file";
    EXPECT_EQ(panel.StatusPanel()->GetProgressBar().Maximum(), 1000);
    panel.Shutdown(TRUE);
}

TEST_F(PanelStatusTest, TheAdjustButtonShowsTheDialogDockedUnderThePanel) {
    CVidorraDlg panel;
    ASSERT_TRUE(panel.OnInitDialog());
    panel.show();
    CCapAdjust* adjust = panel.AdjustDialog();
    ASSERT_NE(adjust, nullptr);
    EXPECT_FALSE(adjust->isVisible()) << "created hidden";
    auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(&panel, IDC_ADJUST));
    button->click();
    EXPECT_TRUE(adjust->isVisible());
    const QRect frame = panel.frameGeometry();
    EXPECT_EQ(adjust->geometry().topLeft(), QPoint(frame.left(), frame.bottom() + 1));
    EXPECT_EQ(adjust->width(), frame.width());
    panel.move(panel.pos() + QPoint(30, 20));
    QApplication::processEvents();
    EXPECT_EQ(adjust->geometry().topLeft(),
              QPoint(panel.frameGeometry().left(), panel.frameGeometry().bottom() + 1))
        << "follows the panel";

    // The mixer's report moves the volume slider.
    panel.OnMessage(WM_NOTIFY_STATUS, NotifyCode(StatusNotify::VolumeChanged), 77);
    EXPECT_EQ(qobject_cast<QSlider*>(GetDlgItem(adjust, IDC_SLD_VOLUME))->value(), 77);

    // Tab from Adjust, the panel's last control in capture view, goes on to brightness.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Tab);
    EXPECT_EQ(adjust->focusWidget(), GetDlgItem(adjust, IDC_SLD_BRIGHTNESS));

    button->click();
    EXPECT_FALSE(adjust->isVisible());
    panel.Shutdown(TRUE);
    EXPECT_EQ(panel.AdjustDialog(), nullptr) << "deleted by the shutdown routine";
}

TEST_F(PanelStatusTest, TheViewerTurnsTheAdjustDialogsPictureControlsOff) {
    CVidorraDlg panel;
    ASSERT_TRUE(panel.OnInitDialog());
    CCapAdjust* adjust = panel.AdjustDialog();
    ASSERT_NE(adjust, nullptr);
    EXPECT_TRUE(GetDlgItem(adjust, IDC_SLD_HUE)->isEnabled());
    ASSERT_TRUE(panel.OpenMovie(avi_fixtures::Fixture("bgr24")));
    EXPECT_FALSE(GetDlgItem(adjust, IDC_SLD_HUE)->isEnabled());
    EXPECT_TRUE(GetDlgItem(adjust, IDC_SLD_VOLUME)->isEnabled());
    panel.SetViewMode(kCaptureView);
    EXPECT_TRUE(GetDlgItem(adjust, IDC_SLD_HUE)->isEnabled());
    panel.Shutdown(TRUE);
}

}  // namespace
