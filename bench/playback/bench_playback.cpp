// Playback benchmarks, each beside its peer in the same run:
//   playback-decode  CPU time to decode every frame of a 640x480 MJPEG file to BGR24 through
//                    AVIStreamGetFrame, against `ffmpeg -i file -f rawvideo -pix_fmt bgr24`
//   playback-open    time to open a file of 200 000 index entries, against ffprobe opening it
//   playback-random  mean AVIStreamGetFrame time at random positions of a key-frame-only file,
//                    against the mean per-frame time of sequential decoding of the same file
//   playback-decode-bframes  CPU time to decode every frame of a 640x480 H.264 file with
//                    B-frames through AVIStreamGetFrame, against `ffmpeg -threads 1` decoding it
//                    to BGR24
//   playback-seek-noindex  mean AVIStreamGetFrame time at random positions of a 1800-frame MJPEG
//                    file without index, against the same positions of the file with its index
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/avifile/avifile.h"
#include "tests/platform/avifile/riff_builder.h"

namespace fs = std::filesystem;

namespace {

double CpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return CpuSeconds(r);
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct ChildCost {
    bool ok = false;
    double cpu = 0;
    double wall = 0;
};

// Runs a program, its output discarded; its CPU time (all threads) and wall time.
ChildCost Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::fflush(stdout);
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, CpuSeconds(usage), Now() - start};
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
    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr;
    PGETFRAME frames = nullptr;
};

int BenchDecode(const fs::path& mjpeg) {
    // Warm the file cache for both sides.
    Run({"ffmpeg", "-v", "error", "-i", mjpeg.string(), "-f", "null", "-"});
    double ours = 0;
    {
        Opened avi(mjpeg);
        if (!avi.frames) {
            std::fprintf(stderr, "bench playback-decode: cannot open %s\n", mjpeg.c_str());
            return 1;
        }
        const LONG n = AVIStreamLength(avi.video);
        const double start = SelfCpu();
        for (LONG i = 0; i < n; ++i) {
            if (!AVIStreamGetFrame(avi.frames, i)) {
                std::fprintf(stderr, "bench playback-decode: frame %ld failed\n",
                             static_cast<long>(i));
                return 1;
            }
        }
        ours = SelfCpu() - start;
    }
    const ChildCost peer = Run({"ffmpeg", "-v", "error", "-nostdin", "-i", mjpeg.string(), "-f",
                                "rawvideo", "-pix_fmt", "bgr24", "-y", "/dev/null"});
    if (!peer.ok) {
        std::fprintf(stderr, "bench playback-decode: ffmpeg failed\n");
        return 1;
    }
    std::printf("bench playback-decode: %.3f s CPU vs ffmpeg %.3f s CPU = %.2f\n", ours, peer.cpu,
                ours / peer.cpu);
    return 0;
}

int BenchOpen(const fs::path& dir) {
    const fs::path file = dir / "index200k.avi";
    {
        std::vector<riff::Bytes> frames(200000, riff::Bytes(2 * 2 * 3, 0x7F));
        const riff::Bytes bytes = riff::UncompressedAvi(2, 2, frames, 1, 25);
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) {
            return 1;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    constexpr int kRuns = 5;
    double ours = 0;
    for (int i = 0; i < kRuns; ++i) {
        const double start = Now();
        PAVIFILE avi = nullptr;
        PAVISTREAM video = nullptr;
        if (AVIFileOpenA(&avi, file.c_str(), OF_READ, nullptr) != AVIERR_OK ||
            AVIFileGetStream(avi, &video, streamtypeVIDEO, 0) != AVIERR_OK ||
            AVIStreamLength(video) != 200000) {
            std::fprintf(stderr, "bench playback-open: the file did not open whole\n");
            return 1;
        }
        AVIStreamRelease(video);
        AVIFileRelease(avi);
        ours += Now() - start;
    }
    double peer = 0;
    for (int i = 0; i < kRuns; ++i) {
        const ChildCost c = Run({"ffprobe", "-v", "error", "-show_format", file.string()});
        if (!c.ok) {
            std::fprintf(stderr, "bench playback-open: ffprobe failed\n");
            return 1;
        }
        peer += c.wall;
    }
    std::printf("bench playback-open: %.1f ms vs ffprobe %.1f ms = %.2f\n", ours / kRuns * 1e3,
                peer / kRuns * 1e3, ours / peer);
    return 0;
}

int BenchRandom(const fs::path& mjpeg) {
    Opened avi(mjpeg);
    if (!avi.frames) {
        return 1;
    }
    const LONG n = AVIStreamLength(avi.video);
    double start = Now();
    for (LONG i = 0; i < n; ++i) {
        AVIStreamGetFrame(avi.frames, i);
    }
    const double sequential = (Now() - start) / n;
    std::mt19937 rng(42);
    std::uniform_int_distribution<LONG> pick(0, n - 1);
    start = Now();
    for (LONG i = 0; i < n; ++i) {
        AVIStreamGetFrame(avi.frames, pick(rng));
    }
    const double random = (Now() - start) / n;
    std::printf("bench playback-random: %.3f ms per frame vs sequential %.3f ms per frame = %.2f\n",
                random * 1e3, sequential * 1e3, random / sequential);
    return 0;
}

int BenchDecodeBframes(const fs::path& dir) {
    const fs::path h264 = dir / "h264bf640.avi";
    if (!Run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
              "testsrc2=size=640x480:rate=25:duration=10", "-c:v", "libx264", "-preset", "fast",
              "-bf", "2", "-pix_fmt", "yuv420p", "-y", h264.string()})
             .ok) {
        std::fprintf(stderr, "bench playback-decode-bframes: ffmpeg could not make the file\n");
        return 1;
    }
    Run({"ffmpeg", "-v", "error", "-i", h264.string(), "-f", "null", "-"});
    double ours = 0;
    {
        Opened avi(h264);
        if (!avi.frames) {
            std::fprintf(stderr, "bench playback-decode-bframes: cannot open %s\n", h264.c_str());
            return 1;
        }
        const LONG n = AVIStreamLength(avi.video);
        LONG pictures = 0;
        const double start = SelfCpu();
        for (LONG i = 0; i < n; ++i) {
            // The first positions show no picture yet (the reorder delay).
            pictures += AVIStreamGetFrame(avi.frames, i) != nullptr ? 1 : 0;
        }
        ours = SelfCpu() - start;
        if (pictures < n - 16) {
            std::fprintf(stderr, "bench playback-decode-bframes: %ld of %ld pictures\n",
                         static_cast<long>(pictures), static_cast<long>(n));
            return 1;
        }
    }
    const ChildCost peer =
        Run({"ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-i", h264.string(), "-f",
             "rawvideo", "-pix_fmt", "bgr24", "-y", "/dev/null"});
    if (!peer.ok) {
        std::fprintf(stderr, "bench playback-decode-bframes: ffmpeg failed\n");
        return 1;
    }
    std::printf(
        "bench playback-decode-bframes: %.3f s CPU vs ffmpeg -threads 1 %.3f s CPU = %.2f\n", ours,
        peer.cpu, ours / peer.cpu);
    return 0;
}

// Mean time of AVIStreamGetFrame at the given positions.
double MeanRandomFrame(const fs::path& file, const std::vector<LONG>& positions) {
    Opened avi(file);
    if (!avi.frames || AVIStreamLength(avi.video) != 1800) {
        return -1;
    }
    const double start = Now();
    for (LONG p : positions) {
        if (!AVIStreamGetFrame(avi.frames, p)) {
            return -1;
        }
    }
    return (Now() - start) / static_cast<double>(positions.size());
}

int BenchSeekNoIndex(const fs::path& dir) {
    const fs::path indexed = dir / "mjpeg1800.avi";
    const fs::path bare = dir / "mjpeg1800_noindex.avi";
    if (!Run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
              "testsrc2=size=320x240:rate=25", "-frames:v", "1800", "-c:v", "mjpeg", "-q:v", "5",
              "-y", indexed.string()})
             .ok) {
        std::fprintf(stderr, "bench playback-seek-noindex: ffmpeg could not make the file\n");
        return 1;
    }
    // The same file with its idx1 turned into a JUNK chunk: the reader must scan movi.
    {
        std::ifstream in(indexed, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t at = bytes.rfind("idx1");
        if (at == std::string::npos) {
            return 1;
        }
        bytes.replace(at, 4, "JUNK");
        std::ofstream(bare, std::ios::binary) << bytes;
    }
    std::vector<LONG> positions(600);
    std::mt19937 rng(7);
    std::uniform_int_distribution<LONG> pick(0, 1799);
    for (auto& p : positions) {
        p = pick(rng);
    }
    // Best of three rounds each, taken in turn (the first also warms the file cache).
    double withIndex = 1e9;
    double without = 1e9;
    for (int round = 0; round < 3; ++round) {
        withIndex = std::min(withIndex, MeanRandomFrame(indexed, positions));
        without = std::min(without, MeanRandomFrame(bare, positions));
    }
    if (withIndex <= 0 || without <= 0) {
        std::fprintf(stderr, "bench playback-seek-noindex: a file did not decode\n");
        return 1;
    }
    std::printf(
        "bench playback-seek-noindex: %.3f ms per frame vs with index %.3f ms per frame = "
        "%.2f\n",
        without * 1e3, withIndex * 1e3, without / withIndex);
    return 0;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/vidorra-bench-playback.XXXXXX";
    if (!mkdtemp(pattern)) {
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path mjpeg = dir / "mjpeg640.avi";
    const ChildCost made = Run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                "testsrc2=size=640x480:rate=25:duration=12", "-c:v", "mjpeg",
                                "-q:v", "3", "-y", mjpeg.string()});
    int status = 1;
    if (made.ok) {
        AVIFileInit();
        status = BenchDecode(mjpeg) | BenchOpen(dir) | BenchRandom(mjpeg) |
                 BenchDecodeBframes(dir) | BenchSeekNoIndex(dir);
        AVIFileExit();
    } else {
        std::fprintf(stderr, "bench playback: ffmpeg could not make the test file\n");
    }
    fs::remove_all(dir);
    return status;
}
