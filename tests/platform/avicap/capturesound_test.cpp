// The capture window's sound on a real PulseAudio server: the card's sound is monitored while the
// live picture runs (and during a recording as the user chooses), and the sound format starts as
// the input's own and keeps the user's choice across starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/avicap/audioinput.h"
#include "platform/avicap/avicap.h"
#include "platform/avicap/soundstore.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"
#include "tests/platform/avicap/probe.h"
#include "tests/platform/mixer/pulse_sink.h"
#include "tests/support/test_support.h"

namespace {

using mixer_test::MonitorRig;
using mixer_test::WaitFor;

// The action for the recording under way: OnYield goes to the window as a plain function pointer
// and can capture nothing, so Record reaches the action through this global and clears it once the
// recording returns.
std::function<void()> g_onYield;
// Returns TRUE at every yield, with or without an action, so the recording runs on to its time
// limit.
LRESULT OnYield(HWND) {
    if (g_onYield)
        g_onYield();
    return TRUE;
}

// Each case gets a fresh 160 x 120 capture window, child of its own parent widget and connected to
// the first device. The rig's device list is taken first and must be the same at the end, so a
// case that loads a module must unload it again.
class CaptureSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig.Loaded());
        // Set before Open, which connects the new window at once.
        setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
        devices = rig.Devices();
        // Made before Open, which passes its handle as the window's parent.
        parent = std::make_unique<QWidget>();
        Open();
    }
    void TearDown() override {
        // Close comes before the parent goes, since Close deletes the capture widget itself.
        Close();
        parent.reset();
        g_onYield = nullptr;
        EXPECT_EQ(rig.Devices(), devices) << "the desktop's devices were changed";
    }
    void Open() {
        window = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 160, 120,
                                         HwndOf(parent.get()), 101);
        ASSERT_TRUE(window);
        ASSERT_TRUE(Send(WM_CAP_DRIVER_CONNECT, 0, 0));
    }
    // Disconnects, then deletes the widget. The IsWindow check lets a case call Close and TearDown
    // call it again; the null handle left behind makes the second call do nothing.
    void Close() {
        if (IsWindow(window)) {
            Send(WM_CAP_DRIVER_DISCONNECT, 0, 0);
            delete WidgetOf(window);
        }
        window = nullptr;
    }
    LRESULT Send(UINT message, WPARAM w, LPARAM l) { return SendMessageA(window, message, w, l); }
    // The result of the get is not checked: if it fails, the zeroed struct comes back and its rate
    // of 0 fails the checks.
    WAVEFORMATEX Format() {
        WAVEFORMATEX f{};
        Send(WM_CAP_GET_AUDIOFORMAT, sizeof f, reinterpret_cast<LPARAM>(&f));
        return f;
    }
    // Starting and stopping the monitor take a while, so the cases poll this through WaitFor
    // rather than read it once.
    bool Monitored() { return rig.Monitoring().has_value(); }

    // Records `seconds` with sound; `during` runs at the window's yields while it records.
    void Record(const std::string& path, int seconds, std::function<void()> during) {
        // Starts from the window's current setup, so every field not set here keeps its value.
        CAPTUREPARMS p{};
        ASSERT_TRUE(Send(WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<LPARAM>(&p)));
        // 66667 µs a frame: about 15 frames a second.
        p.dwRequestMicroSecPerFrame = 66667;
        p.fMakeUserHitOKToCapture = FALSE;
        p.fLimitEnabled = TRUE;
        p.wTimeLimit = static_cast<WORD>(seconds);
        p.fCaptureAudio = TRUE;
        // With yields on, the window calls the yield callback while it records, and that is where
        // `during` runs.
        p.fYield = TRUE;
        ASSERT_TRUE(Send(WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<LPARAM>(&p)));
        ASSERT_TRUE(Send(WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<LPARAM>(path.c_str())));
        ASSERT_TRUE(Send(WM_CAP_SET_CALLBACK_YIELD, 0, reinterpret_cast<LPARAM>(&OnYield)));
        // Set only after the setup messages, just before the recording starts. It is cleared when
        // WM_CAP_SEQUENCE returns, so no later yield can run an action whose captured locals are
        // gone.
        g_onYield = std::move(during);
        EXPECT_TRUE(Send(WM_CAP_SEQUENCE, 0, 0));
        g_onYield = nullptr;
    }

    MonitorRig rig;
    std::string devices;
    std::unique_ptr<QWidget> parent;
    HWND window = nullptr;
    testing_support::TempDir dir{"capture-sound"};
};

TEST_F(CaptureSoundTest, TheCardIsHeardWhileTheLivePictureRuns) {
    EXPECT_FALSE(Monitored());
    ASSERT_TRUE(Send(WM_CAP_SET_PREVIEW, TRUE, 0));
    ASSERT_TRUE(WaitFor([&] { return Monitored(); }));
    // The monitored sink is the rig's output, where the card's sound is played.
    EXPECT_EQ(rig.Monitoring()->sink, rig.OutputIndex());
    ASSERT_TRUE(Send(WM_CAP_SET_PREVIEW, FALSE, 0));
    EXPECT_TRUE(WaitFor([&] { return !Monitored(); }));
    // The overlay is a live picture too.
    ASSERT_TRUE(Send(WM_CAP_SET_OVERLAY, TRUE, 0));
    EXPECT_TRUE(WaitFor([&] { return Monitored(); }));
    // Closing the window, rather than turning the overlay off, must also end the monitoring.
    Close();
    EXPECT_TRUE(WaitFor([&] { return !Monitored(); }));
}

TEST_F(CaptureSoundTest, ARecordingKeepsMonitoringUnlessTheUserChoseOtherwise) {
    ASSERT_TRUE(avicap::MonitorWhileRecording());  // the default
    ASSERT_TRUE(Send(WM_CAP_SET_PREVIEW, TRUE, 0));
    ASSERT_TRUE(WaitFor([&] { return Monitored(); }));
    int heard = 0, silent = 0;
    // Each yield adds one to `heard` or to `silent`, whichever the monitor's state at that moment
    // picks.
    const auto count = [&] { ++(Monitored() ? heard : silent); };
    Record((dir / "kept.avi").string(), 2, count);
    EXPECT_GT(heard, 0);
    EXPECT_EQ(silent, 0);

    // The setting belongs to the program, not to the window. It is set back to true at the end, so
    // later cases find the default.
    avicap::SetMonitorWhileRecording(false);
    heard = silent = 0;
    Record((dir / "quiet.avi").string(), 2, count);
    EXPECT_EQ(heard, 0);
    EXPECT_GT(silent, 0);
    // After the recording the live picture is heard again.
    EXPECT_TRUE(WaitFor([&] { return Monitored(); }));
    avicap::SetMonitorWhileRecording(true);
}

TEST_F(CaptureSoundTest, TheFormatStartsAsTheInputsOwn) {
    const WAVEFORMATEX f = Format();
    EXPECT_EQ(f.nSamplesPerSec, MonitorRig::kRate);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_TRUE(avicap::IsCapturablePcm(f));

    // An input that delivers 44.1 kHz mono.
    const std::string name = "vidorra_mono_" + std::to_string(::getpid());
    // A null sink at 44.1 kHz mono. Its monitor becomes the input through PULSE_SOURCE, and the
    // window is opened again so it reads the new input's format.
    const std::string module = mixer_test::Pactl(
        {"load-module", "module-null-sink", "sink_name=" + name, "rate=44100", "channels=1"});
    setenv("PULSE_SOURCE", (name + ".monitor").c_str(), 1);
    Close();
    Open();
    const WAVEFORMATEX mono = Format();
    EXPECT_EQ(mono.nSamplesPerSec, 44100u);
    EXPECT_EQ(mono.nChannels, 1);
    EXPECT_EQ(mono.wBitsPerSample, 16);
    Close();
    // The rig's input is restored and the module is unloaded by the index Pactl printed on its
    // first line, so TearDown finds the devices as they were.
    setenv("PULSE_SOURCE", rig.InputSource().c_str(), 1);
    mixer_test::Pactl({"unload-module", module.substr(0, module.find('\n'))});
}

TEST_F(CaptureSoundTest, TheChosenFormatIsKeptForTheNextStart) {
    WAVEFORMATEX wfx = Format();
    ACMFORMATCHOOSEA choose{};
    choose.cbStruct = 232;
    // The dialog opens on the format held in wfx.
    choose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
    choose.hwndOwner = window;
    choose.pwfx = &wfx;
    choose.cbwfx = sizeof wfx;
    QStringList offered;
    // The timer fires inside the dialog's own loop, once acmFormatChooseA has shown the dialog;
    // accepting it ends that call.
    QTimer::singleShot(50, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        auto* formats = dialog->findChild<QComboBox*>("formats");
        for (int i = 0; i < formats->count(); ++i)
            offered << formats->itemText(i);
        formats->setCurrentIndex(formats->findText("22.05 kHz, 24 Bit, Mono"));
        dialog->accept();
    });
    ASSERT_EQ(acmFormatChooseA(&choose), 0u);
    for (const char* common : {"48.00 kHz, 16 Bit, Stereo", "44.10 kHz, 24 Bit, Stereo",
                               "96.00 kHz, 24 Bit, Mono", "32.00 kHz, 16 Bit, Mono"})
        EXPECT_TRUE(offered.contains(common)) << common;
    EXPECT_EQ(wfx.nSamplesPerSec, 22050u);
    // Block align 3: 24 bits make 3 bytes, times one channel.
    EXPECT_EQ(wfx.nBlockAlign, 3);
    ASSERT_TRUE(Send(WM_CAP_SET_AUDIOFORMAT, sizeof wfx, reinterpret_cast<LPARAM>(&wfx)));

    // The next start, and the one after it, record in that format.
    for (int start = 0; start < 2; ++start) {
        // Opened twice, so the kept format is read back at each start, not only at the first start
        // after it was set.
        Close();
        Open();
        const WAVEFORMATEX again = Format();
        EXPECT_EQ(again.nSamplesPerSec, 22050u);
        EXPECT_EQ(again.wBitsPerSample, 24);
        EXPECT_EQ(again.nChannels, 1);
    }
    // It is kept in the user's registry, not in the program's settings.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vidorra\\Sound", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // A damaged entry is ignored: the input's own format again.
    const BYTE junk[18] = {1, 0, 9, 0};
    // The entry is overwritten in place, then the window is opened again to read it.
    ASSERT_EQ(RegSetValueExA(key, "Format", 0, REG_BINARY, junk, sizeof junk), ERROR_SUCCESS);
    RegCloseKey(key);
    Close();
    Open();
    EXPECT_EQ(Format().nSamplesPerSec, MonitorRig::kRate);
}

TEST_F(CaptureSoundTest, ATwentyFourBitRecordingHoldsTheInputAtUnityGain) {
    // 48 kHz, 24-bit stereo. The player feeds the tone to the rig's input while the 3 s recording
    // runs, with no action at the yields.
    const WAVEFORMATEX wfx = avicap::MakePcm(48000, 24, 2);
    ASSERT_TRUE(Send(WM_CAP_SET_AUDIOFORMAT, sizeof wfx, reinterpret_cast<LPARAM>(&wfx)));
    MonitorRig::Player player(rig.Input(), mixer_test::Sine(440, -18, 8));
    const std::string path = (dir / "tone.avi").string();
    Record(path, 3, nullptr);
    const auto streams = capture_test::Probe(path);
    const auto* audio = capture_test::Find(streams, "audio");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->at("codec_name"), "pcm_s24le");
    // The tone's level as ffmpeg measures it: -18 dBFS peak, -21 dB mean.
    const auto result =
        testing_support::RunCommand({"ffmpeg", "-hide_banner", "-nostats", "-i", path, "-map",
                                     "0:a", "-ss", "1", "-af", "volumedetect", "-f", "null", "-"});
    // The measurement leaves out the recording's first second (-ss 1). The number is read 11
    // characters on, the length of "max_volume:"; stod skips the space before it.
    const auto at = result.output.find("max_volume:");
    ASSERT_NE(at, std::string::npos) << result.output;
    // Within 1 dB of the tone's own -18 dB peak: the recording neither raised nor lowered the
    // input.
    EXPECT_NEAR(std::stod(result.output.substr(at + 11)), -18.0, 1.0) << result.output;
}

}  // namespace
