// playback-play-cpu: CPU time of playing a 10 s clip to its end in the player view (aviplay, at
// the picture's natural size) against ffplay -autoexit playing the same file in a window of the
// same size, both on the test run's X server and sound server, one after the other. Two clips:
// 640x480 MJPEG at 15 fps with 16-bit PCM, and 1280x720 H.264 at 25 fps with MP3. Prints each
// clip and their sum.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/capture/benchutil.h"

namespace fs = std::filesystem;
using namespace capture_bench;

namespace {

struct Clip {
    const char* name;
    const char* size;
    const char* width;
    const char* height;
    std::vector<std::string> codecs;
};

}  // namespace

int main(int, char** argv) {
    const char* display = std::getenv("VIDORRA_TEST_DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr,
                     "bench playback-play-cpu: no X server (run under scripts/with-services)\n");
        return 1;
    }
    char pattern[] = "/tmp/vidorra-bench-play.XXXXXX";
    if (!mkdtemp(pattern)) {
        return 1;
    }
    const fs::path dir = pattern;
    const Clip clips[] = {
        {"mjpeg",
         "640x480",
         "640",
         "480",
         {"-r", "15", "-c:v", "mjpeg", "-q:v", "3", "-c:a", "pcm_s16le"}},
        {"h264",
         "1280x720",
         "1280",
         "720",
         {"-r", "25", "-c:v", "libx264", "-preset", "fast", "-pix_fmt", "yuv420p", "-c:a",
          "libmp3lame", "-b:a", "128k"}},
    };
    double oursTotal = 0, peerTotal = 0;
    int status = 0;
    for (const Clip& clip : clips) {
        const std::string file = (dir / (std::string(clip.name) + ".avi")).string();
        std::vector<std::string> make = {
            "ffmpeg", "-v",
            "error",  "-nostdin",
            "-f",     "lavfi",
            "-i",     std::string("testsrc2=size=") + clip.size + ":rate=30:duration=10",
            "-f",     "lavfi",
            "-i",     "sine=frequency=440:sample_rate=44100:duration=10",
            "-ac",    "2"};
        make.insert(make.end(), clip.codecs.begin(), clip.codecs.end());
        make.insert(make.end(), {"-y", file});
        if (RunChild(make, {}).status != 0) {
            std::fprintf(stderr, "bench playback-play-cpu: ffmpeg could not make %s\n", clip.name);
            status = 1;
            continue;
        }
        // Zoom steps 2: from half size to the natural size.
        const Run ours =
            RunChild({BinDir(argv[0]) + "/aviplay", file, "--zoom-steps", "2", "--quit-at-end"},
                     {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}});
        const Run peer = RunChild(
            {"ffplay", "-v", "error", "-autoexit", "-x", clip.width, "-y", clip.height, file},
            {{"DISPLAY", display}});
        if (ours.status != 0 || peer.status != 0) {
            std::fprintf(stderr, "bench playback-play-cpu: %s did not play (%d, %d)\n%s", clip.name,
                         ours.status, peer.status, ours.output.c_str());
            status = 1;
            continue;
        }
        std::printf("bench playback-play-cpu-%s: %.2f s CPU vs ffplay %.2f s CPU = %.2f\n",
                    clip.name, ours.cpuSeconds, peer.cpuSeconds, ours.cpuSeconds / peer.cpuSeconds);
        oursTotal += ours.cpuSeconds;
        peerTotal += peer.cpuSeconds;
    }
    if (status == 0) {
        std::printf("bench playback-play-cpu: %.2f s CPU vs ffplay %.2f s CPU = %.2f\n", oursTotal,
                    peerTotal, oursTotal / peerTotal);
    }
    fs::remove_all(dir);
    return status;
}
