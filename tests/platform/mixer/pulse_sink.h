// A null sink of its own on the test run's PulseAudio server, reached as ALSA's "default" control
// (and, on request, as ALSA's "default" PCM: playback into the sink, capture from its monitor)
// through a per-process ALSA configuration, so that tests changing volumes or playing sound never
// meet. Programs started by the test inherit the configuration.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/test_support.h"

namespace mixer_test {

inline std::string Pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = testing_support::RunCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << "pactl failed: " << result.output;
    return result.output;
}

// Spins the event loop until `done` holds or about ten seconds pass.
inline bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets queued messages arrive for a short while (for checks that nothing arrives).
inline void Settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

class PulseSink {
  public:
    enum class Pcm { Shared, Own };

    // `ctlBody` is the body of ALSA's "ctl.!default" definition with @SINK@ standing for the
    // sink's name; the default is the plain pulse control of the sink. With Pcm::Own the
    // "default" PCM plays into this sink too and records from its monitor.
    explicit PulseSink(const char* ctlBody = nullptr, Pcm pcm = Pcm::Shared) {
        name_ = "vidorra_mix_" + std::to_string(::getpid());
        auto loaded =
            testing_support::RunCommand({"pactl", "load-module", "module-null-sink",
                                         "sink_name=" + name_, "rate=44100", "channels=2"});
        if (loaded.exitCode != 0) {
            ADD_FAILURE() << "no PulseAudio server (run the tests under scripts/with-services): "
                          << loaded.output;
            return;
        }
        module_ = std::stoi(loaded.output);
        std::string text = std::string("ctl.!default {\n") +
                           (ctlBody ? ctlBody : "type pulse device \"@SINK@\"") + "\n}\n";
        if (pcm == Pcm::Own) {
            text +=
                "pcm.!default {\n type asym\n playback.pcm { type pulse device \"@SINK@\" }\n"
                " capture.pcm { type pulse device \"@SINK@.monitor\" }\n}\n";
        }
        for (std::size_t at = text.find("@SINK@"); at != std::string::npos;
             at = text.find("@SINK@")) {
            text.replace(at, 6, name_);
        }
        auto config = testing_support::SystemRoot() / ("alsa-" + name_ + ".conf");
        testing_support::WriteFile(config, text);
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }
    ~PulseSink() {
        if (module_ >= 0) {
            testing_support::RunCommand({"pactl", "unload-module", std::to_string(module_)});
        }
    }
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    const std::string& Name() const { return name_; }
    std::string Monitor() const { return name_ + ".monitor"; }
    bool Loaded() const { return module_ >= 0; }

    // Raw volumes (0..65536) of the front left and right channels.
    std::array<long, 2> Volume() const {
        std::string out = Pactl({"get-sink-volume", name_});
        std::array<long, 2> v{-1, -1};
        std::size_t left = out.find("front-left:");
        std::size_t right = out.find("front-right:");
        if (left != std::string::npos && right != std::string::npos) {
            v = {std::strtol(out.c_str() + left + 11, nullptr, 10),
                 std::strtol(out.c_str() + right + 12, nullptr, 10)};
        }
        return v;
    }
    bool Muted() const { return Pactl({"get-sink-mute", name_}).find("yes") != std::string::npos; }
    void SetVolume(long left, long right) const {
        Pactl({"set-sink-volume", name_, std::to_string(left), std::to_string(right)});
    }
    void SetMute(bool on) const { Pactl({"set-sink-mute", name_, on ? "1" : "0"}); }

  private:
    std::string name_;
    int module_ = -1;
};

// A PulseAudio server of the test's own, which the test can stop while a mixer is open on it.
class PrivateServer {
  public:
    PrivateServer() : dir_("vidorra-pulse") {
        std::string socket = (dir_ / "native").string();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* var :
             {"XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "HOME"}) {
            env.insert(var, QString::fromStdString(dir_.Path().string()));
        }
        process_.setProcessEnvironment(env);
        process_.setProgram("pulseaudio");
        process_.setArguments({"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                               "--disallow-exit", "--log-target=stderr", "-L",
                               QString::fromStdString(
                                   "module-native-protocol-unix auth-anonymous=1 socket=" + socket),
                               "-L", "module-null-sink sink_name=private_sink"});
        process_.start();
        server_ = "unix:" + socket;
        setenv("PULSE_SERVER", server_.c_str(), 1);
        running_ = process_.waitForStarted(5000) && WaitFor([] {
                       return testing_support::RunCommand({"pactl", "info"}).exitCode == 0;
                   });
        testing_support::WriteFile(testing_support::SystemRoot() / "alsa-private.conf",
                                   "ctl.!default { type pulse device \"private_sink\" }\n");
        setenv("ALSA_CONFIG_PATH", (testing_support::SystemRoot() / "alsa-private.conf").c_str(),
               1);
    }
    ~PrivateServer() { Stop(); }
    bool Running() const { return running_; }
    void Stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

  private:
    testing_support::TempDir dir_;
    QProcess process_;
    std::string server_;
    bool running_ = false;
};

}  // namespace mixer_test
