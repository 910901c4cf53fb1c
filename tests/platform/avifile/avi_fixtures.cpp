/*
 * Builds the AVI files that the reader tests use, mostly by running ffmpeg on lavfi test sources,
 * and keeps them in one scratch directory per process. Fixture() is the entry point: the first
 * request for a name makes the file through Make(), and later requests return the cached path.
 * Frame hashes come either from ffmpeg's framemd5 output in bgr24 or from DibMd5Bgr24TopDown over
 * a packed DIB; both hash the same top-down row bytes. Byte helpers read, write and patch files in
 * place. SinkLock serialises use of the null sink across processes with a file lock, and
 * SinkRecorder captures that sink through a forked parec until Stop() is called.
 */
#include "tests/platform/avifile/avi_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/win32/types.h"
#include "tests/platform/avifile/riff_builder.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace avi_fixtures {
namespace fs = std::filesystem;
using testing_support::RunCommand;

// Function-local static, so the directory is created once on the first call and every fixture and
// scratch file in the process lands in it.
fs::path ScratchDir() {
    static testing_support::TempDir dir("vidorra-avi");
    return dir.Path();
}

// Adds quiet, non-interactive options and -y so ffmpeg overwrites existing outputs. Because
// ASSERT_EQ sits in a void function, a failed run records the failure and returns only from here;
// callers carry on.
void Ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel",
                                     "error",  "-nostdin",     "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = RunCommand(argv);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

namespace {

// 64x48 pixels at 10 fps for 1 s, which gives ten frames.
const std::string kVideo64 = "testsrc=size=64x48:rate=10:duration=1";

// Two seconds of MJPEG picture beside a 440 Hz sine at 22050 Hz. Only the audio codec and the
// channel count change between fixtures.
std::vector<std::string> VideoWithAudio(const std::string& codec, const std::string& channels,
                                        const std::string& out) {
    return {"-f",   "lavfi",  "-i",   "testsrc=size=64x48:rate=10:duration=2",
            "-f",   "lavfi",  "-i",   "sine=frequency=440:sample_rate=22050:duration=2",
            "-ac",  channels, "-c:v", "mjpeg",
            "-c:a", codec,    out};
}

// Dispatches on the fixture name. An unknown name records a failure and writes no file.
void Make(const std::string& name, const fs::path& out) {
    const std::string o = out.string();
    if (name == "mjpeg") {
        Ffmpeg({"-f", "lavfi", "-i", kVideo64, "-c:v", "mjpeg", "-q:v", "3", o});
    } else if (name == "bgr24") {
        Ffmpeg({"-f", "lavfi", "-i", kVideo64, "-c:v", "rawvideo", "-pix_fmt", "bgr24", o});
    } else if (name == "huffyuv") {
        Ffmpeg({"-f", "lavfi", "-i", kVideo64, "-c:v", "huffyuv", o});
    } else if (name == "ffv1") {
        Ffmpeg({"-f", "lavfi", "-i", kVideo64, "-c:v", "ffv1", o});
    } else if (name == "mpeg4") {
        Ffmpeg({"-f", "lavfi", "-i", kVideo64, "-c:v", "mpeg4", "-g", "4", "-q:v", "4", o});
    } else if (name == "msvideo1") {
        Ffmpeg({"-f", "lavfi", "-i", kVideo64, "-c:v", "msvideo1", o});
    } else if (name == "mjpeg_u8_mono") {
        Ffmpeg(VideoWithAudio("pcm_u8", "1", o));
    } else if (name == "mjpeg_s16_stereo") {
        Ffmpeg(VideoWithAudio("pcm_s16le", "2", o));
    } else if (name == "mjpeg_adpcm") {
        Ffmpeg(VideoWithAudio("adpcm_ms", "2", o));
    } else if (name == "audio_only") {
        Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1", "-ac", "2",
                "-c:a", "pcm_s16le", o});
    } else if (name == "streams60") {
        std::vector<std::string> args = {"-f", "lavfi", "-i",
                                         "testsrc=size=32x24:rate=5:duration=0.4"};
        // Maps the single lavfi input sixty times, which yields sixty video streams of the same
        // two frames (0.4 s at 5 fps).
        for (int i = 0; i < 60; ++i) {
            args.insert(args.end(), {"-map", "0:v"});
        }
        args.insert(args.end(), {"-c:v", "mjpeg", o});
        Ffmpeg(args);
    } else if (name == "unknown_codec") {
        // Starts from the mjpeg fixture and overwrites every "MJPG" in its first 4096 bytes with
        // another four-byte tag. The frame data is left unchanged.
        auto bytes = ReadBytes(Fixture("mjpeg"));
        PatchBytes(bytes, "MJPG", "ZQ9X", 4096);
        WriteBytes(out, bytes);
    } else if (name == "clip8s_noise") {
        // 8 s of 32x24 video at 10 fps and of white noise at the sink's own rate, so that every
        // stretch of the sound is unique and reaches the sink sample for sample.
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=8", "-f", "lavfi", "-i",
                "anoisesrc=sample_rate=44100:amplitude=0.5:duration=8:seed=7", "-ac", "2", "-c:v",
                "mjpeg", "-c:a", "pcm_s16le", o});
    } else if (name == "clip3s_short_audio") {
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=3", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100:duration=0.3", "-ac", "2", "-c:v", "mjpeg",
                "-c:a", "pcm_s16le", o});
    } else if (name == "h264_bframes" || name == "xvid_bframes" || name == "dx50_bframes" ||
               name == "h264_opengop") {
        // 8 s with B-frames and key frames every 12 frames, as the usual encoders write them.
        std::vector<std::string> args = {
            "-f", "lavfi", "-i",       "testsrc=size=64x48:rate=10:duration=8",
            "-g", "12",    "-pix_fmt", "yuv420p"};
        // -bf sets how many B-frames may follow one another. open-gop lets frames after a key
        // frame refer back across it.
        if (name == "h264_bframes") {
            args.insert(args.end(), {"-c:v", "libx264", "-bf", "2", "-preset", "fast"});
        } else if (name == "h264_opengop") {
            args.insert(args.end(), {"-c:v", "libx264", "-bf", "3", "-preset", "fast",
                                     "-x264-params", "open-gop=1"});
        } else {
            // With -vtag, the mpeg4 encoder writes the given FourCC into the headers: XVID gets up
            // to 2 consecutive B-frames and DX50 up to 3.
            args.insert(args.end(),
                        {"-c:v", "mpeg4", "-bf", name == "xvid_bframes" ? "2" : "3", "-q:v", "5",
                         "-vtag", name == "xvid_bframes" ? "XVID" : "DX50"});
        }
        args.push_back(o);
        Ffmpeg(args);
    } else if (name == "xvid_bframe1") {
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-g", "12", "-c:v",
                "mpeg4", "-bf", "1", "-q:v", "5", "-vtag", "XVID", o});
    } else if (name == "clip1s_long_audio") {
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=1", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:v", "mjpeg",
                "-c:a", "pcm_s16le", o});
    } else if (name == "sound_first") {
        // The sound is the file's first stream, the picture its second.
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=1", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100:duration=1", "-map", "1:a", "-map", "0:v",
                "-ac", "2", "-c:v", "mjpeg", "-c:a", "pcm_s16le", o});
    } else if (name == "mjpeg_mp3") {
        // Variable-bitrate MP3 sound (sample size 0) beside 3 s of picture.
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=3", "-f", "lavfi", "-i",
                "anoisesrc=sample_rate=44100:amplitude=0.5:duration=3:seed=7", "-ac", "2", "-c:v",
                "mjpeg", "-c:a", "libmp3lame", "-q:a", "4", o});
    } else if (name == "snapshot320") {
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=5:duration=1", "-c:v", "rawvideo",
                "-pix_fmt", "bgr24", o});
    } else {
        FAIL() << "no fixture " << name;
    }
}

}  // namespace

// Each name is made at most once per process. Later calls return the stored path without checking
// the file again.
fs::path Fixture(const std::string& name) {
    static std::map<std::string, fs::path> made;
    auto it = made.find(name);
    if (it != made.end()) {
        return it->second;
    }
    const fs::path out = ScratchDir() / (name + ".avi");
    Make(name, out);
    made[name] = out;
    return out;
}

// Not cached: every call rewrites the file, and its name carries the parameters so different
// shapes do not share one file.
fs::path ManyVideoStreamsFile(int streams, int width, int height) {
    const fs::path out =
        ScratchDir() / ("streams" + std::to_string(streams) + "_" + std::to_string(width) + "x" +
                        std::to_string(height) + ".avi");
    WriteBytes(out, riff::ManyVideoStreamsAvi(streams, width, height));
    return out;
}

// One MD5 per decoded frame of the first video stream, converted to bgr24.
std::vector<std::string> FfmpegFrameMd5(const fs::path& file) {
    const auto result =
        RunCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", file.string(),
                    "-map", "0:v:0", "-f", "framemd5", "-pix_fmt", "bgr24", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> sums;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // A framemd5 data line ends in ", <md5>", so the sum starts two characters after the last
        // comma. Lines starting with '#' are the header.
        sums.push_back(line.substr(line.rfind(',') + 2));
    }
    return sums;
}

// passthrough stops ffmpeg from duplicating or dropping frames to reach a constant rate, so each
// output line is one decoded picture with its own pts.
std::vector<std::string> FfmpegPictureAtEachPosition(const fs::path& file, std::size_t positions) {
    const auto result = RunCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                                    "-i", file.string(), "-map", "0:v:0", "-fps_mode",
                                    "passthrough", "-f", "framemd5", "-pix_fmt", "bgr24", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> shown(positions);
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // stream, dts, pts, duration, size, md5: a picture shows from its pts on.
        std::istringstream fields(line);
        std::string stream, dts, pts;
        std::getline(fields, stream, ',');
        std::getline(fields, dts, ',');
        std::getline(fields, pts, ',');
        const long long from = std::stoll(pts);
        const std::string md5 = line.substr(line.rfind(',') + 2);
        // Each picture fills every position from its pts to the end, and later lines overwrite
        // earlier ones. For example, with 4 positions and lines at pts 0 (A) then pts 2 (B), the
        // result is A, A, B, B. A negative pts is clamped to 0, and positions before the first pts
        // stay empty strings.
        for (long long p = std::max(from, 0LL); p < static_cast<long long>(positions); ++p) {
            shown[static_cast<std::size_t>(p)] = md5;
        }
    }
    return shown;
}

// Reads the pixels right after biSize, so the DIB must be 24-bit with no colour table. Copying
// stored rows from last to first turns a bottom-up image top-down, matching ffmpeg's bgr24 output.
std::string DibMd5Bgr24TopDown(const void* packedDib) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, packedDib, sizeof h);
    const auto* pixels = static_cast<const std::uint8_t*>(packedDib) + h.biSize;
    const std::size_t row = static_cast<std::size_t>(h.biWidth) * 3;
    // Rounds the row length up to a multiple of 4, as DIB rows are padded. A 30-pixel row of 90
    // bytes gets a stride of 92; at 64 pixels, 192 bytes need no padding.
    const std::size_t stride = (row + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> flat;
    for (LONG y = h.biHeight - 1; y >= 0; --y) {
        const auto* p = pixels + static_cast<std::size_t>(y) * stride;
        flat.insert(flat.end(), p, p + row);
    }
    std::uint8_t digest[16];
    av_md5_sum(digest, flat.data(), static_cast<int>(flat.size()));
    char hex[33];
    // Each snprintf writes two hex digits and a NUL. The NUL written last, at hex[32], ends the
    // returned string.
    for (int i = 0; i < 16; ++i) {
        std::snprintf(hex + i * 2, 3, "%02x", digest[i]);
    }
    return hex;
}

std::vector<std::uint8_t> FfmpegAudio(const fs::path& file, const std::string& format) {
    // The output is named from the input's stem and the raw format. Only the first audio stream is
    // taken, and -y replaces any earlier output.
    const fs::path out = ScratchDir() / (file.stem().string() + "." + format + ".raw");
    Ffmpeg({"-i", file.string(), "-map", "0:a:0", "-f", format, out.string()});
    return ReadBytes(out);
}

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // If the file cannot be opened, the stream is in a failed state and the vector comes back
    // empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    // trunc ensures a shorter rewrite leaves none of the old file's tail behind.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Writes value at offset into the first "strh" chunk whose four bytes after the 8-byte chunk
// header equal type, searching only the first 64 KiB. The value is copied in host byte order, and
// only the first match is patched.
void PatchStreamHeader(std::vector<std::uint8_t>& bytes, const std::string& type,
                       std::size_t offset, std::uint32_t value) {
    // The first condition keeps the 4-byte write inside the buffer.
    for (std::size_t i = 0; i + 8 + offset + 4 <= bytes.size() && i < 65536; ++i) {
        if (std::memcmp(&bytes[i], "strh", 4) == 0 &&
            std::memcmp(&bytes[i + 8], type.data(), 4) == 0) {
            std::memcpy(&bytes[i + 8 + offset], &value, 4);
            return;
        }
    }
    ADD_FAILURE() << "no " << type << " stream header";
}

void PatchBytes(std::vector<std::uint8_t>& bytes, const std::string& from, const std::string& to,
                std::size_t limit) {
    const std::size_t end = std::min(limit, bytes.size());
    // Every occurrence that ends within limit is overwritten with the bytes of to, and the scan
    // continues past each match.
    for (std::size_t i = 0; i + from.size() <= end; ++i) {
        if (std::memcmp(&bytes[i], from.data(), from.size()) == 0) {
            std::memcpy(&bytes[i], to.data(), to.size());
        }
    }
}

// O_CLOEXEC keeps forked children such as parec from inheriting the lock descriptor. flock with
// LOCK_EX blocks until holders in other processes release it. If the open fails, construction goes
// on without a lock.
SinkLock::SinkLock()
    : fd_(::open("/tmp/vidorra-null-sink.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_EX);
    }
    // Tests that open the mixer (the panel, the monitor window) leave the sink at the volume of
    // their settings; recordings compare samples exactly, so every holder starts at full volume.
    [[maybe_unused]] const int volume =
        std::system("pactl set-sink-volume vidorra_null 100% >/dev/null 2>&1");
    [[maybe_unused]] const int mute =
        std::system("pactl set-sink-mute vidorra_null 0 >/dev/null 2>&1");
}

SinkLock::~SinkLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

// State the recorder shares between its constructor and Stop(). pid is -1 when there is no child
// left to stop.
struct SinkRecorder::Impl {
    pid_t pid = -1;
    fs::path file;
    // When the first data arrived and how much it was: the monitor delivers in real time from
    // then on, which is how much parec must have written before it is stopped.
    std::chrono::steady_clock::time_point first;
    std::uintmax_t firstBytes = 0;
};

// The static counter gives every recorder in the process its own file. The child redirects stdout
// into that file before exec, and exits with 127 if parec cannot be started.
SinkRecorder::SinkRecorder(const std::string& source) : impl_(std::make_unique<Impl>()) {
    static int counter = 0;
    impl_->file = ScratchDir() / ("sink" + std::to_string(++counter) + ".raw");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(impl_->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::execlp("parec", "parec", "-d", source.c_str(), "--format=s16le", "--rate=44100",
                 "--channels=2", "--raw", "--latency-msec=20", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    impl_->pid = pid;
    // The monitor delivers (silent) data as soon as parec is connected: wait for the first.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (const auto size = fs::file_size(impl_->file, ec); size > 0 && !ec) {
            impl_->first = std::chrono::steady_clock::now();
            impl_->firstBytes = size;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SinkRecorder::~SinkRecorder() {
    Stop();
}

std::vector<std::int16_t> SinkRecorder::Stop() {
    if (impl_->pid > 0 && impl_->firstBytes > 0) {
        // On a busy machine parec may trail the sink: let it catch up with the time that has
        // passed (less 100 ms), for ten seconds at most, before it is stopped.
        constexpr double kBytesPerSecond = 44100.0 * 4;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - impl_->first).count();
        // For example, with 4410 bytes at first arrival and Stop() called 2.1 s later, wanted =
        // 4410 + 2.0 × 176400 = 357210 bytes.
        const auto wanted = impl_->firstBytes + static_cast<std::uintmax_t>(
                                                    std::max(0.0, seconds - 0.1) * kBytesPerSecond);
        // At most 1000 polls of 10 ms each, about ten seconds. A file-size error also ends the
        // wait.
        for (int i = 0; i < 1000; ++i) {
            std::error_code ec;
            if (fs::file_size(impl_->file, ec) >= wanted || ec) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // SIGTERM followed by waitpid reaps the child. Setting pid to -1 makes the destructor's second
    // Stop() skip the kill.
    if (impl_->pid > 0) {
        ::kill(impl_->pid, SIGTERM);
        int status = 0;
        ::waitpid(impl_->pid, &status, 0);
        impl_->pid = -1;
    }
    const auto bytes = ReadBytes(impl_->file);
    // Interleaved left and right samples in host byte order. An odd trailing byte is dropped.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

}  // namespace avi_fixtures
