// The monitor window's mixer state against a real PulseAudio server: a window object of its own
// receives the mixer's change messages, a main window records the notifications.
#include "device/mixer/audiomixer.h"

#include <gtest/gtest.h>

#include <QObject>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/notify.h"
#include "app/vidorraapp.h"
#include "platform/avicap/audioinput.h"
#include "platform/avicap/soundmonitor.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"
#include "tests/platform/mixer/mixer_calls.h"
#include "tests/platform/mixer/pulse_sink.h"
#include "tests/support/message_recorder.h"

namespace {

using mixer_test::PulseSink;
using mixer_test::WaitFor;

// Stands in for the main panel: records its messages; the mixer notifies it with WM_NOTIFY_STATUS.
class MainWindow : public testing_support::MessageRecorder {
  public:
    // Looks for a WM_NOTIFY_STATUS message among those recorded. NotifyCode turns the status code
    // into its message value, and the LPARAM must equal the volume given.
    bool Got(StatusNotify code, LPARAM value) const {
        return MessageRecorder::Got(WM_NOTIFY_STATUS, NotifyCode(code), value);
    }
};

// Stands in for the monitor window: holds the mixer state and hands it the change messages.
class MixerWindow : public QObject, public MessageTarget {
  public:
    // Only mixer change messages go to the mixer, and their result is returned. Any other message
    // is answered with 0, so the window does nothing else with what it receives.
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == MM_MIXM_CONTROL_CHANGE) {
            return mixer.OnControlChange(wParam, lParam);
        }
        return 0;
    }
    // Opens the mixer with this window as the target of its change messages. The callback answers
    // only the DeviceCode::Bt878 query, writing `bt878` to it, and fails any other query, so each
    // test decides whether the card counts as a Bt878 one.
    BOOL Open(int bt878) {
        return mixer.OpenMixer(HwndOf(this), [bt878](DeviceCode code, int* out) {
            if (code != DeviceCode::Bt878) {
                return FALSE;
            }
            *out = bt878;
            return TRUE;
        });
    }
    // Public so the tests can read the mixer's chosen line, controls and handle, and can call
    // OnControlChange on it directly.
    CAudioMixer mixer;
};

// Writes WIN.INI in the directory that GetWindowsDirectoryA reports, creating that directory first
// in case it is not there yet.
void WriteWinIni(const std::string& body) {
    std::array<char, MAX_PATH + 1> dir{};
    UINT n = GetWindowsDirectoryA(dir.data(), static_cast<UINT>(dir.size()));
    // n is the length the call returned, so the path takes only the characters written and not the
    // rest of the zeroed buffer.
    std::filesystem::path path(std::string(dir.data(), n));
    std::filesystem::create_directories(path);
    testing_support::WriteFile(path / "WIN.INI", body);
}

// Every row fits one rule. Up to balance 127, left is level×256 and right is level×2×balance. From
// 128 up, right is level×256 and left is level×2×(255−balance). So balance 128, level 126 gives
// left 126×254=32004 and right 32256; balance 126, level 1 gives 256 and 252; balance 0 or 255
// silences one side.
TEST(MixerLevels, BalanceAndLevelToChannels) {
    struct Case {
        BYTE balance, level;
        DWORD left, right;
    };
    const Case cases[] = {
        {128, 126, 32004, 32256}, {128, 255, 64770, 65280}, {128, 0, 0, 0},     {0, 200, 51200, 0},
        {127, 100, 25600, 25400}, {255, 100, 0, 25600},     {126, 1, 256, 252},
    };
    for (const Case& c : cases) {
        // Both outputs start at 1, so a channel the conversion failed to write cannot pass as 0.
        DWORD left = 1;
        DWORD right = 1;
        CAudioMixer::LevelToChannels(c.balance, c.level, left, right);
        EXPECT_EQ(left, c.left) << int(c.balance) << "/" << int(c.level);
        EXPECT_EQ(right, c.right) << int(c.balance) << "/" << int(c.level);
    }
}

// Level is the louder channel over 256, rounded down: 32256/256=126, 65535/256=255, 200/256=0.
// Balance comes back from the quieter side: 32004 left against 32256 right gives 128, and 25400
// right against 25600 left gives 127. A level of 0 leaves the incoming balance as it was.
TEST(MixerLevels, ChannelsToBalanceAndLevel) {
    struct Case {
        DWORD left, right;
        BYTE balanceBefore;
        BYTE balance, level;
    };
    const Case cases[] = {
        {32004, 32256, 0, 128, 126},   // what SetVolume(126) leaves
        {65535, 65535, 0, 127, 255},   // full on both: 65535 / 510 = 128
        {51200, 0, 99, 0, 200},        // hard left
        {0, 25600, 99, 255, 100},      // hard right
        {25600, 25400, 99, 127, 100},  // right lower than left
        {100, 200, 77, 77, 0},         // level 0 keeps the balance
        {0, 0, 42, 42, 0},
    };
    for (const Case& c : cases) {
        // Balance starts at each case's prior value, which shows whether the call keeps it (level
        // 0) or overwrites it. Level starts at 9 so that a written 0 can be seen.
        BYTE balance = c.balanceBefore;
        BYTE level = 9;
        CAudioMixer::ChannelsToLevel(c.left, c.right, balance, level);
        EXPECT_EQ(level, c.level) << c.left << "/" << c.right;
        EXPECT_EQ(balance, c.balance) << c.left << "/" << c.right;
    }
}

// Members are destroyed in reverse order, so the mixer window goes first and the PulseAudio sink,
// built first, still exists while the mixer closes.
class AudioMixerFixture : public ::testing::Test {
  protected:
    // `ctl` is passed to PulseSink: null gives the plain sink, and AudioMixerSourcesTest passes
    // kLineSources.
    explicit AudioMixerFixture(const char* ctl = nullptr) : sink(ctl) {}
    // The recorder is registered as main window so the mixer's notifications reach it. Volume and
    // balance start at 1, a value no case here expects, so a test can tell whether the mixer
    // rewrote them; MessagesForOtherMixersOrControlsAreIgnored checks that volume is still 1.
    void SetUp() override {
        SetMainWindow(HwndOf(&main));
        theApp.Histry.AudioAttrib.Volume = 1;
        theApp.Histry.AudioAttrib.Balance = 1;
        theApp.Histry.AudioAttrib.Mute = 0;
    }
    void TearDown() override { SetMainWindow(nullptr); }

    PulseSink sink;
    MainWindow main;
    MixerWindow window;
};

class AudioMixerTest : public AudioMixerFixture {};

TEST_F(AudioMixerTest, Bt878CardDrivesTheSpeakersLine) {
    ASSERT_TRUE(sink.Loaded());
    ASSERT_TRUE(window.Open(1));
    EXPECT_EQ(window.mixer.MixerId(), 0u);
    EXPECT_EQ(window.mixer.SourceType(), 0x1002u);
    EXPECT_EQ(window.mixer.DestType(), 4u);
    EXPECT_EQ(window.mixer.Channels(), 2u);
    EXPECT_NE(window.mixer.VolumeControl(), 0u);
    EXPECT_NE(window.mixer.MuteControl(), 0u);

    // 126 lands on the sink as the 32004/32256 pair from the LevelToChannels table. The settings
    // then hold volume 126 and balance 128, the values ChannelsToLevel gives for that pair.
    window.mixer.SetVolume(126);
    EXPECT_TRUE(WaitFor([&] { return sink.Volume() == std::array<long, 2>{32004, 32256}; }));
    ASSERT_TRUE(WaitFor([&] { return main.Got(StatusNotify::VolumeChanged, 126); }));
    EXPECT_EQ(theApp.Histry.AudioAttrib.Volume, 126);
    EXPECT_EQ(theApp.Histry.AudioAttrib.Balance, 128);

    // Muting notifies with Refresh, carrying the current volume 126, rather than with
    // VolumeChanged.
    EXPECT_TRUE(window.mixer.SetMute(1));
    EXPECT_TRUE(WaitFor([&] { return sink.Muted(); }));
    EXPECT_TRUE(WaitFor([&] {
        return theApp.Histry.AudioAttrib.Mute == 1 && main.Got(StatusNotify::Refresh, 126);
    }));
}

// The sink starts at 30000 on both channels before opening. Later changes are made on the sink
// alone, so only the mixer's change handling can bring them into the settings.
TEST_F(AudioMixerTest, ChangesByAnotherProgramReachTheSettings) {
    ASSERT_TRUE(sink.Loaded());
    sink.SetVolume(30000, 30000);
    ASSERT_TRUE(window.Open(1));

    sink.SetMute(true);
    ASSERT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 1; }));
    EXPECT_TRUE(
        WaitFor([&] { return main.Got(StatusNotify::Refresh, theApp.Histry.AudioAttrib.Volume); }));

    // 65536 on both channels ends at volume 255 and balance 127, the same as the full-on row of
    // the ChannelsToBalanceAndLevel table.
    sink.SetVolume(65536, 65536);
    ASSERT_TRUE(WaitFor([&] { return main.Got(StatusNotify::VolumeChanged, 255); }));
    EXPECT_EQ(theApp.Histry.AudioAttrib.Volume, 255);
    EXPECT_EQ(theApp.Histry.AudioAttrib.Balance, 127);

    sink.SetMute(false);
    EXPECT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 0; }));
}

TEST_F(AudioMixerTest, MessagesForOtherMixersOrControlsAreIgnored) {
    ASSERT_TRUE(sink.Loaded());
    ASSERT_TRUE(window.Open(1));
    // Settle lets the messages caused by opening arrive before the record is cleared, so only what
    // the calls below cause is counted.
    mixer_test::Settle();
    main.received.clear();
    auto handle = reinterpret_cast<WPARAM>(window.mixer.MixerHandle());
    // Three calls are tried: a handle 16 past the mixer's, an unknown control id, and control 0.
    // Each is answered TRUE, yet none sends a notification or moves the volume off the fixture's
    // 1.
    EXPECT_EQ(window.mixer.OnControlChange(handle + 16, window.mixer.VolumeControl()), TRUE);
    EXPECT_EQ(window.mixer.OnControlChange(handle, 0x7777), TRUE);
    EXPECT_EQ(window.mixer.OnControlChange(handle, 0), TRUE);
    mixer_test::Settle();
    EXPECT_TRUE(main.received.empty());
    EXPECT_EQ(theApp.Histry.AudioAttrib.Volume, 1);
    // The right handle and control read the mixer and notify.
    window.mixer.OnControlChange(handle, window.mixer.VolumeControl());
    EXPECT_TRUE(WaitFor([&] { return !main.received.empty(); }));
}

// Each case writes WIN.INI and opens a fresh mixer window. Whether opening fails or finds no line,
// SetVolume and SetMute must leave the sink at 40000/40000 and unmuted, and nothing may reach the
// main window. SetMute reports the open result.
TEST_F(AudioMixerTest, SelectionFromWinIniThatFindsNothingLeavesSoundAlone) {
    ASSERT_TRUE(sink.Loaded());
    struct Case {
        const char* winIni;
        int bt878;
        BOOL opens;
    };
    const Case cases[] = {
        {"[Quorvane]\nMixerID=1\n", 1, FALSE},   // only one mixer
        {"[Quorvane]\nMixerID=-3\n", 1, FALSE},  // wraps to a huge id
        {"[Quorvane]\nMixerID=4000000000\n", 1, FALSE},
        {"[Quorvane]\nMixerDestType=banana\n", 1, TRUE},  // 0: no such destination
        {"[Quorvane]\nMixerSourceType=7\n", 0, TRUE},     // no source of that type
        {"[Quorvane]\nMixerSourceType=\xff\xfe\n", 0, TRUE},
        {"", 0, TRUE},  // line input: the pulse mixer has none
    };
    sink.SetVolume(40000, 40000);
    for (const Case& c : cases) {
        WriteWinIni(c.winIni);
        // Declared inside the loop, so each case's mixer is opened and destroyed before the next
        // WIN.INI is written.
        MixerWindow w;
        EXPECT_EQ(w.Open(c.bt878), c.opens) << c.winIni;
        EXPECT_EQ(w.mixer.MixerUsable(), c.opens);
        w.mixer.SetVolume(10);
        EXPECT_EQ(w.mixer.SetMute(1), c.opens);
    }
    mixer_test::Settle();
    EXPECT_EQ(sink.Volume(), (std::array<long, 2>{40000, 40000}));
    EXPECT_FALSE(sink.Muted());
    EXPECT_TRUE(main.received.empty());
}

// Both the PulseAudio server and ALSA's default control point at a socket that does not exist, so
// mixerGetNumDevs finds no device. SetVolume on the unopened mixer must still be callable, and
// SetMute reports FALSE.
TEST_F(AudioMixerTest, NoMixerAtAll) {
    // Without a sound server ALSA's default control does not load: no mixer.
    setenv("PULSE_SERVER", "unix:/nonexistent/vidorra/socket", 1);
    const auto config = testing_support::SystemRoot() / "alsa-no-server.conf";
    testing_support::WriteFile(
        config, "ctl.!default { type pulse server \"unix:/nonexistent/vidorra/socket\" }\n");
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    // An assertion, since nothing below means anything if a mixer is still found.
    ASSERT_EQ(mixerGetNumDevs(), 0u);
    EXPECT_FALSE(window.Open(1));
    EXPECT_EQ(window.mixer.MixerHandle(), nullptr);
    window.mixer.SetVolume(200);
    EXPECT_FALSE(window.mixer.SetMute(1));
}

// Two line inputs and a CD source beside the master element, all mapped onto the sink.
constexpr const char* kLineSources = R"(type remap
 child { type pulse device "@SINK@" }
 map {
  "name='Line Playback Volume'" { "name='Master Playback Volume'" { vindex.0 0 vindex.1 1 } }
  "name='Line Playback Switch'" { "name='Master Playback Switch'" { vindex.0 0 } }
  "name='CD Playback Volume'" { "name='Master Playback Volume'" { vindex.0 0 vindex.1 1 } }
  "name='Line Playback Volume',index=1" { "name='Master Playback Volume'" { vindex.0 0 } }
  "name='Line Playback Switch',index=1" { "name='Master Playback Switch'" { vindex.0 0 } }
 }
)";

class AudioMixerSourcesTest : public AudioMixerFixture {
  protected:
    // The sink is built with kLineSources, so the mixer lists two line inputs and a CD source
    // beside the master.
    AudioMixerSourcesTest() : AudioMixerFixture(kLineSources) {}
};

// Control ids of the source lines of one type, in source order.
std::vector<std::pair<DWORD, DWORD>> SourceControls(HMIXER mixer, DWORD type) {
    // Walks source lines by index until LineBySource fails and skips lines of other component
    // types. For each match it records the volume control id, then the mute control id, leaving 0
    // for any control the line lacks.
    std::vector<std::pair<DWORD, DWORD>> found;
    for (DWORD i = 0;; ++i) {
        MIXERLINEA line{};
        if (mixer_test::LineBySource(mixer, i, &line) != MMSYSERR_NOERROR) {
            break;
        }
        if (line.dwComponentType != type) {
            continue;
        }
        std::pair<DWORD, DWORD> ids{0, 0};
        // The pointer being filled decides which control type is looked up: the first member gets
        // the volume control, the second the mute control.
        for (DWORD* id : {&ids.first, &ids.second}) {
            const DWORD controlType =
                id == &ids.first ? MIXERCONTROL_CONTROLTYPE_VOLUME : MIXERCONTROL_CONTROLTYPE_MUTE;
            MIXERCONTROLA control{};
            if (mixer_test::ControlByType(mixer, line.dwLineID, controlType, &control) ==
                MMSYSERR_NOERROR) {
                *id = control.dwControlID;
            }
        }
        found.push_back(ids);
    }
    return found;
}

// Open(0) means the card is not a Bt878, so the mixer takes a source line instead of the speakers.
// With two line inputs it must take the last one, whose controls are in lines.back().
TEST_F(AudioMixerSourcesTest, OtherCardsDriveTheLastMatchingSourceLine) {
    ASSERT_TRUE(sink.Loaded());
    ASSERT_TRUE(window.Open(0));
    auto lines = SourceControls(window.mixer.MixerHandle(), MIXERLINE_COMPONENTTYPE_SRC_LINE);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(window.mixer.VolumeControl(), lines.back().first);
    EXPECT_EQ(window.mixer.MuteControl(), lines.back().second);
    // The second line's remap entries map only vindex.0, so it has one channel.
    EXPECT_EQ(window.mixer.Channels(), 1u);  // the second line input is mono

    sink.SetVolume(50000, 50000);
    window.mixer.SetVolume(126);
    // The mono line takes the first value (126 x 254) and is mapped onto the left channel only.
    EXPECT_TRUE(WaitFor([&] {
        auto v = sink.Volume();
        // MixerLevelFromRaw turns the sink's raw left value back into the mixer's scale before it
        // is compared with 126×254=32004. The right channel must keep its 50000.
        return MixerLevelFromRaw(v[0], 0, 65536) == 32004 && v[1] == 50000;
    }));
    ASSERT_TRUE(WaitFor([&] { return main.Got(StatusNotify::VolumeChanged, 125); }));
    // Read back, 32004/256 rounds down to 125, so the settings hold 125 although 126 was set.
    EXPECT_EQ(theApp.Histry.AudioAttrib.Volume, 125);  // 32004 / 256
}

TEST_F(AudioMixerSourcesTest, ChosenSourceTypeFromWinIni) {
    ASSERT_TRUE(sink.Loaded());
    WriteWinIni("[Quorvane]\nMixerSourceType=4101\nMixerDestType=4\n");  // compact disc
    ASSERT_TRUE(window.Open(0));
    auto cd = SourceControls(window.mixer.MixerHandle(), MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC);
    ASSERT_EQ(cd.size(), 1u);
    EXPECT_EQ(window.mixer.VolumeControl(), cd[0].first);
    // The CD entry in kLineSources maps a volume but no switch, so no mute control is found.
    // SetMute below still returns TRUE, and the sink stays unmuted.
    EXPECT_EQ(window.mixer.MuteControl(), 0u);  // the CD line has no switch
    EXPECT_EQ(window.mixer.Channels(), 2u);
    sink.SetMute(false);
    EXPECT_TRUE(window.mixer.SetMute(1));  // no mute control: no effect
    mixer_test::Settle();
    EXPECT_FALSE(sink.Muted());
    window.mixer.SetVolume(126);
    EXPECT_TRUE(WaitFor([&] { return sink.Volume() == std::array<long, 2>{32004, 32256}; }));
}

// With a sound server the line is the program's monitoring stream: the settings drive it and
// follow it, and the desktop's devices keep their volumes.
class AudioMixerOwnSoundTest : public ::testing::Test {
  protected:
    // The desktop's devices are captured before the test so that TearDown can check nothing the
    // mixer did changed them.
    void SetUp() override {
        ASSERT_TRUE(rig.Loaded());
        devices = rig.Devices();
        SetMainWindow(HwndOf(&main));
        theApp.Histry.AudioAttrib.Volume = 1;
        theApp.Histry.AudioAttrib.Balance = 1;
        theApp.Histry.AudioAttrib.Mute = 0;
    }
    void TearDown() override {
        SetMainWindow(nullptr);
        EXPECT_EQ(rig.Devices(), devices);
    }
    // Gives the monitoring stream's volume pair, or nullopt while no such stream exists, so
    // WaitFor keeps polling until the SoundMonitor's stream appears.
    std::optional<std::array<long, 2>> StreamVolume() {
        auto s = rig.Monitoring();
        return s ? std::optional(s->volume) : std::nullopt;
    }

    mixer_test::MonitorRig rig;
    std::string devices;
    MainWindow main;
    MixerWindow window;
};

// Open(0) selects the line input, which here is the SoundMonitor's stream. The monitor starts
// after the mixer opens, and SetVolume(126) still reaches it with the 32004/32256 pair.
TEST_F(AudioMixerOwnSoundTest, TheLineInputIsTheMonitoringStream) {
    ASSERT_TRUE(window.Open(0));
    avicap::SoundMonitor monitor(avicap::MakePcm(44100, 16, 2));
    ASSERT_TRUE(monitor.Running());
    window.mixer.SetVolume(126);
    EXPECT_TRUE(WaitFor([&] { return StreamVolume() == std::array<long, 2>{32004, 32256}; }));
    ASSERT_TRUE(WaitFor([&] { return main.Got(StatusNotify::VolumeChanged, 126); }));
    EXPECT_EQ(theApp.Histry.AudioAttrib.Balance, 128);

    // Turned up to full in the desktop's mixer: the slider's value moves to 255.
    rig.SetStreamVolume(rig.Monitoring()->index, 65536, 65536);
    ASSERT_TRUE(WaitFor([&] { return main.Got(StatusNotify::VolumeChanged, 255); }));
    EXPECT_EQ(theApp.Histry.AudioAttrib.Volume, 255);
    EXPECT_EQ(theApp.Histry.AudioAttrib.Balance, 127);

    rig.SetStreamMute(rig.Monitoring()->index, true);
    EXPECT_TRUE(WaitFor([&] {
        return theApp.Histry.AudioAttrib.Mute == 1 && main.Got(StatusNotify::Refresh, 255);
    }));
    EXPECT_TRUE(window.mixer.SetMute(0));
    EXPECT_TRUE(WaitFor([&] { return !rig.Monitoring()->muted; }));
    // Out of range values cannot reach anything but the program's stream.
    window.mixer.SetVolume(255);
    EXPECT_TRUE(WaitFor([&] {
        return StreamVolume() == std::array<long, 2>{64771, 65281};
    })) << (*StreamVolume())[0];
}

// With Open(1) the speakers line is used, yet SetVolume and SetMute still land on the program's
// monitoring stream. Outside changes to that stream come back as speakers-line values, such as 255
// after full volume.
TEST_F(AudioMixerOwnSoundTest, OnABt878CardTheSpeakersLineScalesTheProgramsStreams) {
    ASSERT_TRUE(window.Open(1));
    avicap::SoundMonitor monitor(avicap::MakePcm(44100, 16, 2));
    ASSERT_TRUE(monitor.Running());
    window.mixer.SetVolume(126);
    EXPECT_TRUE(WaitFor([&] { return StreamVolume() == std::array<long, 2>{32004, 32256}; }));
    EXPECT_TRUE(window.mixer.SetMute(1));
    EXPECT_TRUE(WaitFor([&] { return rig.Monitoring()->muted; }));
    EXPECT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 1; }));
    // The desktop's mixer turns the stream up: it is the speakers line that moved.
    rig.SetStreamVolume(rig.Monitoring()->index, 65536, 65536);
    ASSERT_TRUE(WaitFor([&] { return main.Got(StatusNotify::VolumeChanged, 255); }));
    rig.SetStreamMute(rig.Monitoring()->index, false);
    EXPECT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 0; }));
}

// The line is the program's own: it keeps its level while the sound server is away, and the
// settings follow it as before.
TEST(AudioMixerGone, SoundServerStoppedWhileOpen) {
    // A server of the test's own, so that stopping it touches nothing else.
    mixer_test::PrivateServer server;
    ASSERT_TRUE(server.Running());
    MainWindow main;
    SetMainWindow(HwndOf(&main));
    MixerWindow window;
    ASSERT_TRUE(window.Open(1));
    server.Stop();
    mixer_test::Settle();
    // Volume is set to 7 and the record cleared after the server stops. The VolumeChanged 200 that
    // follows can then only come from SetVolume on the mixer opened before.
    theApp.Histry.AudioAttrib.Volume = 7;
    main.received.clear();
    window.mixer.SetVolume(200);
    EXPECT_TRUE(WaitFor([&] { return main.Got(StatusNotify::VolumeChanged, 200); }));
    EXPECT_TRUE(window.mixer.SetMute(1));
    EXPECT_TRUE(WaitFor([&] { return theApp.Histry.AudioAttrib.Mute == 1; }));
    // There is no fixture here, so the main window is unregistered by hand before `main` goes out
    // of scope.
    SetMainWindow(nullptr);
}

}  // namespace
