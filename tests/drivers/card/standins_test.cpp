// The installable-driver services and the stand-in libraries, loaded as the program loads them
// and acting on the test signal device.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/avicap/devicecontrol.h"
#include "platform/driver/driver.h"
#include "platform/kernel/kernel.h"
#include "tests/device/card/standins.h"

namespace {

// Converts through MultiByteToWideChar into a 64-unit buffer. The returned count includes the
// terminator, hence n − 1, and a failure (0, which includes text too long for the buffer) gives an
// empty string.
std::u16string Wide(const char* text) {
    WCHAR buffer[64] = {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, 64);
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n - 1)) : std::u16string();
}

// The cases show that CP_ACP converts UTF-8 here.
TEST(MultiByteToWideChar, ConvertsUtf8) {
    struct Case {
        const char* text;
        std::u16string wide;
    } cases[] = {
        {"kavri.dll", u"kavri.dll"},
        {"キャプチャ", u"キャプチャ"},
        {"\xF0\x9F\x8E\xA5", u"\U0001F3A5"},  // outside the basic plane: a surrogate pair
        {"a\xFF"
         "b",
         u"a\uFFFDb"},  // an invalid byte becomes U+FFFD
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wide(c.text), c.wide) << c.text;
    }
    // "kavri.dll" needs 10 units with its terminator. A 4-unit buffer fails with
    // ERROR_INSUFFICIENT_BUFFER, and a null buffer of size 0 returns the 10 needed. With flag 8,
    // the invalid byte that otherwise became U+FFFD makes the call fail.
    WCHAR small[4];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "kavri.dll", -1, small, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "kavri.dll", -1, nullptr, 0), 10);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 8, "a\xFF", 2, small, 4), 0);
}

TEST(InstallableDriver, OpensSendsAndCloses) {
    // The driver acts on the test signal device, so VidCapGetControl can confirm what its messages
    // set.
    standins::UseTestSignalDevice();
    standins::Install("kavri.dll");
    const auto name = Wide("kavri.dll");
    HDRVR driver = OpenDriver(name.c_str(), nullptr, 0);
    ASSERT_NE(driver, nullptr);
    EXPECT_NE(GetDriverModuleHandle(driver), nullptr);
    EXPECT_EQ(SendDriverMessage(driver, DRV_ENABLE, 0, 0), 1);

    // 0x4402 set TV parameter: status, id, value; 0x4401 get: value, id.
    DWORD set[3] = {0xFFFF, 3, 99};
    // Status is preset to 0xFFFF so the 0 written back can be seen. Id 3 set to 99 then shows up
    // as the device's brightness.
    EXPECT_EQ(SendDriverMessage(driver, 0x4402, reinterpret_cast<LPARAM>(set), 0), 0);
    EXPECT_EQ(set[0], 0u);
    LONG brightness = -1;
    ASSERT_TRUE(VidCapGetControl(0, VIDCAP_CONTROL_BRIGHTNESS, &brightness));
    EXPECT_EQ(brightness, 99);
    DWORD get[2] = {0, 3};
    EXPECT_EQ(SendDriverMessage(driver, 0x4401, reinterpret_cast<LPARAM>(get), 0), 0);
    EXPECT_EQ(get[0], 99u);
    // A value the device refuses: handled, with a non-zero status.
    DWORD refused[3] = {0, 4, 1000};
    // The message itself still returns 0; only the record's status reports the refusal.
    EXPECT_EQ(SendDriverMessage(driver, 0x4402, reinterpret_cast<LPARAM>(refused), 0), 0);
    EXPECT_NE(refused[0], 0u);
    // Family query and an unknown message.
    DWORD family[2] = {0, 0x878};
    EXPECT_EQ(SendDriverMessage(driver, 0x4406, reinterpret_cast<LPARAM>(family), 0), 0);
    EXPECT_NE(family[0], 0u);
    EXPECT_NE(SendDriverMessage(driver, 0x4499, reinterpret_cast<LPARAM>(family), 0), 0);
    EXPECT_NE(SendDriverMessage(driver, 0x4401, 0, 0), 0);  // no record

    EXPECT_NE(CloseDriver(driver, 0, 0), 0);
    // A second CloseDriver on the same handle returns 0, and a message sent to the closed handle
    // returns 0.
    EXPECT_EQ(CloseDriver(driver, 0, 0), 0);  // already closed
    EXPECT_EQ(SendDriverMessage(driver, 0x4401, reinterpret_cast<LPARAM>(get), 0), 0);
}

TEST(InstallableDriver, MissingOrNotADriver) {
    EXPECT_EQ(OpenDriver(Wide("kavri.dll").c_str(), nullptr, 0), nullptr);  // not installed
    standins::Install("TVCtrl32.dll");  // a library without a driver procedure
    EXPECT_EQ(OpenDriver(Wide("TVCtrl32.dll").c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(OpenDriver(u"", nullptr, 0), nullptr);
}

TEST(VendorLibraries, ActOnTheDeviceThroughTheirEntryPoints) {
    standins::UseTestSignalDevice();
    // Install returns the path it wrote, and that path is loaded here. BtVid_32.dll is loaded by
    // bare name, so it has to be found where Install put it.
    HMODULE tv = LoadLibraryA(standins::Install("TVCtrl32.dll").c_str());
    standins::Install("BtVid_32.dll");
    HMODULE video = LoadLibraryA("BtVid_32.dll");
    ASSERT_NE(tv, nullptr);
    ASSERT_NE(video, nullptr);
    auto setTV = reinterpret_cast<int (*)(int, int)>(GetProcAddress(tv, "SetTVParam"));
    auto getTV = reinterpret_cast<int (*)(int)>(GetProcAddress(tv, "GetTVParam"));
    auto setFormat = reinterpret_cast<int (*)(int)>(GetProcAddress(video, "Bt848SetVideoFormat"));
    auto setSVideo = reinterpret_cast<int (*)(int)>(GetProcAddress(video, "Bt848SetSVideo"));
    ASSERT_TRUE(setTV && getTV && setFormat && setSVideo);

    // Parameter 6 is the device's saturation, read back through both VidCapGetControl and
    // GetTVParam. An unknown parameter such as 99 returns non-zero.
    EXPECT_EQ(setTV(6, 200), 0);
    LONG value = -1;
    VidCapGetControl(0, VIDCAP_CONTROL_SATURATION, &value);
    EXPECT_EQ(value, 200);
    EXPECT_EQ(getTV(6), 200);
    EXPECT_NE(setTV(99, 1), 0);
    EXPECT_EQ(setFormat(VIDCAP_STANDARD_NTSC_JAPAN), 0);
    VidCapGetControl(0, VIDCAP_CONTROL_STANDARD, &value);
    EXPECT_EQ(value, VIDCAP_STANDARD_NTSC_JAPAN);
    EXPECT_EQ(setSVideo(1), 0);
    VidCapGetControl(0, VIDCAP_CONTROL_INPUT, &value);
    EXPECT_EQ(value, VIDCAP_INPUT_SVIDEO);

    // Parameter 1 numbers the inputs as the card does: 4 Composite-1, 0 Composite-2, 1 S-Video.
    for (const auto& [card, device] :
         std::vector<std::pair<int, LONG>>{{4, VIDCAP_INPUT_COMPOSITE1},
                                           {0, VIDCAP_INPUT_COMPOSITE2},
                                           {1, VIDCAP_INPUT_SVIDEO}}) {
        SCOPED_TRACE(card);
        EXPECT_EQ(setTV(1, card), 0);
        VidCapGetControl(0, VIDCAP_CONTROL_INPUT, &value);
        EXPECT_EQ(value, device);
        EXPECT_EQ(getTV(1), card);
    }
    // The refused value leaves the input as the last loop pass set it.
    EXPECT_NE(setTV(1, 2), 0) << "2 names no input";
    VidCapGetControl(0, VIDCAP_CONTROL_INPUT, &value);
    EXPECT_EQ(value, VIDCAP_INPUT_SVIDEO) << "unchanged";
    // Puts the test device's input back to Composite-1 before the libraries are freed.
    VidCapSetControl(0, VIDCAP_CONTROL_INPUT, VIDCAP_INPUT_COMPOSITE1);
    FreeLibrary(video);
    FreeLibrary(tv);
}

TEST(VendorLibraries, VariantsLackTheirEntryPoints) {
    struct Case {
        const char* file;
        const char* variant;
        const char* missing;
    } cases[] = {
        {"TVCtrl32.dll", "tvctrl-noaudio", "SetAudioParam"},
        {"TVCtrl32.dll", "tvctrl-noget", "GetTVParam"},
        {"BtVid_32.dll", "btvid-not848", "IsBt878Family"},
        {"BtVid_32.dll", "btvid-noimage", "Bt848GetImageFormat"},
    };
    // Each variant still loads and still exports one of the main entry points, so a missing export
    // comes from the variant and not from a failed load.
    for (const Case& c : cases) {
        HMODULE module = LoadLibraryA(standins::Install(c.file, c.variant).c_str());
        ASSERT_NE(module, nullptr) << c.variant;
        EXPECT_EQ(GetProcAddress(module, c.missing), nullptr) << c.variant;
        EXPECT_TRUE(GetProcAddress(module, "SetTVParam") ||
                    GetProcAddress(module, "Bt848SetVideoFormat"))
            << c.variant;
        FreeLibrary(module);
    }
}

}  // namespace
