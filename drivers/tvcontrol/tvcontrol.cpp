// Stand-in for the card vendor's TV control library: picture levels, video input and sound
// routing of the card's decoder. It acts on the capture device of driver index 0.
//
// Entry points: C calling convention, 32-bit integer arguments and results. Statuses: 0 success,
// kUnknownParameter for an id the library does not know, kDeviceRefused when the device refused
// the value (or there is no device).
#include <cstdio>
#include <cstring>

#include "drivers/common/tvparams.h"

#define TVCTRL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using standin::kDeviceRefused;
using standin::kOk;
using standin::kUnknownParameter;

// The audio parameters only route sound on a real card; here they are remembered so that they
// can be read back.
[[maybe_unused]] int audioParams[4] = {0, 0, 0, 0};

}  // namespace

TVCTRL_EXPORT int SetTVParam(int id, int value) {
    return standin::SetTvParam(id, value);
}

#ifndef TVCTRL_WITHOUT_GET_TV_PARAM
TVCTRL_EXPORT int GetTVParam(int id) {
    LONG value = 0;
    return standin::GetTvParam(id, value) ? value : 0;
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
