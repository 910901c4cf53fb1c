// Audio mixer services (mixerGetNumDevs, mixerOpen, mixerGetLineInfoA, mixerGetLineControlsA,
// mixerGetControlDetailsA, mixerSetControlDetails, mixerClose).
//
// Where a sound server runs (PulseAudio or PipeWire), there is one mixer, id 0: the program's own
// sound (ownsound.h). Its destination, the speakers line "Vidorra", acts on every stream the
// program plays; its one source, the line input "Line In", is the monitoring stream that plays
// the capture's sound while the live picture runs. Volume and mute act on those streams only,
// never on the desktop's output or input devices or on another program's streams; the levels are
// the program's own and are kept while no stream plays. Changes made in the desktop's mixer to
// the monitoring stream come back as MM_MIXM_CONTROL_CHANGE.
//
// Where no sound server runs, mixer ids are ALSA controls: "default" first, then each sound card
// ("hw:0", "hw:1" ...), each counted only when its mixer loads. Every mixer has one destination,
// the speakers: the master playback element ("Master", or the first playback element when there
// is none). Its source lines are the mixer's other playback elements, typed by their names (Line,
// CD, Mic, PCM/Wave, Synth, Aux, Phone, PC Speaker, Digital/IEC958, Video). Each line with a
// playback volume has a volume control (0..65535 per channel, scaled to the element's range);
// each line with a playback switch has a mute control (1 = muted, the inverse of the switch).
// Lines report one or two channels: elements with more channels take the left value on their
// left-side channels, the right value on their right-side channels and the larger one on the
// others. When such a mixer disappears (card removed) the handle stays valid but its calls fail
// with MMSYSERR_ERROR.
//
// A mixer opened with CALLBACK_WINDOW posts MM_MIXM_CONTROL_CHANGE (wParam the mixer handle,
// lParam the control id) to that window whenever a control's value changes, by this program or
// any other; ALSA's events are taken on the thread that opened the mixer, which must be a thread
// with a Qt event loop (the UI thread).
//
// Line and control queries accept only mixer handles (MIXER_OBJECTF_HMIXER).
#pragma once

#include "platform/win32/mmsystem.h"
#include "platform/win32/types.h"

struct HMIXER__;
using HMIXER = HMIXER__*;
using LPHMIXER = HMIXER*;
struct HMIXEROBJ__;
using HMIXEROBJ = HMIXEROBJ__*;

inline constexpr MMRESULT MIXERR_INVALLINE = 1024;
inline constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
inline constexpr MMRESULT MIXERR_INVALVALUE = 1026;

inline constexpr DWORD MIXER_OBJECTF_HANDLE = 0x80000000;
inline constexpr DWORD MIXER_OBJECTF_MIXER = 0x00000000;
inline constexpr DWORD MIXER_OBJECTF_HMIXER = MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER;
inline constexpr DWORD MIXER_OBJECTF_TYPEMASK = 0xF0000000;

inline constexpr DWORD MIXER_GETLINEINFOF_DESTINATION = 0x0;
inline constexpr DWORD MIXER_GETLINEINFOF_SOURCE = 0x1;
inline constexpr DWORD MIXER_GETLINEINFOF_LINEID = 0x2;
inline constexpr DWORD MIXER_GETLINEINFOF_COMPONENTTYPE = 0x3;
inline constexpr DWORD MIXER_GETLINEINFOF_TARGETTYPE = 0x4;
inline constexpr DWORD MIXER_GETLINEINFOF_QUERYMASK = 0xF;

inline constexpr DWORD MIXER_GETLINECONTROLSF_ALL = 0x0;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYID = 0x1;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYTYPE = 0x2;
inline constexpr DWORD MIXER_GETLINECONTROLSF_QUERYMASK = 0xF;

inline constexpr DWORD MIXER_GETCONTROLDETAILSF_VALUE = 0x0;
inline constexpr DWORD MIXER_GETCONTROLDETAILSF_LISTTEXT = 0x1;
inline constexpr DWORD MIXER_GETCONTROLDETAILSF_QUERYMASK = 0xF;
inline constexpr DWORD MIXER_SETCONTROLDETAILSF_VALUE = 0x0;
inline constexpr DWORD MIXER_SETCONTROLDETAILSF_CUSTOM = 0x1;
inline constexpr DWORD MIXER_SETCONTROLDETAILSF_QUERYMASK = 0xF;

inline constexpr DWORD MIXERLINE_LINEF_ACTIVE = 0x00000001;
inline constexpr DWORD MIXERLINE_LINEF_DISCONNECTED = 0x00008000;
inline constexpr DWORD MIXERLINE_LINEF_SOURCE = 0x80000000;

inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_UNDEFINED = 0x0;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_DIGITAL = 0x1;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_LINE = 0x2;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_MONITOR = 0x3;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 0x4;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_HEADPHONES = 0x5;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_TELEPHONE = 0x6;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 0x7;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_VOICEIN = 0x8;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED = 0x1000;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_DIGITAL = 0x1001;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER = 0x1004;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x1005;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE = 0x1006;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER = 0x1007;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY = 0x1009;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_ANALOG = 0x100A;

inline constexpr DWORD MIXERLINE_TARGETTYPE_UNDEFINED = 0;
inline constexpr DWORD MIXERLINE_TARGETTYPE_WAVEOUT = 1;

inline constexpr DWORD MIXERCONTROL_CONTROLF_UNIFORM = 0x00000001;
inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;

inline constexpr DWORD MIXER_SHORT_NAME_CHARS = 16;
inline constexpr DWORD MIXER_LONG_NAME_CHARS = 64;
inline constexpr DWORD MAXPNAMELEN = 32;

struct MIXERLINEA {
    DWORD cbStruct;
    DWORD dwDestination;
    DWORD dwSource;
    DWORD dwLineID;
    DWORD fdwLine;
    DWORD_PTR dwUser;
    DWORD dwComponentType;
    DWORD cChannels;
    DWORD cConnections;
    DWORD cControls;
    CHAR szShortName[MIXER_SHORT_NAME_CHARS];
    CHAR szName[MIXER_LONG_NAME_CHARS];
    struct {
        DWORD dwType;
        DWORD dwDeviceID;
        WORD wMid;
        WORD wPid;
        DWORD vDriverVersion;
        CHAR szPname[MAXPNAMELEN];
    } Target;
};

struct MIXERCONTROLA {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD dwControlType;
    DWORD fdwControl;
    DWORD cMultipleItems;
    CHAR szShortName[MIXER_SHORT_NAME_CHARS];
    CHAR szName[MIXER_LONG_NAME_CHARS];
    union {
        struct {
            LONG lMinimum;
            LONG lMaximum;
        };
        struct {
            DWORD dwMinimum;
            DWORD dwMaximum;
        };
        DWORD dwReserved[6];
    } Bounds;
    union {
        DWORD cSteps;
        DWORD cbCustomData;
        DWORD dwReserved[6];
    } Metrics;
};
static_assert(sizeof(MIXERCONTROLA) == 148);

struct MIXERLINECONTROLSA {
    DWORD cbStruct;
    DWORD dwLineID;
    union {
        DWORD dwControlID;
        DWORD dwControlType;
    };
    DWORD cControls;
    DWORD cbmxctrl;
    MIXERCONTROLA* pamxctrl;
};

struct MIXERCONTROLDETAILS {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD cChannels;
    union {
        HWND hwndOwner;
        DWORD cMultipleItems;
    };
    DWORD cbDetails;
    LPVOID paDetails;
};

struct MIXERCONTROLDETAILS_UNSIGNED {
    DWORD dwValue;
};

struct MIXERCONTROLDETAILS_BOOLEAN {
    LONG fValue;
};

extern "C" {
UINT mixerGetNumDevs();
MMRESULT mixerOpen(LPHMIXER mixer, UINT mixerId, DWORD_PTR callback, DWORD_PTR instance,
                   DWORD flags);
MMRESULT mixerClose(HMIXER mixer);
MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, MIXERLINEA* line, DWORD flags);
MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, MIXERLINECONTROLSA* controls, DWORD flags);
MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags);
MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags);
}

// Scaling between an element's raw range and the mixer's 0..65535 (rounded, clamped).
DWORD MixerLevelFromRaw(long raw, long minimum, long maximum);
long MixerRawFromLevel(DWORD level, long minimum, long maximum);
// Component type of a playback element's name ("Line" -> SRC_LINE ...).
DWORD MixerComponentTypeOf(const char* elementName);
