// What the playback benchmarks share: the clocks, running a peer program, and a file's first video
// stream opened for AVIStreamGetFrame with the loops that decode from it.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/avifile/avifile.h"

namespace playback_bench {

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double CpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The CPU time of this process so far (all threads).
inline double SelfCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return CpuSeconds(r);
}

struct ChildCost {
    bool ok = false;
    double cpu = 0;
    double wall = 0;
};

// Runs a program, its output discarded; whether it succeeded, its CPU time (all threads) and
// wall time.
inline ChildCost Run(const std::vector<std::string>& args) {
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

// Reads the file once through ffmpeg so that the first side measured does not pay for the disk.
inline void WarmFileCache(const std::filesystem::path& file) {
    Run({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"});
}

// The file's first video stream, opened for AVIStreamGetFrame; `frames` is null when any step
// failed.
struct OpenedVideo {
    explicit OpenedVideo(const std::filesystem::path& path) {
        if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == AVIERR_OK) {
            AVIFileGetStream(file, &video, streamtypeVIDEO, 0);
        }
        if (video) {
            frames = AVIStreamGetFrameOpen(video, nullptr);
        }
    }
    ~OpenedVideo() {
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
    OpenedVideo(const OpenedVideo&) = delete;
    OpenedVideo& operator=(const OpenedVideo&) = delete;

    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr;
    PGETFRAME frames = nullptr;
};

// Asks for every position of the stream in order; how many gave a picture.
inline LONG DecodeEvery(const OpenedVideo& avi) {
    const LONG n = AVIStreamLength(avi.video);
    LONG pictures = 0;
    for (LONG i = 0; i < n; ++i) {
        pictures += AVIStreamGetFrame(avi.frames, i) != nullptr ? 1 : 0;
    }
    return pictures;
}

struct DecodeRun {
    bool opened = false;  // false: the file's video did not open, nothing else is set
    double seconds = 0;   // by the clock given, for the positions only (not the opening)
    LONG length = 0;      // the stream's positions
    LONG pictures = 0;    // the positions that gave a picture
};

// Opens `file`'s video and asks for every position in order, timed by `clock` (Now for wall
// time, SelfCpu for CPU time).
inline DecodeRun TimeDecodeEvery(const std::filesystem::path& file, double (*clock)()) {
    const OpenedVideo avi(file);
    if (!avi.frames) {
        return {};
    }
    const double start = clock();
    const LONG pictures = DecodeEvery(avi);
    return {true, clock() - start, AVIStreamLength(avi.video), pictures};
}

// `count` positions from 0 to `last`, drawn from a generator seeded with `seed`.
inline std::vector<LONG> RandomPositions(std::size_t count, LONG last, unsigned seed) {
    std::vector<LONG> positions(count);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<LONG> pick(0, last);
    for (auto& p : positions) {
        p = pick(rng);
    }
    return positions;
}

// Mean wall time of one AVIStreamGetFrame at each of `positions`, in seconds; -1 when a position
// gives no picture.
inline double MeanFrameSeconds(const OpenedVideo& avi, const std::vector<LONG>& positions) {
    const double start = Now();
    for (LONG p : positions) {
        if (!AVIStreamGetFrame(avi.frames, p)) {
            return -1;
        }
    }
    return (Now() - start) / static_cast<double>(positions.size());
}

}  // namespace playback_bench
