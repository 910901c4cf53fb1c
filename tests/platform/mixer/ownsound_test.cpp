// The program's own sound on a real PulseAudio server: the mixer that acts only on the program's
// streams, and the monitoring stream that plays the card's sound input to the desktop's output.
// The desktop's output and the card's input are null sinks of the test (MonitorRig); what the
// monitoring plays is recorded from the output's monitor and measured.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/avicap/audioinput.h"
#include "platform/avicap/soundmonitor.h"
#include "platform/mixer/mixer.h"
#include "platform/mixer/ownsound.h"
#include "platform/mixer/pulseserver.h"
#include "platform/window/window.h"
#include "tests/platform/mixer/mixer_calls.h"
#include "tests/platform/mixer/pulse_sink.h"
#include "tests/support/message_recorder.h"

namespace {

using mixer_test::Measure;
using mixer_test::MonitorRig;
using mixer_test::Obj;
using mixer_test::Sine;
using mixer_test::WaitFor;

// Mixer 0 opened with a window for its change messages, and the ids of its two lines' controls.
class OwnMixer {
  public:
    OwnMixer() {
        EXPECT_EQ(
            mixerOpen(&handle, 0, reinterpret_cast<DWORD_PTR>(HwndOf(&window)), 0, CALLBACK_WINDOW),
            MMSYSERR_NOERROR);
        for (auto [type, volume, mute] :
             {std::tuple{MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, &speakersVolume, &speakersMute},
              std::tuple{MIXERLINE_COMPONENTTYPE_SRC_LINE, &lineVolume, &lineMute}}) {
            MIXERLINEA line{};
            EXPECT_EQ(mixer_test::LineByType(handle, type, &line), MMSYSERR_NOERROR);
            *volume = ControlId(line.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME);
            *mute = ControlId(line.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE);
        }
    }
    ~OwnMixer() { mixerClose(handle); }

    DWORD ControlId(DWORD lineId, DWORD type) {
        MIXERCONTROLA control{};
        EXPECT_EQ(mixer_test::ControlByType(handle, lineId, type, &control), MMSYSERR_NOERROR);
        return control.dwControlID;
    }
    MMRESULT Set(DWORD id, std::vector<DWORD> values) {
        return mixer_test::SetValues(handle, id, std::move(values));
    }
    std::vector<DWORD> Get(DWORD id, DWORD channels) {
        std::vector<DWORD> values(channels);
        EXPECT_EQ(mixer_test::GetValues(handle, id, values), MMSYSERR_NOERROR);
        return values;
    }

    testing_support::MessageRecorder window;
    HMIXER handle = nullptr;
    DWORD speakersVolume = 0, speakersMute = 0, lineVolume = 0, lineMute = 0;
};

const WAVEFORMATEX kCd = avicap::MakePcm(48000, 16, 2);

class OwnSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig.Loaded());
        ASSERT_EQ(mixerGetNumDevs(), 1u) << "with a sound server the only mixer is our own";
        devicesBefore = rig.Devices();
    }
    void TearDown() override {
        EXPECT_EQ(rig.Devices(), devicesBefore) << "the desktop's devices were changed";
    }

    MonitorRig rig;
    std::string devicesBefore;
};

TEST_F(OwnSoundTest, TheMixersLinesAreTheProgramsOutputAndItsMonitoring) {
    OwnMixer m;
    MIXERLINEA speakers{};
    speakers.cbStruct = sizeof(speakers);
    ASSERT_EQ(mixerGetLineInfoA(Obj(m.handle), &speakers,
                                MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(speakers.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    EXPECT_EQ(speakers.cConnections, 1u);
    EXPECT_EQ(speakers.cChannels, 2u);
    EXPECT_STREQ(speakers.szName, "Vidorra");
    EXPECT_NE(m.lineVolume, 0u);
    EXPECT_NE(m.lineMute, 0u);
    EXPECT_EQ(std::set<DWORD>({m.speakersVolume, m.speakersMute, m.lineVolume, m.lineMute}).size(),
              4u);
    // Without a monitoring stream the levels are kept and reported back.
    ASSERT_EQ(m.Set(m.lineVolume, {1000, 2000}), MMSYSERR_NOERROR);
    EXPECT_EQ(m.Get(m.lineVolume, 2), (std::vector<DWORD>{1000, 2000}));
    EXPECT_TRUE(WaitFor([&] { return m.window.Got(MM_MIXM_CONTROL_CHANGE, m.lineVolume); }));
    EXPECT_EQ(m.Set(m.lineVolume, {70000, 0}), MIXERR_INVALVALUE);
}

TEST_F(OwnSoundTest, MonitoringPlaysTheInputToTheOutputAtTheLinesLevel) {
    OwnMixer m;
    ASSERT_EQ(m.Set(m.lineVolume, {65535, 65535}), MMSYSERR_NOERROR);
    ASSERT_EQ(m.Set(m.lineMute, {0}), MMSYSERR_NOERROR);
    avicap::SoundMonitor monitor(kCd);
    ASSERT_TRUE(monitor.Running());
    auto stream = rig.Monitoring();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->sink, rig.OutputIndex());
    EXPECT_EQ(stream->volume, (std::array<long, 2>{65536, 65536}));

    // A -18 dBFS tone on the card's input comes out at -18 dBFS: unity gain.
    MonitorRig::Player player(rig.Input(), Sine(440, -18, 6));
    const auto tone = Measure(MonitorRig::Record(rig.Output() + ".monitor", 1000));
    EXPECT_NEAR(tone.dbfs, -18, 1.0);
    EXPECT_NEAR(tone.hz, 440, 5);
    EXPECT_GE(monitor.TakePeak(), 0.1);

    // The slider's level reaches the stream, and only it.
    ASSERT_EQ(m.Set(m.lineVolume, {32004, 32256}), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitFor([&] {
        auto s = rig.Monitoring();
        return s && s->volume == std::array<long, 2>{32004, 32256};
    }));
    ASSERT_EQ(m.Set(m.lineMute, {1}), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitFor([&] { return rig.Monitoring() && rig.Monitoring()->muted; }));
    // The speakers line scales every stream of the program, the monitoring one too.
    ASSERT_EQ(m.Set(m.lineMute, {0}), MMSYSERR_NOERROR);
    ASSERT_EQ(m.Set(m.speakersVolume, {32768, 32768}), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitFor([&] {
        auto s = rig.Monitoring();
        return s && std::abs(s->volume[0] - 16004) <= 2 && std::abs(s->volume[1] - 16130) <= 2;
    })) << rig.Monitoring()->volume[0];
    ASSERT_EQ(m.Set(m.speakersVolume, {65535, 65535}), MMSYSERR_NOERROR);
}

std::vector<std::string> g_info;
void CollectInfo(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtInfoMsg && context.category && std::string(context.category) == "vidorra.sound")
        g_info.push_back(text.toStdString());
}

TEST_F(OwnSoundTest, TheInputsPeakLevelIsLoggedWhenAskedFor) {
    QLoggingCategory::setFilterRules("vidorra.sound.info=true");
    const QtMessageHandler previous = qInstallMessageHandler(&CollectInfo);
    {
        avicap::SoundMonitor monitor(kCd);
        ASSERT_TRUE(monitor.Running());
        MonitorRig::Player player(rig.Input(), Sine(440, -18, 8));
        EXPECT_TRUE(WaitFor([] {
            return std::any_of(g_info.begin(), g_info.end(), [](const std::string& m) {
                return m.find("input peak -18.") != std::string::npos ||
                       m.find("input peak -17.") != std::string::npos;
            });
        })) << (g_info.empty() ? "nothing logged" : g_info.back());
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules("");
}

TEST_F(OwnSoundTest, ChangesMadeToTheStreamInTheDesktopsMixerReachTheLine) {
    OwnMixer m;
    ASSERT_EQ(m.Set(m.lineVolume, {65535, 65535}), MMSYSERR_NOERROR);
    avicap::SoundMonitor monitor(kCd);
    ASSERT_TRUE(monitor.Running());
    auto stream = rig.Monitoring();
    ASSERT_TRUE(stream);
    m.window.received.clear();

    rig.SetStreamVolume(stream->index, 16384, 49152);
    ASSERT_TRUE(WaitFor([&] { return m.window.Got(MM_MIXM_CONTROL_CHANGE, m.lineVolume); }));
    EXPECT_EQ(m.window.received.front().wParam, reinterpret_cast<WPARAM>(m.handle));
    EXPECT_EQ(m.Get(m.lineVolume, 2), (std::vector<DWORD>{MixerLevelFromRaw(16384, 0, 65536),
                                                          MixerLevelFromRaw(49152, 0, 65536)}));
    EXPECT_FALSE(m.window.Got(MM_MIXM_CONTROL_CHANGE, m.lineMute));

    rig.SetStreamMute(stream->index, true);
    ASSERT_TRUE(WaitFor([&] { return m.window.Got(MM_MIXM_CONTROL_CHANGE, m.lineMute); }));
    EXPECT_EQ(m.Get(m.lineMute, 1), (std::vector<DWORD>{1}));

    // A new monitoring stream starts at the line's level as it was left.
    avicap::SoundMonitor again(kCd);
    ASSERT_TRUE(WaitFor([&] { return rig.OwnStreams().size() == 2; }));
    for (const auto& s : rig.OwnStreams()) {
        EXPECT_TRUE(s.muted);
        EXPECT_NEAR(s.volume[0], 16384, 1);
        EXPECT_NEAR(s.volume[1], 49152, 1);
    }
}

// Runs its function when it goes (also when a check ends the test early).
class Finally {
  public:
    explicit Finally(std::function<void()> f) : f_(std::move(f)) {}
    ~Finally() { f_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

  private:
    std::function<void()> f_;
};

// Two changes of the program's own in a row, as the adjust dialog's Default button makes them (a
// volume, then the mute), with the connection's loop held up (as a busy machine holds it up)
// while it takes the server's report of the volume: the mute is made meanwhile. The report is
// never taken for a change made outside (which would be told from the loop's thread and put the
// old mute back into the line), and the stream ends at the levels set last.
TEST_F(OwnSoundTest, TheProgramsOwnChangesAreNeverTakenForOutsideOnesWhileTheLoopIsHeldUp) {
    // Before anything of the program follows the server's events, so that this listener hears
    // each event before the program's own does.
    const std::shared_ptr<pulse::Server> server = pulse::Server::Get();
    ASSERT_TRUE(server);
    struct HoldUp {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false, holding = false;
    } hold;
    int listener = 0;
    {
        pulse::Server::Lock lock(*server);
        // The monitoring stream's first report after being armed holds the loop up a while.
        listener = server->AddListener([&hold](std::uint32_t index, pulse::Server::Event e) {
            {
                std::lock_guard lock(hold.mutex);
                if (!hold.armed || e != pulse::Server::Event::Change ||
                    index != ownsound::MonitorStream()) {
                    return;
                }
                hold.armed = false;
                hold.holding = true;
            }
            hold.changed.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
    }
    const Finally removeListener([&] {
        pulse::Server::Lock lock(*server);
        server->RemoveListener(listener);
    });
    OwnMixer m;
    ASSERT_EQ(m.Set(m.lineVolume, {65535, 65535}), MMSYSERR_NOERROR);
    ASSERT_EQ(m.Set(m.lineMute, {0}), MMSYSERR_NOERROR);
    avicap::SoundMonitor monitor(kCd);
    ASSERT_TRUE(monitor.Running());
    ASSERT_TRUE(rig.Monitoring());
    const std::thread::id own = std::this_thread::get_id();
    std::atomic<int> outside{0};
    const int observer = ownsound::AddObserver([&](ownsound::Line, bool) {
        if (std::this_thread::get_id() != own) {
            ++outside;
        }
    });
    const Finally removeObserver([observer] { ownsound::RemoveObserver(observer); });
    DWORD level = 0;
    bool muted = false;
    for (int round = 0; round < 6 && outside == 0; ++round) {
        level = round % 2 ? 64771 : 32004;
        muted = !muted;
        {
            std::lock_guard lock(hold.mutex);
            hold.armed = true;
            hold.holding = false;
        }
        ownsound::SetVolume(ownsound::Line::Monitor, level, level);
        {
            std::unique_lock lock(hold.mutex);
            ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(60), [&hold] {
                return hold.holding;
            })) << "the server did not report the volume";
        }
        ownsound::SetMute(ownsound::Line::Monitor, muted);
        // What the loop asked the server comes back before the next round.
        mixer_test::Settle();
    }
    const long raw = ownsound::ToServer(level);
    EXPECT_TRUE(WaitFor([&] {
        auto s = rig.Monitoring();
        return s && s->volume == std::array<long, 2>{raw, raw} && s->muted == muted;
    }));
    mixer_test::Settle();
    EXPECT_EQ(outside, 0) << "own changes taken for outside ones";
    const ownsound::Level line = ownsound::Get(ownsound::Line::Monitor);
    EXPECT_EQ(line.volume, (std::array<DWORD, 2>{level, level}));
    EXPECT_EQ(line.muted, muted);
}

TEST_F(OwnSoundTest, AMonoFormatIsMonitoredInMono) {
    OwnMixer m;
    ASSERT_EQ(m.Set(m.lineVolume, {20000, 40000}), MMSYSERR_NOERROR);
    avicap::SoundMonitor monitor(avicap::MakePcm(22050, 8, 1));
    ASSERT_TRUE(monitor.Running());
    auto stream = rig.Monitoring();
    ASSERT_TRUE(stream);
    // One channel takes the larger side.
    EXPECT_EQ(stream->volume[0], ownsound::ToServer(40000));
}

// The sound server reads the default source when the program connects to it.
class NoInputTest : public OwnSoundTest {
  protected:
    NoInputTest() { setenv("PULSE_SOURCE", "vidorra_no_such_source", 1); }
};
class InputIsOutputMonitorTest : public OwnSoundTest {
  protected:
    InputIsOutputMonitorTest() { setenv("PULSE_SOURCE", (rig.Output() + ".monitor").c_str(), 1); }
};

TEST_F(NoInputTest, WithoutAnInputTheTestToneIsMonitored) {
    OwnMixer m;
    ASSERT_EQ(m.Set(m.lineVolume, {65535, 65535}), MMSYSERR_NOERROR);
    avicap::SoundMonitor monitor(kCd);
    ASSERT_TRUE(monitor.Running());
    const auto tone = Measure(MonitorRig::Record(rig.Output() + ".monitor", 1000));
    EXPECT_NEAR(tone.hz, 1000, 10);
    EXPECT_NEAR(tone.dbfs, 20 * std::log10(0.5), 1.0);
}

TEST_F(InputIsOutputMonitorTest, AnInputThatIsTheOutputsOwnMonitorIsNotPlayedBack) {
    avicap::SoundMonitor monitor(kCd);
    EXPECT_FALSE(monitor.Running());
    mixer_test::Settle();
    EXPECT_FALSE(rig.Monitoring());
}

TEST(OwnSoundLevels, ServerVolumesAndChannelMaps) {
    pa_channel_map stereo;
    pa_channel_map_init_stereo(&stereo);
    pa_channel_map mono;
    pa_channel_map_init_mono(&mono);
    pa_channel_map surround;
    pa_channel_map_init_auto(&surround, 6, PA_CHANNEL_MAP_ALSA);

    EXPECT_EQ(ownsound::ToServer(0xFFFF), PA_VOLUME_NORM);
    EXPECT_EQ(ownsound::ToServer(0), PA_VOLUME_MUTED);
    EXPECT_EQ(ownsound::FromServer(PA_VOLUME_NORM * 2), 0xFFFFu);  // above 100 % is full
    for (DWORD level : {0u, 1u, 32004u, 32256u, 65535u}) {
        EXPECT_EQ(ownsound::FromServer(ownsound::ToServer(level)), level);
    }
    struct Case {
        const pa_channel_map* map;
        std::array<DWORD, 2> in, out;
    };
    const Case cases[] = {
        {&stereo, {1000, 2000}, {1000, 2000}},
        {&mono, {1000, 2000}, {2000, 2000}},
        // Front, rear and side pairs follow their sides; centre and LFE take the larger.
        {&surround, {1000, 2000}, {1000, 2000}},
    };
    for (const Case& c : cases) {
        const pa_cvolume v = ownsound::VolumeFor(*c.map, c.in);
        EXPECT_EQ(v.channels, c.map->channels);
        EXPECT_EQ(ownsound::LevelsOf(v, *c.map), c.out);
    }
    const pa_cvolume six = ownsound::VolumeFor(surround, {1000, 2000});
    for (unsigned i = 0; i < six.channels; ++i) {
        const auto p = surround.map[i];
        if (p == PA_CHANNEL_POSITION_FRONT_CENTER || p == PA_CHANNEL_POSITION_LFE) {
            EXPECT_EQ(six.values[i], ownsound::ToServer(2000));
        }
    }
}

}  // namespace
