/*
 * Works out where the monitor window's frame goes beside the panel area: BesidePanel tries four
 * offsets kGap away from the area, slides each onto the screen, and returns the first that lies
 * inside the screen without touching the area. ForStart runs it for the area moved to the screen's
 * top-left corner.
 */
#include "ui/panel/windowplacement.h"

#include <array>

namespace placement {

std::optional<QPoint> BesidePanel(const QRect& panelArea, const QSize& monitor,
                                  const QRect& screen) {
    const std::array<QPoint, 4> candidates = {
        QPoint(panelArea.right() + 1 + kGap, panelArea.top()),
        QPoint(panelArea.left() - kGap - monitor.width(), panelArea.top()),
        QPoint(panelArea.left(), panelArea.bottom() + 1 + kGap),
        QPoint(panelArea.left(), panelArea.top() - kGap - monitor.height()),
    };
    for (QPoint at : candidates) {
        // Beside a tall panel area the monitor window may slide up or left to stay on screen.
        if (at.y() + monitor.height() > screen.bottom() + 1) {
            at.setY(screen.bottom() + 1 - monitor.height());
        }
        // Only a frame that starts under the area slides left; a right-hand frame slid left would
        // reach over the panel and fail the overlap test.
        if (at.x() + monitor.width() > screen.right() + 1 && at.y() > panelArea.bottom()) {
            at.setX(screen.right() + 1 - monitor.width());
        }
        const QRect frame(at, monitor);
        if (screen.contains(frame) && !frame.intersects(panelArea)) {
            return at;
        }
    }
    return std::nullopt;
}

StartPlaces ForStart(const QRect& panelArea, const QSize& monitor, const QRect& screen) {
    const QRect corner(screen.topLeft(), panelArea.size());
    return {screen.topLeft(), BesidePanel(corner, monitor, screen)};
}

}  // namespace placement
