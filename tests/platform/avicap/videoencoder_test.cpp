// Compressed capture files read back: every lossless codec gives back the captured frames bit
// for bit (through ffmpeg and through the project's own reader), H.264 decodes in both and takes
// the rate factor and preset its settings keep.
#include "platform/avicap/videoencoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/avicap/aviwriter.h"
#include "platform/avifile/avifile.h"
#include "platform/codec/vcm.h"
#include "tests/platform/avicap/probe.h"
#include "tests/support/test_support.h"

using namespace avicap;

namespace {

constexpr int kWidth = 96, kHeight = 64, kFrames = 6;

// Frames with noise over smooth ramps: every bit of every pixel matters, and each frame differs.
std::vector<std::vector<std::uint8_t>> SourceFrames(const VideoFormat& format) {
    std::mt19937 random(7);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int n = 0; n < kFrames; ++n) {
        std::vector<std::uint8_t> frame(format.ImageSize());
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<std::uint8_t>((i / 7 + n * 11 + random() % 24) & 0xFF);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Compresses the frames with a codec into an AVI file as the capture session does.
bool WriteFile(const std::string& path, FOURCC handler, const VideoFormat& format,
               const std::vector<std::vector<std::uint8_t>>& frames, std::string* tag) {
    VideoEncoder encoder;
    if (!encoder.Open(handler, format, 40000))
        return false;
    AviVideoInfo info;
    info.format = encoder.OutputFormat();
    info.handler = encoder.Handler();
    info.codecData = encoder.CodecData();
    info.microSecPerFrame = 40000;
    *tag = VcmFourCCText(info.format.biCompression);
    AviWriter writer;
    if (!writer.Open(path, info, std::nullopt, 0, 1000))
        return false;
    std::vector<VideoEncoder::Packet> packets;
    for (const auto& frame : frames)
        if (!encoder.Encode(frame.data(), &packets))
            return false;
    if (!encoder.Drain(&packets))
        return false;
    for (const auto& p : packets)
        writer.WriteVideo(p.data.data(), p.data.size(), p.key);
    return writer.Close();
}

// The frames ffmpeg decodes from the file, in a raw pixel format, as one byte string.
std::string FfmpegFrames(const std::string& path, const char* pixelFormat) {
    return testing_support::RunCommand({"ffmpeg", "-v", "quiet", "-i", path, "-f", "rawvideo",
                                        "-pix_fmt", pixelFormat, "-"})
        .output;
}

// Bottom-up DIB rows turned top-down (what ffmpeg writes for bgr24).
std::string TopDown(const std::vector<std::uint8_t>& dib, const VideoFormat& format) {
    std::string out;
    const auto stride = static_cast<std::size_t>(format.Stride());
    for (int y = format.height - 1; y >= 0; --y)
        out.append(reinterpret_cast<const char*>(dib.data()) + y * stride,
                   static_cast<std::size_t>(format.width) * 3);
    return out;
}

// The frames the project's own reader decodes (24-bit bottom-up DIBs), one per position.
std::vector<std::vector<std::uint8_t>> OwnFrames(const std::string& path, std::string* error) {
    std::vector<std::vector<std::uint8_t>> frames;
    AVIFileInit();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    PGETFRAME getFrame = nullptr;
    if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK)
        *error = "the file does not open";
    else if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK)
        *error = "no video stream";
    else if (!(getFrame = AVIStreamGetFrameOpen(stream, nullptr)))
        *error = "no decoder";
    else
        for (LONG i = 0; i < AVIStreamLength(stream); ++i) {
            const auto* dib = static_cast<const std::uint8_t*>(AVIStreamGetFrame(getFrame, i));
            if (!dib) {
                *error = "frame " + std::to_string(i) + " does not decode";
                break;
            }
            const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
            const std::size_t bytes = static_cast<std::size_t>(DibStride(header->biWidth, 24)) *
                                      static_cast<std::size_t>(std::abs(header->biHeight));
            const std::uint8_t* pixels = dib + header->biSize + DibColorTableBytes(*header);
            frames.emplace_back(pixels, pixels + bytes);
        }
    if (getFrame)
        AVIStreamGetFrameClose(getFrame);
    if (stream)
        AVIStreamRelease(stream);
    if (file)
        AVIFileRelease(file);
    AVIFileExit();
    return frames;
}

FOURCC Code(const char* text) {
    return MakeFourCC(text[0], text[1], text[2], text[3]);
}

TEST(VideoEncoder, LosslessCodecsGiveBackEveryCapturedBit) {
    struct Case {
        const char* handler;
        FOURCC input;
        const char* tag;  // the format the file names (Ut Video and MagicYUV name their layout)
    };
    const Case cases[] = {
        {"FFV1", BI_RGB, "FFV1"},      {"FFV1", kFourCCYUY2, "FFV1"}, {"HFYU", BI_RGB, "HFYU"},
        {"HFYU", kFourCCYUY2, "HFYU"}, {"FFVH", BI_RGB, "FFVH"},      {"FFVH", kFourCCYUY2, "FFVH"},
        {"ULRG", BI_RGB, "ULRG"},      {"ULY2", kFourCCYUY2, "ULY2"}, {"MAGY", BI_RGB, "M8RG"},
        {"MAGY", kFourCCYUY2, "M8Y2"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.handler) + (c.input == BI_RGB ? " RGB24" : " YUY2");
        const FOURCC handler = Code(c.handler);
        ASSERT_FALSE(VcmEncoderName(handler).empty()) << what << " is not installed";
        testing_support::TempDir dir;
        const std::string path = (dir / "lossless.avi").string();
        const VideoFormat format{kWidth, kHeight, c.input};
        const auto frames = SourceFrames(format);
        std::string tag;
        ASSERT_TRUE(WriteFile(path, handler, format, frames, &tag)) << what;
        EXPECT_EQ(tag, c.tag) << what;

        std::vector<capture_test::Stream> streams = capture_test::Probe(path);
        const capture_test::Stream* video = capture_test::Find(streams, "video");
        ASSERT_NE(video, nullptr) << what;
        EXPECT_EQ(video->at("codec_tag_string"), c.tag) << what;
        EXPECT_EQ(capture_test::Number(*video, "nb_read_frames"), kFrames) << what;

        std::string expected;
        for (const auto& frame : frames)
            expected += c.input == BI_RGB ? TopDown(frame, format)
                                          : std::string(reinterpret_cast<const char*>(frame.data()),
                                                        frame.size());
        const std::string decoded = FfmpegFrames(path, c.input == BI_RGB ? "bgr24" : "yuyv422");
        EXPECT_TRUE(decoded == expected)
            << what << ": ffmpeg decodes other pixels (" << decoded.size() << " bytes for "
            << expected.size() << ")";
        if (c.input == BI_RGB) {
            std::string error;
            const auto own = OwnFrames(path, &error);
            EXPECT_EQ(error, "") << what;
            ASSERT_EQ(own.size(), frames.size()) << what;
            for (std::size_t i = 0; i < own.size(); ++i)
                EXPECT_TRUE(own[i] == frames[i]) << what << ": frame " << i << " differs";
        }
    }
}

// x264's options as it writes them into the stream ("... crf=30.0 ..."), from its first frame.
std::string X264Options(const std::string& path) {
    const std::string bytes = testing_support::ReadFile(path);
    const auto at = bytes.find("options: ");
    return at == std::string::npos ? "" : bytes.substr(at, bytes.find('\0', at) - at);
}

TEST(VideoEncoder, H264DecodesWithTheKeptRateFactorAndPreset) {
    const FOURCC h264 = Code("H264");
    if (VcmEncoderName(h264).empty())
        GTEST_SKIP() << "this libavcodec has no libx264";
    struct Case {
        int crf;
        const char* preset;
        const char* option;  // what x264 says it was given
    };
    const Case cases[] = {{30, "ultrafast", "crf=30.0"},
                          {0, "medium", "qp=0"},  // rate factor 0: lossless
                          {51, "veryslow", "crf=51.0"}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.crf) + " " + c.preset;
        VcmCodecSettings settings;
        settings.crf = c.crf;
        settings.preset = c.preset;
        ASSERT_TRUE(VcmSetSettings(h264, settings)) << what;
        testing_support::TempDir dir;
        const std::string path = (dir / "h264.avi").string();
        const VideoFormat format{kWidth, kHeight, BI_RGB};
        const auto frames = SourceFrames(format);
        std::string tag;
        ASSERT_TRUE(WriteFile(path, h264, format, frames, &tag)) << what;
        EXPECT_EQ(tag, "H264");
        const std::string options = X264Options(path);
        EXPECT_NE(options.find(c.option), std::string::npos) << what << ": " << options;
        // The slowest preset searches with more reference frames than the fastest.
        EXPECT_EQ(options.find(" ref=1 ") != std::string::npos,
                  std::string(c.preset) == "ultrafast")
            << what << ": " << options;

        const std::string decoded = FfmpegFrames(path, "bgr24");
        EXPECT_EQ(decoded.size(), static_cast<std::size_t>(kFrames) * kWidth * kHeight * 3) << what;
        std::string error;
        EXPECT_EQ(OwnFrames(path, &error).size(), static_cast<std::size_t>(kFrames)) << what;
        EXPECT_EQ(error, "") << what;
    }
}

// An interlaced frame whose top field is red and bottom field blue keeps each field's colour
// in 4:2:0 (each chroma row taken from one field's rows), where pairing neighbouring rows would
// give every chroma row the mix of both. H.264 at rate factor 0 stores 4:2:0 exactly.
TEST(VideoEncoder, InterlacedFourTwoZeroKeepsEachFieldsColour) {
    const FOURCC h264 = Code("H264");
    if (VcmEncoderName(h264).empty())
        GTEST_SKIP() << "this libavcodec has no libx264";
    VcmCodecSettings settings;
    settings.crf = 0;
    settings.preset = "ultrafast";
    ASSERT_TRUE(VcmSetSettings(h264, settings));
    for (const FieldOrder order : {FieldOrder::TopFirst, FieldOrder::Progressive}) {
        const VideoFormat format{kWidth, kHeight, BI_RGB, order};
        std::vector<std::uint8_t> frame(format.ImageSize());
        for (int y = 0; y < kHeight; ++y)  // bottom-up rows: row y from the top is kHeight-1-y
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = frame.data() + (kHeight - 1 - y) * format.Stride() + 3 * x;
                const bool top = y % 2 == 0;
                p[0] = top ? 0 : 255;  // blue
                p[1] = 0;
                p[2] = top ? 255 : 0;  // red
            }
        testing_support::TempDir dir;
        const std::string path = (dir / "fields.avi").string();
        std::string tag;
        ASSERT_TRUE(WriteFile(path, h264, format, {frame, frame}, &tag));
        const std::string planes = FfmpegFrames(path, "yuv420p");
        const std::size_t lumaBytes = static_cast<std::size_t>(kWidth) * kHeight;
        ASSERT_GE(planes.size(), lumaBytes * 3 / 2);
        const auto u = [&](int row) {
            return static_cast<int>(
                static_cast<std::uint8_t>(planes[lumaBytes + row * (kWidth / 2) + kWidth / 4]));
        };
        if (order == FieldOrder::TopFirst) {
            EXPECT_LT(u(0), 110) << "top field red";      // red: U well below 128
            EXPECT_GT(u(1), 200) << "bottom field blue";  // blue: U near its top
            EXPECT_LT(u(2), 110);
        } else {
            EXPECT_EQ(u(0), u(1));  // one picture: each chroma row mixes the two rows
            EXPECT_GT(u(0), 140);
            EXPECT_LT(u(0), 200);
        }
    }
}

TEST(VideoEncoder, CodecDataTooLargeForTheHeadersIsRefused) {
    testing_support::TempDir dir;
    AviVideoInfo info;
    info.format = VideoFormat{kWidth, kHeight, BI_RGB}.Header();
    info.handler = Code("FFV1");
    info.codecData.assign(4096, 1);
    AviWriter writer;
    EXPECT_FALSE(writer.Open((dir / "big.avi").string(), info, std::nullopt, 0, 100));
    EXPECT_TRUE(writer.Failed());
}

}  // namespace
