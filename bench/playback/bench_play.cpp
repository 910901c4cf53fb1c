// playback-play-cpu: CPU time of playing a 10 s clip to its end in the player view (aviplay, at
// the picture's natural size) against ffplay -autoexit playing the same file in a window of the
// same size, both on the test run's X server and sound server, one after the other. Two clips:
// 640x480 MJPEG at 15 fps with 16-bit PCM, and 1280x720 H.264 at 25 fps with MP3. Prints each
// clip and their sum.
// playback-realtime-1080p: 1080p30 H.264 with sound played by aviplay on two cores (taskset) that
// a busy process shares: the pictures drawn (from the view's frame log) against the pictures of
// the clip, and the most a picture was drawn after it was due.
#include <signal.h>

#include <algorithm>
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

// The frame log's lines "frame N due D ms drawn at T ms": distinct frames and the worst T - D.
void ReadFrameLog(const std::string& log, int* distinct, long* worst) {
    std::vector<bool> seen;
    *distinct = 0;
    *worst = 0;
    std::size_t at = 0;
    while ((at = log.find("frame ", at)) != std::string::npos) {
        long frame = 0, due = 0, drawn = 0;
        if (std::sscanf(log.c_str() + at, "frame %ld due %ld ms drawn at %ld ms", &frame, &due,
                        &drawn) == 3 &&
            frame >= 0) {
            if (static_cast<std::size_t>(frame) >= seen.size()) {
                seen.resize(static_cast<std::size_t>(frame) + 1);
            }
            if (!seen[static_cast<std::size_t>(frame)]) {
                seen[static_cast<std::size_t>(frame)] = true;
                ++*distinct;
            }
            *worst = std::max(*worst, drawn - due);
        }
        at += 6;
    }
}

int BenchRealTime(const fs::path& dir, const std::string& bin, const char* display) {
    const std::string file = (dir / "hd30.avi").string();
    constexpr int kFrames = 150;
    if (RunChild({"ffmpeg",    "-v",
                  "error",     "-nostdin",
                  "-f",        "lavfi",
                  "-i",        "testsrc2=size=1920x1080:rate=30",
                  "-f",        "lavfi",
                  "-i",        "sine=frequency=440:sample_rate=44100",
                  "-frames:v", std::to_string(kFrames),
                  "-t",        "5",
                  "-ac",       "2",
                  "-c:v",      "libx264",
                  "-preset",   "veryfast",
                  "-g",        "30",
                  "-pix_fmt",  "yuv420p",
                  "-c:a",      "pcm_s16le",
                  "-y",        file},
                 {})
            .status != 0) {
        std::fprintf(stderr, "bench playback-realtime-1080p: ffmpeg could not make the clip\n");
        return 1;
    }
    // The load: a busy process on the same two cores, for as long as the clip plays.
    const pid_t busy = fork();
    if (busy == 0) {
        execlp("taskset", "taskset", "-c", "0,1", "sh", "-c", "while :; do :; done",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    const Run run = RunChild({"taskset", "-c", "0,1", bin + "/aviplay", file, "--quit-at-end"},
                             {{"DISPLAY", display},
                              {"QT_QPA_PLATFORM", "xcb"},
                              {"QT_LOGGING_RULES", "vidorra.playback.debug=true"}},
                             true);
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    int distinct = 0;
    long worst = 0;
    ReadFrameLog(run.output, &distinct, &worst);
    if (run.status != 0 || distinct == 0) {
        std::fprintf(stderr, "bench playback-realtime-1080p: aviplay failed\n%s",
                     run.output.c_str());
        return 1;
    }
    std::printf(
        "bench playback-realtime-1080p: %d pictures drawn (latest %ld ms after due) vs %d "
        "pictures = %.2f\n",
        distinct, worst, kFrames, static_cast<double>(distinct) / kFrames);
    return 0;
}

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
    status |= BenchRealTime(dir, BinDir(argv[0]), display);
    fs::remove_all(dir);
    return status;
}
