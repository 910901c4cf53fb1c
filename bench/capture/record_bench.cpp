// Recording 640x480 at 30 fps with 44.1 kHz 16-bit stereo sound to MJPEG from the test signal
// device (capview, preview off as in the peer), against ffmpeg encoding its own test source to
// MJPEG: CPU time per frame,
// and the frames the recording dropped. VIDORRA_BENCH_RECORD_SECONDS sets the length (60).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/capture/benchutil.h"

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
                  "640x480", "--fps", "30", "--audio", "44100,16,2", "--no-preview"},
                 {{"QT_QPA_PLATFORM", "offscreen"}, {"VIDORRA_CAPTURE_DEVICES", "test"}});
    // The final summary: "status 511: Captured S sec.  N frames (M dropped) ..."
    long frames = 0, dropped = 0;
    const auto at = rec.output.find("status 511: ");
    const auto count = at == std::string::npos ? std::string::npos : rec.output.find("sec.  ", at);
    if (rec.status != 0 || count == std::string::npos ||
        std::sscanf(rec.output.c_str() + count, "sec.  %ld frames (%ld dropped)", &frames,
                    &dropped) != 2) {
        std::fprintf(stderr, "bench capture-record: recording failed\n%s", rec.output.c_str());
        std::filesystem::remove_all(dir);
        return 1;
    }
    const double videoFrames = ProbeField(ours, "v:0", "nb_read_frames");
    const double audioSeconds = ProbeField(ours, "a:0", "nb_frames") / 44100.0;
    const double videoSeconds = videoFrames / 30.0;

    const Run ff = RunChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=640x480:rate=30", "-t", secs, "-c:v", "mjpeg", peer},
                            {});
    const double peerFrames = ProbeField(peer, "v:0", "nb_read_frames");
    std::filesystem::remove_all(dir);
    if (ff.status != 0 || peerFrames <= 0 || frames <= 0) {
        std::fprintf(stderr, "bench capture-record: ffmpeg failed\n%s", ff.output.c_str());
        return 1;
    }
    const double oursMs = rec.cpuSeconds * 1000 / frames,
                 peerMs = ff.cpuSeconds * 1000 / peerFrames;
    std::printf("bench capture-record-cpu: %.3f ms/frame vs %.3f ms/frame = %.2f\n", oursMs, peerMs,
                oursMs / peerMs);
    std::printf("bench capture-record-dropped: %ld frames vs 0 frames = %.2f\n", dropped,
                static_cast<double>(dropped) / std::max(1L, frames));
    std::printf(
        "bench capture-record-av-length: %.3f s audio vs %.3f s video = %.4f (one frame is %.4f "
        "s)\n",
        audioSeconds, videoSeconds, std::fabs(audioSeconds - videoSeconds), 1.0 / 30);
    return 0;
}
