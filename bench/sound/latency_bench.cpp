// bench sound-monitor-latency: how long the card's sound takes from the input to the output
// through the monitoring stream, against the goal of 100 ms.
//
// A combine sink plays a click train into both null sinks at once: straight into the desktop's
// output, and into the card's input, whose monitor the monitoring stream plays to the output. A
// recording of the output's monitor holds each click twice; the distance between the two is the
// monitoring's delay from input to output (median of the clicks).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench/sound/soundbench.h"
#include "platform/avicap/audioinput.h"
#include "platform/avicap/soundmonitor.h"
#include "platform/mixer/ownsound.h"

using namespace sound_bench;

int main() {
    Rig rig;
    const std::string both = "bench_both_" + std::to_string(::getpid());
    rig.Load("module-combine-sink sink_name=" + both + " slaves=" + rig.input + "," + rig.output);
    if (!rig.Ok()) {
        return 1;
    }
    ownsound::SetVolume(ownsound::Line::Monitor, 0xFFFF, 0xFFFF);
    avicap::SoundMonitor monitor(avicap::MakePcm(kRate, 16, 2));
    if (!monitor.Running()) {
        std::fprintf(stderr, "bench: the monitoring stream does not play\n");
        return 1;
    }
    constexpr int kClicks = 16;
    constexpr double kSpacing = 0.5;
    std::vector<std::int16_t> train(static_cast<std::size_t>((kClicks + 2) * kSpacing * kRate) * 2);
    for (int c = 0; c < kClicks; ++c) {
        const auto at = static_cast<std::size_t>((c + 1) * kSpacing * kRate);
        for (std::size_t i = 0; i < kRate / 1000; ++i) {
            train[2 * (at + i)] = train[2 * (at + i) + 1] = 26000;
        }
    }
    const std::string clicks = WriteRaw(train, "vidorra-clicks");
    const std::string recording = "/tmp/vidorra-heard-" + std::to_string(::getpid()) + ".raw";
    const std::string format = " --raw --format=s16le --rate=48000 --channels=2 --latency-msec=10";
    Shell("parec --device=" + rig.output + ".monitor" + format + " > " + recording +
          " 2>/dev/null & rec=$!; sleep 0.5; pacat --device=" + both + format + " < " + clicks +
          " 2>/dev/null; sleep 1; kill $rec; wait $rec 2>/dev/null");
    std::ifstream in(recording, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(clicks.c_str());
    std::remove(recording.c_str());
    std::vector<std::int16_t> heard(bytes.size() / 2);
    std::memcpy(heard.data(), bytes.data(), heard.size() * 2);

    // Onsets on the left channel, at least 20 ms apart.
    std::vector<double> onsets;
    for (std::size_t i = 0; i + 1 < heard.size(); i += 2) {
        const double t = static_cast<double>(i / 2) / kRate;
        if (std::abs(heard[i]) > 8000 && (onsets.empty() || t - onsets.back() > 0.02)) {
            onsets.push_back(t);
        }
    }
    std::vector<double> delays;
    for (std::size_t i = 0; i + 1 < onsets.size();) {
        const double d = onsets[i + 1] - onsets[i];
        if (d < kSpacing * 0.9) {
            delays.push_back(d * 1000);
            i += 2;
        } else {
            ++i;
        }
    }
    if (delays.size() < kClicks / 2) {
        std::fprintf(stderr, "bench: only %zu of %d clicks came through twice (%zu onsets)\n",
                     delays.size(), kClicks, onsets.size());
        return 1;
    }
    std::sort(delays.begin(), delays.end());
    const double median = delays[delays.size() / 2];
    std::printf("bench sound-monitor-latency: %.1f ms vs 100 ms (goal) = %.2f\n", median,
                median / 100.0);
    return 0;
}
