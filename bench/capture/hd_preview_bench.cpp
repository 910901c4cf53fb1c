// The preview at 1920x1080 on the test run's X server, in a 960x540 window:
//
// capture-preview-1080p-cpu: capview previewing the test signal device at 1920x1080, 30 fps,
//   against ffplay showing a 1920x1080 test picture at 30 fps in a window of the same size.
// capture-preview-1080p-dropped: a recording at 1920x1080, 30 fps, compressed to MJPEG, with
//   sound, on two processors (taskset), with the preview on against the same recording with the
//   preview off: the frames missing from each file, counted from the test signal's own frame
//   numbers. The preview must cost the recording no frame.
//
// VIDORRA_BENCH_PREVIEW_SECONDS sets the length (20).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "bench/capture/benchutil.h"
#include "tests/platform/avicap/clicktrack.h"

using namespace capture_bench;

namespace {

// Frames missing between the first and the last picture of the file.
long Missing(const std::string& path, long* span) {
    std::set<std::int64_t> seen;
    for (const std::int64_t n : clicktrack::FrameNumbers(path))
        if (n >= 0)
            seen.insert(n);
    if (seen.empty()) {
        *span = 0;
        return -1;
    }
    *span = static_cast<long>(*seen.rbegin() - *seen.begin() + 1);
    return *span - static_cast<long>(seen.size());
}

}  // namespace

int main(int, char** argv) {
    const double seconds = EnvSeconds("VIDORRA_BENCH_PREVIEW_SECONDS", 20);
    const std::string secs = std::to_string(static_cast<int>(seconds));
    const char* display = std::getenv("VIDORRA_TEST_DISPLAY");
    if (!display || !*display) {
        std::fprintf(
            stderr, "bench capture-preview-1080p: no X server (run under scripts/with-services)\n");
        return 1;
    }
    const std::vector<std::pair<std::string, std::string>> x{
        {"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"VIDORRA_CAPTURE_DEVICES", "test"}};
    const std::string capview = BinDir(argv[0]) + "/capview";
    const Run run = RunChild(
        {capview, "--preview", secs, "--size", "1920x1080", "--window", "960x540", "--fps", "30"},
        x);
    long rssStart = 0, rssEnd = 0;
    double cpu = 0;
    const auto at = run.output.find("preview rss start ");
    if (run.status != 0 || at == std::string::npos ||
        std::sscanf(run.output.c_str() + at, "preview rss start %ld KiB end %ld KiB cpu %lf s",
                    &rssStart, &rssEnd, &cpu) != 3) {
        std::fprintf(stderr, "bench capture-preview-1080p: capview failed\n%s", run.output.c_str());
        return 1;
    }
    const std::string peerSecs = std::to_string(static_cast<int>(seconds) + 1);
    const Run ff =
        RunChild({"ffplay", "-v", "error", "-an", "-autoexit", "-x", "960", "-y", "540", "-f",
                  "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=" + peerSecs},
                 {{"DISPLAY", display}, {"SDL_AUDIODRIVER", "dummy"}});
    if (ff.status != 0) {
        std::fprintf(stderr, "bench capture-preview-1080p: ffplay failed\n%s", ff.output.c_str());
        return 1;
    }
    const double oursPct = cpu * 100 / seconds, peerPct = ff.cpuSeconds * 100 / (seconds + 1);
    std::printf("bench capture-preview-1080p-cpu: %.1f %% vs %.1f %% = %.2f\n", oursPct, peerPct,
                oursPct / std::max(0.01, peerPct));

    // The recording with and without the preview, on two processors.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vidorra-bench-hd-preview-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string with = (dir / "with.avi").string(), without = (dir / "without.avi").string();
    const auto record = [&](const std::string& file, bool preview) {
        std::vector<std::string> args{"taskset",   "-c",       "0,1",       capview, file,
                                      "--record",  secs,       "--codec",   "MJPG",  "--size",
                                      "1920x1080", "--window", "960x540",   "--fps", "30",
                                      "--yuy2",    "--audio",  "44100,16,2"};
        if (!preview)
            args.push_back("--no-preview");
        return RunChild(args, x);
    };
    const Run a = record(with, true), b = record(without, false);
    long spanWith = 0, spanWithout = 0;
    const long missingWith = Missing(with, &spanWith),
               missingWithout = Missing(without, &spanWithout);
    std::filesystem::remove_all(dir);
    if (a.status != 0 || b.status != 0 || missingWith < 0 || missingWithout < 0) {
        std::fprintf(stderr, "bench capture-preview-1080p: the recordings failed\n%s%s",
                     a.output.c_str(), b.output.c_str());
        return 1;
    }
    std::printf(
        "bench capture-preview-1080p-dropped: %ld frames vs %ld frames = %.2f (of %ld, "
        "preview on vs off, 2 processors)\n",
        missingWith, missingWithout,
        static_cast<double>(missingWith + 1) / static_cast<double>(missingWithout + 1), spanWith);
    return 0;
}
