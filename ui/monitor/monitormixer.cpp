// The monitor window's mixer connection. Kept in a file of its own: the mixer's declarations
// and the player's sound-output declarations are not yet made to be included together.
#include "device/mixer/audiomixer.h"
#include "platform/mixer/mixer.h"
#include "ui/monitor/monitorframe.h"

void CMonitorFrame::MixerDeleter::operator()(CAudioMixer* mixer) const {
    std::default_delete<CAudioMixer>()(mixer);
}

std::unique_ptr<CAudioMixer, CMonitorFrame::MixerDeleter> CMonitorFrame::MakeMixer() {
    return std::unique_ptr<CAudioMixer, MixerDeleter>(std::make_unique<CAudioMixer>().release());
}

BOOL CMonitorFrame::OpenMixer() {
    const HWND self = HwndOf(this);
    return mixer_->OpenMixer(self, [this, self](DeviceCode code, int* result) {
        return GetDeviceParam(code, result, self);
    });
}

void CMonitorFrame::SetVolume(BYTE level) {
    mixer_->SetVolume(level);
}

BOOL CMonitorFrame::SetMute(DWORD mute) {
    return mixer_->SetMute(mute);
}

bool CMonitorFrame::OnMixerMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message != MM_MIXM_CONTROL_CHANGE) {
        return false;
    }
    result = mixer_->OnControlChange(wParam, lParam);
    return true;
}
