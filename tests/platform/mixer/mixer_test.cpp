// The mixer services against a real PulseAudio server, through ALSA's pulse control plugin.
#include "platform/mixer/mixer.h"

#include "device/mixer/audiomixer.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <utility>
#include <vector>

#include "platform/window/window.h"
#include "tests/platform/mixer/mixer_calls.h"
#include "tests/platform/mixer/pulse_sink.h"
#include "tests/support/message_recorder.h"

namespace {

using mixer_test::Obj;
using mixer_test::PulseSink;
using mixer_test::WaitFor;

using RecordingWindow = testing_support::MessageRecorder;

// An open mixer 0 with its speakers line and the line's two controls, found by the program's
// own mixer client as it does for a Bt878-family card.
class OpenMixer {
  public:
    explicit OpenMixer(HWND owner) {
        // The card callback answers TRUE only for DeviceCode::Bt878 and writes 1 through its out
        // pointer for every code it is asked about, so the client opens only a Bt878-family card.
        EXPECT_TRUE(client_.OpenMixer(owner, [](DeviceCode code, int* bt878) {
            *bt878 = 1;
            return code == DeviceCode::Bt878 ? TRUE : FALSE;
        }));
        handle = client_.MixerHandle();
        // The speakers line must be filled before the two ById calls below, because ById checks
        // that each control's line id equals speakers.dwLineID.
        EXPECT_EQ(mixer_test::LineByType(handle, client_.DestType(), &speakers), MMSYSERR_NOERROR);
        volume = ById(client_.VolumeControl());
        mute = ById(client_.MuteControl());
    }
    // Looks a control up by id and expects it on the speakers line; on a failed check the
    // zero-filled or partly filled record is still returned, so later checks on it fail as well
    // rather than stop the test.
    MIXERCONTROLA ById(DWORD id) {
        MIXERCONTROLA control{};
        DWORD lineId = 0;
        EXPECT_EQ(mixer_test::ControlById(handle, id, &control, &lineId), MMSYSERR_NOERROR);
        EXPECT_EQ(lineId, speakers.dwLineID);
        return control;
    }
    // Keeps the result in lastResult instead of checking it, so a test can expect a refusal such
    // as MIXERR_INVALCONTROL and still get the zeroed record back.
    MIXERCONTROLA Control(DWORD lineId, DWORD type) {
        MIXERCONTROLA control{};
        lastResult = mixer_test::ControlByType(handle, lineId, type, &control);
        return control;
    }
    MMRESULT Set(DWORD id, std::vector<DWORD> values) {
        return mixer_test::SetValues(handle, id, std::move(values));
    }
    MMRESULT Get(DWORD id, std::vector<DWORD>& values) {
        return mixer_test::GetValues(handle, id, values);
    }

  private:
    CAudioMixer client_;  // closes the mixer when the test has not

  public:
    HMIXER handle = nullptr;
    MIXERLINEA speakers{};
    MIXERCONTROLA volume{};
    MIXERCONTROLA mute{};
    // Set only by Control; it stays 0 until Control is first called.
    MMRESULT lastResult = 0;
};

TEST(MixerScaling, RawRangesMapOntoSixteenBitsAndBack) {
    struct Case {
        long raw, minimum, maximum;
        DWORD level;
    };
    // Worked cases: 50 in 0..100 gives 32768, and so does 0 in -50..50; the top of the range gives
    // 65535, not 65536; 70000 and -5 clamp to 65535 and 0; a range with no width (7..7) gives 0.
    const Case cases[] = {
        {0, 0, 65536, 0},         {65536, 0, 65536, 65535}, {32004, 0, 65536, 32004},
        {32256, 0, 65536, 32256}, {70000, 0, 65536, 65535}, {-5, 0, 65536, 0},
        {50, 0, 100, 32768},      {0, -50, 50, 32768},      {7, 7, 7, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MixerLevelFromRaw(c.raw, c.minimum, c.maximum), c.level)
            << c.raw << " in " << c.minimum << ".." << c.maximum;
    }
    // Every 16-bit level survives a round trip through the pulse plugin's range.
    for (DWORD level : {0u, 1u, 254u * 126u, 256u * 126u, 32767u, 65534u, 65535u}) {
        // 254*126 = 32004 and 256*126 = 32256 are the values the volume tests send, so this round
        // trip is what lets those tests compare the server's raw values with them exactly.
        EXPECT_EQ(MixerLevelFromRaw(MixerRawFromLevel(level, 0, 65536), 0, 65536), level);
    }
    EXPECT_EQ(MixerRawFromLevel(65535, -50, 50), 50);
    EXPECT_EQ(MixerRawFromLevel(0, -50, 50), -50);
    // A level above 65535 clamps to the range's maximum, as a raw value does the other way.
    EXPECT_EQ(MixerRawFromLevel(99999, 0, 100), 100);
}

TEST(MixerScaling, ElementNamesGiveComponentTypes) {
    struct Case {
        const char* name;
        DWORD type;
    };
    const Case cases[] = {
        {"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE},
        {"Line 1", MIXERLINE_COMPONENTTYPE_SRC_LINE},
        {"CD", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
        {"Mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
        {"PCM", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
        {"Wave", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
        {"Synth", MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
        {"Aux", MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
        {"IEC958", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
        {"Linear", MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED},
        {"Headphone", MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MixerComponentTypeOf(c.name), c.type) << c.name;
    }
}

class MixerTest : public ::testing::Test {
  protected:
    // Declared before the window, so the sink's ALSA configuration and environment are in place
    // first and the sink is unloaded last.
    PulseSink sink;
    RecordingWindow window;
};

TEST_F(MixerTest, SpeakersLineHasStereoVolumeAndMute) {
    ASSERT_TRUE(sink.Loaded());
    ASSERT_GE(mixerGetNumDevs(), 1u);
    OpenMixer m(HwndOf(&window));
    EXPECT_EQ(m.speakers.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    EXPECT_EQ(m.speakers.cChannels, 2u);
    EXPECT_EQ(m.speakers.cControls, 2u);
    // The expected name and two controls are those of the plugin's master element when no source
    // elements are mapped.
    EXPECT_STREQ(m.speakers.szName, "Master");
    EXPECT_EQ(m.volume.dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(m.volume.Bounds.dwMaximum, 65535u);
    EXPECT_EQ(m.mute.dwControlType, MIXERCONTROL_CONTROLTYPE_MUTE);
    EXPECT_NE(m.volume.dwControlID, m.mute.dwControlID);
    // The pulse control has no playback source lines.
    MIXERLINEA line{};
    EXPECT_EQ(mixer_test::LineByType(m.handle, MIXERLINE_COMPONENTTYPE_SRC_LINE, &line),
              MIXERR_INVALLINE);
    // A control type the speakers line does not have.
    m.Control(m.speakers.dwLineID, 0x12345678);
    EXPECT_EQ(m.lastResult, MIXERR_INVALCONTROL);
}

TEST_F(MixerTest, VolumeReachesTheServerAndComesBackAsAChangeMessage) {
    ASSERT_TRUE(sink.Loaded());
    OpenMixer m(HwndOf(&window));
    // These two levels survive the round trip to raw, so the sink must report exactly them.
    ASSERT_EQ(m.Set(m.volume.dwControlID, {32004, 32256}), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitFor([&] { return sink.Volume() == std::array<long, 2>{32004, 32256}; }));
    std::vector<DWORD> values(2);
    ASSERT_EQ(m.Get(m.volume.dwControlID, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values, (std::vector<DWORD>{32004, 32256}));
    EXPECT_TRUE(WaitFor([&] { return window.Got(MM_MIXM_CONTROL_CHANGE, m.volume.dwControlID); }));
    // The change message's wParam carries the mixer handle; front() is the first message recorded,
    // and nothing else is expected in the window before it here.
    EXPECT_EQ(window.received.front().wParam, reinterpret_cast<WPARAM>(m.handle));
    // One channel value sets both sides.
    ASSERT_EQ(m.Set(m.volume.dwControlID, {1000}), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitFor([&] { return sink.Volume() == std::array<long, 2>{1000, 1000}; }));
    // 70000 is above the 65535 maximum, so the whole call is refused.
    EXPECT_EQ(m.Set(m.volume.dwControlID, {70000, 0}), MIXERR_INVALVALUE);
}

TEST_F(MixerTest, ChangesByAnotherProgramArriveOnTheOwnerWindow) {
    ASSERT_TRUE(sink.Loaded());
    OpenMixer m(HwndOf(&window));
    // A change made by pactl, outside the program; only the mute control's message may follow, as
    // the check after the read shows.
    sink.SetMute(true);
    ASSERT_TRUE(WaitFor([&] { return window.Got(MM_MIXM_CONTROL_CHANGE, m.mute.dwControlID); }));
    std::vector<DWORD> muted(1);
    ASSERT_EQ(m.Get(m.mute.dwControlID, muted), MMSYSERR_NOERROR);
    EXPECT_EQ(muted[0], 1u);
    EXPECT_FALSE(window.Got(MM_MIXM_CONTROL_CHANGE, m.volume.dwControlID));

    sink.SetVolume(65536, 20000);
    ASSERT_TRUE(WaitFor([&] { return window.Got(MM_MIXM_CONTROL_CHANGE, m.volume.dwControlID); }));
    std::vector<DWORD> values(2);
    ASSERT_EQ(m.Get(m.volume.dwControlID, values), MMSYSERR_NOERROR);
    // Raw 65536 is the top of the range and reads as 65535; 20000 is compared through the same
    // conversion rather than a fixed number.
    EXPECT_EQ(values, (std::vector<DWORD>{65535, MixerLevelFromRaw(20000, 0, 65536)}));

    // Our own mute goes to the server as well.
    ASSERT_EQ(m.Set(m.mute.dwControlID, {0}), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitFor([&] { return !sink.Muted(); }));
}

TEST_F(MixerTest, BadIdsHandlesAndRecordsAreRefused) {
    ASSERT_TRUE(sink.Loaded());
    UINT count = mixerGetNumDevs();
    HMIXER h = nullptr;
    // count is one past the last valid device id; h must stay null when the open fails.
    EXPECT_EQ(mixerOpen(&h, count, 0, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(mixerOpen(nullptr, 0, 0, 0, 0), MMSYSERR_INVALPARAM);
    // Only window callbacks or none are accepted, so the function-callback flag is refused.
    EXPECT_EQ(mixerOpen(&h, 0, 0, 0, 0x00030000 /* CALLBACK_FUNCTION */), MMSYSERR_INVALFLAG);

    // No owner window: this test only checks refusals and expects no messages.
    OpenMixer m(nullptr);
    MIXERLINEA line{};
    line.cbStruct = sizeof(line);
    EXPECT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(0x1234), &line, MIXER_OBJECTF_HMIXER),
              MMSYSERR_INVALHANDLE);
    // A record size smaller than MIXERLINEA is refused before the handle's lines are looked at.
    line.cbStruct = 10;
    EXPECT_EQ(mixerGetLineInfoA(Obj(m.handle), &line, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
    line.cbStruct = sizeof(line);
    // The mixer has only destination 0.
    line.dwDestination = 1;
    EXPECT_EQ(mixerGetLineInfoA(Obj(m.handle), &line,
                                MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION),
              MIXERR_INVALLINE);
    // Neither 0 nor 999 is a control id of this mixer.
    EXPECT_EQ(m.Set(0, {1, 2}), MIXERR_INVALCONTROL);
    EXPECT_EQ(m.Set(999, {1, 2}), MIXERR_INVALCONTROL);
    std::vector<DWORD> none;
    // An empty vector gives a details record with no channels, which is refused.
    EXPECT_EQ(m.Set(m.volume.dwControlID, none), MMSYSERR_INVALPARAM);

    // The handle is kept to show that a second close and a query on a closed handle are both
    // refused.
    HMIXER closed = m.handle;
    EXPECT_EQ(mixerClose(closed), MMSYSERR_NOERROR);
    m.handle = nullptr;
    EXPECT_EQ(mixerClose(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerGetLineInfoA(Obj(closed), &line, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALHANDLE);
}

// A mixer whose source lines come from ALSA's remap control: "Line" and "CD" elements mapped onto
// the sink's volume and switch beside the master element.
constexpr const char* kRemapCtl = R"(type remap
 child { type pulse device "@SINK@" }
 map {
  "name='Line Playback Volume'" { "name='Master Playback Volume'" { vindex.0 0 vindex.1 1 } }
  "name='Line Playback Switch'" { "name='Master Playback Switch'" { vindex.0 0 } }
  "name='CD Playback Volume'" { "name='Master Playback Volume'" { vindex.0 0 vindex.1 1 } }
 }
)";

class MixerSourcesTest : public ::testing::Test {
  protected:
    // Same fixture as MixerTest, but ALSA's default control is the remap definition, so the mixer
    // sees Line and CD source elements.
    PulseSink sink{kRemapCtl};
    RecordingWindow window;
};

TEST_F(MixerSourcesTest, PlaybackElementsBecomeTypedSourceLines) {
    ASSERT_TRUE(sink.Loaded());
    OpenMixer m(HwndOf(&window));
    ASSERT_EQ(m.speakers.cConnections, 2u);
    std::vector<DWORD> types;
    MIXERLINEA line{};
    // Source indexes run from 0 to cConnections - 1; the order of the two types is not fixed,
    // hence the sort below.
    for (DWORD i = 0; i < m.speakers.cConnections; ++i) {
        ASSERT_EQ(mixer_test::LineBySource(m.handle, i, &line), MMSYSERR_NOERROR);
        EXPECT_TRUE(line.fdwLine & MIXERLINE_LINEF_SOURCE);
        types.push_back(line.dwComponentType);
    }
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<DWORD>{MIXERLINE_COMPONENTTYPE_SRC_LINE,
                                         MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC}));
    // Index 2 is one past the last source.
    EXPECT_EQ(mixer_test::LineBySource(m.handle, 2, &line), MIXERR_INVALLINE);

    // The CD line has a volume but no switch, so no mute control.
    ASSERT_EQ(mixer_test::LineByType(m.handle, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, &line),
              MMSYSERR_NOERROR);
    EXPECT_EQ(line.cControls, 1u);
    m.Control(line.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE);
    EXPECT_EQ(m.lastResult, MIXERR_INVALCONTROL);

    // Setting the line source's volume drives the element it is mapped onto.
    ASSERT_EQ(mixer_test::LineByType(m.handle, MIXERLINE_COMPONENTTYPE_SRC_LINE, &line),
              MMSYSERR_NOERROR);
    MIXERCONTROLA lineVolume = m.Control(line.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME);
    ASSERT_EQ(m.lastResult, MMSYSERR_NOERROR);
    // The line's volume has its own control id even though its element is mapped onto the master
    // volume.
    EXPECT_NE(lineVolume.dwControlID, m.volume.dwControlID);
    ASSERT_EQ(m.Set(lineVolume.dwControlID, {16384, 8192}), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitFor([&] {
        auto v = sink.Volume();
        // The sink's raw volume is compared through MixerLevelFromRaw, so a raw value that reads
        // back as the same level is enough.
        return MixerLevelFromRaw(v[0], 0, 65536) == 16384 &&
               MixerLevelFromRaw(v[1], 0, 65536) == 8192;
    }));
    EXPECT_TRUE(
        WaitFor([&] { return window.Got(MM_MIXM_CONTROL_CHANGE, lineVolume.dwControlID); }));
}

// Uses a server of its own that can be killed while the mixer is open; the results of the calls
// after the stop are ignored, and only the device count and a new open are checked.
TEST(MixerGone, CallsFailQuietlyOnceTheServerStops) {
    mixer_test::PrivateServer server;
    ASSERT_TRUE(server.Running());
    RecordingWindow window;
    OpenMixer m(HwndOf(&window));
    ASSERT_NE(m.handle, nullptr);
    server.Stop();
    // Gives the client time to notice the lost server and deliver any queued messages before the
    // calls below.
    mixer_test::Settle();
    // Whatever ALSA still answers, nothing may crash and a volume cannot reach a server.
    m.Set(m.volume.dwControlID, {100, 100});
    m.Set(m.mute.dwControlID, {1});
    std::vector<DWORD> values(2);
    m.Get(m.volume.dwControlID, values);
    mixer_test::Settle();
    // With the server gone no mixer is reported, so opening device 0 fails with a bad device id.
    EXPECT_EQ(mixerGetNumDevs(), 0u);
    HMIXER again = nullptr;
    EXPECT_EQ(mixerOpen(&again, 0, 0, 0, 0), MMSYSERR_BADDEVICEID);
}

}  // namespace
