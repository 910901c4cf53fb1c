/*
 * Opens the mixer chosen in WIN.INI and finds the volume and mute control ids on the line carrying
 * the card's sound. It also converts between the settings' balance and level bytes and the
 * control's two channel values. OpenMixer must run before the setters do anything: it sets
 * usable_, mixer_, the control ids and the channel count that SetVolume, SetMute and
 * OnControlChange all read. Change notifications flow back through OnControlChange into theApp's
 * audio settings and a status message to the main window.
 */
#include "device/mixer/audiomixer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace {

constexpr const char* kSection = "Quorvane";
constexpr const char* kWinIni = "WIN.INI";

HMIXEROBJ AsObject(HMIXER mixer) {
    return reinterpret_cast<HMIXEROBJ>(mixer);
}

// The details record that reads or writes `channels` unsigned values of control `id` in `values`.
MIXERCONTROLDETAILS UnsignedDetails(DWORD id, DWORD channels,
                                    MIXERCONTROLDETAILS_UNSIGNED* values) {
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof(details);
    details.dwControlID = id;
    details.cChannels = channels;
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    details.paDetails = values;
    return details;
}

// The volume control's values: left and right.
using VolumeValues = std::array<MIXERCONTROLDETAILS_UNSIGNED, 2>;

// The channels of the volume control that VolumeValues carries: a line reporting more channels is
// driven as left and right.
DWORD VolumeChannels(DWORD lineChannels) {
    // A 6-channel line is driven with 2 values, and a mono line with 1.
    return std::min<DWORD>(lineChannels, std::tuple_size_v<VolumeValues>);
}

}  // namespace

CAudioMixer::~CAudioMixer() {
    if (mixer_) {
        mixerClose(mixer_);
    }
}

// The louder side gets level*256 and the other side is scaled by the balance. Balance 64 with
// level 100 gives left 25600 and right 12800; balance 128 with level 200 gives right 51200 and
// left 50800. The largest value, 255*256, fits easily in a DWORD.
void CAudioMixer::LevelToChannels(BYTE balance, BYTE level, DWORD& left, DWORD& right) {
    DWORD l = level;
    DWORD b = balance;
    if (b < 128) {
        left = l * 256;
        right = l * b * 2;
    } else {
        right = l * 256;
        left = l * (255 - b) * 2;
    }
}

// Inverts LevelToChannels: left 25600 and right 12800 give level 100 and balance 64. Equal
// channels take the second branch, so 25600 on each side gives balance 127. The level check avoids
// a division by zero.
void CAudioMixer::ChannelsToLevel(DWORD left, DWORD right, BYTE& balance, BYTE& level) {
    if (right < left) {
        level = static_cast<BYTE>(left / 256);
        if (level != 0) {
            balance = static_cast<BYTE>(right / (static_cast<DWORD>(level) * 2));
        }
    } else {
        level = static_cast<BYTE>(right / 256);
        if (level != 0) {
            balance =
                static_cast<BYTE>(255 - static_cast<BYTE>(left / (static_cast<DWORD>(level) * 2)));
        }
    }
}

// Asks for the single control of the given type on the line; on failure id is left untouched,
// which FindLineControls relies on.
BOOL CAudioMixer::FindControl(DWORD lineId, DWORD type, DWORD& id) {
    MIXERCONTROLA control{};
    control.cbStruct = sizeof(control);
    MIXERLINECONTROLSA query{};
    query.cbStruct = sizeof(query);
    query.dwLineID = lineId;
    query.dwControlType = type;
    query.cControls = 1;
    query.cbmxctrl = sizeof(control);
    query.pamxctrl = &control;
    if (mixerGetLineControlsA(AsObject(mixer_), &query,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) !=
        MMSYSERR_NOERROR) {
        return FALSE;
    }
    id = control.dwControlID;
    return TRUE;
}

void CAudioMixer::FindLineControls(const MIXERLINEA& line, bool muteFirst) {
    // The destination line looks up volume then mute, a source line mute then volume; a control
    // the line does not have keeps the id found before (none: 0).
    auto volume = [&] {
        if (FindControl(line.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, volumeControl_)) {
            // channels_ is taken from the line only when its volume control is found, so it stays
            // paired with the volume id.
            channels_ = line.cChannels;
        }
    };
    auto mute = [&] { FindControl(line.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, muteControl_); };
    if (muteFirst) {
        mute();
        volume();
    } else {
        volume();
        mute();
    }
}

BOOL CAudioMixer::OpenMixer(HWND window, const DeviceQuery& deviceQuery) {
    // Missing WIN.INI entries fall back to mixer 0, the line-in source type and the speakers
    // destination.
    mixerId_ = GetPrivateProfileIntA(kSection, "MixerID", 0, kWinIni);
    sourceType_ = GetPrivateProfileIntA(
        kSection, "MixerSourceType", static_cast<INT>(MIXERLINE_COMPONENTTYPE_SRC_LINE), kWinIni);
    destType_ = GetPrivateProfileIntA(
        kSection, "MixerDestType", static_cast<INT>(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS), kWinIni);

    UINT count = mixerGetNumDevs();
    // A mixer id past the last device is refused before anything is opened.
    if (count == 0 || mixerId_ >= count) {
        return usable_ = FALSE;
    }
    HMIXER opened = nullptr;
    if (mixerOpen(&opened, mixerId_, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW) !=
        MMSYSERR_NOERROR) {
        return usable_ = FALSE;
    }
    // The new handle is opened before the old one is closed, so a failed reopen leaves the
    // previous mixer in place.
    if (mixer_) {
        mixerClose(mixer_);
    }
    mixer_ = opened;

    MIXERLINEA destination{};
    destination.cbStruct = sizeof(destination);
    destination.dwComponentType = destType_;
    if (mixerGetLineInfoA(AsObject(mixer_), &destination,
                          MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) !=
        MMSYSERR_NOERROR) {
        // No such destination: the mixer is open but has no line to control.
        return usable_ = TRUE;
    }
    DWORD connections = destination.cConnections;

    int bt878 = 0;
    // A failing or missing query counts as not Bt878.
    if (deviceQuery && !deviceQuery(DeviceCode::Bt878, &bt878)) {
        bt878 = 0;
    }
    // With a Bt878 card the destination line itself is controlled. Otherwise each source of that
    // destination is scanned for the configured source type, and unreadable sources are skipped.
    if (bt878 != 0) {
        FindLineControls(destination, false);
    } else {
        for (DWORD i = 0; i < connections; ++i) {
            MIXERLINEA source{};
            source.cbStruct = sizeof(source);
            source.dwDestination = destination.dwDestination;
            source.dwSource = i;
            if (mixerGetLineInfoA(AsObject(mixer_), &source,
                                  MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) !=
                MMSYSERR_NOERROR) {
                continue;
            }
            if (source.dwComponentType == sourceType_) {
                FindLineControls(source, true);  // the last matching source wins
            }
        }
    }
    return usable_ = TRUE;
}

void CAudioMixer::SetVolume(BYTE level) {
    VolumeValues values{};
    // The balance is 128 here, so level 100 gives right 25600 and left 25400.
    LevelToChannels(128, level, values[0].dwValue, values[1].dwValue);
    MIXERCONTROLDETAILS details =
        UnsignedDetails(volumeControl_, VolumeChannels(channels_), values.data());
    // Nothing is sent until OpenMixer has succeeded; the settings are updated later from the
    // change message, not here.
    if (usable_) {
        mixerSetControlDetails(AsObject(mixer_), &details,
                               MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE);
    }
}

BOOL CAudioMixer::SetMute(DWORD mute) {
    // Mute uses a single channel value, so one setting covers the whole line.
    MIXERCONTROLDETAILS_UNSIGNED value{mute};
    MIXERCONTROLDETAILS details = UnsignedDetails(muteControl_, 1, &value);
    if (usable_) {
        mixerSetControlDetails(AsObject(mixer_), &details,
                               MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE);
    }
    return usable_;
}

LRESULT CAudioMixer::OnControlChange(WPARAM mixer, LPARAM controlId) {
    auto id = static_cast<DWORD>(controlId);
    // Messages from another mixer, or for controls other than the two found ones, are ignored; id
    // 0 is excluded because it stands for a control that was not found.
    if (!mixer_ || reinterpret_cast<HMIXER>(mixer) != mixer_ || id == 0 ||
        (id != volumeControl_ && id != muteControl_)) {
        return TRUE;
    }
    CAudioAttrib& audio = theApp.Histry.AudioAttrib;
    if (id == volumeControl_) {
        VolumeValues values{};
        MIXERCONTROLDETAILS details =
            UnsignedDetails(volumeControl_, VolumeChannels(channels_), values.data());
        if (mixerGetControlDetailsA(AsObject(mixer_), &details,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) ==
            MMSYSERR_NOERROR) {
            // ChannelsToLevel then sees equal channels: 25600 on both sides gives level 100 and
            // balance 127.
            if (details.cChannels < 2) {
                values[1] = values[0];  // a mono line reports one value for both sides
            }
            ChannelsToLevel(values[0].dwValue, values[1].dwValue, audio.Balance, audio.Volume);
            PostMessageA(GetMainWindow(), WM_NOTIFY_STATUS, NotifyCode(StatusNotify::VolumeChanged),
                         audio.Volume);
        }
    } else {
        MIXERCONTROLDETAILS_UNSIGNED value{};
        MIXERCONTROLDETAILS details = UnsignedDetails(muteControl_, 1, &value);
        if (mixerGetControlDetailsA(AsObject(mixer_), &details,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) ==
            MMSYSERR_NOERROR) {
            // Only the low byte of the mute value is stored; the status message carries the
            // current volume.
            audio.Mute = LOBYTE(value.dwValue);
            PostMessageA(GetMainWindow(), WM_NOTIFY_STATUS, NotifyCode(StatusNotify::Refresh),
                         audio.Volume);
        }
    }
    return TRUE;
}
