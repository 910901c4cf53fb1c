/*
 * Translates the card vendor's numbered TV parameters into controls of capture device 0.
 * SetTvParam and GetTvParam look the id up in ControlOf and pass the value to VidCapSetControl or
 * VidCapGetControl. Parameter 1 is renumbered in both directions between the program's input
 * numbers and the device's order. Parameter 16 never reaches the device: it lives in soundFlag,
 * which every caller in the process shares, so a read returns whatever the last set stored.
 */
#include "drivers/common/tvparams.h"

#include <iterator>

#include "platform/avicap/devicecontrol.h"

namespace standin {
namespace {

constexpr UINT kDevice = 0;
constexpr int kSoundFlag = 16;

// Starts at 0, so reading parameter 16 before any set gives 0.
LONG soundFlag = 0;

// Only ids 1 and 3 to 6 map to a device control; any other id (2, 7, 15, negative) returns false,
// which the callers turn into kUnknownParameter or a failed read.
bool ControlOf(int id, UINT& control) {
    switch (id) {
        case 1:
            control = VIDCAP_CONTROL_INPUT;
            return true;
        case 3:
            control = VIDCAP_CONTROL_BRIGHTNESS;
            return true;
        case 4:
            control = VIDCAP_CONTROL_CONTRAST;
            return true;
        case 5:
            control = VIDCAP_CONTROL_HUE;
            return true;
        case 6:
            control = VIDCAP_CONTROL_SATURATION;
            return true;
        default:
            return false;
    }
}

constexpr int kVideoInput = 1;

// The capture device's inputs in its order, as parameter 1 numbers them.
constexpr TvInput kFirstInputs[] = {TvInput::Composite1, TvInput::Composite2, TvInput::SVideo};
constexpr LONG kFirstInputCount = static_cast<LONG>(std::size(kFirstInputs));

}  // namespace

// Example: device input 0 gives 4 (Composite-1), 1 gives 0, 2 gives 1, and 3 and 4 give 5 and 6
// (FirstFurther plus the distance past the three listed inputs).
LONG TvInputOfDevice(LONG deviceInput) {
    if (deviceInput >= 0 && deviceInput < kFirstInputCount) {
        return static_cast<LONG>(kFirstInputs[deviceInput]);
    }
    return static_cast<LONG>(TvInput::FirstFurther) + (deviceInput - kFirstInputCount);
}

// Example: tvInput 4 is found at index 0, and 6 is past the table, so it becomes 3 + (6 - 5) = 4;
// 2, 3 and negative values match neither branch.
bool DeviceInputOfTv(LONG tvInput, LONG& deviceInput) {
    for (LONG i = 0; i < kFirstInputCount; ++i) {
        if (static_cast<LONG>(kFirstInputs[i]) == tvInput) {
            deviceInput = i;
            return true;
        }
    }
    if (tvInput >= static_cast<LONG>(TvInput::FirstFurther)) {
        deviceInput = kFirstInputCount + (tvInput - static_cast<LONG>(TvInput::FirstFurther));
        return true;
    }
    return false;
}

int SetTvParam(int id, LONG value) {
    if (id == kSoundFlag) {
        soundFlag = value;
        return kOk;
    }
    UINT control = 0;
    if (!ControlOf(id, control)) {
        return kUnknownParameter;
    }
    // The device input is written back into value in place. A program input number that names no
    // input reports kDeviceRefused, not kUnknownParameter.
    if (id == kVideoInput && !DeviceInputOfTv(value, value)) {
        return kDeviceRefused;
    }
    return VidCapSetControl(kDevice, control, value) ? kOk : kDeviceRefused;
}

bool GetTvParam(int id, LONG& value) {
    if (id == kSoundFlag) {
        value = soundFlag;
        return true;
    }
    UINT control = 0;
    if (!ControlOf(id, control) || !VidCapGetControl(kDevice, control, &value)) {
        return false;
    }
    // The device's own input number is turned back into the program's numbering, so a value read
    // here can be passed straight to SetTvParam.
    if (id == kVideoInput) {
        value = TvInputOfDevice(value);
    }
    return true;
}

}  // namespace standin
