// Where the monitor window goes beside the panel: the first side with room, never over the
// panel's area, never off the screen; none when no side has room.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ui/panel/windowplacement.h"

namespace {

struct Case {
    const char* what;
    QRect panel;
    QSize monitor;
    std::optional<QPoint> expected;
};

TEST(WindowPlacementTest, TheMonitorWindowGoesToTheFirstSideWithRoom) {
    const QRect screen(0, 0, 1280, 1024);
    const int gap = placement::kGap;
    const std::vector<Case> cases = {
        {"right", QRect(0, 0, 430, 300), QSize(650, 510), QPoint(430 + gap, 0)},
        {"left", QRect(800, 100, 430, 300), QSize(650, 510), QPoint(800 - gap - 650, 100)},
        {"below", QRect(400, 0, 430, 300), QSize(650, 510), QPoint(400, 300 + gap)},
        {"above", QRect(400, 500, 430, 300), QSize(650, 480), QPoint(400, 500 - gap - 480)},
        // Beside a panel low on the screen the window slides up to stay on it.
        {"right, slid up", QRect(0, 800, 430, 200), QSize(650, 510), QPoint(430 + gap, 1024 - 510)},
        {"no room", QRect(300, 300, 430, 300), QSize(1200, 900), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto at = placement::BesidePanel(c.panel, c.monitor, screen);
        ASSERT_EQ(at.has_value(), c.expected.has_value());
        if (at) {
            EXPECT_EQ(*at, *c.expected);
            const QRect frame(*at, c.monitor);
            EXPECT_TRUE(screen.contains(frame));
            EXPECT_FALSE(frame.intersects(c.panel));
        }
    }
}

TEST(WindowPlacementTest, AtStartThePanelTakesTheCornerAndTheMonitorWindowItsSide) {
    const QRect screen(0, 30, 1280, 994);  // a desktop bar above
    const auto wide = placement::ForStart(QRect(500, 400, 430, 300), QSize(650, 510), screen);
    EXPECT_EQ(wide.panel, QPoint(0, 30));
    EXPECT_EQ(wide.monitor, QPoint(430 + placement::kGap, 30));
    // A screen too narrow for both side by side: the picture goes under the panel.
    const QRect narrow(0, 0, 800, 1024);
    const auto tall = placement::ForStart(QRect(500, 400, 430, 300), QSize(650, 510), narrow);
    EXPECT_EQ(tall.monitor, QPoint(0, 300 + placement::kGap));
}

}  // namespace
