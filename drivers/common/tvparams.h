// The card's TV parameters, numbered as the card vendor numbers them, on the capture device of
// driver index 0: 1 video input, 3 brightness, 4 contrast, 5 hue, 6 saturation. Parameter 16
// routes sound on a real card; a stand-in only remembers it so that it can be read back.
#pragma once

#include "platform/win32/types.h"

namespace standin {

// Statuses of a parameter change.
constexpr int kOk = 0;
constexpr int kUnknownParameter = 1;
constexpr int kDeviceRefused = 2;  // the device refused the value, or there is no device

// Parameter 1 numbers the video inputs as the card's decoder multiplexes them, which is how the
// program names them: 0 Composite-2, 1 S-Video, 4 Composite-1. The capture device numbers its
// inputs in its own order (VIDCAP_INPUT_*: Composite-1, Composite-2, S-Video, then any further
// inputs of a V4L2 device, which follow as 5, 6, ...).
enum class TvInput : LONG { Composite2 = 0, SVideo = 1, Composite1 = 4, FirstFurther = 5 };

// The parameter 1 value of the capture device's input `deviceInput`.
LONG TvInputOfDevice(LONG deviceInput);
// The capture device's input for the parameter 1 value `tvInput`; false for a value that names
// no input (2, 3, negative).
bool DeviceInputOfTv(LONG tvInput, LONG& deviceInput);

// Sets parameter `id`; returns one of the statuses above.
int SetTvParam(int id, LONG value);

// Reads parameter `id`; false for an unknown id or a device that does not answer.
bool GetTvParam(int id, LONG& value);

}  // namespace standin
