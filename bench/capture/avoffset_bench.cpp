// The offset between sound and picture in a recording: a click track played into a sound source
// of the test run's PulseAudio (a click every second), recorded with the test signal device at
// 640x480, 30 fps, MJPEG and 44.1 kHz stereo for 60 s (VIDORRA_BENCH_AVOFFSET_SECONDS); for
// each click in the file, how far it sounds from the picture captured at the same moment. The
// worst case is set against one frame period.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QCoreApplication>

#include "bench/capture/benchutil.h"
#include "platform/avicap/session.h"
#include "tests/platform/avicap/clicktrack.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = capture_bench::EnvSeconds("VIDORRA_BENCH_AVOFFSET_SECONDS", 60);
    setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
    testing_support::TempDir dir("vidorra-bench-avoffset");
    clicktrack::ClickSource source(dir.Path(), 0);
    if (!source.Error().empty()) {
        std::fprintf(stderr, "bench capture-record-av-offset: %s\n", source.Error().c_str());
        return 1;
    }
    auto device = std::make_unique<clicktrack::TimedDevice>(avicap::OpenDevice(0));
    if (!device->SetFormat({640, 480, BI_RGB}))
        return 1;
    avicap::SessionConfig config;
    config.device = device.get();
    config.path = (dir / "clicks.avi").string();
    config.microSecPerFrame = 33333;
    config.handler = MakeFourCC('M', 'J', 'P', 'G');
    config.audio = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    config.chunkGranularity = 32;
    config.maxIndexEntries = 324000;
    config.timeLimitSeconds = static_cast<std::uint32_t>(seconds);
    avicap::CaptureSession session([] {});
    if (session.Start(config, device->Format()) != 0) {
        std::fprintf(stderr, "bench capture-record-av-offset: the recording did not start\n");
        return 1;
    }
    for (bool ended = false; !ended;) {
        for (const avicap::SessionEvent& e : session.TakeEvents())
            ended |= e.kind == avicap::SessionEvent::Kind::Ended;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    session.Finish();
    const double period = 1.0 / 30;
    const auto offsets =
        clicktrack::Offsets(clicktrack::ClicksInFile(config.path), source.Clicks(),
                            clicktrack::SlotFrameNumbers(config.path), device->Started(), period);
    if (offsets.size() < static_cast<std::size_t>(seconds / 2)) {
        std::fprintf(stderr, "bench capture-record-av-offset: only %zu clicks in the file\n",
                     offsets.size());
        return 1;
    }
    double worst = 0;
    for (const double o : offsets)
        worst = std::max(worst, std::abs(o));
    std::printf("bench capture-record-av-offset: %.1f ms vs %.1f ms (one frame) = %.2f\n",
                worst * 1000, period * 1000, worst / period);
    return 0;
}
