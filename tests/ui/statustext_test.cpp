// The status panel's texts stay whole and apart: no line's background cuts the descenders of the
// line above, and the sound format's rate never runs into its channel mark, whatever the rate.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

#include <vector>

#include "app/vidorraapp.h"
#include "tests/ui/status_pixels.h"
#include "ui/status/panel.h"

namespace {

using status_pixels::Render;
using status_pixels::TextAlone;

// The panel with the sound on: the line at 5 ends in the rate and the channel mark.
class StatusTextTest : public status_pixels::PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        theApp.Histry.AudioAttrib.AudioType = 0;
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
};

TEST_F(StatusTextTest, EveryPixelOfTheUpperLinesIsShown) {
    CHistry& h = theApp.Histry;
    h.CapAttrib.AudioFormat.nSamplesPerSec = 44100;
    h.CapAttrib.AudioFormat.nChannels = 2;
    panel_.Redraw();
    const QImage shown = Render(host_);
    struct Run {
        int x, y;
        const char* text;
    };
    // "Input" has a descender; the "Monitor" line below starts 10 pixels lower.
    for (const Run& run : {Run{3, 5, "Input"}, Run{3, 15, "Monitor"}, Run{45, 15, ": Capture"},
                           Run{150, 5, "Sound"}, Run{245, 5, "Ste"}, Run{3, 30, "Size"}}) {
        const QImage alone = TextAlone(host_.size(), run.x, run.y, QString::fromUtf8(run.text));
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
            const std::vector<bool> ink = InkColumns(Render(host_), 5, cell);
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
