// The status panel's texts stay whole and apart: no line's background cuts the descenders of the
// line above, and the sound format's rate never runs into its channel mark, whatever the rate.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <string>

#include "app/vidorraapp.h"
#include "ui/status/panel.h"
#include "ui/widgets/gdipaint.h"

namespace {

const QColor kGreen(0, 255, 0);

class StatusTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.resize(300, 140);
        host_.show();
        CHistry& h = theApp.Histry;
        h.FileName = "a.avi";
        h.MonitorMode = 0;
        h.FrameRect = RECT{0, 0, 320, 240};
        h.AudioAttrib.AudioType = 0;
        h.AudioAttrib.Mute = 0;
        ASSERT_TRUE(panel_.Create(WS_CHILD, RECT{0, 0, 300, 140}, &host_, 1));
        panel_.show();
    }
    QImage Render() {
        QImage image(host_.size(), QImage::Format_RGB32);
        host_.render(&image);
        return image;
    }
    // The pixels of `text` drawn alone in the panel's font with its top-left corner at (x, y).
    QImage Alone(int x, int y, const QString& text) const {
        QImage image(host_.size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        p.setFont(CPanel::TextFont());
        p.setPen(kGreen);
        TextOut(p, x, y, text);
        return image;
    }
    // Columns of `image` with green ink within the rows y to y + height.
    static std::vector<bool> InkColumns(const QImage& image, int y, int height) {
        std::vector<bool> columns(static_cast<size_t>(image.width()), false);
        for (int col = 0; col < image.width(); ++col) {
            for (int row = y; row < y + height; ++row) {
                const QColor c = image.pixelColor(col, row);
                if (c.green() > 96 && c.red() < 96 && c.blue() < 96) {  // smoothed edges too
                    columns[static_cast<size_t>(col)] = true;
                }
            }
        }
        return columns;
    }

    QWidget host_;
    CPanel panel_;
};

TEST_F(StatusTextTest, EveryPixelOfTheUpperLinesIsShown) {
    CHistry& h = theApp.Histry;
    h.CapAttrib.AudioFormat.nSamplesPerSec = 44100;
    h.CapAttrib.AudioFormat.nChannels = 2;
    panel_.Redraw();
    const QImage shown = Render();
    struct Run {
        int x, y;
        const char* text;
    };
    // "Input" has a descender; the "Monitor" line below starts 10 pixels lower.
    for (const Run& run : {Run{3, 5, "Input"}, Run{3, 15, "Monitor"}, Run{45, 15, ": Capture"},
                           Run{150, 5, "Sound"}, Run{245, 5, "Ste"}, Run{3, 30, "Size"}}) {
        const QImage alone = Alone(run.x, run.y, QString::fromUtf8(run.text));
        // Every inked pixel of the text alone (smoothed edges included) is at least as green in
        // the panel.
        int lost = 0;
        for (int row = 0; row < alone.height(); ++row) {
            for (int col = 0; col < alone.width(); ++col) {
                const int green = alone.pixelColor(col, row).green();
                lost += green > 32 && shown.pixelColor(col, row).green() < green;
            }
        }
        EXPECT_EQ(lost, 0) << run.text << " lost pixels";
    }
}

TEST_F(StatusTextTest, TheRateAndTheChannelMarkStayApart) {
    const int cell = QFontMetrics(CPanel::TextFont()).height();
    for (DWORD rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 192000u}) {
        for (WORD channels : {1, 2}) {
            CHistry& h = theApp.Histry;
            h.CapAttrib.AudioFormat.nSamplesPerSec = rate;
            h.CapAttrib.AudioFormat.nChannels = channels;
            panel_.Redraw();
            const std::vector<bool> ink = InkColumns(Render(), 5, cell);
            // The last inked column of the rate before the mark at 245, and the mark's first.
            int rateEnd = 244;
            while (rateEnd > 190 && !ink[static_cast<size_t>(rateEnd)]) {
                --rateEnd;
            }
            int markStart = 245;
            while (markStart < 260 && !ink[static_cast<size_t>(markStart)]) {
                ++markStart;
            }
            EXPECT_GE(markStart - rateEnd - 1, 2)
                << rate << " Hz, " << channels << " channels: the rate runs into the mark";
            // The whole rate is still there: it reaches to the neighbourhood of the mark.
            EXPECT_GT(rateEnd, 225) << rate;
        }
    }
}

}  // namespace
