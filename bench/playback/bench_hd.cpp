// Playback of HD and 4K H.264, each beside its peer in the same run:
//   playback-decode-4k  wall time to decode every frame of a 3840x2160 H.264 file through
//                       AVIStreamGetFrame (pictures converted to 24-bit DIBs), against
//                       `ffmpeg -i file -f null -` with its default threads
//   playback-seek-h264  mean time of a jump to a random position of a 1920x1080 H.264 file (a
//                       key frame every 12 frames, B-frames) through AVIStreamGetFrame, against
//                       `ffmpeg -ss T -i file -frames:v 1` (an accurate seek decoding one frame)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/avifile/avifile.h"

namespace fs = std::filesystem;

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs a program with its output discarded; true when it succeeded.
bool Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Opened {
    explicit Opened(const fs::path& path) {
        if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == AVIERR_OK) {
            AVIFileGetStream(file, &video, streamtypeVIDEO, 0);
        }
        if (video) {
            frames = AVIStreamGetFrameOpen(video, nullptr);
        }
    }
    ~Opened() {
        if (frames) {
            AVIStreamGetFrameClose(frames);
        }
        if (video) {
            AVIStreamRelease(video);
        }
        if (file) {
            AVIFileRelease(file);
        }
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr;
    PGETFRAME frames = nullptr;
};

int BenchDecode4k(const fs::path& dir) {
    const fs::path file = dir / "h264_4k.avi";
    if (!Run({"ffmpeg",   "-v",      "error",   "-nostdin",
              "-f",       "lavfi",   "-i",      "testsrc2=size=3840x2160:rate=25:duration=4",
              "-c:v",     "libx264", "-preset", "veryfast",
              "-bf",      "2",       "-g",      "50",
              "-pix_fmt", "yuv420p", "-y",      file.string()})) {
        std::fprintf(stderr, "bench playback-decode-4k: ffmpeg could not make the file\n");
        return 1;
    }
    // Best of three rounds each, taken in turn (the first also warms the file cache).
    double ours = 1e9;
    double peer = 1e9;
    for (int round = 0; round < 3; ++round) {
        {
            Opened avi(file);
            if (!avi.frames) {
                std::fprintf(stderr, "bench playback-decode-4k: cannot open the file\n");
                return 1;
            }
            const LONG n = AVIStreamLength(avi.video);
            LONG pictures = 0;
            const double start = Now();
            for (LONG i = 0; i < n; ++i) {
                pictures += AVIStreamGetFrame(avi.frames, i) != nullptr ? 1 : 0;
            }
            ours = std::min(ours, Now() - start);
            if (pictures < n - 4) {
                std::fprintf(stderr, "bench playback-decode-4k: %ld of %ld pictures\n",
                             static_cast<long>(pictures), static_cast<long>(n));
                return 1;
            }
        }
        const double start = Now();
        if (!Run({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"})) {
            std::fprintf(stderr, "bench playback-decode-4k: ffmpeg failed\n");
            return 1;
        }
        peer = std::min(peer, Now() - start);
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
              "-y",        file.string()})) {
        std::fprintf(stderr, "bench playback-seek-h264: ffmpeg could not make the file\n");
        return 1;
    }
    std::vector<LONG> positions(20);
    std::mt19937 rng(11);
    std::uniform_int_distribution<LONG> pick(0, kFrames - 1);
    for (auto& p : positions) {
        p = pick(rng);
    }
    Run({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"});
    double ours = 0;
    {
        Opened avi(file);
        if (!avi.frames || AVIStreamLength(avi.video) != kFrames) {
            std::fprintf(stderr, "bench playback-seek-h264: cannot open the file\n");
            return 1;
        }
        const double start = Now();
        for (LONG p : positions) {
            if (!AVIStreamGetFrame(avi.frames, p)) {
                std::fprintf(stderr, "bench playback-seek-h264: no picture at %ld\n",
                             static_cast<long>(p));
                return 1;
            }
        }
        ours = (Now() - start) / static_cast<double>(positions.size());
    }
    double peer = 0;
    for (LONG p : positions) {
        const double start = Now();
        if (!Run({"ffmpeg", "-v", "error", "-nostdin", "-ss", std::to_string(p / kRate), "-i",
                  file.string(), "-frames:v", "1", "-f", "null", "-"})) {
            std::fprintf(stderr, "bench playback-seek-h264: ffmpeg failed\n");
            return 1;
        }
        peer += Now() - start;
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
