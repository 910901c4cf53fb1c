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

// Sets parameter `id`; returns one of the statuses above.
int SetTvParam(int id, LONG value);

// Reads parameter `id`; false for an unknown id or a device that does not answer.
bool GetTvParam(int id, LONG& value);

}  // namespace standin
