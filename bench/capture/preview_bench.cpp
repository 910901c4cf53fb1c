// Preview of the test signal device at 30 fps in a 640x480 window (capview) on the test run's X
// server, against ffplay showing a 640x480 test picture at 30 fps on the same server: CPU use,
// and our resident memory at the start and the end of the run.
// VIDORRA_BENCH_PREVIEW_SECONDS sets the length (60; 600 for a long run).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/capture/benchutil.h"

using namespace capture_bench;

int main(int, char** argv) {
    const double seconds = EnvSeconds("VIDORRA_BENCH_PREVIEW_SECONDS", 60);
    const std::string secs = std::to_string(static_cast<int>(seconds));
    const char* display = std::getenv("VIDORRA_TEST_DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr,
                     "bench capture-preview: no X server (run under scripts/with-services)\n");
        return 1;
    }
    const std::vector<std::pair<std::string, std::string>> x{
        {"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"VIDORRA_CAPTURE_DEVICES", "test"}};
    const Run run = RunChild(
        {BinDir(argv[0]) + "/capview", "--preview", secs, "--size", "640x480", "--fps", "30"}, x);
    long rssStart = 0, rssEnd = 0;
    double cpu = 0;
    const auto at = run.output.find("preview rss start ");
    if (run.status != 0 || at == std::string::npos ||
        std::sscanf(run.output.c_str() + at, "preview rss start %ld KiB end %ld KiB cpu %lf s",
                    &rssStart, &rssEnd, &cpu) != 3 ||
        rssStart <= 0) {
        std::fprintf(stderr, "bench capture-preview: capview failed\n%s", run.output.c_str());
        return 1;
    }
    // The peer shows the same size and rate in a window of the same size, without sound. It
    // runs one second longer than our measured span, as capview warms up for a second.
    const std::string peerSecs = std::to_string(static_cast<int>(seconds) + 1);
    const Run ff =
        RunChild({"ffplay", "-v", "error", "-an", "-autoexit", "-x", "640", "-y", "480", "-f",
                  "lavfi", "-i", "testsrc2=size=640x480:rate=30:duration=" + peerSecs},
                 {{"DISPLAY", display}, {"SDL_AUDIODRIVER", "dummy"}});
    if (ff.status != 0) {
        std::fprintf(stderr, "bench capture-preview: ffplay failed\n%s", ff.output.c_str());
        return 1;
    }
    const double oursPct = cpu * 100 / seconds, peerPct = ff.cpuSeconds * 100 / (seconds + 1);
    std::printf("bench capture-preview-cpu: %.1f %% vs %.1f %% = %.2f\n", oursPct, peerPct,
                oursPct / std::max(0.01, peerPct));
    std::printf("bench capture-preview-rss: %ld KiB at end vs %ld KiB at start = %.3f\n", rssEnd,
                rssStart, static_cast<double>(rssEnd) / static_cast<double>(rssStart));
    return 0;
}
