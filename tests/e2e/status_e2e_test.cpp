// The status panel as the user reads it on the screen: after the start on the test signal
// device's first input, the input line names Composite-1. The text is read by comparing the
// screen with the panel's font drawing each input name.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <map>
#include <string>

#include "ui/status/panel.h"
#include "ui/widgets/dialogunits.h"
#include "ui/widgets/gdipaint.h"

// After Qt: Xlib's macros clash with Qt's headers.
#include "tests/e2e/desktop.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunCommand;
using testing_support::TempDir;

constexpr int kNameX = 45, kNameY = 5, kNameWidth = 95;

// `text` as the status panel draws it: green on black in its font.
QImage Drawn(const QString& text, int height) {
    QImage image(kNameWidth, height, QImage::Format_RGB888);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setFont(CPanel::TextFont());
    p.setPen(QColor(0, 255, 0));
    p.setBackground(Qt::black);
    p.setBackgroundMode(Qt::OpaqueMode);
    TextOut(p, 0, 0, text);
    return image;
}

double Difference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            sum += std::abs(p.green() - q.green()) + std::abs(p.red() - q.red());
        }
    }
    return sum;
}

TEST(StatusPanelOnScreenTest, TheInputLineNamesTheInputInUse) {
    e2e::PrivateDesktop desktop(false);
    ASSERT_TRUE(desktop.Ready());
    TempDir dir;
    e2e::Program program(desktop.Name(), dir.Path());
    program.Start();
    const Window panel = program.Find("^Vidorra ビデオキャプチャ$");
    ASSERT_NE(panel, 0u);
    ASSERT_NE(program.Find("Live -"), 0u);

    // Where the name lies: the status panel fills control 1051 at (41, 0) dialog units.
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(desktop.X(), panel, DefaultRootWindow(desktop.X()), 0, 0, &x, &y, &child);
    const DialogUnits du(DialogFont());
    const int height = QFontMetrics(CPanel::TextFont()).height();
    const int left = x + du.X(41) + kNameX, top = y + du.Y(0) + kNameY;
    // The screen is read until one of the input names is plainly drawn there (nearer to it than
    // half the way to any other), a minute at most.
    std::map<double, std::string> closest;
    testing_support::Eventually(
        [&] {
            const auto grab =
                RunCommand({"ffmpeg", "-v", "error", "-f", "x11grab", "-video_size",
                            std::to_string(kNameWidth) + "x" + std::to_string(height), "-i",
                            desktop.Name() + "+" + std::to_string(left) + "," + std::to_string(top),
                            "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
            if (grab.output.size() < static_cast<std::size_t>(kNameWidth * height * 3)) {
                return false;
            }
            const QImage shown = QImage(reinterpret_cast<const uchar*>(grab.output.data()),
                                        kNameWidth, height, kNameWidth * 3, QImage::Format_RGB888)
                                     .copy();
            closest.clear();
            for (const char* name : {": Composite-1", ": Composite-2", ": S-Video"}) {
                closest[Difference(shown, Drawn(QString::fromUtf8(name), height))] = name;
            }
            return closest.begin()->first < std::next(closest.begin())->first / 2;
        },
        std::chrono::seconds(60));
    ASSERT_FALSE(closest.empty()) << "the screen could not be read";
    EXPECT_EQ(closest.begin()->second, ": Composite-1");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
