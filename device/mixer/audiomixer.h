// The mixer state of the monitor window: which mixer line carries the card's sound, its volume
// and mute controls, setting them, and following changes other programs make to them.
//
// The monitor window holds one CAudioMixer, opens it in its WM_CREATE with itself as the window
// that receives MM_MIXM_CONTROL_CHANGE, and passes that message to OnControlChange.
#pragma once

#include <functional>

#include "device/card/cardcontrol.h"
#include "platform/mixer/mixer.h"
#include "platform/win32/types.h"

class CAudioMixer {
  public:
    // Answers a device query of the card control (the monitor window's GetDeviceParam); the mixer
    // asks query 14, the Bt878-family flag. FALSE when the card control is not bound.
    using DeviceQuery = std::function<BOOL(DeviceCode code, int* result)>;

    CAudioMixer() = default;
    ~CAudioMixer();
    CAudioMixer(const CAudioMixer&) = delete;
    CAudioMixer& operator=(const CAudioMixer&) = delete;

    // Reads the selection from WIN.INI [Quorvane], opens the mixer with `window` as the receiver
    // of its change messages and finds the volume and mute controls. TRUE when the mixer is open.
    BOOL OpenMixer(HWND window, const DeviceQuery& deviceQuery);
    // Sets the volume control to the level (balance centred); the settings follow when the
    // change message arrives.
    void SetVolume(BYTE level);
    // Sets the mute control (0 = sound on); returns whether the mixer is usable.
    BOOL SetMute(DWORD mute);
    // MM_MIXM_CONTROL_CHANGE: wParam the mixer handle, lParam the control id. Always TRUE.
    LRESULT OnControlChange(WPARAM mixer, LPARAM controlId);

    // Settings bytes <-> the two channel values of the volume control.
    static void LevelToChannels(BYTE balance, BYTE level, DWORD& left, DWORD& right);
    // `balance` keeps its value when the level comes out 0.
    static void ChannelsToLevel(DWORD left, DWORD right, BYTE& balance, BYTE& level);

    HMIXER MixerHandle() const { return mixer_; }
    DWORD MixerId() const { return mixerId_; }
    DWORD SourceType() const { return sourceType_; }
    DWORD DestType() const { return destType_; }
    DWORD VolumeControl() const { return volumeControl_; }
    DWORD Channels() const { return channels_; }
    DWORD MuteControl() const { return muteControl_; }
    BOOL MixerUsable() const { return usable_; }

  private:
    void FindLineControls(const MIXERLINEA& line, bool muteFirst);
    BOOL FindControl(DWORD lineId, DWORD type, DWORD& id);

    HMIXER mixer_ = nullptr;
    DWORD mixerId_ = 0;
    DWORD sourceType_ = 0;
    DWORD destType_ = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    DWORD volumeControl_ = 0;
    DWORD channels_ = 0;
    DWORD muteControl_ = 0;
    BOOL usable_ = FALSE;
};
