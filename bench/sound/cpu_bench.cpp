// bench sound-monitor-cpu: the CPU time of monitoring the card's sound (this process and the
// sound server together) against the sound server's own loopback (module-loopback asked for
// 70 ms, a little more than the monitoring's measured delay) doing the same: a tone on the card's
// input played to the desktop's output for the same time.
#include <chrono>
#include <thread>

#include "bench/sound/soundbench.h"
#include "platform/avicap/audioinput.h"
#include "platform/avicap/soundmonitor.h"
#include "platform/mixer/ownsound.h"

using namespace sound_bench;

int main() {
    Rig rig;
    if (!rig.Ok() || ServerCpu() < 0) {
        std::fprintf(stderr, "bench: no sound server of the test run\n");
        return 1;
    }
    constexpr double kSeconds = 10;
    // A -18 dBFS tone on the card's input for the whole run.
    const double total = 2 * kSeconds + 6;
    std::vector<std::int16_t> tone(static_cast<std::size_t>(total * kRate) * 2);
    for (std::size_t i = 0; i < tone.size() / 2; ++i) {
        tone[2 * i] = tone[2 * i + 1] =
            static_cast<std::int16_t>(4125 * std::sin(2 * M_PI * 440 * i / double(kRate)));
    }
    const std::string file = WriteRaw(tone, "vidorra-tone");
    Shell("pacat --device=" + rig.input + " --raw --format=s16le --rate=48000 --channels=2 < " +
          file + " >/dev/null 2>&1 &");
    const auto wait = [](double s) {
        std::this_thread::sleep_for(std::chrono::duration<double>(s));
    };
    wait(1);

    double ours = 0;
    double ownPart = 0;
    {
        ownsound::SetVolume(ownsound::Line::Monitor, 0xFFFF, 0xFFFF);
        avicap::SoundMonitor monitor(avicap::MakePcm(kRate, 16, 2));
        if (!monitor.Running()) {
            std::fprintf(stderr, "bench: the monitoring stream does not play\n");
            return 1;
        }
        wait(1);
        const double own = OwnCpu();
        const double server = ServerCpu();
        wait(kSeconds);
        ownPart = OwnCpu() - own;
        ours = ownPart + ServerCpu() - server;
    }
    const std::string loopback = rig.Load("module-loopback source=" + rig.input +
                                          ".monitor sink=" + rig.output + " latency_msec=70");
    if (loopback.empty()) {
        return 1;
    }
    wait(1);
    const double start = ServerCpu();
    wait(kSeconds);
    const double peer = ServerCpu() - start;
    rig.Unload(loopback);
    std::remove(file.c_str());
    const double oursMs = ours * 1000 / kSeconds;
    std::fprintf(stderr, "bench: monitoring %.2f ms/s in this process, %.2f ms/s in the server\n",
                 ownPart * 1000 / kSeconds, (ours - ownPart) * 1000 / kSeconds);
    const double peerMs = peer * 1000 / kSeconds;
    std::printf("bench sound-monitor-cpu: %.2f ms/s vs %.2f ms/s = %.2f\n", oursMs, peerMs,
                peerMs > 0 ? oursMs / peerMs : 0.0);
    return 0;
}
