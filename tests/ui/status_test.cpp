// The status panel and its digit views, painted for real: the widgets are rendered into images
// and their pixels read back (digits recognised from their seven segments, bar cells by colour,
// texts compared with the same text drawn in the panel's font).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QToolTip>
#include <QWidget>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/vidorraapp.h"
#include "platform/avicap/devicecontrol.h"
#include "platform/kernel/textcodec.h"
#include "tests/device/card/standins.h"
#include "tests/support/test_support.h"
#include "tests/ui/status_pixels.h"
#include "ui/monitor/monitorframe.h"
#include "ui/status/digitview.h"
#include "ui/status/panel.h"
#include "ui/status/recordingstats.h"
#include "ui/status/timedisplay.h"
#include "ui/widgets/digitbitmap.h"
#include "ui/widgets/gdipaint.h"

namespace {

using status_pixels::HostTest;
using status_pixels::kGreen;
using status_pixels::ReadDigit;
using status_pixels::ReadNumber;
using status_pixels::Render;

const QColor kBlack(0, 0, 0);
const QColor kDarkGreen(0, 128, 0);
const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);

TEST(DigitStripTest, HoldsTheTenDigitsInSevenSegmentsAndTheRecLabel) {
    const QImage strip = LoadDigitBitmap(IDB_DIGITS);
    ASSERT_EQ(strip.size(), QSize(280, 66));
    EXPECT_EQ(strip.format(), QImage::Format_Mono);
    EXPECT_TRUE(LoadDigitBitmap(119).isNull());
    const QImage rgb = strip.convertToFormat(QImage::Format_RGB32);
    for (int d = 0; d < 10; ++d) {
        EXPECT_EQ(ReadDigit(rgb, QRect(24 * d, 0, 24, 37), kBlack), d);
    }
    // The REC label has ink in each of its three letters and leaves its neighbours blank.
    auto inkIn = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                n += qGray(rgb.pixel(x, y)) < 128;
            }
        }
        return n;
    };
    for (int letter = 0; letter < 3; ++letter) {
        EXPECT_GT(inkIn(QRect(60 + 8 * letter, 38, 7, 12)), 20) << letter;
    }
    EXPECT_EQ(inkIn(QRect(57, 38, 3, 12)), 0);
    EXPECT_EQ(inkIn(QRect(83, 38, 3, 12)), 0);
    EXPECT_EQ(inkIn(QRect(0, 37, 280, 1)), 0) << "digits and labels are apart";
}

TEST_F(HostTest, DigitsAreDrawnInColourOneOnBlackWithLeadingZeros) {
    CDigitView view;
    view.SetMode(DigitMode::Digits);
    view.SetColor(0xFF00, DigitColor::Foreground);
    ASSERT_TRUE(view.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 30, 30}, &host_, 1));
    view.SetValue(7, DigitValue::Current);
    const QImage image = Render(view);
    EXPECT_EQ(ReadNumber(image, QRect(0, 0, 30, 30), 2, kGreen), 7);
    EXPECT_EQ(ReadDigit(image, QRect(0, 0, 15, 30), kGreen), 0) << "leading zero drawn";
    // The OR copy: every pixel is either the background or colour 1.
    int lit = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ASSERT_TRUE(c == kBlack || c == kGreen) << x << "," << y;
            lit += c == kGreen;
        }
    }
    EXPECT_GT(lit, 50);
}

TEST_F(HostTest, TheLabelModeStretchesRecOverTheWholeView) {
    CDigitView lamp;
    lamp.SetMode(DigitMode::Label);
    lamp.SetColor(0xFF, DigitColor::Foreground);
    lamp.SetColor(0xFF00, DigitColor(7));  // no such colour: nothing changes
    ASSERT_TRUE(lamp.Create(WS_CHILD | WS_VISIBLE, RECT{5, 50, 25, 65}, &host_, 4));
    EXPECT_EQ(lamp.Color(DigitColor::Foreground), 0xFFu);
    const QImage image = Render(lamp);
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ASSERT_TRUE(c == kBlack || c == kRed);
            red += c == kRed;
        }
    }
    EXPECT_GT(red, 60);
    // Ink reaches both ends: R on the left, C on the right.
    auto columnLit = [&](int x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y) == kRed) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(columnLit(0));
    EXPECT_TRUE(columnLit(image.width() - 1));
}

struct TimeCase {
    long long seconds;
    int tenths;
    int minutes, secs, shownTenths;
};

TEST_F(HostTest, TheTimeDisplayShowsMinutesWithinTheHourSecondsAndTenths) {
    CTimeDisplay display;
    display.SetColor(0xFF00);
    ASSERT_TRUE(display.Create(WS_CHILD, RECT{150, 30, 250, 60}, &host_));
    display.Show(SW_SHOW);
    EXPECT_EQ(display.MinutesView().geometry(), QRect(150, 30, 30, 30));
    EXPECT_EQ(display.SecondsView().geometry(), QRect(185, 30, 30, 30));
    EXPECT_EQ(display.TenthsView().geometry(), QRect(220, 33, 15, 27));
    const std::vector<TimeCase> cases = {
        {12 * 60 + 34, 3, 12, 34, 3}, {3600 + 2 * 60 + 3, 0, 2, 3, 0},  // hours are not shown
        {13 * 60 + 34, 3, 13, 34, 3},  // one minute later, seconds and tenths equal
        {59 * 60 + 59, 9, 59, 59, 9}, {0, 0, 0, 0, 0},
    };
    for (const TimeCase& c : cases) {
        display.SetTime(std::chrono::seconds(c.seconds), c.tenths);
        const QImage image = Render(host_);
        EXPECT_EQ(ReadNumber(image, QRect(150, 30, 30, 30), 2, kGreen), c.minutes) << c.seconds;
        EXPECT_EQ(ReadNumber(image, QRect(185, 30, 30, 30), 2, kGreen), c.secs) << c.seconds;
        EXPECT_EQ(ReadNumber(image, QRect(220, 33, 15, 27), 1, kGreen), c.shownTenths) << c.seconds;
    }
}

// The colour of each bar cell's centre (cells of a 229-pixel bar are 9 wide, one apart).
std::vector<QColor> BarCells(CDigitView& bar) {
    const QImage image = Render(bar);
    std::vector<QColor> cells;
    for (int k = 0; k < 22; ++k) {
        cells.push_back(image.pixelColor(1 + 10 * k + 4, 5));
    }
    return cells;
}

struct BarCase {
    int maximum;
    int value;
    int green, yellow, red;
};

TEST_F(HostTest, TheBarLightsCellsInThreeColoursByTheShareOfTheMaximum) {
    const std::vector<BarCase> cases = {
        {100, 0, 0, 0, 0},
        {100, 50, 11, 0, 0},
        {100, 100, 16, 3, 3},  // the last value counts as just below the maximum
        {100, 75, 16, 1, 0},
        {100, 150, 11, 0, 0},  // past the maximum the bar starts again
        // A seven-hour file in milliseconds: no overflow on the way.
        {7 * 3600 * 1000, 7 * 1800 * 1000, 11, 0, 0},
    };
    for (const BarCase& c : cases) {
        CDigitView bar;
        bar.SetMode(DigitMode::Bar);
        bar.SetColor(0xFF00, DigitColor::Foreground);
        bar.SetColor(0x8000, DigitColor::Outline);
        bar.SetColor(0xFFFF, DigitColor::Warning);
        bar.SetColor(0xFF, DigitColor::Alarm);
        ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 229, 10}, &host_, 4));
        bar.SetValue(c.maximum, DigitValue::Maximum);
        bar.SetValue(c.value, DigitValue::Current);
        const std::vector<QColor> cells = BarCells(bar);
        int green = 0, yellow = 0, red = 0;
        for (std::size_t k = 0; k < cells.size(); ++k) {
            green += cells[k] == kGreen;
            yellow += cells[k] == kYellow;
            red += cells[k] == kRed;
            // Lit cells come first; the colours never go back.
            if (k > 0 && cells[k] != kBlack) {
                EXPECT_NE(cells[k - 1], kBlack) << c.value << " cell " << k;
            }
        }
        EXPECT_EQ(green, c.green) << c.value;
        EXPECT_EQ(yellow, c.yellow) << c.value;
        EXPECT_EQ(red, c.red) << c.value;
        // An unlit cell is outlined in colour 0.
        const QImage image = Render(bar);
        EXPECT_EQ(image.pixelColor(1 + 10 * 21, 0) == kDarkGreen, c.red == 0) << c.value;
    }
}

TEST_F(HostTest, ABarWithoutMaximumPaintsEmptyAndTakesMaximumOne) {
    CDigitView bar;
    bar.SetMode(DigitMode::Bar);
    bar.SetColor(0xFF00, DigitColor::Foreground);
    bar.SetColor(0x8000, DigitColor::Outline);
    ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 229, 10}, &host_, 4));
    bar.SetValue(0, DigitValue::Maximum);
    bar.SetValue(5, DigitValue::Current);
    for (const QColor& cell : BarCells(bar)) {
        EXPECT_EQ(cell, kBlack);
    }
    EXPECT_EQ(bar.Maximum(), 1);
    EXPECT_EQ(bar.Value(), 0);
}

// The panel inside its host, with the settings it shows.
class PanelPaintTest : public status_pixels::PanelTest {
  protected:
    // Whether the panel shows `text` at (x, y): the rows of its cell (or the first `rows` of
    // them, where the next line's cell covers the rest) match pixel for pixel from x to `right`.
    ::testing::AssertionResult Shows(int x, int y, const QString& text, int right = 299,
                                     int rows = 0) {
        const QImage actual = Render(host_);
        const QImage expected = status_pixels::TextAlone(host_.size(), x, y, text);
        const int height = rows > 0 ? rows : QFontMetrics(CPanel::TextFont()).height();
        for (int row = y; row < y + height; ++row) {
            for (int col = x; col < right; ++col) {
                if (actual.pixelColor(col, row) != expected.pixelColor(col, row)) {
                    return ::testing::AssertionFailure()
                           << "\"" << text.toStdString() << "\" differs at " << col << "," << row;
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(PanelPaintTest, TheChildrenAreTheParentsAndTheMarksSitBetweenThem) {
    // Time display, lamp and bar are children of the panel's parent, beside the panel.
    EXPECT_EQ(panel_.GetTimeDisplay().MinutesView().parentWidget(), &host_);
    EXPECT_EQ(panel_.GetRecLamp().parentWidget(), &host_);
    EXPECT_EQ(panel_.GetRecLamp().geometry(), QRect(5, 50, 20, 15));
    EXPECT_EQ(panel_.GetProgressBar().geometry(), QRect(5, 70, 285, 10));
    EXPECT_EQ(panel_.GetRecLamp().Color(DigitColor::Foreground), 0x80u);

    const QImage image = Render(host_);
    // Decimal point (216, 57, 219, 60) and colon dots (181, 52, 183, 56), (181, 42, 183, 46).
    for (const QRect& mark :
         {RectOf(216, 57, 219, 60), RectOf(181, 52, 183, 56), RectOf(181, 42, 183, 46)}) {
        for (int y = mark.top(); y <= mark.bottom(); ++y) {
            for (int x = mark.left(); x <= mark.right(); ++x) {
                EXPECT_EQ(image.pixelColor(x, y), kGreen) << x << "," << y;
            }
        }
        EXPECT_EQ(image.pixelColor(mark.right() + 1, mark.top()), kBlack);
        EXPECT_EQ(image.pixelColor(mark.left(), mark.top() - 1), kBlack);
    }
    EXPECT_EQ(image.pixelColor(184, 48), kBlack) << "no mark between the colon dots";
    // "Sec" after the tenths, the lamp dark red, a raised edge around the panel.
    EXPECT_TRUE(Shows(240, 50, QStringLiteral("Sec")));
    bool darkRed = false;
    for (int x = 5; x < 25; ++x) {
        darkRed |= image.pixelColor(x, 57) == QColor(128, 0, 0);
    }
    EXPECT_TRUE(darkRed);
    EXPECT_EQ(image.pixel(0, 70), panel_.palette().color(QPalette::Light).rgb());
    EXPECT_EQ(image.pixel(299, 70), panel_.palette().color(QPalette::Dark).rgb());
}

TEST_F(PanelPaintTest, TheTextsFollowTheSettingsAtEveryPaint) {
    // The cells of the lines at 5 and 15 overlap, and both lines are drawn whole (every pixel of
    // each: statustext_test).
    EXPECT_TRUE(Shows(3, 5, QStringLiteral("Input"), 140, 10));
    EXPECT_TRUE(Shows(45, 15, QStringLiteral(": Capture"), 140));
    EXPECT_TRUE(Shows(3, 30, QStringLiteral("Size"), 45));
    EXPECT_TRUE(Shows(45, 30, QStringLiteral(": 320 X 240"), 140));
    EXPECT_TRUE(Shows(150, 5, QStringLiteral("Sound"), 185));
    EXPECT_TRUE(Shows(190, 5, QStringLiteral("Off")));
    EXPECT_TRUE(Shows(35, 55, QString(), 100)) << "no MUTE";
    EXPECT_TRUE(Shows(3, 120, QStringLiteral("File : a.avi")));
    // Without a ready device the input name is left out.
    EXPECT_TRUE(Shows(45, 5, QString(), 140, 10));

    CHistry& h = theApp.Histry;
    h.MonitorMode = 1;
    h.FrameRect = RECT{0, 0, 160, 120};
    h.AudioAttrib.AudioType = 0;
    h.CapAttrib.AudioFormat.nSamplesPerSec = 44100;
    h.CapAttrib.AudioFormat.nChannels = 2;
    h.AudioAttrib.Mute = 1;
    panel_.Redraw();
    EXPECT_TRUE(Shows(45, 15, QStringLiteral(": Viewer"), 140));
    EXPECT_TRUE(Shows(45, 30, QStringLiteral(": 160 X 120"), 140));
    // (The rate, condensed where it would run into the channel mark: statustext_test.)
    EXPECT_TRUE(Shows(245, 5, QStringLiteral("Ste")));
    EXPECT_TRUE(Shows(35, 55, QStringLiteral("MUTE"), 100));

    h.CapAttrib.AudioFormat.nSamplesPerSec = 11025;
    h.CapAttrib.AudioFormat.nChannels = 1;
    panel_.Redraw();
    EXPECT_TRUE(Shows(245, 5, QStringLiteral("Mon")));
    h.CapAttrib.AudioFormat.nChannels = 6;
    panel_.Redraw();
    EXPECT_TRUE(Shows(245, 5, QString())) << "other channel counts: nothing";
}

// The file line as it must read for a file name too long for the panel: "File : ", the first
// four (code page 932) characters, ".....", and as many final characters as the average
// character width of the whole line leaves room for, less twenty.
TEST_F(PanelPaintTest, ALongFileNameIsShortenedToItsHeadAndTail) {
    struct Case {
        std::string name;
        std::string head;  // its first four code page 932 bytes, whole characters
    };
    std::string dirs;
    for (int i = 0; i < 12; ++i) {
        dirs += "/folder" + std::to_string(i);
    }
    const std::vector<Case> cases = {
        {"/home/user/videos" + dirs + "/recording.avi", "/hom"},
        // A double-byte character that would be cut in two is left out of the head.
        {"/録画ビデオ" + dirs + "/録画.avi", "/録"},
    };
    const QFontMetrics metrics(CPanel::TextFont());
    for (const Case& c : cases) {
        theApp.Histry.FileName = c.name;
        panel_.Redraw();
        const std::string line = "File : " + c.name;
        const int width = metrics.horizontalAdvance(QString::fromUtf8(line));
        ASSERT_GT(width, 299);
        const int units = static_cast<int>(vidorra::kernel::Cp932Length(line));
        const int room = (300 - 3) / (width / units);
        // The tail: whole characters from the end within room - 20 bytes.
        const QString name = QString::fromUtf8(c.name);
        QString tail;
        int left = room - 20;
        for (int i = name.size() - 1; i >= 0; --i) {
            const int size = name[i].unicode() < 0x80 ? 1 : 2;
            if (size > left) {
                break;
            }
            left -= size;
            tail.prepend(name[i]);
        }
        ASSERT_GT(tail.size(), 10);
        EXPECT_TRUE(
            Shows(3, 120, QStringLiteral("File : ") + QString::fromUtf8(c.head) + "....." + tail))
            << c.name;
    }
}

TEST_F(PanelPaintTest, WithTheCardReadyTheInputNameFollowsTheInputSource) {
    standins::UseTestSignalDevice();
    CMonitorFrame frame;
    ASSERT_TRUE(frame.Create("monitor"));
    ASSERT_TRUE(frame.IsDeviceReady());
    panel_.SetMonitor(&frame);
    const std::vector<std::pair<int, const char*>> inputs = {{0, ": Composite-2"},
                                                             {1, ": S-Video"},
                                                             {4, ": Composite-1"},
                                                             {7, ": Composite-1"},
                                                             {-1, ": Composite-1"}};
    for (const auto& [source, name] : inputs) {
        theApp.Histry.CapAttrib.InputSource = source;
        panel_.Redraw();
        EXPECT_TRUE(Shows(45, 5, QString::fromUtf8(name), 140, 10)) << source;
    }
    panel_.SetMonitor(nullptr);
}

// The input chosen on the device (as the driver's source dialog chooses it) is the one named:
// the card control reads it back in the card's numbering, which the status panel names.
TEST_F(PanelPaintTest, TheInputChosenOnTheDeviceIsTheOneNamed) {
    standins::UseTestSignalDevice();
    CMonitorFrame frame;
    ASSERT_TRUE(frame.Create("monitor"));
    ASSERT_TRUE(frame.IsDeviceReady());
    panel_.SetMonitor(&frame);
    const std::vector<std::pair<LONG, const char*>> inputs = {
        {VIDCAP_INPUT_COMPOSITE1, ": Composite-1"},
        {VIDCAP_INPUT_COMPOSITE2, ": Composite-2"},
        {VIDCAP_INPUT_SVIDEO, ": S-Video"}};
    for (const auto& [input, name] : inputs) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(VidCapSetControl(0, VIDCAP_CONTROL_INPUT, input));
        ASSERT_TRUE(frame.GetDeviceParam(DeviceCode::VideoInput,
                                         &theApp.Histry.CapAttrib.InputSource, nullptr));
        panel_.Redraw();
        EXPECT_TRUE(Shows(45, 5, QString::fromUtf8(name), 140, 10));
    }
    VidCapSetControl(0, VIDCAP_CONTROL_INPUT, VIDCAP_INPUT_COMPOSITE1);
    panel_.SetMonitor(nullptr);
}

TEST_F(HostTest, APanelWithoutParentHasNoWindowAndRedrawDoesNothing) {
    CPanel panel;
    EXPECT_FALSE(panel.Create(WS_CHILD, RECT{0, 0, 300, 140}, nullptr, 1));
    panel.Redraw();
    EXPECT_EQ(panel.GetRecLamp().parentWidget(), nullptr);
    EXPECT_TRUE(host_.findChildren<CDigitView*>().isEmpty());
}

TEST(RecordingStatistics, SizeFreeSpaceAndTimeLeftAtTheRate) {
    constexpr ULONGLONG MiB = 1048576, GiB = 1024 * MiB;
    struct Case {
        ULONGLONG file, free;
        LONG seconds;
        const char* text;
    } cases[] = {
        // 1.5 GB in 10 minutes: 60 GB last 400 minutes.
        {3 * GiB / 2, 60 * GiB, 600,
         "Recording: 1.50 GB written, 60.00 GB free, about 6 h 40 min left at this rate"},
        {300 * MiB, 900 * MiB, 60,
         "Recording: 300.0 MB written, 900.0 MB free, about 3 min left "
         "at this rate"},
        // No rate yet.
        {10 * MiB, 500 * MiB, 0, "Recording: 10.0 MB written, 500.0 MB free"},
        {0, 500 * MiB, 5, "Recording: 0.0 MB written, 500.0 MB free"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordingStatisticsText(c.file, c.free, c.seconds), c.text);
    }
}

// While a recording runs the panel's tooltip gives the file's own size; otherwise it has none.
TEST_F(PanelPaintTest, TheTooltipShowsTheRecordingsStatistics) {
    testing_support::TempDir dir;
    const auto file = dir / "tape.avi";
    std::ofstream(file) << std::string(3 * 1048576, 'x');
    CHistry& h = theApp.Histry;
    h.FileName = file.string();
    h.CapAttrib.Capturing = 0;
    EXPECT_EQ(panel_.ToolTipText(), "");
    h.CapAttrib.Capturing = 1;
    h.CapAttrib.RecSeconds = 3;
    const std::string text = panel_.ToolTipText();
    EXPECT_EQ(text.rfind("Recording: 3.0 MB written, ", 0), 0u) << text;
    EXPECT_NE(text.find(" left at this rate"), std::string::npos) << text;
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), panel_.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&panel_, &help);
    EXPECT_EQ(QToolTip::text().toStdString(), text);
    h.CapAttrib.Capturing = 0;
}

}  // namespace
