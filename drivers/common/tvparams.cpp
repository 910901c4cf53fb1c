#include "drivers/common/tvparams.h"

#include "platform/avicap/devicecontrol.h"

namespace standin {
namespace {

constexpr UINT kDevice = 0;
constexpr int kSoundFlag = 16;

LONG soundFlag = 0;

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

}  // namespace

int SetTvParam(int id, LONG value) {
    if (id == kSoundFlag) {
        soundFlag = value;
        return kOk;
    }
    UINT control = 0;
    if (!ControlOf(id, control)) {
        return kUnknownParameter;
    }
    return VidCapSetControl(kDevice, control, value) ? kOk : kDeviceRefused;
}

bool GetTvParam(int id, LONG& value) {
    if (id == kSoundFlag) {
        value = soundFlag;
        return true;
    }
    UINT control = 0;
    return ControlOf(id, control) && VidCapGetControl(kDevice, control, &value);
}

}  // namespace standin
