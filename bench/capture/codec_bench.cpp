// Recording a PAL tape's picture size and rate (720x576 YUY2 at 25 fps) with 44.1 kHz 16-bit
// stereo sound from the test run's sound server, in real time (capview on the test signal device),
// without the live picture (ffmpeg shows none; the preview's own cost is the preview benches'),
// compressed with FFV1 and with H.264, against ffmpeg recording the same size, rate and pixel
// format in real time (-re) with the same codec settings and the same sound
// (-f pulse): user + system time per frame.
// Both sides do the same work: neither pays for making the picture. A capture card makes its
// picture in its own hardware; the test signal device makes it on our processor, and the time it
// spends on that during the recording (which capview reports as "device") is taken off our side.
// Our side is the recording's own time as capview reports it ("recording": from the start of the
// recording to its end, without the program's start-up); ffmpeg's is its whole run. ffmpeg does not
// generate its picture either: it reads the test signal device's own YUY2 pictures (5 s of them,
// written beforehand and looped) from a raw file, so both compress the same picture content.
//   FFV1: version 3, checksummed slices, every frame a key frame (-level 3 -slicecrc 1 -g 1),
//         4:2:2 from YUY2, as our encoder stores tapes.
//   H.264: x264 with the rate factor and preset the codec keeps (18, "fast" unless set), no
//         B-frames (-bf 0: an AVI capture keeps frames in their order), 4:2:0.
// Then the frames missing from our files, counted from the test signal's own frame numbers.
// VIDORRA_BENCH_RECORD_SECONDS sets the length (30).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/capture/benchutil.h"
#include "bench/capture/testsignalpictures.h"
#include "platform/avicap/device.h"
#include "platform/codec/vcm.h"
#include "tests/platform/avicap/clicktrack.h"

using namespace capture_bench;

namespace {

double ProbeFrames(const std::string& path) {
    const Run r =
        RunChild({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                  "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path},
                 {});
    return std::atof(r.output.c_str());
}

// capview's own account: the recording's processor time and the device's share of it.
struct Shares {
    double recording = -1, device = -1;
};
Shares ReadShares(const std::string& output) {
    Shares shares;
    const auto at = output.find("\ncpu ");
    double all = 0;
    if (at == std::string::npos ||
        std::sscanf(output.c_str() + at + 1, "cpu %lf s recording %lf s device %lf s", &all,
                    &shares.recording, &shares.device) != 3)
        return {};
    return shares;
}

struct Codec {
    const char* name;     // bench line
    const char* handler;  // our compressor
    std::vector<std::string> peer;
};

}  // namespace

int main(int, char** argv) {
    const double seconds = EnvSeconds("VIDORRA_BENCH_RECORD_SECONDS", 30);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vidorra-bench-codecs-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // capview runs with its own system root, so the codec settings are the defaults.
    const std::string root = (dir / "system").string();
    const std::string secs = std::to_string(static_cast<int>(seconds));
    const std::string pictures = (dir / "pictures.yuy2").string();
    if (!benchutil::WriteTestSignalPictures({720, 576, avicap::kFourCCYUY2}, 40000, 5 * 25,
                                            pictures)) {
        std::fprintf(stderr, "bench capture-record-codecs: the test signal device failed\n");
        return 1;
    }
    const VcmCodecSettings h264;
    const std::vector<Codec> codecs{
        {"ffv1",
         "FFV1",
         {"-c:v", "ffv1", "-level", "3", "-slicecrc", "1", "-g", "1", "-pix_fmt", "yuv422p"}},
        {"x264",
         "H264",
         {"-c:v", "libx264", "-preset", h264.preset, "-crf", std::to_string(h264.crf), "-bf", "0",
          "-pix_fmt", "yuv420p"}},
    };
    int status = 0;
    for (const Codec& codec : codecs) {
        const std::string ours = (dir / "ours.avi").string(), peer = (dir / "peer.avi").string();
        const Run rec = RunChild(
            {BinDir(argv[0]) + "/capview", ours, "--record", secs, "--codec", codec.handler,
             "--size", "720x576", "--fps", "25", "--yuy2", "--audio", "44100,16,2", "--no-preview"},
            {{"QT_QPA_PLATFORM", "offscreen"},
             {"VIDORRA_CAPTURE_DEVICES", "test"},
             {"VIDORRA_SYSTEM_ROOT", root}});
        const double frames = ProbeFrames(ours);
        std::vector<std::string> args{"ffmpeg",     "-nostdin",    "-v",
                                      "error",      "-y",          "-re",
                                      "-f",         "rawvideo",    "-pixel_format",
                                      "yuyv422",    "-video_size", "720x576",
                                      "-framerate", "25",          "-stream_loop",
                                      "-1",         "-i",          pictures,
                                      "-f",         "pulse",       "-ac",
                                      "2",          "-ar",         "44100",
                                      "-i",         "default",     "-t",
                                      secs};
        args.insert(args.end(), codec.peer.begin(), codec.peer.end());
        args.insert(args.end(), {"-c:a", "pcm_s16le", peer});
        const Run ff = RunChild(args, {});
        const double peerFrames = ProbeFrames(peer);
        const std::vector<std::int64_t> numbers = clicktrack::FrameNumbers(ours);
        std::set<std::int64_t> seen;
        for (const std::int64_t n : numbers)
            if (n >= 0)
                seen.insert(n);
        const Shares shares = ReadShares(rec.output);
        if (rec.status < 0 || frames <= 0 || seen.empty() || shares.recording < 0) {
            std::fprintf(stderr, "bench capture-record-%s: recording failed\n%s", codec.name,
                         rec.output.c_str());
            status = 1;
            continue;
        }
        if (ff.status != 0 || peerFrames <= 0) {
            std::fprintf(stderr, "bench capture-record-%s: ffmpeg failed\n%s", codec.name,
                         ff.output.c_str());
            status = 1;
            continue;
        }
        const double oursMs = (shares.recording - shares.device) * 1000 / frames,
                     peerMs = ff.cpuSeconds * 1000 / peerFrames;
        std::printf("bench capture-record-%s-cpu: %.3f ms/frame vs %.3f ms/frame = %.2f\n",
                    codec.name, oursMs, peerMs, oursMs / peerMs);
        const auto span = static_cast<double>(*seen.rbegin() - *seen.begin() + 1);
        const double missing = span - static_cast<double>(seen.size());
        std::printf("bench capture-record-%s-dropped: %.0f frames vs 0 frames = %.4f (of %.0f)\n",
                    codec.name, missing, missing / span, span);
        std::printf("(the test signal device's own time per picture: %.3f ms, taken off ours)\n",
                    shares.device * 1000 / frames);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return status;
}
