// Sound servers for the sound tests.
//
// PulseSink: a null sink of its own on the test run's PulseAudio server, reached as ALSA's
// "default" control (and, with Pcm::Own, as ALSA's "default" PCM: playback into the sink, capture
// from its monitor) through a per-process ALSA configuration naming the server, so that tests
// changing volumes or playing sound never meet. For the mixer (Pcm::Shared) the program's own
// libpulse connection is pointed at no server: the sound services see a machine without a sound
// server, where the card's ALSA mixer is the mixer (here that card is the pulse plugin). Programs
// started by the test inherit the configuration.
//
// MonitorRig: two null sinks on the server, the desktop's output and the card's sound input (its
// monitor is the default source), chosen for this process with PULSE_SINK and PULSE_SOURCE; the
// program's monitoring stream is found on the server by its process id.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace mixer_test {

// The test run's server, as the environment named it before any test changed it.
inline const std::string& RealServer() {
    static const std::string server = [] {
        const char* s = std::getenv("PULSE_SERVER");
        return std::string(s ? s : "");
    }();
    return server;
}

inline std::string Pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"pactl"};
    if (!RealServer().empty()) {
        argv.push_back("--server=" + RealServer());
    }
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = testing_support::RunCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << "pactl failed: " << result.output;
    return result.output;
}

// Spins the event loop until `done` holds or a minute passes (a generous bound: it normally
// holds within milliseconds, but a sanitizer build on a busy machine is slow, and each check may
// run pactl).
inline bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000) {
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
        auto loaded = testing_support::RunCommand(
            {"pactl", "--server=" + RealServer(), "load-module", "module-null-sink",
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
        // Every pulse plugin names the server; the program's own connection finds none.
        for (std::size_t at = text.find("type pulse"); at != std::string::npos;
             at = text.find("type pulse", at + 1)) {
            text.insert(at + 10, " server \"" + RealServer() + "\"");
        }
        for (std::size_t at = text.find("@SINK@"); at != std::string::npos;
             at = text.find("@SINK@")) {
            text.replace(at, 6, name_);
        }
        if (pcm == Pcm::Shared) {
            setenv("PULSE_SERVER", "unix:/nonexistent/vidorra-no-sound-server", 1);
        }
        auto config = testing_support::SystemRoot() / ("alsa-" + name_ + ".conf");
        testing_support::WriteFile(config, text);
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }
    ~PulseSink() {
        if (module_ >= 0) {
            Pactl({"unload-module", std::to_string(module_)});
        }
        setenv("PULSE_SERVER", RealServer().c_str(), 1);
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

// The desktop's output and the card's sound input as two null sinks of this test (see above).
class MonitorRig {
  public:
    static constexpr unsigned kRate = 48000;

    MonitorRig() {
        const std::string tag = std::to_string(::getpid());
        output_ = "vidorra_desk_" + tag;
        input_ = "vidorra_card_" + tag;
        for (const std::string* name : {&output_, &input_}) {
            auto loaded = testing_support::RunCommand(
                {"pactl", "--server=" + RealServer(), "load-module", "module-null-sink",
                 "sink_name=" + *name, "rate=" + std::to_string(kRate), "channels=2"});
            if (loaded.exitCode != 0) {
                ADD_FAILURE()
                    << "no PulseAudio server (run the tests under scripts/with-services): "
                    << loaded.output;
                return;
            }
            modules_.push_back(std::stoi(loaded.output));
        }
        setenv("PULSE_SINK", output_.c_str(), 1);
        setenv("PULSE_SOURCE", InputSource().c_str(), 1);
    }
    ~MonitorRig() {
        for (int module : modules_) {
            Pactl({"unload-module", std::to_string(module)});
        }
        unsetenv("PULSE_SINK");
        unsetenv("PULSE_SOURCE");
    }
    MonitorRig(const MonitorRig&) = delete;
    MonitorRig& operator=(const MonitorRig&) = delete;

    bool Loaded() const { return modules_.size() == 2; }
    const std::string& Output() const { return output_; }
    const std::string& Input() const { return input_; }
    std::string InputSource() const { return input_ + ".monitor"; }

    // Volume and mute of every device of the rig, as pactl prints them: what the program must
    // never change.
    std::string Devices() const {
        return Pactl({"get-sink-volume", output_}) + Pactl({"get-sink-mute", output_}) +
               Pactl({"get-sink-volume", input_}) + Pactl({"get-sink-mute", input_}) +
               Pactl({"get-source-volume", InputSource()}) +
               Pactl({"get-source-mute", InputSource()});
    }

    struct Stream {
        int index = -1;
        std::string sink;                    // index of the sink it plays into, as text
        std::array<long, 2> volume{-1, -1};  // raw front-left, front-right (mono: both)
        bool muted = false;
        std::string name;
    };
    // A process's streams into sinks (this process's by default), from pactl's JSON listing.
    std::vector<Stream> OwnStreams(pid_t process = ::getpid()) const {
        std::vector<Stream> streams;
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray::fromStdString(Pactl({"--format=json", "list", "sink-inputs"})));
        const QString pid = QString::number(process);
        for (const QJsonValue& v : doc.array()) {
            const QJsonObject o = v.toObject();
            const QJsonObject props = o.value("properties").toObject();
            if (props.value("application.process.id").toString() != pid) {
                continue;
            }
            Stream s;
            s.index = o.value("index").toInt();
            s.sink = std::to_string(o.value("sink").toInt());
            s.muted = o.value("mute").toBool();
            s.name = props.value("media.name").toString().toStdString();
            const QJsonObject volume = o.value("volume").toObject();
            auto raw = [&](const char* channel) {
                const QJsonValue c = volume.value(channel);
                return c.isObject() ? c.toObject().value("value").toVariant().toLongLong() : -1;
            };
            s.volume = {raw("front-left"), raw("front-right")};
            if (s.volume[0] < 0) {
                s.volume = {raw("mono"), raw("mono")};
            }
            streams.push_back(s);
        }
        return streams;
    }
    // The program's monitoring stream, when it plays.
    std::optional<Stream> Monitoring(pid_t process = ::getpid()) const {
        for (const Stream& s : OwnStreams(process)) {
            if (s.name == "Capture monitoring") {
                return s;
            }
        }
        return std::nullopt;
    }
    std::string OutputIndex() const {
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray::fromStdString(Pactl({"--format=json", "list", "sinks"})));
        for (const QJsonValue& v : doc.array()) {
            if (v.toObject().value("name").toString().toStdString() == output_) {
                return std::to_string(v.toObject().value("index").toInt());
            }
        }
        return "?";
    }

    // What pavucontrol does: another program's change to one stream.
    void SetStreamVolume(int index, long left, long right) const {
        Pactl({"set-sink-input-volume", std::to_string(index), std::to_string(left),
               std::to_string(right)});
    }
    void SetStreamMute(int index, bool on) const {
        Pactl({"set-sink-input-mute", std::to_string(index), on ? "1" : "0"});
    }

    // Plays 16-bit stereo samples at kRate into a sink; the player runs until Stop or its end.
    class Player {
      public:
        Player(const std::string& sink, const std::vector<std::int16_t>& samples) {
            process_.setProgram("pacat");
            process_.setArguments({"--playback", QString::fromStdString("--server=" + RealServer()),
                                   QString::fromStdString("--device=" + sink), "--raw",
                                   "--format=s16le", "--rate=48000", "--channels=2",
                                   "--latency-msec=20"});
            process_.start();
            process_.waitForStarted(5000);
            process_.write(reinterpret_cast<const char*>(samples.data()),
                           static_cast<qint64>(samples.size() * 2));
            process_.closeWriteChannel();
        }
        ~Player() {
            process_.kill();
            process_.waitForFinished(5000);
        }

      private:
        QProcess process_;
    };

    // Records 16-bit stereo at kRate from a source: `ms` milliseconds of it from a tenth of a
    // second after the first sound above -40 dBFS (at most ten seconds of waiting for it), or
    // simply the first `ms` milliseconds when `waitForSound` is false. Keeps the event loop
    // running.
    static std::vector<std::int16_t> Record(const std::string& source, int ms,
                                            bool waitForSound = true) {
        QProcess process;
        process.setProgram("parec");
        process.setArguments({QString::fromStdString("--server=" + RealServer()),
                              QString::fromStdString("--device=" + source), "--raw",
                              "--format=s16le", "--rate=48000", "--channels=2",
                              "--latency-msec=20"});
        process.start();
        process.waitForStarted(5000);
        const std::size_t wanted = static_cast<std::size_t>(ms) * kRate / 1000 * 2;
        const std::size_t settle = kRate / 10 * 2;
        std::vector<std::int16_t> samples;
        std::size_t start = waitForSound ? std::string::npos : 0;
        QByteArray pending;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 + ms &&
               (start == std::string::npos || samples.size() < start + wanted)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            process.waitForReadyRead(20);
            pending += process.readAllStandardOutput();
            const std::size_t whole = static_cast<std::size_t>(pending.size()) / 4 * 4;
            if (whole == 0) {
                continue;
            }
            const std::size_t before = samples.size();
            samples.resize(before + whole / 2);
            std::memcpy(samples.data() + before, pending.constData(), whole);
            pending.remove(0, static_cast<qsizetype>(whole));
            for (std::size_t i = before; start == std::string::npos && i < samples.size(); ++i) {
                if (std::abs(samples[i]) > 328) {
                    start = i / 2 * 2 + settle;
                }
            }
        }
        process.kill();
        process.waitForFinished(5000);
        if (start == std::string::npos || start >= samples.size()) {
            return {};
        }
        return std::vector<std::int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                         samples.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                               samples.size(), start + wanted)));
    }

  private:
    std::string output_;
    std::string input_;
    std::vector<int> modules_;
};

// A sine in 16-bit stereo at MonitorRig::kRate: `seconds` long, at `dbfs` of full scale.
inline std::vector<std::int16_t> Sine(double hz, double dbfs, double seconds) {
    const std::size_t frames = static_cast<std::size_t>(seconds * MonitorRig::kRate);
    const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
    std::vector<std::int16_t> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(
            amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / MonitorRig::kRate)));
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    return samples;
}

// Level (dB of full scale, from the RMS of a sine: peak = RMS x sqrt 2) and frequency (from the
// median distance between rising zero crossings) of the left channel, over the samples from
// `skipFrames` on. The level is the median of the levels of 10 ms pieces: a gain shows in every
// piece, while a dropout on a busy machine (the player, the monitoring or the recorder late, and
// silence in their place) only empties the few pieces it falls on.
struct Tone {
    double dbfs = -200;
    double hz = 0;
};
inline Tone Measure(const std::vector<std::int16_t>& stereo, std::size_t skipFrames = 0) {
    Tone tone;
    const std::size_t frames = stereo.size() / 2;
    if (frames <= skipFrames + 2) {
        return tone;
    }
    constexpr std::size_t kPiece = MonitorRig::kRate / 100;
    std::vector<double> pieces;  // the mean square of each whole piece
    double sum = 0;
    std::vector<double> periods;
    std::size_t last = 0;
    for (std::size_t i = skipFrames; i < frames; ++i) {
        const double v = stereo[2 * i] / 32768.0;
        sum += v * v;
        if ((i - skipFrames + 1) % kPiece == 0) {
            pieces.push_back(sum / kPiece);
            sum = 0;
        }
        if (i > skipFrames && stereo[2 * (i - 1)] < 0 && stereo[2 * i] >= 0) {
            if (last != 0) {
                periods.push_back(static_cast<double>(i - last));
            }
            last = i;
        }
    }
    if (pieces.empty()) {
        pieces.push_back(sum / static_cast<double>(frames - skipFrames));
    }
    std::nth_element(pieces.begin(), pieces.begin() + pieces.size() / 2, pieces.end());
    const double rms = std::sqrt(pieces[pieces.size() / 2]);
    tone.dbfs = rms > 0 ? 20 * std::log10(rms * std::sqrt(2.0)) : -200;
    if (!periods.empty()) {
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        tone.hz = MonitorRig::kRate / periods[periods.size() / 2];
    }
    return tone;
}

}  // namespace mixer_test
