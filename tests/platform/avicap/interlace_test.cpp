// Interlaced video from the test signal device: its fields are taken half a frame period apart,
// and a recording keeps both as they are and says so (the video properties header, the codec's
// own field flags).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/avicap/device.h"
#include "platform/avicap/session.h"
#include "platform/avicap/testsignal.h"
#include "platform/codec/vcm.h"
#include "tests/platform/avicap/probe.h"
#include "tests/support/test_support.h"

using namespace avicap;

namespace {

constexpr std::uint32_t kPeriodUs = 40000;

// Columns where the moving bar (the brightest thing on the colour bars' black) is in a row.
int BarColumn(const QImage& image, int y) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const std::uint8_t* row = rgb.constScanLine(y);
    // The bar is light grey (235) where the background is the last, near-black colour bar:
    // search that stretch, to the right of the colour bars' white.
    for (int x = rgb.width() * 7 / 8; x < rgb.width(); ++x)
        if (row[3 * x] > 200 && row[3 * x + 1] > 200 && row[3 * x + 2] > 200)
            return x;
    return -1;
}

TEST(InterlacedTestSignal, FieldsAreHalfAFrameApart) {
    // Frame 85 puts the bar over the black bar on the right (at 85 * 2 fields * 8 px mod span).
    const std::int64_t n = 85;
    const QImage frame = RenderTestSignal(720, 576, n, n * 40, FieldOrder::TopFirst);
    const QImage next = RenderTestSignal(720, 576, n + 1, (n + 1) * 40, FieldOrder::TopFirst);
    const int y = 300;  // an even row: the top field
    const int top = BarColumn(frame, y), bottom = BarColumn(frame, y + 1);
    ASSERT_GE(top, 0);
    ASSERT_GE(bottom, 0);
    EXPECT_EQ(bottom - top, 8);                  // the bottom field was taken after the top one
    EXPECT_EQ(BarColumn(next, y) - bottom, 8);   // ... and before the next frame's top field
    EXPECT_EQ(DecodeTestFrameNumber(frame), n);  // the frame number reads in both fields
    // NTSC: the bottom field first.
    const QImage ntsc = RenderTestSignal(720, 480, n, n * 40, FieldOrder::BottomFirst);
    EXPECT_EQ(BarColumn(ntsc, y) - BarColumn(ntsc, y + 1), 8);
    // A progressive picture is one moment: the bar stands straight.
    const QImage whole = RenderTestSignal(720, 576, 1400, 1400 * 40);
    EXPECT_EQ(BarColumn(whole, y), BarColumn(whole, y + 1));

    // Only full-height pictures come as fields.
    auto device = OpenTestSignalDevice();
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->SetFormat({320, 240, BI_RGB, FieldOrder::TopFirst}));
    EXPECT_TRUE(device->SetFormat({720, 576, kFourCCYUY2, FieldOrder::TopFirst}));
    EXPECT_EQ(device->Format().fields, FieldOrder::TopFirst);
    ASSERT_TRUE(device->SetFormat({320, 240, BI_RGB}));
}

SessionResult Record(CaptureSession& session) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (bool ended = false; !ended && std::chrono::steady_clock::now() < deadline;) {
        for (const SessionEvent& e : session.TakeEvents())
            ended |= e.kind == SessionEvent::Kind::Ended;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return session.Finish();
}

// The fields of the file's video properties header: their number and each one's first line.
std::vector<std::uint32_t> PropertyFields(const std::string& bytes) {
    const auto at = bytes.find("vprp");
    if (at == std::string::npos || at + 8 + 100 > bytes.size())
        return {};
    auto u32 = [&](std::size_t i) {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at + 8 + 4 * i, 4);
        return v;
    };
    std::vector<std::uint32_t> lines;
    for (std::uint32_t f = 0; f < u32(8) && f < 2; ++f)
        lines.push_back(u32(9 + 8 * f + 7));
    return lines;
}

TEST(InterlacedRecording, KeepsBothFieldsAndSaysTheirOrder) {
    setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
    struct Case {
        const char* handler;  // "" uncompressed
        VideoFormat format;
        std::vector<std::uint32_t> lines;  // first lines of the fields, in the order taken
        const char* fieldOrder;            // ffprobe's, where the codec says it
        int topFirst;                      // the frames' flag, where the codec keeps it (-1 not)
    };
    const Case cases[] = {
        {"FFV1", {720, 576, BI_RGB, FieldOrder::TopFirst}, {23, 336}, nullptr, 1},
        {"FFV1", {720, 480, BI_RGB, FieldOrder::BottomFirst}, {21, 283}, nullptr, 0},
        {"H264", {720, 576, kFourCCYUY2, FieldOrder::TopFirst}, {23, 336}, "tt", -1},
        {"", {720, 576, BI_RGB, FieldOrder::TopFirst}, {23, 336}, nullptr, -1},
        {"FFV1", {720, 576, BI_RGB}, {}, nullptr, 0},  // progressive: no fields said
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.handler) + " " + std::to_string(c.format.height) +
                                 (c.format.Interlaced() ? "i" : "p");
        const FOURCC handler =
            *c.handler ? MakeFourCC(c.handler[0], c.handler[1], c.handler[2], c.handler[3]) : 0;
        if (handler && VcmEncoderName(handler).empty()) {
            ADD_FAILURE() << what << ": codec missing";
            continue;
        }
        auto device = OpenDevice(0);
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->SetFormat(c.format)) << what;
        testing_support::TempDir dir;
        SessionConfig config;
        config.device = device.get();
        config.path = (dir / "fields.avi").string();
        config.microSecPerFrame = kPeriodUs;
        config.handler = handler;
        config.maxIndexEntries = 1000;
        config.timeLimitSeconds = 1;
        CaptureSession session([] {});
        ASSERT_EQ(session.Start(config, device->Format()), 0) << what;
        const SessionResult result = Record(session);
        ASSERT_TRUE(result.fileComplete) << what;
        device->SetFormat({320, 240, BI_RGB});

        EXPECT_EQ(PropertyFields(testing_support::ReadFile(config.path)), c.lines) << what;
        if (c.fieldOrder) {
            std::vector<capture_test::Stream> streams = capture_test::Probe(config.path);
            const capture_test::Stream* video = capture_test::Find(streams, "video");
            ASSERT_NE(video, nullptr) << what;
            EXPECT_EQ(video->at("field_order"), c.fieldOrder) << what;
        }
        if (c.topFirst >= 0) {
            const auto r = testing_support::RunCommand(
                {"ffprobe", "-v", "error", "-show_frames", "-show_entries",
                 "frame=interlaced_frame,top_field_first", "-of", "csv=p=0", config.path});
            const std::string expected = c.format.Interlaced()
                                             ? "1," + std::to_string(c.topFirst) + "\n"
                                             : std::string("0,0\n");
            EXPECT_EQ(r.output.substr(0, expected.size()), expected) << what << ": " << r.output;
        }
        // Lossless RGB keeps every frame as the device took it, both fields as they were.
        if (c.format.compression == BI_RGB && c.format.Interlaced()) {
            const int w = c.format.width, h = c.format.height;
            const auto r =
                testing_support::RunCommand({"ffmpeg", "-v", "quiet", "-i", config.path, "-f",
                                             "rawvideo", "-pix_fmt", "bgr24", "-"});
            const std::size_t bytes = static_cast<std::size_t>(w) * h * 3;
            ASSERT_GE(r.output.size(), bytes) << what;
            int compared = 0;
            for (std::size_t at = 0; at + bytes <= r.output.size(); at += bytes) {
                const QImage got(reinterpret_cast<const uchar*>(r.output.data() + at), w, h, w * 3,
                                 QImage::Format_BGR888);
                const std::int64_t n = DecodeTestFrameNumber(got);
                ASSERT_GE(n, 0) << what;
                const QImage source =
                    RenderTestSignal(w, h, n, n * kPeriodUs / 1000, c.format.fields);
                EXPECT_TRUE(got == source.convertToFormat(QImage::Format_BGR888))
                    << what << ": frame " << n << " differs from the source";
                ++compared;
            }
            EXPECT_GT(compared, 10) << what;
        }
    }
}

}  // namespace
