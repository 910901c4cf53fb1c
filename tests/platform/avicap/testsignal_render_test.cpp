// The test signal device's frames, which it assembles from a cached background, against the
// picture rendered from scratch and converted through plain RGB: every input, with neutral and
// changed picture controls, in RGB24 and YUY2.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/avicap/device.h"
#include "platform/avicap/devicecontrol.h"
#include "platform/avicap/testsignal.h"

using namespace avicap;

namespace {

struct RenderCase {
    const char* name;
    long input, brightness, hue;
};

TEST(TestSignalRender, DeviceFramesEqualTheRenderedPicture) {
    static const RenderCase cases[] = {
        {"bars", VIDCAP_INPUT_COMPOSITE1, 128, 128},
        {"ramps and checkerboard", VIDCAP_INPUT_COMPOSITE2, 128, 128},
        {"colour wheel", VIDCAP_INPUT_SVIDEO, 128, 128},
        {"bars, brighter and turned", VIDCAP_INPUT_COMPOSITE1, 170, 90},
        {"ramps, darker", VIDCAP_INPUT_COMPOSITE2, 60, 128},
    };
    setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
    const auto device = OpenTestSignalDevice();
    ASSERT_TRUE(device);
    // Several sizes: the picture's proportions (bands, block row, digit scale) follow the size.
    for (const VideoFormat format : {VideoFormat{352, 288, BI_RGB}, VideoFormat{176, 144, BI_RGB},
                                     VideoFormat{320, 240, kFourCCYUY2}}) {
        ASSERT_TRUE(device->SetFormat(format));
        for (const RenderCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(format.width) +
                         (format.compression == BI_RGB ? " RGB24" : " YUY2"));
            ASSERT_TRUE(device->SetControl(Control::Input, c.input));
            ASSERT_TRUE(device->SetControl(Control::Brightness, c.brightness));
            ASSERT_TRUE(device->SetControl(Control::Hue, c.hue));
            ASSERT_TRUE(device->Start(33333));
            for (int i = 0; i < 2; ++i) {
                Frame frame;
                bool gone = false;
                ASSERT_TRUE(device->Read(&frame, 1000, &gone));
                const std::int64_t number = (frame.timestampUs + 16666) / 33333;
                std::vector<std::uint8_t> expected(format.ImageSize(), 0xAA);
                const QImage picture =
                    RenderTestSignal(format.width, format.height, number, frame.timestampUs / 1000);
                ImageToFrame(picture.convertToFormat(QImage::Format_RGB888), format,
                             expected.data());
                ASSERT_EQ(frame.data, expected) << "frame " << number;
            }
            device->Stop();
        }
    }
}

}  // namespace
