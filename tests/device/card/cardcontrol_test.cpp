// The card control against the real stand-in libraries and driver, loaded as the program loads
// them, acting on the test signal device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/card/cardcontrol.h"
#include "platform/avicap/devicecontrol.h"
#include "tests/device/card/standins.h"

namespace {

// Reads a control straight from capture device 0, bypassing the card control, so a test can see
// what actually reached the device. The expectation fails, and -1 comes back, when the read fails.
LONG DeviceValue(UINT control) {
    LONG value = -1;
    EXPECT_TRUE(VidCapGetControl(0, control, &value));
    return value;
}

// One backend setup and its expected outcome. windows picks the emulated version, registry says
// whether the TV control library's path is registered, and a variant name selects an alternative
// build of that library. bound and bt878 are what the constructed card control must report.
struct BindCase {
    const char* name;
    const char* windows;
    bool registry;
    const char* tvVariant;
    const char* videoFile;  // null: no video library installed
    const char* videoVariant;
    const char* kavriVariant;  // null: no driver installed
    bool bound;
    int bt878;
};

class BindTest : public ::testing::TestWithParam<BindCase> {};

// Binding happens in the CCardControl constructor, so the outcome is checked right after
// construction. A bound card answers the Bt878 query and writes the flag. An unbound one returns
// FALSE and leaves the -1 in place.
TEST_P(BindTest, BindsAsTheBackendAllows) {
    const BindCase& c = GetParam();
    standins::UseTestSignalDevice();
    standins::SetWindows(c.windows);
    // The registry value holds the full path that Install returns, so the card control finds the
    // TV control library only through that value.
    if (c.registry) {
        standins::RegisterTvControl(standins::Install("TVCtrl32.dll", c.tvVariant).string());
    }
    if (c.videoFile) {
        standins::Install(c.videoFile, c.videoVariant);
    }
    if (c.kavriVariant) {
        standins::Install("kavri.dll", c.kavriVariant);
    }
    CCardControl card;
    EXPECT_EQ(card.IsBound(), c.bound ? TRUE : FALSE);
    // -1 is a value GetParam never writes here, so it shows whether the call touched the output.
    int flag = -1;
    if (c.bound) {
        EXPECT_TRUE(card.GetParam(DeviceCode::Bt878, &flag, nullptr));
        EXPECT_EQ(flag, c.bt878);
    } else {
        EXPECT_FALSE(card.GetParam(DeviceCode::Bt878, &flag, nullptr));
        EXPECT_EQ(flag, -1);
    }
}

// On "95" and "98", binding needs the registry value plus a video library: BtVid_32.dll, or
// Bt848_32.dll in its place. The kavri.dll driver is ignored there (Win98IgnoresDriver). On "2000"
// and "nt4" only the driver counts (Win2000IgnoresVendorLibraries). The btvid-nofamily and
// btvid-bt848card variants bind with a Bt878 flag of 0.
INSTANTIATE_TEST_SUITE_P(
    Backends, BindTest,
    ::testing::Values(BindCase{"Win98Vendor", "98", true, "", "BtVid_32.dll", "", nullptr, true, 1},
                      BindCase{"Win95Vendor", "95", true, "", "BtVid_32.dll", "", nullptr, true, 1},
                      BindCase{"Win98NoRegistryValue", "98", false, "", "BtVid_32.dll", "", "",
                               false, 0},
                      BindCase{"Win98FallbackVideoLibrary", "98", true, "", "Bt848_32.dll", "bt848",
                               nullptr, true, 1},
                      BindCase{"Win98NoVideoLibrary", "98", true, "", nullptr, "", "", false, 0},
                      BindCase{"Win98Bt848SaysNo", "98", true, "", "BtVid_32.dll", "btvid-not848",
                               nullptr, false, 0},
                      BindCase{"Win98NoFamilyQueries", "98", true, "", "BtVid_32.dll",
                               "btvid-nofamily", nullptr, true, 0},
                      BindCase{"Win98Bt848Card", "98", true, "", "BtVid_32.dll", "btvid-bt848card",
                               nullptr, true, 0},
                      BindCase{"Win98NoImageFormat", "98", true, "", "BtVid_32.dll",
                               "btvid-noimage", nullptr, false, 0},
                      BindCase{"Win98NoGetTVParam", "98", true, "tvctrl-noget", "BtVid_32.dll", "",
                               nullptr, false, 0},
                      BindCase{"Win98IgnoresDriver", "98", false, "", nullptr, "", "", false, 0},
                      BindCase{"Win2000Driver", "2000", false, "", nullptr, "", "", true, 1},
                      BindCase{"Nt4Driver", "nt4", false, "", nullptr, "", "", true, 1},
                      BindCase{"Win2000IgnoresVendorLibraries", "2000", true, "", "BtVid_32.dll",
                               "", nullptr, false, 0},
                      BindCase{"Win2000DriverNotEnabled", "2000", false, "", nullptr, "",
                               "kavri-noenable", false, 0},
                      BindCase{"Win2000NeitherFamily", "2000", false, "", nullptr, "",
                               "kavri-nofamily", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// No TV control library is installed here. An empty text value or a DWORD value must leave the
// card unbound even with the video library present.
TEST(CardControlRegistry, EmptyOrNonTextValueLeavesItUnbound) {
    standins::SetWindows("98");
    standins::Install("BtVid_32.dll");
    // Each type gets a fresh CCardControl, so the second case does not inherit the first one's
    // binding attempt.
    for (DWORD type : {REG_SZ, REG_DWORD}) {
        standins::RegisterTvControl("", type);
        CCardControl card;
        EXPECT_FALSE(card.IsBound()) << "type " << type;
    }
}

// With kavri-noenable, binding fails but the driver stays open while the card object lives.
// IsDriverOpen is static, so it can still be checked after the destructor has closed the driver at
// the end of the scope.
TEST(CardControlDriver, StaysOpenWhenEnablingFailsUntilDestroyed) {
    standins::SetWindows("2000");
    standins::Install("kavri.dll", "kavri-noenable");
    {
        CCardControl card;
        EXPECT_FALSE(card.IsBound());
        EXPECT_TRUE(CCardControl::IsDriverOpen());
    }
    EXPECT_FALSE(CCardControl::IsDriverOpen());
}

// The same operations through both backends.
class OperationsTest : public ::testing::TestWithParam<std::string> {
  protected:
    // "vendor" means Windows 98 with the vendor libraries. Any other parameter means Windows 2000
    // with the full driver. Both use the test signal device, so every operation below acts on the
    // same device.
    void SetUp() override {
        standins::UseTestSignalDevice();
        if (GetParam() == "vendor") {
            standins::SetWindows("98");
            standins::InstallVendorLibraries();
        } else {
            standins::SetWindows("2000");
            standins::Install("kavri.dll");
        }
    }
};

// Each level must pass three checks: it is set through the card, it is seen on the device, and it
// reads back through the card. This confirms that both backends map the four codes onto the same
// device controls.
TEST_P(OperationsTest, PictureLevelsReachTheDevice) {
    CCardControl card;
    ASSERT_TRUE(card.IsBound());
    struct Level {
        DeviceCode code;
        UINT control;
        int value;
    };
    for (const Level& level : {Level{DeviceCode::Brightness, VIDCAP_CONTROL_BRIGHTNESS, 10},
                               Level{DeviceCode::Contrast, VIDCAP_CONTROL_CONTRAST, 20},
                               Level{DeviceCode::Saturation, VIDCAP_CONTROL_SATURATION, 30},
                               Level{DeviceCode::Hue, VIDCAP_CONTROL_HUE, 40}}) {
        EXPECT_TRUE(card.SetParam(level.code, level.value, nullptr))
            << static_cast<int>(level.code);
        EXPECT_EQ(DeviceValue(level.control), level.value) << static_cast<int>(level.code);
        int read = -1;
        card.GetParam(level.code, &read, nullptr);
        EXPECT_EQ(read, level.value) << static_cast<int>(level.code);
    }
    // Brightness takes the low 8 bits only.
    EXPECT_TRUE(card.SetParam(DeviceCode::Brightness, 0x1FF, nullptr));
    // 0x1FF has its ninth bit dropped: 0x1FF & 0xFF = 0xFF = 255.
    EXPECT_EQ(DeviceValue(VIDCAP_CONTROL_BRIGHTNESS), 0xFF);
    // A level the device refuses gives FALSE.
    EXPECT_FALSE(card.SetParam(DeviceCode::Contrast, 300, nullptr));
    // The device still holds 20 from the loop above, so a refused set leaves the earlier value
    // intact.
    EXPECT_EQ(DeviceValue(VIDCAP_CONTROL_CONTRAST), 20);
}

TEST_P(OperationsTest, InputStandardAndFixedQueries) {
    CCardControl card;
    ASSERT_TRUE(card.IsBound());
    // S-Video is set directly on the device. The card must then refuse the switch to COMPOSITE1
    // and leave the device on S-Video.
    ASSERT_TRUE(VidCapSetControl(0, VIDCAP_CONTROL_INPUT, VIDCAP_INPUT_SVIDEO));
    EXPECT_FALSE(card.SetParam(DeviceCode::VideoInput, VIDCAP_INPUT_COMPOSITE1, nullptr));
    EXPECT_EQ(DeviceValue(VIDCAP_CONTROL_INPUT), VIDCAP_INPUT_SVIDEO);
    int value = -1;
    card.GetParam(DeviceCode::VideoInput, &value, nullptr);
    EXPECT_EQ(value, 1) << "S-Video, as the card numbers its inputs";

    // The standard passes through to the device, yet reading it back ignores the device.
    EXPECT_TRUE(card.SetParam(DeviceCode::VideoStandard, VIDCAP_STANDARD_PAL_BDGHI, nullptr));
    EXPECT_EQ(DeviceValue(VIDCAP_CONTROL_STANDARD), VIDCAP_STANDARD_PAL_BDGHI);
    EXPECT_TRUE(card.GetParam(DeviceCode::VideoStandard, &value, nullptr));
    EXPECT_EQ(value, 2);  // always 2, without asking the card

    // CardPresent and Reserved answer with fixed values on both backends.
    EXPECT_TRUE(card.GetParam(DeviceCode::CardPresent, &value, nullptr));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(card.GetParam(DeviceCode::Reserved, &value, nullptr));
    EXPECT_EQ(value, 0);
    // These codes cannot be read. The -7 sentinel shows the output stays untouched. Code 13
    // (SoundFlag) is writable but not readable.
    for (int code : {8, 13, 16, -1}) {
        value = -7;
        EXPECT_FALSE(card.GetParam(static_cast<DeviceCode>(code), &value, nullptr)) << code;
        EXPECT_EQ(value, -7) << code;
    }
    // These codes cannot be set. Code 8 can be neither read nor set.
    for (int code : {6, 7, 8, 11, 12, 14, 99}) {
        EXPECT_FALSE(card.SetParam(static_cast<DeviceCode>(code), 1, nullptr)) << code;
    }
}

// The ImageFormat result is a WORD. The guard field right after it catches any write wider than 16
// bits. The expected value is derived from the device's own format: YUY2 gives 2, otherwise 24
// bits give 0, 16 bits give 1, and anything else gives 3.
TEST_P(OperationsTest, ImageFormatFillsOnlyTheSixteenBitField) {
    CCardControl card;
    ASSERT_TRUE(card.IsBound());
    BITMAPINFOHEADER header{};
    ASSERT_TRUE(VidCapGetFormat(0, &header));
    struct {
        WORD format = 0xFFFF;
        WORD guard = 0xABCD;
    } buffer;
    EXPECT_TRUE(card.GetParam(DeviceCode::ImageFormat, &buffer.format, nullptr));
    EXPECT_NE(buffer.format, 0xFFFF);
    EXPECT_EQ(buffer.guard, 0xABCD);
    const WORD expected = header.biCompression == MakeFourCC('Y', 'U', 'Y', '2') ? 2
                          : header.biBitCount == 24                              ? 0
                          : header.biBitCount == 16                              ? 1
                                                                                 : 3;
    EXPECT_EQ(buffer.format, expected);
}

// Routing codes A and B succeed only through the vendor backend; the driver refuses them. The
// sound flag is accepted by both backends.
TEST_P(OperationsTest, SoundRoutingOnlyWithTheAudioEntryPoint) {
    CCardControl card;
    ASSERT_TRUE(card.IsBound());
    const bool vendor = GetParam() == "vendor";
    EXPECT_EQ(card.SetParam(DeviceCode::SoundRoutingA, 0, nullptr), vendor ? TRUE : FALSE);
    EXPECT_EQ(card.SetParam(DeviceCode::SoundRoutingB, 0, nullptr), vendor ? TRUE : FALSE);
    // Code 13 sets the sound flag (TV parameter 16) to 1 for a zero low byte, else 0.
    EXPECT_TRUE(card.SetParam(DeviceCode::SoundFlag, 0x100, nullptr));
    // Low byte 1 is non-zero, so this sets the flag to 0. The 0x100 above had low byte 0 and set
    // it to 1.
    EXPECT_TRUE(card.SetParam(DeviceCode::SoundFlag, 1, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Backends, OperationsTest, ::testing::Values("vendor", "driver"));

// The tvctrl-noaudio variant lacks the audio entry point. Routing is then refused, while the sound
// flag still works, so that flag does not depend on the entry point.
TEST(CardControlVendor, SoundRoutingWithoutAudioEntryPointIsRefused) {
    standins::UseTestSignalDevice();
    standins::SetWindows("98");
    standins::InstallVendorLibraries("tvctrl-noaudio");
    CCardControl card;
    ASSERT_TRUE(card.IsBound());
    EXPECT_FALSE(card.SetParam(DeviceCode::SoundRoutingA, 0, nullptr));
    EXPECT_FALSE(card.SetParam(DeviceCode::SoundRoutingB, 0, nullptr));
    EXPECT_TRUE(card.SetParam(DeviceCode::SoundFlag, 0, nullptr));
}

// Brightness is set to 77 directly on the device first, so a set that leaked through after Unload
// would show as a changed device value.
TEST(CardControlVendor, UnloadLeavesItUnboundForGood) {
    standins::UseTestSignalDevice();
    standins::SetWindows("98");
    standins::InstallVendorLibraries();
    CCardControl card;
    ASSERT_TRUE(card.IsBound());
    ASSERT_TRUE(VidCapSetControl(0, VIDCAP_CONTROL_BRIGHTNESS, 77));
    card.Unload();
    EXPECT_FALSE(card.IsBound());
    int value = -1;
    EXPECT_FALSE(card.GetParam(DeviceCode::Brightness, &value, nullptr));
    EXPECT_EQ(value, -1);
    EXPECT_FALSE(card.SetParam(DeviceCode::Brightness, 5, nullptr));
    EXPECT_EQ(DeviceValue(VIDCAP_CONTROL_BRIGHTNESS), 77);
    card.Unload();  // a second time does nothing
}

// With no driver on Windows 2000 the card is unbound. Every code from 0 to 16 then fails both get
// and set, and the output stays untouched.
TEST(CardControlUnbound, AnswersEverythingWithFalse) {
    standins::SetWindows("2000");  // no driver installed
    CCardControl card;
    ASSERT_FALSE(card.IsBound());
    for (int code = 0; code <= 16; ++code) {
        int value = -3;
        EXPECT_FALSE(card.GetParam(static_cast<DeviceCode>(code), &value, nullptr)) << code;
        EXPECT_EQ(value, -3);
        EXPECT_FALSE(card.SetParam(static_cast<DeviceCode>(code), 1, nullptr)) << code;
    }
}

}  // namespace
