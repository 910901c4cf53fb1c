// What an opened mixer is to the mixer services (mixer.cpp): its lines with their volume and
// mute controls. Two kinds exist: the program's own sound on the sound server (ownmixer.cpp) and
// the ALSA simple mixer of a card where no sound server runs (mixer.cpp).
//
// Line index 0 is the destination (the speakers); the others are its sources. Control ids are
// 2i+1 (volume) and 2i+2 (mute) of line i. Calls come from any thread under the mixer table's
// lock; change messages go to the owner window as MM_MIXM_CONTROL_CHANGE.
#pragma once

#include <QObject>
#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/mixer/mixer.h"

struct _snd_mixer_elem;

struct MixerLine {
    std::string name;
    DWORD componentType = 0;
    DWORD channels = 1;
    bool hasVolume = false;
    bool hasSwitch = false;
    long minimum = 0;  // the raw range behind the 0..65535 volume
    long maximum = 0;
};

class MixerDevice : public QObject {
  public:
    ~MixerDevice() override = default;

    virtual bool Dead() const = 0;
    virtual std::size_t LineCount() const = 0;
    virtual const MixerLine& LineAt(std::size_t index) const = 0;
    virtual const std::string& DeviceName() const = 0;
    virtual bool ReadValues(std::size_t index, std::array<DWORD, 2>& volume, DWORD& mute) const = 0;
    virtual MMRESULT SetVolume(std::size_t index, DWORD left, DWORD right) = 0;
    virtual MMRESULT SetMute(std::size_t index, bool muted) = 0;

    static DWORD LineId(std::size_t index) {
        return index == 0 ? 0 : static_cast<DWORD>(index) << 16;
    }
    static DWORD VolumeId(std::size_t index) { return static_cast<DWORD>(index) * 2 + 1; }
    static DWORD MuteId(std::size_t index) { return static_cast<DWORD>(index) * 2 + 2; }

    bool FindControl(DWORD id, std::size_t& line, bool& isVolume) const {
        if (id == 0) {
            return false;
        }
        line = (id - 1) / 2;
        isVolume = (id % 2) == 1;
        return line < LineCount() && (isVolume ? LineAt(line).hasVolume : LineAt(line).hasSwitch);
    }
};

// The program's own sound as a mixer (ownsound.h): the speakers destination "Vidorra" (every
// stream of the program) and its line-input source (the monitoring stream).
std::unique_ptr<MixerDevice> OpenOwnMixer(HMIXER handle, HWND owner);
