// Recording at 1920x1080, 30 fps, with 44.1 kHz 16-bit stereo sound from the test run's sound
// server, no preview, in real time (capview on the test signal device):
//
// capture-record-mjpeg-passthrough-cpu: the device delivers its own JPEG pictures and the
//   recording stores them as they come (MJPEG chosen), against ffmpeg storing the very same
//   JPEG pictures as they come (-re -f mjpeg ... -c:v copy) with the same sound. A camera makes
//   its JPEG pictures in its own hardware; the test signal device makes them on our processor,
//   so the processor time the device itself spends on each picture (measured here, on the same
//   pictures) is taken off our side.
// capture-record-mjpeg-passthrough-vs-reencode: the same, against our own recording of the
//   device's YUY2 pictures compressed to MJPEG (the device's own work taken off both).
// capture-record-1080p-cpu: the recording that compresses (YUY2 pictures to MJPEG), against
//   ffmpeg making and compressing a 1920x1080 picture in real time (-re, testsrc2) at the same
//   JPEG quality (-q:v 3) with the same sound.
//
// user + system time per frame. VIDORRA_BENCH_RECORD_SECONDS sets the length (20).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/capture/benchutil.h"
#include "platform/avicap/device.h"
#include "platform/avicap/testsignal.h"

using namespace capture_bench;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

double ThreadCpu() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The test signal device's own processor time per picture in `compression`, read at 30 fps for
// `seconds`; the JPEG pictures go to `jpegs` (one after another) when it is given.
double DeviceCpuPerFrame(FOURCC compression, double seconds, const std::string& jpegs = {}) {
    auto device = avicap::OpenTestSignalDevice();
    if (!device || !device->SetFormat({kWidth, kHeight, compression}) || !device->Start(33333))
        return -1;
    std::ofstream out;
    if (!jpegs.empty())
        out.open(jpegs, std::ios::binary);
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    int frames = 0;
    double cpu = 0;
    while (std::chrono::steady_clock::now() < end) {
        avicap::Frame frame;
        bool gone = false;
        const double before = ThreadCpu();
        const bool ok = device->Read(&frame, 1000, &gone);
        cpu += ThreadCpu() - before;
        if (!ok)
            continue;
        ++frames;
        if (out)
            out.write(reinterpret_cast<const char*>(frame.data.data()),
                      static_cast<std::streamsize>(frame.data.size()));
    }
    device->Stop();
    return frames ? cpu / frames : -1;
}

double Frames(const std::string& path) {
    const Run r = RunChild({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_frames", "-of", "default=nw=1:nk=1", path},
                           {});
    return std::atof(r.output.c_str());
}

Run Ours(const char* argv0, const std::string& file, const std::string& secs, const char* format) {
    return RunChild(
        {BinDir(argv0) + "/capview", file, "--record", secs, "--codec", "MJPG", "--size",
         "1920x1080", "--fps", "30", "--audio", "44100,16,2", format, "--no-preview"},
        {{"QT_QPA_PLATFORM", "offscreen"}, {"VIDORRA_CAPTURE_DEVICES", "test"}});
}

}  // namespace

int main(int, char** argv) {
    const double seconds = EnvSeconds("VIDORRA_BENCH_RECORD_SECONDS", 20);
    const auto dir =
        std::filesystem::temp_directory_path() / ("vidorra-bench-hd-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string secs = std::to_string(static_cast<int>(seconds));
    const std::string jpegs = (dir / "pictures.mjpeg").string();
    const std::string pass = (dir / "pass.avi").string(), again = (dir / "again.avi").string(),
                      copy = (dir / "copy.avi").string(), peer = (dir / "peer.avi").string();

    // What the device spends on its pictures, and the pictures the peer stores.
    const double jpegCost = DeviceCpuPerFrame(avicap::kFourCCMJPG, seconds, jpegs);
    const double yuy2Cost = DeviceCpuPerFrame(avicap::kFourCCYUY2, 3);
    const Run passRun = Ours(argv[0], pass, secs, "--mjpg");
    const Run againRun = Ours(argv[0], again, secs, "--yuy2");
    const Run copyRun = RunChild(
        {"ffmpeg", "-nostdin", "-v",  "error", "-y",    "-re",  "-f",   "mjpeg",     "-framerate",
         "30",     "-i",       jpegs, "-f",    "pulse", "-ac",  "2",    "-ar",       "44100",
         "-i",     "default",  "-t",  secs,    "-c:v",  "copy", "-c:a", "pcm_s16le", copy},
        {});
    const Run peerRun =
        RunChild({"ffmpeg",    "-nostdin", "-v",      "error", "-y",
                  "-re",       "-f",       "lavfi",   "-i",    "testsrc2=size=1920x1080:rate=30",
                  "-f",        "pulse",    "-ac",     "2",     "-ar",
                  "44100",     "-i",       "default", "-t",    secs,
                  "-c:v",      "mjpeg",    "-q:v",    "3",     "-c:a",
                  "pcm_s16le", peer},
                 {});
    const double passFrames = Frames(pass), againFrames = Frames(again), copyFrames = Frames(copy),
                 peerFrames = Frames(peer);
    std::filesystem::remove_all(dir);
    if (jpegCost < 0 || yuy2Cost < 0 || passRun.status != 0 || againRun.status != 0 ||
        passFrames <= 0 || againFrames <= 0) {
        std::fprintf(stderr, "bench capture-record-hd: our recording failed\n%s%s",
                     passRun.output.c_str(), againRun.output.c_str());
        return 1;
    }
    if (copyRun.status != 0 || peerRun.status != 0 || copyFrames <= 0 || peerFrames <= 0) {
        std::fprintf(stderr, "bench capture-record-hd: ffmpeg failed\n%s%s", copyRun.output.c_str(),
                     peerRun.output.c_str());
        return 1;
    }
    const double passMs = (passRun.cpuSeconds / passFrames - jpegCost) * 1000;
    const double againMs = (againRun.cpuSeconds / againFrames - yuy2Cost) * 1000;
    const double copyMs = copyRun.cpuSeconds * 1000 / copyFrames;
    const double peerMs = peerRun.cpuSeconds * 1000 / peerFrames;
    std::printf(
        "bench capture-record-mjpeg-passthrough-cpu: %.3f ms/frame vs %.3f ms/frame = "
        "%.2f\n",
        passMs, copyMs, passMs / copyMs);
    std::printf(
        "bench capture-record-mjpeg-passthrough-vs-reencode: %.3f ms/frame vs %.3f "
        "ms/frame = %.2f\n",
        passMs, againMs, passMs / againMs);
    const double oursMs = againRun.cpuSeconds * 1000 / againFrames;
    std::printf("bench capture-record-1080p-cpu: %.3f ms/frame vs %.3f ms/frame = %.2f\n", oursMs,
                peerMs, oursMs / peerMs);
    std::printf(
        "(the test signal device's own time per picture: %.3f ms as JPEG, %.3f ms as "
        "YUY2)\n",
        jpegCost * 1000, yuy2Cost * 1000);
    return 0;
}
