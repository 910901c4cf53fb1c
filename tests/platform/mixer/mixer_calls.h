// The mixer calls the sound tests make again and again, each with its record filled as the mixer
// services expect: a line looked up by its type or its source index, one control by its line and
// type or by its id, and a control's values read or written as one DWORD a channel. Each returns
// the service's own result, so a test can check a refusal as well as a success.
#pragma once

#include <vector>

#include "platform/mixer/mixer.h"

namespace mixer_test {

inline HMIXEROBJ Obj(HMIXER m) {
    return reinterpret_cast<HMIXEROBJ>(m);
}

// The line of component `type` into `*line` (MIXER_GETLINEINFOF_COMPONENTTYPE).
inline MMRESULT LineByType(HMIXER mixer, DWORD type, MIXERLINEA* line) {
    *line = {};
    line->cbStruct = sizeof(*line);
    line->dwComponentType = type;
    return mixerGetLineInfoA(Obj(mixer), line,
                             MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE);
}

// Source line `source` of destination 0 into `*line` (MIXER_GETLINEINFOF_SOURCE).
inline MMRESULT LineBySource(HMIXER mixer, DWORD source, MIXERLINEA* line) {
    *line = {};
    line->cbStruct = sizeof(*line);
    line->dwSource = source;
    return mixerGetLineInfoA(Obj(mixer), line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE);
}

// The control of `type` on line `lineId` into `*control` (MIXER_GETLINECONTROLSF_ONEBYTYPE).
inline MMRESULT ControlByType(HMIXER mixer, DWORD lineId, DWORD type, MIXERCONTROLA* control) {
    MIXERLINECONTROLSA query{};
    query.cbStruct = sizeof(query);
    query.dwLineID = lineId;
    query.dwControlType = type;
    query.cControls = 1;
    query.cbmxctrl = sizeof(*control);
    query.pamxctrl = control;
    return mixerGetLineControlsA(Obj(mixer), &query,
                                 MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE);
}

// The control `id` into `*control` and the id of its line into `*lineId`
// (MIXER_GETLINECONTROLSF_ONEBYID).
inline MMRESULT ControlById(HMIXER mixer, DWORD id, MIXERCONTROLA* control, DWORD* lineId) {
    MIXERLINECONTROLSA query{};
    query.cbStruct = sizeof(query);
    query.dwControlID = id;
    query.cControls = 1;
    query.cbmxctrl = sizeof(*control);
    query.pamxctrl = control;
    const MMRESULT result = mixerGetLineControlsA(
        Obj(mixer), &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYID);
    *lineId = query.dwLineID;
    return result;
}

// The details record for `values.size()` channels of control `id`, one DWORD each.
inline MIXERCONTROLDETAILS ValueDetails(DWORD id, std::vector<DWORD>& values) {
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof(d);
    d.dwControlID = id;
    d.cChannels = static_cast<DWORD>(values.size());
    d.cbDetails = sizeof(DWORD);
    d.paDetails = values.data();
    return d;
}

// Writes `values` (one a channel) to control `id`.
inline MMRESULT SetValues(HMIXER mixer, DWORD id, std::vector<DWORD> values) {
    MIXERCONTROLDETAILS d = ValueDetails(id, values);
    return mixerSetControlDetails(Obj(mixer), &d, MIXER_OBJECTF_HMIXER);
}

// Reads `values.size()` channels of control `id` into `values`.
inline MMRESULT GetValues(HMIXER mixer, DWORD id, std::vector<DWORD>& values) {
    MIXERCONTROLDETAILS d = ValueDetails(id, values);
    return mixerGetControlDetailsA(Obj(mixer), &d, MIXER_OBJECTF_HMIXER);
}

}  // namespace mixer_test
