// Stand-in for the card vendor's TV control library: picture levels, video input and sound
// routing of the card's decoder. It acts on the capture device of driver index 0.
//
// Entry points: C calling convention, 32-bit integer arguments and results. Statuses: 0 success,
// kUnknownParameter for an id the library does not know, kDeviceRefused when the device refused
// the value (or there is no device).
#include <cstdio>
#include <cstring>

#include "platform/capture/devicecontrol.h"

#define TVCTRL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kOk = 0;
constexpr int kUnknownParameter = 1;
constexpr int kDeviceRefused = 2;
constexpr UINT kDevice = 0;

// TV parameter 16 and the audio parameters only route sound on a real card; here they are
// remembered so that they can be read back.
int soundFlag = 0;
[[maybe_unused]] int audioParams[4] = {0, 0, 0, 0};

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

TVCTRL_EXPORT int SetTVParam(int id, int value) {
    if (id == 16) {
        soundFlag = value;
        return kOk;
    }
    UINT control = 0;
    if (!ControlOf(id, control)) {
        return kUnknownParameter;
    }
    return VidCapSetControl(kDevice, control, value) ? kOk : kDeviceRefused;
}

#ifndef TVCTRL_WITHOUT_GET_TV_PARAM
TVCTRL_EXPORT int GetTVParam(int id) {
    if (id == 16) {
        return soundFlag;
    }
    UINT control = 0;
    LONG value = 0;
    if (!ControlOf(id, control) || !VidCapGetControl(kDevice, control, &value)) {
        return 0;
    }
    return value;
}
#endif

#ifndef TVCTRL_WITHOUT_SET_AUDIO_PARAM
// Sound routing: parameter a (1..3) takes value b.
TVCTRL_EXPORT int SetAudioParam(int a, int b) {
    if (a < 1 || a > 3) {
        return kUnknownParameter;
    }
    audioParams[a] = b;
    return kOk;
}

// Reads back an audio parameter (0 for an unknown one).
TVCTRL_EXPORT int GetAudioParam(int a) {
    return a >= 1 && a <= 3 ? audioParams[a] : 0;
}
#endif

// Describes a status in `buffer` (always terminated when size > 0); returns the text's length.
TVCTRL_EXPORT int GetTVErrString(int status, char* buffer, int size) {
    const char* text = status == kOk                 ? "No error"
                       : status == kUnknownParameter ? "Unknown TV parameter"
                       : status == kDeviceRefused    ? "The capture device refused the value"
                                                     : "Unknown status";
    if (buffer && size > 0) {
        std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
    }
    return static_cast<int>(std::strlen(text));
}
