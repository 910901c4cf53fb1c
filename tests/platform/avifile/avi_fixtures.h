// AVI files for the tests, made with the ffmpeg command (tiny, generated once per test process
// on first use), and the helpers that compare our decoding with ffmpeg's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace avi_fixtures {

// Path of a named fixture, made on first use in a folder that lives as long as the process:
//   mjpeg, bgr24, huffyuv, ffv1, mpeg4, msvideo1    64x48 video, 10 frames at 10 fps
//   mjpeg_u8_mono, mjpeg_s16_stereo, mjpeg_adpcm    2 s of video at 10 fps with that sound
//   audio_only                                     1 s of 16-bit stereo sound, no video
//   streams60                                      60 MJPEG video streams
//   unknown_codec                                  the mjpeg file with its FOURCC changed
//   clip8s_noise                                   8 s of 32x24 video and stereo noise at 44100 Hz
//   clip3s_short_audio                             3 s of video, 0.3 s of sound
//   snapshot320                                    320x240 BGR24, 5 frames
//   h264_bframes, xvid_bframes, dx50_bframes       64x48, 80 frames at 10 fps with B-frames (2, 2,
//                                                  3), key frames every 12
//   h264_opengop                                   the same with 3 B-frames in open GOPs
//   xvid_bframe1                                   the same with single B-frames
//   clip1s_long_audio                              1 s of video, 2 s of sound
//   sound_first                                    1 s: a 16-bit stereo sound stream, then MJPEG
//   mjpeg_mp3                                      3 s of MJPEG with variable-bitrate MP3 noise
std::filesystem::path Fixture(const std::string& name);
// A tiny file (made once per name) of `streams` uncompressed video streams that each announce a
// w x h picture but hold a few bytes.
std::filesystem::path ManyVideoStreamsFile(int streams, int width, int height);
// A scratch folder of the process for files a test makes itself.
std::filesystem::path ScratchDir();

// Runs ffmpeg (quiet) with the given arguments; fails the test on error.
void Ffmpeg(const std::vector<std::string>& args);

// ffmpeg's per-frame MD5s of the file's first video stream converted to BGR24.
std::vector<std::string> FfmpegFrameMd5(const std::filesystem::path& file);
// The picture ffmpeg shows at each of the first `positions` positions of the file's first video
// stream (each picture from its timestamp on, decoded without frame-rate conversion), as the
// MD5 of its BGR24 pixels; empty where no picture shows yet.
std::vector<std::string> FfmpegPictureAtEachPosition(const std::filesystem::path& file,
                                                     std::size_t positions);
// MD5 (hex) of a bottom-up 24-bit DIB's rows taken top row first, without row padding: the
// bytes ffmpeg hashes for the same picture.
std::string DibMd5Bgr24TopDown(const void* packedDib);
// The raw bytes of the file's first audio stream, in the given ffmpeg sample format (u8, s16le).
std::vector<std::uint8_t> FfmpegAudio(const std::filesystem::path& file, const std::string& format);

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
// Sets the 32-bit field at offset (within the header's data) of the first stream header of the
// type ("vids", "auds"): 20 scale, 24 rate, 28 start, 32 length, 44 sample size.
void PatchStreamHeader(std::vector<std::uint8_t>& bytes, const std::string& type,
                       std::size_t offset, std::uint32_t value);
// Replaces every occurrence of from (same length) within the first limit bytes.
void PatchBytes(std::vector<std::uint8_t>& bytes, const std::string& from, const std::string& to,
                std::size_t limit);

// Holds the null sink of the test run for one test: every test that plays sound takes it, so
// that recordings of the sink's monitor hear only their own test (an flock on a file in /tmp).
// Taking it also sets the sink to full volume, unmuted.
class SinkLock {
  public:
    SinkLock();
    ~SinkLock();
    SinkLock(const SinkLock&) = delete;
    SinkLock& operator=(const SinkLock&) = delete;

  private:
    int fd_;
};

// Records a sink's monitor (16-bit stereo 44100 Hz) with parec while it lives; by default the
// monitor of the test run's shared null sink.
class SinkRecorder {
  public:
    explicit SinkRecorder(const std::string& source = "vidorra_null.monitor");
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;
    // Stops recording and returns the interleaved samples.
    std::vector<std::int16_t> Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace avi_fixtures
