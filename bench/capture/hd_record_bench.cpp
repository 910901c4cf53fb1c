// Recording at 1920x1080, 30 fps, with 44.1 kHz 16-bit stereo sound from the test run's sound
// server, no preview, in real time (capview on the test signal device):
//
// capture-record-mjpeg-passthrough-cpu: the device delivers its own JPEG pictures and the
//   recording stores them as they come (MJPEG chosen), against ffmpeg storing the very same
//   JPEG pictures as they come (-re -f mjpeg ... -c:v copy) with the same sound. A camera makes
//   its JPEG pictures in its own hardware; the test signal device makes them on our processor,
//   and the time it spends on them (which capview reports) is taken off our side.
// capture-record-mjpeg-passthrough-vs-reencode: the same, against our own recording of the
//   device's 24-bit pictures compressed to MJPEG (the device's own work taken off both; a
//   camera's JPEG pictures would also have to be decoded first, so this is the cheaper case).
// capture-record-1080p-cpu: the recording that compresses (24-bit pictures to MJPEG), device's
//   work included, against ffmpeg making and compressing a 1920x1080 picture in real time (-re,
//   testsrc2) at the same JPEG quality (-q:v 3) with the same sound.
//
// user + system time per frame. VIDORRA_BENCH_RECORD_SECONDS sets the length (20).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/capture/benchutil.h"
#include "bench/capture/testsignalpictures.h"
#include "platform/avicap/device.h"

using namespace capture_bench;

namespace {

double Frames(const std::string& path) {
    const Run r = RunChild({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_frames", "-of", "default=nw=1:nk=1", path},
                           {});
    return std::atof(r.output.c_str());
}

// capview recording from the device's pictures in `format` (none: 24-bit bitmaps): the
// recording's processor time and the device's share of it, in seconds.
struct Ours {
    Run run;
    double recording = -1, device = -1;
};
Ours Record(const char* argv0, const std::string& file, const std::string& secs,
            const std::string& format) {
    std::vector<std::string> args{BinDir(argv0) + "/capview",
                                  file,
                                  "--record",
                                  secs,
                                  "--codec",
                                  "MJPG",
                                  "--size",
                                  "1920x1080",
                                  "--fps",
                                  "30",
                                  "--audio",
                                  "44100,16,2",
                                  "--no-preview"};
    if (!format.empty())
        args.push_back(format);
    Ours ours;
    ours.run =
        RunChild(args, {{"QT_QPA_PLATFORM", "offscreen"}, {"VIDORRA_CAPTURE_DEVICES", "test"}});
    const auto at = ours.run.output.find("\ncpu ");
    double all = 0;
    if (at == std::string::npos ||
        std::sscanf(ours.run.output.c_str() + at + 1, "cpu %lf s recording %lf s device %lf s",
                    &all, &ours.recording, &ours.device) != 3)
        ours.recording = -1;
    return ours;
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

    const bool pictures = benchutil::WriteTestSignalPictures(
        {1920, 1080, avicap::kFourCCMJPG}, 33333, static_cast<int>(seconds * 30) + 30, jpegs);
    const Ours passRun = Record(argv[0], pass, secs, "--mjpg");
    const Ours againRun = Record(argv[0], again, secs, "");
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
    if (!pictures || passRun.run.status != 0 || againRun.run.status != 0 || passRun.recording < 0 ||
        againRun.recording < 0 || passFrames <= 0 || againFrames <= 0) {
        std::fprintf(stderr, "bench capture-record-hd: our recording failed\n%s%s",
                     passRun.run.output.c_str(), againRun.run.output.c_str());
        return 1;
    }
    if (copyRun.status != 0 || peerRun.status != 0 || copyFrames <= 0 || peerFrames <= 0) {
        std::fprintf(stderr, "bench capture-record-hd: ffmpeg failed\n%s%s", copyRun.output.c_str(),
                     peerRun.output.c_str());
        return 1;
    }
    const double passMs = (passRun.recording - passRun.device) * 1000 / passFrames;
    const double againMs = (againRun.recording - againRun.device) * 1000 / againFrames;
    const double copyMs = copyRun.cpuSeconds * 1000 / copyFrames;
    std::printf(
        "bench capture-record-mjpeg-passthrough-cpu: %.3f ms/frame vs %.3f ms/frame = "
        "%.2f\n",
        passMs, copyMs, passMs / copyMs);
    std::printf(
        "bench capture-record-mjpeg-passthrough-vs-reencode: %.3f ms/frame vs %.3f "
        "ms/frame = %.2f\n",
        passMs, againMs, passMs / againMs);
    const double oursMs = againRun.run.cpuSeconds * 1000 / againFrames;
    const double peerMs = peerRun.cpuSeconds * 1000 / peerFrames;
    std::printf("bench capture-record-1080p-cpu: %.3f ms/frame vs %.3f ms/frame = %.2f\n", oursMs,
                peerMs, oursMs / peerMs);
    std::printf(
        "(the test signal device's own time per picture: %.3f ms as JPEG, %.3f ms as a "
        "bitmap)\n",
        passRun.device * 1000 / passFrames, againRun.device * 1000 / againFrames);
    return 0;
}
