// Preview of the test signal device at 30 fps in a 640x480 window (capview): CPU use and the
// resident memory at the start and the end of the run, against ffmpeg decoding its own test
// source at the same rate. VIDORRA_BENCH_PREVIEW_SECONDS sets the length (60; 600 for a long run).
#include <cstdio>
#include <string>

#include "bench/capture/benchutil.h"

using namespace capture_bench;

int main(int, char** argv) {
    const double seconds = EnvSeconds("VIDORRA_BENCH_PREVIEW_SECONDS", 60);
    const std::string secs = std::to_string(static_cast<int>(seconds));
    const Run run = RunChild(
        {BinDir(argv[0]) + "/capview", "--preview", secs, "--size", "640x480", "--fps", "30"},
        {{"QT_QPA_PLATFORM", "offscreen"}, {"VIDORRA_CAPTURE_DEVICES", "test"}});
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
    // The peer renders the same kind of picture in real time (-re) and throws it away.
    const Run ff = RunChild({"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                             "testsrc2=size=640x480:rate=30", "-t", secs, "-f", "null", "-"},
                            {});
    const double oursPct = cpu * 100 / seconds, peerPct = ff.cpuSeconds * 100 / seconds;
    std::printf("bench capture-preview-cpu: %.1f %% vs %.1f %% = %.2f\n", oursPct, peerPct,
                oursPct / std::max(0.01, peerPct));
    std::printf("bench capture-preview-rss: %ld KiB at end vs %ld KiB at start = %.3f\n", rssEnd,
                rssStart, static_cast<double>(rssEnd) / static_cast<double>(rssStart));
    return 0;
}
