// Playback of HD and 4K H.264, each beside its peer in the same run:
//   playback-decode-4k  wall time to decode every frame of a 3840x2160 H.264 file through
//                       AVIStreamGetFrame (pictures converted to 24-bit DIBs), against
//                       `ffmpeg -i file -f null -` with its default threads
//   playback-seek-h264  mean time of a jump to a random position of a 1920x1080 H.264 file (a
//                       key frame every 12 frames, B-frames) through AVIStreamGetFrame, against
//                       `ffmpeg -ss T -i file -frames:v 1` (an accurate seek decoding one frame)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/playback/playbench.h"

namespace fs = std::filesystem;
using namespace playback_bench;

namespace {

int BenchDecode4k(const fs::path& dir) {
    const fs::path file = dir / "h264_4k.avi";
    if (!Run({"ffmpeg",   "-v",      "error",   "-nostdin",
              "-f",       "lavfi",   "-i",      "testsrc2=size=3840x2160:rate=25:duration=4",
              "-c:v",     "libx264", "-preset", "veryfast",
              "-bf",      "2",       "-g",      "50",
              "-pix_fmt", "yuv420p", "-y",      file.string()})
             .ok) {
        std::fprintf(stderr, "bench playback-decode-4k: ffmpeg could not make the file\n");
        return 1;
    }
    // Best of three rounds each, taken in turn (the first also warms the file cache).
    double ours = 1e9;
    double peer = 1e9;
    for (int round = 0; round < 3; ++round) {
        const DecodeRun decoded = TimeDecodeEvery(file, Now);
        if (!decoded.opened) {
            std::fprintf(stderr, "bench playback-decode-4k: cannot open the file\n");
            return 1;
        }
        if (decoded.pictures < decoded.length - 4) {
            std::fprintf(stderr, "bench playback-decode-4k: %ld of %ld pictures\n",
                         static_cast<long>(decoded.pictures), static_cast<long>(decoded.length));
            return 1;
        }
        ours = std::min(ours, decoded.seconds);
        const ChildCost peerRun =
            Run({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"});
        if (!peerRun.ok) {
            std::fprintf(stderr, "bench playback-decode-4k: ffmpeg failed\n");
            return 1;
        }
        peer = std::min(peer, peerRun.wall);
    }
    std::printf("bench playback-decode-4k: %.3f s vs ffmpeg %.3f s = %.2f\n", ours, peer,
                ours / peer);
    return 0;
}

int BenchSeekH264(const fs::path& dir) {
    const fs::path file = dir / "h264_1080.avi";
    constexpr int kFrames = 300;
    constexpr double kRate = 25;
    if (!Run({"ffmpeg",    "-v",
              "error",     "-nostdin",
              "-f",        "lavfi",
              "-i",        "testsrc2=size=1920x1080:rate=25",
              "-frames:v", std::to_string(kFrames),
              "-c:v",      "libx264",
              "-preset",   "veryfast",
              "-bf",       "2",
              "-g",        "12",
              "-pix_fmt",  "yuv420p",
              "-y",        file.string()})
             .ok) {
        std::fprintf(stderr, "bench playback-seek-h264: ffmpeg could not make the file\n");
        return 1;
    }
    const std::vector<LONG> positions = RandomPositions(20, kFrames - 1, 11);
    WarmFileCache(file);
    double ours = 0;
    {
        OpenedVideo avi(file);
        if (!avi.frames || AVIStreamLength(avi.video) != kFrames) {
            std::fprintf(stderr, "bench playback-seek-h264: cannot open the file\n");
            return 1;
        }
        ours = MeanFrameSeconds(avi, positions);
        if (ours < 0) {
            std::fprintf(stderr, "bench playback-seek-h264: a position gave no picture\n");
            return 1;
        }
    }
    double peer = 0;
    for (LONG p : positions) {
        const ChildCost jump =
            Run({"ffmpeg", "-v", "error", "-nostdin", "-ss", std::to_string(p / kRate), "-i",
                 file.string(), "-frames:v", "1", "-f", "null", "-"});
        if (!jump.ok) {
            std::fprintf(stderr, "bench playback-seek-h264: ffmpeg failed\n");
            return 1;
        }
        peer += jump.wall;
    }
    peer /= static_cast<double>(positions.size());
    std::printf("bench playback-seek-h264: %.1f ms per jump vs ffmpeg -ss %.1f ms = %.2f\n",
                ours * 1e3, peer * 1e3, ours / peer);
    return 0;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/vidorra-bench-hd.XXXXXX";
    if (!mkdtemp(pattern)) {
        return 1;
    }
    const fs::path dir = pattern;
    AVIFileInit();
    const int status = BenchDecode4k(dir) | BenchSeekH264(dir);
    AVIFileExit();
    fs::remove_all(dir);
    return status;
}
