// Recording 640x480 at 30 fps to MJPEG with 44.1 kHz 16-bit stereo sound from the test run's
// sound server, preview on, in real time (capview on the test signal device), against ffmpeg
// recording the same size and rate in real time (-re) with the same JPEG quality (-q:v 3, the
// quantiser our encoder uses) and the same sound (-f pulse): user + system time per frame.
// Then the frames missing from our file, counted from the test signal's own frame numbers (not
// from the program's report). VIDORRA_BENCH_RECORD_SECONDS sets the length (60).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "bench/capture/benchutil.h"
#include "tests/platform/avicap/clicktrack.h"

using namespace capture_bench;

namespace {

double ProbeField(const std::string& path, const std::string& stream, const std::string& field) {
    const Run r = RunChild({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                            "-show_entries", "stream=" + field, "-of", "default=nw=1:nk=1", path},
                           {});
    return std::atof(r.output.c_str());
}

}  // namespace

int main(int, char** argv) {
    const double seconds = EnvSeconds("VIDORRA_BENCH_RECORD_SECONDS", 60);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vidorra-bench-record-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string ours = (dir / "ours.avi").string(), peer = (dir / "peer.avi").string();
    const std::string secs = std::to_string(static_cast<int>(seconds));

    const Run rec =
        RunChild({BinDir(argv[0]) + "/capview", ours, "--record", secs, "--codec", "MJPG", "--size",
                  "640x480", "--fps", "30", "--audio", "44100,16,2"},
                 {{"QT_QPA_PLATFORM", "offscreen"}, {"VIDORRA_CAPTURE_DEVICES", "test"}});
    const double frames = ProbeField(ours, "v:0", "nb_frames");
    const Run ff =
        RunChild({"ffmpeg",    "-nostdin", "-v",      "error", "-y",
                  "-re",       "-f",       "lavfi",   "-i",    "testsrc2=size=640x480:rate=30",
                  "-f",        "pulse",    "-ac",     "2",     "-ar",
                  "44100",     "-i",       "default", "-t",    secs,
                  "-c:v",      "mjpeg",    "-q:v",    "3",     "-c:a",
                  "pcm_s16le", peer},
                 {});
    const double peerFrames = ProbeField(peer, "v:0", "nb_read_frames");
    // Missing frames: the numbers between the first and the last picture that no picture has.
    const std::vector<std::int64_t> numbers = clicktrack::FrameNumbers(ours);
    std::set<std::int64_t> seen;
    for (const std::int64_t n : numbers)
        if (n >= 0)
            seen.insert(n);
    std::filesystem::remove_all(dir);
    if (rec.status < 0 || frames <= 0 || seen.empty()) {
        std::fprintf(stderr, "bench capture-record: recording failed\n%s", rec.output.c_str());
        return 1;
    }
    if (ff.status != 0 || peerFrames <= 0) {
        std::fprintf(stderr, "bench capture-record: ffmpeg failed\n%s", ff.output.c_str());
        return 1;
    }
    const double oursMs = rec.cpuSeconds * 1000 / frames,
                 peerMs = ff.cpuSeconds * 1000 / peerFrames;
    std::printf("bench capture-record-cpu: %.3f ms/frame vs %.3f ms/frame = %.2f\n", oursMs, peerMs,
                oursMs / peerMs);
    const auto span = static_cast<double>(*seen.rbegin() - *seen.begin() + 1);
    const double missing = span - static_cast<double>(seen.size());
    std::printf("bench capture-record-dropped: %.0f frames vs 0 frames = %.4f (of %.0f)\n", missing,
                missing / span, span);
    return 0;
}
