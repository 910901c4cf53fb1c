// Where the monitor window goes so that it never covers the panel: beside the panel's area (the
// panel with the adjust dialog's place under it) on the same screen, tried right, left, below
// and above, in that order. Rectangles are frames in screen coordinates, as the window manager
// draws them.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace placement {

// The space left between the panel and the monitor window.
inline constexpr int kGap = 8;

// The top-left corner of a monitor frame of `monitor` size beside `panelArea` that lies whole
// within `screen`; none when no side has the room.
std::optional<QPoint> BesidePanel(const QRect& panelArea, const QSize& monitor,
                                  const QRect& screen);

// The places for a first start: the panel's area in the screen's top-left corner, the monitor
// window to its right (or under it where the screen is too narrow). The second point is none
// when the monitor window fits nowhere beside the panel.
struct StartPlaces {
    QPoint panel;
    std::optional<QPoint> monitor;
};
StartPlaces ForStart(const QRect& panelArea, const QSize& monitor, const QRect& screen);

}  // namespace placement
