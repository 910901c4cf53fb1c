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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/playback/playbench.h"
#include "tests/platform/avifile/riff_builder.h"

namespace fs = std::filesystem;
using namespace playback_bench;

namespace {

int BenchDecode(const fs::path& mjpeg) {
    WarmFileCache(mjpeg);
    const DecodeRun decoded = TimeDecodeEvery(mjpeg, SelfCpu);
    if (!decoded.opened) {
        std::fprintf(stderr, "bench playback-decode: cannot open %s\n", mjpeg.c_str());
        return 1;
    }
    if (decoded.pictures != decoded.length) {
        std::fprintf(stderr, "bench playback-decode: %ld of %ld pictures\n",
                     static_cast<long>(decoded.pictures), static_cast<long>(decoded.length));
        return 1;
    }
    const double ours = decoded.seconds;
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
    OpenedVideo avi(mjpeg);
    if (!avi.frames) {
        return 1;
    }
    const LONG n = AVIStreamLength(avi.video);
    const double start = Now();
    DecodeEvery(avi);
    const double sequential = (Now() - start) / n;
    const double random =
        MeanFrameSeconds(avi, RandomPositions(static_cast<std::size_t>(n), n - 1, 42));
    if (random < 0) {
        std::fprintf(stderr, "bench playback-random: a position gave no picture\n");
        return 1;
    }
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
    WarmFileCache(h264);
    const DecodeRun decoded = TimeDecodeEvery(h264, SelfCpu);
    if (!decoded.opened) {
        std::fprintf(stderr, "bench playback-decode-bframes: cannot open %s\n", h264.c_str());
        return 1;
    }
    // The first positions show no picture yet (the reorder delay).
    if (decoded.pictures < decoded.length - 16) {
        std::fprintf(stderr, "bench playback-decode-bframes: %ld of %ld pictures\n",
                     static_cast<long>(decoded.pictures), static_cast<long>(decoded.length));
        return 1;
    }
    const double ours = decoded.seconds;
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
    OpenedVideo avi(file);
    if (!avi.frames || AVIStreamLength(avi.video) != 1800) {
        return -1;
    }
    return MeanFrameSeconds(avi, positions);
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
    const std::vector<LONG> positions = RandomPositions(600, 1799, 7);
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
