// The audio mixer services: the program's own sound where a sound server runs, else the ALSA
// simple mixer.
#include "platform/mixer/mixer.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mixer/mixerdevice.h"
#include "platform/mixer/pulseserver.h"
#include "platform/window/window.h"

namespace {

// Deleter that lets unique_ptr close an ALSA mixer handle when its owner goes out of scope.
struct SndMixerClose {
    void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};
using SndMixer = std::unique_ptr<snd_mixer_t, SndMixerClose>;

// Opens and loads the simple mixer of one ALSA control; null when it cannot be loaded.
SndMixer LoadMixer(const std::string& name) {
    snd_mixer_t* raw = nullptr;
    if (snd_mixer_open(&raw, 0) < 0) {
        return nullptr;
    }
    // From here the handle is owned, so each failed attach, register or load below closes it on
    // return.
    SndMixer mixer(raw);
    if (snd_mixer_attach(raw, name.c_str()) < 0 ||
        snd_mixer_selem_register(raw, nullptr, nullptr) < 0 || snd_mixer_load(raw) < 0) {
        return nullptr;
    }
    return mixer;
}

// The ALSA controls that serve as mixer ids, "default" first, then each card.
std::vector<std::string> MixerNames() {
    std::vector<std::string> names;
    // Each candidate is opened and loaded only as a test and closes again at once, so only names
    // that load now are listed.
    if (LoadMixer("default")) {
        names.emplace_back("default");
    }
    // snd_card_next starts from -1 to yield the first card and sets card to -1 after the last one,
    // which ends the loop; a failing call also ends it.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        std::string name = "hw:" + std::to_string(card);
        if (LoadMixer(name)) {
            names.push_back(name);
        }
    }
    return names;
}

// Case-insensitive prefix test that also needs the word to end there: "Master" and "master mono"
// match "Master", but "Mastering" does not.
bool StartsWithWord(const std::string& name, const char* word) {
    std::size_t n = std::strlen(word);
    if (name.size() < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) !=
            std::tolower(static_cast<unsigned char>(word[i]))) {
            return false;
        }
    }
    // The character after the prefix must not be a letter; a space, a digit or the end of the name
    // closes the word.
    return name.size() == n || !std::isalpha(static_cast<unsigned char>(name[n]));
}

// Copies name into a fixed char buffer, cutting it to capacity - 1 characters and always
// terminating it; capacity must be at least 1.
void CopyName(CHAR* out, std::size_t capacity, const std::string& name) {
    std::size_t n = std::min(name.size(), capacity - 1);
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

// Channel ids that take the left or right level in SetVolume; any other channel gets the louder of
// the two levels.
constexpr std::array kLeftChannels{SND_MIXER_SCHN_FRONT_LEFT, SND_MIXER_SCHN_REAR_LEFT,
                                   SND_MIXER_SCHN_SIDE_LEFT};
constexpr std::array kRightChannels{SND_MIXER_SCHN_FRONT_RIGHT, SND_MIXER_SCHN_REAR_RIGHT,
                                    SND_MIXER_SCHN_SIDE_RIGHT};

template <std::size_t N>
bool IsOneOf(snd_mixer_selem_channel_id_t channel,
             const std::array<snd_mixer_selem_channel_id_t, N>& set) {
    return std::find(set.begin(), set.end(), channel) != set.end();
}

// One line of the mixer: an ALSA playback element.
struct Line : MixerLine {
    snd_mixer_elem_t* elem = nullptr;  // null once the element is gone
    // Last values seen, to tell which control an ALSA event changed.
    std::array<DWORD, 2> volume{};
    DWORD mute = 0;
};

// An opened mixer: the ALSA mixer, its lines and controls, and the watch on its events.
class AlsaMixerDevice : public MixerDevice {
  public:
    // Builds the line list, then reads each line's values once, so the first change report
    // compares against real values rather than zeros. Watching starts only when there is a window
    // to post to and a Qt application to run the notifiers.
    AlsaMixerDevice(HMIXER handle, SndMixer mixer, std::string deviceName, HWND owner)
        : handle_(handle),
          mixer_(std::move(mixer)),
          deviceName_(std::move(deviceName)),
          owner_(owner) {
        BuildLines();
        for (Line& line : lines_) {
            ReadValues(line, line.volume, line.mute);
        }
        if (owner_ && QCoreApplication::instance()) {
            Watch();
            // The handle may outlive the application object; its watches may not.
            QObject::connect(QCoreApplication::instance(), &QObject::destroyed, this,
                             [this] { notifiers_.clear(); });
        }
    }
    // The notifiers go first so no read event runs during teardown. The element callbacks are
    // detached so ALSA cannot call into this object. mixer_ itself closes after this body.
    ~AlsaMixerDevice() override {
        notifiers_.clear();
        for (Line& line : lines_) {
            if (line.elem) {
                snd_mixer_elem_set_callback(line.elem, nullptr);
            }
        }
    }

    bool Dead() const override { return dead_; }
    std::size_t LineCount() const override { return lines_.size(); }
    const MixerLine& LineAt(std::size_t i) const override { return lines_[i]; }
    const std::string& DeviceName() const override { return deviceName_; }

    bool ReadValues(std::size_t index, std::array<DWORD, 2>& volume, DWORD& mute) const override {
        return ReadValues(lines_[index], volume, mute);
    }

    // Fills volume and mute only for the controls the line has and leaves the others untouched,
    // which ReportChanges relies on; false when the element was removed or the device is dead.
    // Only front-left and front-right are read, and mute comes from the front-left switch.
    bool ReadValues(const Line& line, std::array<DWORD, 2>& volume, DWORD& mute) const {
        if (!line.elem || dead_) {
            return false;
        }
        if (line.hasVolume) {
            long left = 0;
            long right = 0;
            snd_mixer_selem_get_playback_volume(line.elem, SND_MIXER_SCHN_FRONT_LEFT, &left);
            right = left;
            // A one-channel line reports its single level on both sides.
            if (line.channels > 1) {
                snd_mixer_selem_get_playback_volume(line.elem, SND_MIXER_SCHN_FRONT_RIGHT, &right);
            }
            // Example: raw range 0..31 with left at 16 gives 33825 on the 0..0xFFFF scale.
            volume = {MixerLevelFromRaw(left, line.minimum, line.maximum),
                      MixerLevelFromRaw(right, line.minimum, line.maximum)};
        }
        if (line.hasSwitch) {
            int on = 1;
            snd_mixer_selem_get_playback_switch(line.elem, SND_MIXER_SCHN_FRONT_LEFT, &on);
            // The ALSA switch is on while sound plays, so an off switch reads as muted (1).
            mute = on ? 0 : 1;
        }
        return true;
    }

    MMRESULT SetVolume(std::size_t index, DWORD left, DWORD right) override {
        Line& line = lines_[index];
        if (!line.elem || dead_) {
            return MMSYSERR_ERROR;
        }
        // Walks every channel id ALSA knows and writes only the ones the element plays.
        for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
            auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
            if (!snd_mixer_selem_has_playback_channel(line.elem, channel)) {
                continue;
            }
            // Example on a 5.1 element with left 0x8000 and right 0x4000: front-left gets 0x8000,
            // front-right gets 0x4000, and centre or LFE get the louder 0x8000.
            DWORD level = IsOneOf(channel, kLeftChannels)    ? left
                          : IsOneOf(channel, kRightChannels) ? right
                                                             : std::max(left, right);
            // A one-channel line or a mono element has no separate sides, so it takes the louder
            // of the two requested levels.
            if (line.channels == 1 || snd_mixer_selem_is_playback_mono(line.elem)) {
                level = std::max(left, right);
            }
            // The first failing channel ends the call with an error and no change report.
            if (snd_mixer_selem_set_playback_volume(
                    line.elem, channel, MixerRawFromLevel(level, line.minimum, line.maximum)) < 0) {
                return MMSYSERR_ERROR;
            }
            // On a mono element one write covers all channels, so the loop stops after it.
            if (snd_mixer_selem_is_playback_mono(line.elem)) {
                break;
            }
        }
        // Reporting here posts the change at once and records the new values, so the ALSA event
        // that follows finds nothing new and does not post it a second time.
        NoticeOwnChange(index);
        return MMSYSERR_NOERROR;
    }

    MMRESULT SetMute(std::size_t index, bool muted) override {
        Line& line = lines_[index];
        if (!line.elem || dead_) {
            return MMSYSERR_ERROR;
        }
        // Sets the switch of every channel together; switch off means muted.
        if (snd_mixer_selem_set_playback_switch_all(line.elem, muted ? 0 : 1) < 0) {
            return MMSYSERR_ERROR;
        }
        NoticeOwnChange(index);
        return MMSYSERR_NOERROR;
    }

  private:
    // Collects the active elements that have a playback volume or switch. It then orders them with
    // the destination line first and registers this object for each element's events.
    void BuildLines() {
        std::vector<Line> playback;
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_.get()); e;
             e = snd_mixer_elem_next(e)) {
            if (!snd_mixer_selem_is_active(e)) {
                continue;
            }
            Line line;
            line.hasVolume = snd_mixer_selem_has_playback_volume(e) != 0;
            line.hasSwitch = snd_mixer_selem_has_playback_switch(e) != 0;
            if (!line.hasVolume && !line.hasSwitch) {
                continue;
            }
            line.elem = e;
            line.name = snd_mixer_selem_get_name(e);
            // A non-zero element index is appended, e.g. a "Headphone" element with index 1
            // becomes "Headphone 1".
            if (snd_mixer_selem_get_index(e) > 0) {
                line.name += " " + std::to_string(snd_mixer_selem_get_index(e));
            }
            line.componentType = MixerComponentTypeOf(line.name.c_str());
            // Two channels only when the element is not mono and has a front-right channel.
            line.channels =
                snd_mixer_selem_is_playback_mono(e) ||
                        !snd_mixer_selem_has_playback_channel(e, SND_MIXER_SCHN_FRONT_RIGHT)
                    ? 1
                    : 2;
            if (line.hasVolume) {
                snd_mixer_selem_get_playback_volume_range(e, &line.minimum, &line.maximum);
            }
            playback.push_back(std::move(line));
        }
        // With no usable element, lines_ stays empty and no callbacks are set.
        if (playback.empty()) {
            return;
        }
        auto master = std::find_if(playback.begin(), playback.end(),
                                   [](const Line& l) { return StartsWithWord(l.name, "Master"); });
        if (master == playback.end()) {
            master = playback.begin();
        }
        master->componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        lines_.push_back(*master);
        playback.erase(master);
        for (Line& line : playback) {
            lines_.push_back(std::move(line));
        }
        // Callbacks are set only once lines_ is final; OnElementEvent finds this object through
        // the private pointer and searches lines_ by element.
        for (Line& line : lines_) {
            snd_mixer_elem_set_callback_private(line.elem, this);
            snd_mixer_elem_set_callback(line.elem, &AlsaMixerDevice::OnElementEvent);
        }
    }

    // Runs from snd_mixer_handle_events. A removed element has its elem cleared, so later reads
    // and writes on that line fail while the other lines keep working. Value changes are left to
    // the comparison in OnReadable.
    static int OnElementEvent(snd_mixer_elem_t* elem, unsigned int mask) {
        auto* self = static_cast<AlsaMixerDevice*>(snd_mixer_elem_get_callback_private(elem));
        if (self && mask == SND_CTL_EVENT_MASK_REMOVE) {
            for (Line& line : self->lines_) {
                if (line.elem == elem) {
                    line.elem = nullptr;
                }
            }
        }
        return 0;
    }

    // Asks ALSA for the descriptors that signal mixer events and puts a read notifier on each, so
    // events arrive through the Qt event loop.
    void Watch() {
        int count = snd_mixer_poll_descriptors_count(mixer_.get());
        if (count <= 0) {
            return;
        }
        fds_.resize(static_cast<std::size_t>(count));
        count = snd_mixer_poll_descriptors(mixer_.get(), fds_.data(), static_cast<unsigned>(count));
        // ALSA may fill fewer descriptors than it counted, or fail with a negative count; the
        // vector is cut to what was filled.
        fds_.resize(static_cast<std::size_t>(std::max(count, 0)));
        for (const pollfd& fd : fds_) {
            auto notifier = std::make_unique<QSocketNotifier>(fd.fd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, this,
                             [this] { OnReadable(); });
            notifiers_.push_back(std::move(notifier));
        }
    }

    void OnReadable() {
        // revents are cleared, then a zero-timeout poll fills them without blocking, so ALSA can
        // translate them into the mixer's own event bits.
        for (pollfd& fd : fds_) {
            fd.revents = 0;
        }
        ::poll(fds_.data(), fds_.size(), 0);
        unsigned short revents = 0;
        snd_mixer_poll_descriptors_revents(mixer_.get(), fds_.data(),
                                           static_cast<unsigned>(fds_.size()), &revents);
        // An error or hang-up bit, or a failing event dispatch, marks the device dead. Otherwise
        // the dispatch has already run OnElementEvent for any removals.
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) ||
            snd_mixer_handle_events(mixer_.get()) < 0) {
            // The sound server or the card is gone: stop listening, fail every later call.
            dead_ = true;
            for (auto& n : notifiers_) {
                n->setEnabled(false);
            }
            return;
        }
        // The events carry no values, so every line is read again and compared with its last seen
        // values.
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            ReportChanges(i);
        }
    }

    void NoticeOwnChange(std::size_t index) { ReportChanges(index); }

    // Posts a change message for each control of the line whose value differs from the last seen.
    void ReportChanges(std::size_t index) {
        Line& line = lines_[index];
        // The copies start at the last seen values, so a control the line lacks compares equal and
        // is never reported.
        std::array<DWORD, 2> volume = line.volume;
        DWORD mute = line.mute;
        if (!ReadValues(line, volume, mute)) {
            return;
        }
        bool volumeChanged = line.hasVolume && volume != line.volume;
        bool muteChanged = line.hasSwitch && mute != line.mute;
        // Last seen values are updated even when there is no window, which keeps later comparisons
        // current.
        line.volume = volume;
        line.mute = mute;
        if (!owner_) {
            return;
        }
        // Each message carries the mixer handle as wParam and the changed control's id as lParam;
        // a volume change and a mute change post one message each.
        auto wParam = reinterpret_cast<WPARAM>(handle_);
        if (volumeChanged) {
            PostMessageA(owner_, MM_MIXM_CONTROL_CHANGE, wParam,
                         static_cast<LPARAM>(VolumeId(index)));
        }
        if (muteChanged) {
            PostMessageA(owner_, MM_MIXM_CONTROL_CHANGE, wParam,
                         static_cast<LPARAM>(MuteId(index)));
        }
    }

    // The handle this device was registered under, sent with every change message.
    HMIXER handle_;
    SndMixer mixer_;
    std::string deviceName_;
    // Window that receives change messages; when null, changes are only recorded.
    HWND owner_;
    std::vector<Line> lines_;
    // Descriptors given by ALSA, reused by each poll in OnReadable.
    std::vector<pollfd> fds_;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
    // Set only by OnReadable on a mixer error and never cleared; every later read and write then
    // fails.
    bool dead_ = false;
};

// Open mixers by handle. Handles are never reused within a process.
class MixerTable {
  public:
    static MixerTable& Instance() {
        static MixerTable table;
        return table;
    }
    // Handles step by 16 from a fixed base: the first call gives base + 0x10, the second base +
    // 0x20.
    HMIXER NextHandle() {
        return reinterpret_cast<HMIXER>(static_cast<UINT_PTR>(0x4D580000u + (++counter_ << 4)));
    }
    void Add(HMIXER handle, std::unique_ptr<MixerDevice> device) {
        // An existing entry for the same handle would be replaced and its device destroyed.
        devices_[handle] = std::move(device);
    }
    MixerDevice* Find(HMIXER handle) {
        auto it = devices_.find(handle);
        return it == devices_.end() ? nullptr : it->second.get();
    }
    // Erasing destroys the device; false when the handle is unknown.
    bool Remove(HMIXER handle) { return devices_.erase(handle) > 0; }

  private:
    UINT_PTR counter_ = 0;
    std::map<HMIXER, std::unique_ptr<MixerDevice>> devices_;
};

// Guards the table and every device in it. Each exported call below except mixerGetNumDevs holds
// it while it creates or uses a device.
std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}

// Only handle-type objects are accepted. A dead device is found but reported as MMSYSERR_ERROR, so
// each caller stops before touching it.
MMRESULT FindDevice(HMIXEROBJ object, DWORD flags, MixerDevice*& device) {
    if ((flags & MIXER_OBJECTF_TYPEMASK) != MIXER_OBJECTF_HMIXER) {
        return MMSYSERR_NOTSUPPORTED;
    }
    device = MixerTable::Instance().Find(reinterpret_cast<HMIXER>(object));
    if (!device) {
        return MMSYSERR_INVALHANDLE;
    }
    return device->Dead() ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

void FillLine(const MixerDevice& device, std::size_t index, MIXERLINEA& out) {
    const MixerLine& line = device.LineAt(index);
    // cbStruct and dwUser belong to the caller and must survive the memset.
    DWORD size = out.cbStruct;
    DWORD_PTR user = out.dwUser;
    std::memset(&out, 0, sizeof(out));
    out.cbStruct = size;
    out.dwUser = user;
    out.dwDestination = 0;
    out.dwSource = index == 0 ? 0 : static_cast<DWORD>(index - 1);
    out.dwLineID = MixerDevice::LineId(index);
    out.fdwLine = MIXERLINE_LINEF_ACTIVE | (index == 0 ? 0 : MIXERLINE_LINEF_SOURCE);
    out.dwComponentType = line.componentType;
    out.cChannels = line.channels;
    out.cConnections = index == 0 ? static_cast<DWORD>(device.LineCount() - 1) : 0;
    // One control per volume or switch, matching the controls mixerGetLineControlsA hands out for
    // the line.
    out.cControls = (line.hasVolume ? 1 : 0) + (line.hasSwitch ? 1 : 0);
    CopyName(out.szShortName, sizeof(out.szShortName), line.name);
    CopyName(out.szName, sizeof(out.szName), line.name);
    // Only the destination is marked as a wave-out target; every line carries the device name as
    // its target name.
    out.Target.dwType = index == 0 ? MIXERLINE_TARGETTYPE_WAVEOUT : MIXERLINE_TARGETTYPE_UNDEFINED;
    CopyName(out.Target.szPname, sizeof(out.Target.szPname), device.DeviceName());
}

// Describes the line's volume control, or its mute control when volume is false.
void FillControl(std::size_t lineIndex, const MixerLine& line, bool volume, MIXERCONTROLA& out) {
    std::memset(&out, 0, sizeof(out));
    out.cbStruct = sizeof(out);
    std::string name = line.name + (volume ? " Volume" : " Mute");
    if (volume) {
        out.dwControlID = MixerDevice::VolumeId(lineIndex);
        out.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
        // Volume is always offered on a 0..0xFFFF scale, whatever the raw ALSA range, and the raw
        // range only sets the step count. Example: raw 0..31 gives 31 steps, and an empty range is
        // clamped up to 1.
        out.Bounds.dwMinimum = 0;
        out.Bounds.dwMaximum = 0xFFFF;
        long steps = line.maximum - line.minimum;
        out.Metrics.cSteps = static_cast<DWORD>(std::clamp(steps, 1L, 65536L));
    } else {
        out.dwControlID = MixerDevice::MuteId(lineIndex);
        out.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
        // The mute is one switch for all channels, since SetMute sets them together.
        out.fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
        out.Bounds.lMinimum = 0;
        out.Bounds.lMaximum = 1;
    }
    CopyName(out.szShortName, sizeof(out.szShortName), volume ? "Volume" : "Mute");
    CopyName(out.szName, sizeof(out.szName), name);
}

}  // namespace

// Maps a raw ALSA value onto 0..65535 with rounding. raw is clamped into range, and a range with
// maximum <= minimum yields 0. Example: range 0..31, raw 16: (16 * 65535 + 15) / 31 = 33825.
DWORD MixerLevelFromRaw(long raw, long minimum, long maximum) {
    if (maximum <= minimum) {
        return 0;
    }
    raw = std::clamp(raw, minimum, maximum);
    // unsigned long long keeps offset * 65535 from overflowing for wide raw ranges.
    auto span = static_cast<unsigned long long>(maximum - minimum);
    auto offset = static_cast<unsigned long long>(raw - minimum);
    return static_cast<DWORD>((offset * 65535ull + span / 2) / span);
}

// Inverse of MixerLevelFromRaw with rounding; levels above 0xFFFF count as 0xFFFF, and an empty
// range returns minimum. Example: level 33825 on range 0..31 gives (33825 * 31 + 32767) / 65535 =
// 16, the raw value it came from.
long MixerRawFromLevel(DWORD level, long minimum, long maximum) {
    if (maximum <= minimum) {
        return minimum;
    }
    auto span = static_cast<unsigned long long>(maximum - minimum);
    unsigned long long v = std::min<DWORD>(level, 0xFFFF);
    return minimum + static_cast<long>((v * span + 65535ull / 2) / 65535ull);
}

// Picks a source type from the leading word of an element name, first match in table order; a null
// or unmatched name is undefined. Example: "Mic Boost" is a microphone, but "Microphone" matches
// no word and stays undefined.
DWORD MixerComponentTypeOf(const char* elementName) {
    struct Kind {
        const char* word;
        DWORD type;
    };
    static constexpr std::array kKinds{
        Kind{"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE},
        Kind{"CD", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
        Kind{"Mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
        Kind{"PCM", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
        Kind{"Wave", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
        Kind{"Synth", MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
        Kind{"MIDI", MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
        Kind{"Aux", MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
        Kind{"Phone", MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE},
        Kind{"PC Speaker", MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER},
        Kind{"Beep", MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER},
        Kind{"IEC958", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
        Kind{"Digital", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
        Kind{"SPDIF", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
        Kind{"Video", MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
        Kind{"Analog", MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
    };
    std::string name = elementName ? elementName : "";
    for (const Kind& kind : kKinds) {
        if (StartsWithWord(name, kind.word)) {
            return kind.type;
        }
    }
    return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
}

namespace {

// Where a sound server runs, the only mixer is the program's own sound: the card's and the
// server's ALSA controls are the desktop's devices, which the program leaves alone.
constexpr const char* kOwnMixer = "Vidorra";

// The ids given to mixerOpen and counted by mixerGetNumDevs index this list.
std::vector<std::string> Mixers() {
    if (pulse::Server::Get()) {
        return {kOwnMixer};
    }
    return MixerNames();
}

}  // namespace

// Counts the list as it is now; the cards ALSA finds may differ by the time mixerOpen builds the
// list again.
extern "C" UINT mixerGetNumDevs() {
    return static_cast<UINT>(Mixers().size());
}

// Only no callback or a window callback is accepted, and the instance argument is ignored.
extern "C" MMRESULT mixerOpen(LPHMIXER mixer, UINT mixerId, DWORD_PTR callback,
                              DWORD_PTR /*instance*/, DWORD flags) {
    // Past this check *mixer is set to null, so each later failure leaves it null.
    if (!mixer) {
        return MMSYSERR_INVALPARAM;
    }
    *mixer = nullptr;
    DWORD callbackType = flags & CALLBACK_TYPEMASK;
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_WINDOW) {
        return MMSYSERR_INVALFLAG;
    }
    if ((flags & MIXER_OBJECTF_TYPEMASK) != MIXER_OBJECTF_MIXER) {
        return MMSYSERR_NOTSUPPORTED;
    }
    HWND owner = nullptr;
    // A window callback with a null window is allowed; the device then records changes but posts
    // none.
    if (callbackType == CALLBACK_WINDOW) {
        owner = reinterpret_cast<HWND>(callback);
        if (owner && !IsWindow(owner)) {
            return MMSYSERR_INVALPARAM;
        }
    }
    // The list is rebuilt here, so mixerId is checked against the devices present at this call.
    std::vector<std::string> names = Mixers();
    if (mixerId >= names.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    std::lock_guard lock(TableLock());
    // The handle is drawn before the device loads, so a failed load still uses up one number.
    HMIXER handle = MixerTable::Instance().NextHandle();
    std::unique_ptr<MixerDevice> device;
    // The own mixer's device comes from OpenOwnMixer; any other name is an ALSA control, loaded
    // again here.
    if (names[mixerId] == kOwnMixer) {
        device = OpenOwnMixer(handle, owner);
    } else {
        SndMixer snd = LoadMixer(names[mixerId]);
        if (!snd) {
            return MMSYSERR_NODRIVER;
        }
        device = std::make_unique<AlsaMixerDevice>(handle, std::move(snd), names[mixerId], owner);
    }
    MixerTable::Instance().Add(handle, std::move(device));
    *mixer = handle;
    return MMSYSERR_NOERROR;
}

// Destroys the device; an unknown or already closed handle gives MMSYSERR_INVALHANDLE.
extern "C" MMRESULT mixerClose(HMIXER mixer) {
    std::lock_guard lock(TableLock());
    return MixerTable::Instance().Remove(mixer) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// Finds one line by destination, source, line id or component type and fills the caller's struct.
// An index still equal to count means no line was found.
extern "C" MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, MIXERLINEA* line, DWORD flags) {
    if (!line || line->cbStruct < sizeof(MIXERLINEA)) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard lock(TableLock());
    MixerDevice* device = nullptr;
    if (MMRESULT r = FindDevice(mixer, flags, device); r != MMSYSERR_NOERROR) {
        return r;
    }
    std::size_t count = device->LineCount();
    std::size_t index = count;
    switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
        case MIXER_GETLINEINFOF_DESTINATION:
            // Only destination 0 exists.
            index = line->dwDestination == 0 && count > 0 ? 0 : count;
            break;
        case MIXER_GETLINEINFOF_SOURCE:
            if (line->dwDestination == 0 && count > 0 && line->dwSource < count - 1) {
                index = line->dwSource + 1;
            }
            break;
        case MIXER_GETLINEINFOF_LINEID:
            for (std::size_t i = 0; i < count; ++i) {
                if (MixerDevice::LineId(i) == line->dwLineID) {
                    index = i;
                }
            }
            break;
        case MIXER_GETLINEINFOF_COMPONENTTYPE:
            for (std::size_t i = 0; i < count && index == count; ++i) {
                if (device->LineAt(i).componentType == line->dwComponentType) {
                    index = i;
                }
            }
            break;
        default:
            return MMSYSERR_INVALFLAG;
    }
    if (index >= count) {
        return MIXERR_INVALLINE;
    }
    FillLine(*device, index, *line);
    return MMSYSERR_NOERROR;
}

// The caller's array must hold at least one MIXERCONTROLA per entry; entries lie cbmxctrl bytes
// apart.
extern "C" MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, MIXERLINECONTROLSA* controls,
                                          DWORD flags) {
    if (!controls || controls->cbStruct < sizeof(MIXERLINECONTROLSA) || !controls->pamxctrl ||
        controls->cbmxctrl < sizeof(MIXERCONTROLA)) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard lock(TableLock());
    MixerDevice* device = nullptr;
    if (MMRESULT r = FindDevice(mixer, flags, device); r != MMSYSERR_NOERROR) {
        return r;
    }
    // Line index for a line id, or LineCount() when none matches.
    auto lineIndex = [&](DWORD id) {
        for (std::size_t i = 0; i < device->LineCount(); ++i) {
            if (MixerDevice::LineId(i) == id) {
                return i;
            }
        }
        return device->LineCount();
    };
    switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
        case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
            std::size_t i = lineIndex(controls->dwLineID);
            if (i >= device->LineCount()) {
                return MIXERR_INVALLINE;
            }
            const MixerLine& line = device->LineAt(i);
            bool volume = controls->dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME;
            bool mute = controls->dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE;
            // The requested type must be volume or mute, and the line must have that control.
            if (!(volume && line.hasVolume) && !(mute && line.hasSwitch)) {
                return MIXERR_INVALCONTROL;
            }
            FillControl(i, line, volume, *controls->pamxctrl);
            return MMSYSERR_NOERROR;
        }
        case MIXER_GETLINECONTROLSF_ONEBYID: {
            std::size_t i = 0;
            bool volume = false;
            // FindControl maps the id back to its line and control kind; the line id is then
            // written back for the caller.
            if (!device->FindControl(controls->dwControlID, i, volume)) {
                return MIXERR_INVALCONTROL;
            }
            controls->dwLineID = MixerDevice::LineId(i);
            FillControl(i, device->LineAt(i), volume, *controls->pamxctrl);
            return MMSYSERR_NOERROR;
        }
        case MIXER_GETLINECONTROLSF_ALL: {
            std::size_t i = lineIndex(controls->dwLineID);
            if (i >= device->LineCount()) {
                return MIXERR_INVALLINE;
            }
            const MixerLine& line = device->LineAt(i);
            DWORD have = (line.hasVolume ? 1 : 0) + (line.hasSwitch ? 1 : 0);
            // Fewer entries than the line's controls is rejected before anything is written.
            if (controls->cControls < have) {
                return MMSYSERR_INVALPARAM;
            }
            // Entries are written at the caller's stride, volume first, then mute.
            auto* out = reinterpret_cast<BYTE*>(controls->pamxctrl);
            if (line.hasVolume) {
                FillControl(i, line, true, *reinterpret_cast<MIXERCONTROLA*>(out));
                out += controls->cbmxctrl;
            }
            if (line.hasSwitch) {
                FillControl(i, line, false, *reinterpret_cast<MIXERCONTROLA*>(out));
            }
            // cControls is set to the number of entries written.
            controls->cControls = have;
            return MMSYSERR_NOERROR;
        }
        default:
            return MMSYSERR_INVALFLAG;
    }
}

namespace {

// Each item must hold at least one DWORD, and there must be at least one channel.
MMRESULT CheckDetails(const MIXERCONTROLDETAILS* details) {
    if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS) || !details->paDetails ||
        details->cChannels == 0 || details->cbDetails < sizeof(DWORD)) {
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_NOERROR;
}

// memcpy reads the DWORD of item index at the caller's stride, whatever the buffer's alignment.
DWORD DetailAt(const MIXERCONTROLDETAILS& details, DWORD index) {
    DWORD value = 0;
    std::memcpy(&value, static_cast<const BYTE*>(details.paDetails) + index * details.cbDetails,
                sizeof(value));
    return value;
}

void PutDetail(MIXERCONTROLDETAILS& details, DWORD index, DWORD value) {
    std::memcpy(static_cast<BYTE*>(details.paDetails) + index * details.cbDetails, &value,
                sizeof(value));
}

// The control that a details call names: its device, its line and whether it is the line's
// volume (else its mute switch).
struct DetailsControl {
    MixerDevice* device = nullptr;
    std::size_t line = 0;
    bool volume = false;
};

// Finds the device and control of a details call; the table lock must be held.
MMRESULT FindDetailsControl(HMIXEROBJ mixer, DWORD flags, const MIXERCONTROLDETAILS& details,
                            DetailsControl& control) {
    if (MMRESULT r = FindDevice(mixer, flags, control.device); r != MMSYSERR_NOERROR) {
        return r;
    }
    // FindControl yields the line index and whether the id names its volume.
    if (!control.device->FindControl(details.dwControlID, control.line, control.volume)) {
        return MIXERR_INVALCONTROL;
    }
    return MMSYSERR_NOERROR;
}

}  // namespace

// Reads the current value of one control into paDetails.
extern "C" MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details,
                                            DWORD flags) {
    if (MMRESULT r = CheckDetails(details); r != MMSYSERR_NOERROR) {
        return r;
    }
    if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_GETCONTROLDETAILSF_VALUE) {
        return MMSYSERR_NOTSUPPORTED;
    }
    std::lock_guard lock(TableLock());
    DetailsControl control;
    if (MMRESULT r = FindDetailsControl(mixer, flags, *details, control); r != MMSYSERR_NOERROR) {
        return r;
    }
    std::array<DWORD, 2> levels{};
    DWORD mute = 0;
    // Fails when the line's element was removed or the device is dead.
    if (!control.device->ReadValues(control.line, levels, mute)) {
        return MMSYSERR_ERROR;
    }
    if (control.volume) {
        // A one-channel request gets the louder side; two or more channels get left then right in
        // items 0 and 1 only.
        if (details->cChannels == 1) {
            PutDetail(*details, 0, std::max(levels[0], levels[1]));
        } else {
            PutDetail(*details, 0, levels[0]);
            PutDetail(*details, 1, levels[1]);
        }
    } else {
        // Mute is 1 when the switch is off and 0 while sound plays.
        PutDetail(*details, 0, mute);
    }
    return MMSYSERR_NOERROR;
}

extern "C" MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details,
                                           DWORD flags) {
    if (MMRESULT r = CheckDetails(details); r != MMSYSERR_NOERROR) {
        return r;
    }
    if ((flags & MIXER_SETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE) {
        return MMSYSERR_NOTSUPPORTED;
    }
    std::lock_guard lock(TableLock());
    DetailsControl control;
    if (MMRESULT r = FindDetailsControl(mixer, flags, *details, control); r != MMSYSERR_NOERROR) {
        return r;
    }
    if (control.volume) {
        DWORD left = DetailAt(*details, 0);
        // With one channel the single value sets both sides.
        DWORD right = details->cChannels >= 2 ? DetailAt(*details, 1) : left;
        // Any value over 0xFFFF rejects the whole call before anything changes.
        if (left > 0xFFFF || right > 0xFFFF) {
            return MIXERR_INVALVALUE;
        }
        return control.device->SetVolume(control.line, left, right);
    }
    // Any non-zero value mutes.
    return control.device->SetMute(control.line, DetailAt(*details, 0) != 0);
}
