// The program's own sound as a mixer: two lines on the lines of ownsound.h.
#include <vector>

#include "platform/mixer/mixerdevice.h"
#include "platform/mixer/ownsound.h"
#include "platform/window/window.h"

namespace {

// Two lines over ownsound's levels, both stereo with volume and mute: index 0 is Output and index
// 1 is Monitor. It never goes dead, since ownsound keeps its levels while no stream plays.
class OwnMixerDevice final : public MixerDevice {
  public:
    OwnMixerDevice(HMIXER handle, HWND owner) : handle_(handle), owner_(owner) {
        lines_.push_back(Describe("Vidorra", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS));
        lines_.push_back(Describe("Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE));
        if (owner_) {
            // Observers run on the loop thread or on the setter's thread, so the change is posted
            // to the window rather than handled here. A Monitor mute change, for example, posts
            // MuteId(1) = 4.
            observer_ = ownsound::AddObserver([this](ownsound::Line line, bool volume) {
                const std::size_t index = line == ownsound::Line::Output ? 0 : 1;
                PostMessageA(owner_, MM_MIXM_CONTROL_CHANGE, reinterpret_cast<WPARAM>(handle_),
                             static_cast<LPARAM>(volume ? VolumeId(index) : MuteId(index)));
            });
        }
    }
    // RemoveObserver waits for any call in flight, so the lambda holding this cannot run once the
    // destructor has finished.
    ~OwnMixerDevice() override {
        if (observer_) {
            ownsound::RemoveObserver(observer_);
        }
    }

    bool Dead() const override { return false; }
    std::size_t LineCount() const override { return lines_.size(); }
    const MixerLine& LineAt(std::size_t index) const override { return lines_[index]; }
    const std::string& DeviceName() const override { return lines_[0].name; }

    // Never fails; mute reads 1 when the line is muted.
    bool ReadValues(std::size_t index, std::array<DWORD, 2>& volume, DWORD& mute) const override {
        const ownsound::Level level = ownsound::Get(LineOf(index));
        volume = level.volume;
        mute = level.muted ? 1 : 0;
        return true;
    }
    MMRESULT SetVolume(std::size_t index, DWORD left, DWORD right) override {
        ownsound::SetVolume(LineOf(index), left, right);
        return MMSYSERR_NOERROR;
    }
    MMRESULT SetMute(std::size_t index, bool muted) override {
        ownsound::SetMute(LineOf(index), muted);
        return MMSYSERR_NOERROR;
    }

  private:
    // The raw range is the level range itself, so values 0..65535 pass through unscaled.
    static MixerLine Describe(const char* name, DWORD type) {
        MixerLine line;
        line.name = name;
        line.componentType = type;
        line.channels = 2;
        line.hasVolume = true;
        line.hasSwitch = true;
        line.minimum = 0;
        line.maximum = 0xFFFF;
        return line;
    }
    // Any index other than 0 maps to Monitor.
    static ownsound::Line LineOf(std::size_t index) {
        return index == 0 ? ownsound::Line::Output : ownsound::Line::Monitor;
    }

    HMIXER handle_;
    HWND owner_;
    std::vector<MixerLine> lines_;
    // 0 means no observer is registered, since ids from AddObserver start at 1.
    int observer_ = 0;
};

}  // namespace

std::unique_ptr<MixerDevice> OpenOwnMixer(HMIXER handle, HWND owner) {
    return std::make_unique<OwnMixerDevice>(handle, owner);
}
