// The device list, the test signal device's picture and the device-control functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/avicap/avicap.h"
#include "platform/avicap/device.h"
#include "platform/avicap/devicecontrol.h"
#include "platform/avicap/testsignal.h"

using namespace avicap;

namespace {

// Each test starts with VIDORRA_CAPTURE_DEVICES set to "test". With that setting the driver list
// holds only the test signal device, as the first test checks, so driver index 0 and OpenDevice(0)
// in the other tests refer to it.
class TestSignal : public ::testing::Test {
  protected:
    void SetUp() override { setenv("VIDORRA_CAPTURE_DEVICES", "test", 1); }
};

// Averages qGray over the rectangle including its right and bottom edges, as QRect's bottom() and
// right() are. For QRect(0, 40, 160, 60) that is rows 40..99 and columns 0..159, 9600 pixels,
// which is what width() * height() divides by.
double MeanLuma(const QImage& image, QRect area) {
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum / (area.width() * area.height());
}

// Starts the device at the 33333 us period, takes one frame within 1000 ms, stops it again and
// converts with the format current at that moment. A control changed between two calls therefore
// applies to a fresh start. Failures are recorded with EXPECT, so the calling test carries on.
QImage Capture(CaptureDevice& device) {
    Frame frame;
    bool gone = false;
    EXPECT_TRUE(device.Start(33333));
    EXPECT_TRUE(device.Read(&frame, 1000, &gone));
    device.Stop();
    return FrameToImage(device.Format(), frame.data.data());
}

TEST_F(TestSignal, DriverListHasOnlyTheTestSignalDevice) {
    char name[160], version[80];
    // Only index 0 exists. Both the next index and one far past the end are refused.
    ASSERT_TRUE(capGetDriverDescriptionA(0, name, sizeof name, version, sizeof version));
    EXPECT_NE(std::string(name).find("Test Signal"), std::string::npos);
    EXPECT_STRNE(version, "");
    EXPECT_FALSE(capGetDriverDescriptionA(1, name, sizeof name, version, sizeof version));
    EXPECT_FALSE(capGetDriverDescriptionA(10, name, sizeof name, version, sizeof version));
    // Short buffers get a truncated, terminated text.
    char tiny[5];
    // A 5-byte buffer receives 4 characters and the terminator. A version size of 0 is accepted
    // together with it.
    ASSERT_TRUE(capGetDriverDescriptionA(0, tiny, sizeof tiny, version, 0));
    EXPECT_EQ(std::strlen(tiny), 4u);
}

// Brightness and contrast are pushed to extremes on driver 0 first. The encoded number must still
// decode at each size, in both formats, and for values up to 4000000000, which is past the signed
// 32-bit range.
TEST_F(TestSignal, FrameNumberSurvivesEveryFormatAndTheControls) {
    VidCapSetControl(0, VIDCAP_CONTROL_BRIGHTNESS, 255);
    VidCapSetControl(0, VIDCAP_CONTROL_CONTRAST, 0);
    for (const auto& [w, h] : {std::pair{160, 120}, std::pair{1280, 720}, std::pair{1920, 1080}})
        for (FOURCC c : {BI_RGB, kFourCCYUY2})
            for (std::int64_t n : {0LL, 1LL, 29LL, 12345LL, 4000000000LL}) {
                const VideoFormat f{w, h, c};
                std::vector<std::uint8_t> data(f.ImageSize());
                ImageToFrame(RenderTestSignal(w, h, n, 0), f, data.data());
                EXPECT_EQ(DecodeTestFrameNumber(FrameToImage(f, data.data())), n)
                    << w << "x" << h << " format " << c << " frame " << n;
            }
    // Controls persist on the driver, so they are set back to neutral 128 for the tests that
    // follow.
    VidCapSetControl(0, VIDCAP_CONTROL_BRIGHTNESS, 128);
    VidCapSetControl(0, VIDCAP_CONTROL_CONTRAST, 128);
    // A picture carrying no encoded number decodes to -1.
    EXPECT_EQ(DecodeTestFrameNumber(QImage(160, 120, QImage::Format_RGB888)), -1);
}

std::int64_t FrameNumber(CaptureDevice& device, const Frame& frame) {
    return DecodeTestFrameNumber(FrameToImage(device.Format(), frame.data.data()));
}

// A reader that comes late still gets consecutive frames from the queue of buffers; each frame's
// timestamp is its capture time. Only a reader later than the whole queue loses frames.
TEST_F(TestSignal, LateReadersGetQueuedFramesInOrder) {
    // Matches the 33333 us period passed to Start, so frame n is due at started + n * period.
    constexpr std::chrono::microseconds period{33333};
    auto device = OpenDevice(0);
    ASSERT_TRUE(device);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(device->Start(33333));
    std::int64_t previous = -1;
    bool behind = false;  // a read has come later than the queue lasts
    for (int i = 0; i < 8; ++i) {
        // Reads 1, 4 and 7 come two periods late, which the queue should absorb.
        if (i % 3 == 1)
            std::this_thread::sleep_for(2 * period);  // late, but within the queue
        const auto before = std::chrono::steady_clock::now();
        Frame frame;
        bool gone = false;
        ASSERT_TRUE(device->Read(&frame, 1000, &gone));
        const auto n = FrameNumber(*device, frame);
        // Frame n's timestamp is its capture time, n * 33333 us. For example, frame 3 carries
        // 99999.
        EXPECT_EQ(frame.timestampUs, n * 33333);
        if (previous >= 0) {
            // How late this read came for the frame after the previous one: the frames waiting
            // in the queue just before it. A machine too busy to read within the queue's time
            // may lose frames then (and the queue keeps the gap until it is read), but never
            // goes back.
            const auto late = before - (started + (previous + 1) * period);
            // Once a read comes later than kTestSignalBuffers - 1 periods after the frame it
            // wanted, behind stays set. From then on the test only requires numbers to keep
            // rising, not to be consecutive.
            behind |= late >= static_cast<long>(kTestSignalBuffers - 1) * period;
            if (!behind)
                EXPECT_EQ(n, previous + 1) << "read " << i;
            else
                EXPECT_GT(n, previous) << "read " << i;
        }
        previous = n;
    }
    device->Stop();

    // Far later than the queue lasts, from a fresh start: the queued frames come in order,
    // then a gap.
    ASSERT_TRUE(device->Start(33333));
    // Waits six periods longer than the queue can hold. The kTestSignalBuffers + 1 reads then
    // return the whole queue followed by the first frame after the gap.
    std::this_thread::sleep_for((kTestSignalBuffers + 6) * period);
    std::vector<std::int64_t> numbers;
    for (std::size_t i = 0; i <= kTestSignalBuffers; ++i) {
        Frame frame;
        bool gone = false;
        ASSERT_TRUE(device->Read(&frame, 1000, &gone));
        numbers.push_back(FrameNumber(*device, frame));
    }
    // The queued frames, indices 0 to kTestSignalBuffers - 1, must be consecutive. Only the final
    // read may jump, by six or more.
    for (std::size_t i = 1; i < kTestSignalBuffers; ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    EXPECT_GE(numbers[kTestSignalBuffers], numbers[kTestSignalBuffers - 1] + 6);
    device->Stop();
}

TEST_F(TestSignal, ControlsChangeThePictureAndPersist) {
    auto device = OpenDevice(0);
    ASSERT_TRUE(device);
    // Compares 60 rows (40..99) across 160 columns rather than the whole picture.
    const QRect area(0, 40, 160, 60);
    const double neutral = MeanLuma(Capture(*device), area);
    ASSERT_TRUE(VidCapSetControl(0, VIDCAP_CONTROL_BRIGHTNESS, 200));
    LONG value = 0;
    ASSERT_TRUE(VidCapGetControl(0, VIDCAP_CONTROL_BRIGHTNESS, &value));
    EXPECT_EQ(value, 200);
    // Brightness 200 must raise the mean grey of the area by more than 30 levels over the neutral
    // picture.
    EXPECT_GT(MeanLuma(Capture(*device), area), neutral + 30);
    ASSERT_TRUE(VidCapSetControl(0, VIDCAP_CONTROL_BRIGHTNESS, 128));

    // Saturation 0 leaves grey only.
    ASSERT_TRUE(VidCapSetControl(0, VIDCAP_CONTROL_SATURATION, 0));
    const QImage grey = Capture(*device);
    // Column width * 5 / 16 on row 100, where the comment places the cyan bar. With saturation 0
    // its red and blue must be within 8 of each other, i.e. grey.
    const QRgb bar = grey.pixel(grey.width() * 5 / 16, 100);  // the cyan bar
    EXPECT_NEAR(qRed(bar), qBlue(bar), 8);
    ASSERT_TRUE(VidCapSetControl(0, VIDCAP_CONTROL_SATURATION, 128));

    // Each input has its own picture.
    std::vector<QImage> pictures;
    // Each input is captured and only the compared area is kept. The three crops must all differ
    // pairwise.
    for (LONG input : {VIDCAP_INPUT_COMPOSITE1, VIDCAP_INPUT_COMPOSITE2, VIDCAP_INPUT_SVIDEO}) {
        ASSERT_TRUE(VidCapSetControl(0, VIDCAP_CONTROL_INPUT, input));
        pictures.push_back(Capture(*device).copy(area));
    }
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[1], pictures[2]);
    EXPECT_NE(pictures[0], pictures[2]);
    UINT inputs = 0;
    EXPECT_TRUE(VidCapGetInputCount(0, &inputs));
    EXPECT_EQ(inputs, 3u);
    // Sets the input back to the first one so later tests see the bars.
    VidCapSetControl(0, VIDCAP_CONTROL_INPUT, VIDCAP_INPUT_COMPOSITE1);
}

// Each case is refused: hue 256 and -1, input 3 with three inputs (0..2), standard 8, unknown
// control 99, and the nonexistent driver 1.
TEST_F(TestSignal, ControlRequestsOutOfRangeAreRefused) {
    struct Case {
        UINT driver, control;
        LONG value;
    } cases[] = {
        {0, VIDCAP_CONTROL_HUE, 256},
        {0, VIDCAP_CONTROL_HUE, -1},
        {0, VIDCAP_CONTROL_INPUT, 3},
        {0, VIDCAP_CONTROL_STANDARD, 8},
        {0, 99, 0},
        {1, VIDCAP_CONTROL_HUE, 10},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(VidCapSetControl(c.driver, c.control, c.value)) << c.control << " " << c.value;
    // A failed get leaves the output untouched (still 7). The following successful get overwrites
    // it with the neutral hue 128.
    LONG value = 7;
    EXPECT_FALSE(VidCapGetControl(3, VIDCAP_CONTROL_HUE, &value));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(VidCapGetControl(0, VIDCAP_CONTROL_HUE, &value));
    EXPECT_EQ(value, 128);
}

TEST_F(TestSignal, FormatsOutsideTheOfferedRangeAreRefused) {
    auto device = OpenDevice(0);
    ASSERT_TRUE(device);
    const VideoFormat before = device->Format();
    for (const VideoFormat& bad :
         {VideoFormat{100, 100, BI_RGB}, VideoFormat{800, 600, BI_RGB},
          VideoFormat{1280, 800, BI_RGB}, VideoFormat{1920, 1088, kFourCCYUY2},
          VideoFormat{2560, 1440, BI_RGB}, VideoFormat{1280, 720, MakeFourCC('H', '2', '6', '4')}})
        EXPECT_FALSE(device->SetFormat(bad)) << bad.width << "x" << bad.height;
    // The refused formats leave the current format unchanged. The accepted 768x576 YUY2 then shows
    // up in VidCapGetFormat with 16 bits per pixel.
    EXPECT_EQ(device->Format(), before);
    EXPECT_TRUE(device->SetFormat({768, 576, kFourCCYUY2}));
    BITMAPINFOHEADER h{};
    ASSERT_TRUE(VidCapGetFormat(0, &h));
    EXPECT_EQ(h.biWidth, 768);
    EXPECT_EQ(h.biCompression, kFourCCYUY2);
    EXPECT_EQ(h.biBitCount, 16);
    EXPECT_TRUE(VidCapHasOverlay(0));
}

// The HD sizes a camera offers: listed, taken, and streamed as whole numbered frames.
TEST_F(TestSignal, HdSizesAreOfferedAndStreamNumberedFrames) {
    auto device = OpenDevice(0);
    ASSERT_TRUE(device);
    const VideoFormat before = device->Format();
    const auto formats = device->Formats();
    // Each HD format must be listed, accepted and streamed. Two consecutive reads must decode to n
    // and n + 1, and the frame must be exactly ImageSize() bytes.
    for (const VideoFormat f : {VideoFormat{1280, 720, BI_RGB}, VideoFormat{1920, 1080, BI_RGB},
                                VideoFormat{1920, 1080, kFourCCYUY2}}) {
        EXPECT_NE(std::find(formats.begin(), formats.end(), f), formats.end())
            << f.width << "x" << f.height << " is not listed";
        ASSERT_TRUE(device->SetFormat(f)) << f.width << "x" << f.height;
        ASSERT_TRUE(device->Start(33333));
        Frame first, second;
        bool gone = false;
        ASSERT_TRUE(device->Read(&first, 2000, &gone));
        ASSERT_TRUE(device->Read(&second, 2000, &gone));
        device->Stop();
        ASSERT_EQ(first.data.size(), f.ImageSize());
        const QImage a = FrameToImage(f, first.data.data()),
                     b = FrameToImage(f, second.data.data());
        EXPECT_EQ(a.size(), QSize(f.width, f.height));
        const std::int64_t n = DecodeTestFrameNumber(a);
        EXPECT_GE(n, 0);
        EXPECT_EQ(DecodeTestFrameNumber(b), n + 1) << f.width << "x" << f.height;
    }
    // Restores the format the device had before the loop.
    EXPECT_TRUE(device->SetFormat(before));
}

TEST_F(TestSignal, UnpluggedDeviceReportsGone) {
    auto device = OpenDevice(0);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->Start(33333));
    // Unplugging is simulated while the device is streaming. Read must fail within its 100 ms
    // timeout and set gone, and the device must no longer open. It is plugged back in so later
    // tests find it.
    SetTestSignalUnplugged(true);
    Frame frame;
    bool gone = false;
    EXPECT_FALSE(device->Read(&frame, 100, &gone));
    EXPECT_TRUE(gone);
    EXPECT_FALSE(OpenDevice(0));
    SetTestSignalUnplugged(false);
}

}  // namespace
