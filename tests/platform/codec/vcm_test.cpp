// Codec registration on the system root's codec list, codecs served by libavcodec.
#include "platform/codec/vcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/support/test_support.h"

namespace {

constexpr FOURCC kMJPG = MakeFourCC('M', 'J', 'P', 'G');
constexpr FOURCC kHFYU = MakeFourCC('H', 'F', 'Y', 'U');
constexpr FOURCC kFFV1 = MakeFourCC('F', 'F', 'V', '1');
constexpr FOURCC kFMP4 = MakeFourCC('F', 'M', 'P', '4');
constexpr FOURCC kDIB = MakeFourCC('D', 'I', 'B', ' ');
constexpr FOURCC kVIDCUpper = MakeFourCC('V', 'I', 'D', 'C');

std::filesystem::path ListFile() {
    std::array<char, MAX_PATH + 1> dir{};
    UINT n = GetWindowsDirectoryA(dir.data(), static_cast<UINT>(dir.size()));
    return std::filesystem::path(std::string(dir.data(), n)) / "codecs.ini";
}

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; *text; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out;
}

// Handler codes as ICInfo enumerates them with type 0, as the codec filter does.
std::vector<FOURCC> Enumerate() {
    std::vector<FOURCC> handlers;
    for (DWORD i = 0;; ++i) {
        ICINFO info{};
        info.dwSize = sizeof(info);
        if (!ICInfo(0, i, &info)) {
            break;
        }
        handlers.push_back(info.fccHandler);
    }
    return handlers;
}

bool Contains(const std::vector<FOURCC>& v, FOURCC code) {
    return std::find(v.begin(), v.end(), code) != v.end();
}

BOOL Install(FOURCC handler, const char* driver, FOURCC type = kVIDCUpper) {
    return ICInstall(type, handler, reinterpret_cast<LPARAM>(driver), nullptr, ICINSTALL_DRIVER);
}

TEST(CodecList, NewSystemStartsWithTheEncodersOfThisMachine) {
    ASSERT_FALSE(std::filesystem::exists(ListFile()));
    std::vector<FOURCC> handlers = Enumerate();
    // Besides the classic codecs: the lossless codecs of tape archives and H.264 (this
    // machine's libavcodec has their encoders).
    for (FOURCC code : {kMJPG, kHFYU, kFFV1, kFMP4, kDIB, MakeFourCC('F', 'F', 'V', 'H'),
                        MakeFourCC('U', 'L', 'R', 'G'), MakeFourCC('U', 'L', 'Y', '2'),
                        MakeFourCC('M', 'A', 'G', 'Y'), MakeFourCC('H', '2', '6', '4')}) {
        EXPECT_TRUE(Contains(handlers, code)) << VcmFourCCText(code);
    }
    EXPECT_TRUE(std::filesystem::exists(ListFile()));

    ICINFO info{};
    ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, kMJPG, &info));
    EXPECT_EQ(info.dwSize, 568u);
    EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(info.fccHandler, kMJPG);
    EXPECT_EQ(info.dwVersionICM, ICVERSION);
    EXPECT_EQ(Narrow(info.szName), "MJPEG");
    EXPECT_EQ(Narrow(info.szDriver), "avcodec:mjpeg");
    EXPECT_FALSE(Narrow(info.szDescription).empty());
    EXPECT_TRUE(info.dwFlags & VIDCF_QUALITY);    // lossy
    EXPECT_FALSE(info.dwFlags & VIDCF_TEMPORAL);  // every frame a key frame

    ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, kFMP4, &info));
    EXPECT_TRUE(info.dwFlags & VIDCF_TEMPORAL);
    ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, kFFV1, &info));
    EXPECT_FALSE(info.dwFlags & VIDCF_QUALITY);  // lossless

    // Other types enumerate nothing; the enumeration ends with FALSE.
    EXPECT_FALSE(ICInfo(ICTYPE_AUDIO, 0, &info));
    EXPECT_FALSE(ICInfo(0, static_cast<DWORD>(handlers.size()), &info));
    EXPECT_FALSE(ICInfo(0, 0, nullptr));
}

TEST(CodecList, RemovalHidesUntilInstalledAgain) {
    ASSERT_TRUE(Contains(Enumerate(), kHFYU));
    EXPECT_TRUE(ICRemove(ICTYPE_VIDEO, kHFYU, 0));
    EXPECT_FALSE(Contains(Enumerate(), kHFYU));
    ICINFO info{};
    EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, kHFYU, &info));
    EXPECT_FALSE(ICRemove(ICTYPE_VIDEO, kHFYU, 0));
    // The list file is what every program reads: the removal is in it.
    EXPECT_EQ(testing_support::ReadFile(ListFile()).find("HFYU"), std::string::npos);
    EXPECT_EQ(VcmEncoderName(kHFYU), "");
    BITMAPINFOHEADER frame{sizeof(BITMAPINFOHEADER), 320, 240, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_FALSE(VcmCanCompress(kHFYU, &frame));

    // Installed again ("VIDC" upper case as installers write it), it is back, not seeded twice.
    EXPECT_TRUE(Install(kHFYU, "avcodec:huffyuv"));
    std::vector<FOURCC> handlers = Enumerate();
    EXPECT_EQ(std::count(handlers.begin(), handlers.end(), kHFYU), 1);
    ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, kHFYU, &info));
    EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(VcmEncoderName(kHFYU), "huffyuv");
    EXPECT_TRUE(VcmCanCompress(kHFYU, &frame));

    // Removing every codec leaves an empty list, which is not filled again.
    for (FOURCC code : Enumerate()) {
        EXPECT_TRUE(ICRemove(ICTYPE_VIDEO, code, 0));
    }
    EXPECT_TRUE(Enumerate().empty());
    EXPECT_TRUE(VcmInstalledCodecs().empty());
}

TEST(CodecList, InstallTakesOnlyADriverName) {
    const FOURCC xvid = MakeFourCC('X', 'V', 'I', 'D');
    EXPECT_FALSE(ICInstall(kVIDCUpper, xvid, 0, nullptr, ICINSTALL_DRIVER));
    EXPECT_FALSE(Install(xvid, ""));
    EXPECT_FALSE(ICInstall(kVIDCUpper, xvid, reinterpret_cast<LPARAM>("x.dll"), nullptr,
                           ICINSTALL_FUNCTION));
    EXPECT_FALSE(Contains(Enumerate(), xvid));

    // A driver that is not one of ours is still listed; the handler code says which encoder.
    ASSERT_TRUE(Install(xvid, "xvidvfw.dll"));
    ICINFO info{};
    ASSERT_TRUE(ICInfo(0, xvid, &info));
    EXPECT_EQ(Narrow(info.szDriver), "xvidvfw.dll");
    EXPECT_EQ(VcmEncoderName(xvid), "mpeg4");
    // Handler codes are matched without regard to case by the services.
    EXPECT_TRUE(ICInfo(ICTYPE_VIDEO, MakeFourCC('x', 'v', 'i', 'd'), &info));

    // An unknown handler with an unknown driver is listed but compresses nothing.
    const FOURCC odd = MakeFourCC('Q', 'Z', 'Q', 'Z');
    ASSERT_TRUE(Install(odd, "qzqz32.dll"));
    EXPECT_TRUE(Contains(Enumerate(), odd));
    EXPECT_EQ(VcmEncoderName(odd), "");
    BITMAPINFOHEADER frame{sizeof(BITMAPINFOHEADER), 320, 240, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_FALSE(VcmCanCompress(odd, &frame));
    // A driver naming an encoder serves that encoder whatever the handler code.
    ASSERT_TRUE(Install(odd, "avcodec:ffv1"));
    EXPECT_EQ(VcmEncoderName(odd), "ffv1");
    EXPECT_TRUE(VcmCanCompress(odd, &frame));
}

TEST(CodecList, CompressionNeedsAUsableSize) {
    struct Case {
        FOURCC handler;
        LONG width, height;
        BOOL can;
    };
    const Case cases[] = {
        {kMJPG, 640, 480, TRUE}, {kMJPG, 640, -480, TRUE},  {kFMP4, 320, 240, TRUE},
        {kFFV1, 768, 576, TRUE}, {kDIB, 320, 240, TRUE},    {kMJPG, 0, 480, FALSE},
        {kMJPG, 640, 0, FALSE},  {kMJPG, -640, 480, FALSE}, {kFMP4, 1 << 20, 480, FALSE},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER frame{
            sizeof(BITMAPINFOHEADER), c.width, c.height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        EXPECT_EQ(VcmCanCompress(c.handler, &frame), c.can)
            << VcmFourCCText(c.handler) << " " << c.width << "x" << c.height;
    }
    EXPECT_FALSE(VcmCanCompress(kMJPG, nullptr));
}

TEST(CodecList, HandlerCodesNameEncoders) {
    struct Case {
        FOURCC handler;
        const char* encoder;
    };
    const Case cases[] = {
        {kMJPG, "mjpeg"},
        {MakeFourCC('m', 'j', 'p', 'g'), "mjpeg"},
        {MakeFourCC('X', 'V', 'I', 'D'), "mpeg4"},
        {MakeFourCC('D', 'I', 'V', 'X'), "mpeg4"},
        {kDIB, "rawvideo"},
        {0, "rawvideo"},
        {MakeFourCC('A', 'B', 'C', 'D'), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VcmEncoderForFourCC(c.handler), c.encoder) << VcmFourCCText(c.handler);
    }
}

TEST(CodecList, CorruptListFileKeepsTheGoodEntries) {
    std::filesystem::create_directories(ListFile().parent_path());
    std::string garbage = "\x01\x02\xff\xfe[drivers32\n=nothing\n";
    garbage += "[drivers32]\nVIDC.MJPG=avcodec:mjpeg\nnot a line\nVIDC=x\nVIDC.TOOLONG=x\n";
    garbage += "VIDEO.ABCD=x\n.ABCD=y\nvidc.FFV1=avcodec:ffv1\n";
    garbage += std::string("\0\0\x80garbage=\x81\x82", 14) +
               "\nVIDC.DIB=avcodec:rawvideo\nmsacm.imaadpcm=imaadpcm.acm\n";
    testing_support::WriteFile(ListFile(), garbage);

    std::vector<FOURCC> handlers = Enumerate();
    EXPECT_TRUE(Contains(handlers, kMJPG));
    EXPECT_TRUE(Contains(handlers, kFFV1));
    EXPECT_TRUE(Contains(handlers, kDIB));    // a trailing blank of the code is restored
    EXPECT_FALSE(Contains(handlers, kHFYU));  // an existing list keeps its removals
    // A list from before the lossless codecs and H.264 gets them once.
    EXPECT_TRUE(Contains(handlers, MakeFourCC('F', 'F', 'V', 'H')));
    EXPECT_TRUE(Contains(handlers, MakeFourCC('H', '2', '6', '4')));
    for (FOURCC code : handlers) {
        ICINFO info{};
        EXPECT_TRUE(ICInfo(0, code, &info));
    }
    // ... and once only: a removed one stays removed.
    EXPECT_TRUE(ICRemove(ICTYPE_VIDEO, MakeFourCC('H', '2', '6', '4'), 0));
    EXPECT_FALSE(Contains(Enumerate(), MakeFourCC('H', '2', '6', '4')));
    // The list can still be changed.
    EXPECT_TRUE(Install(kHFYU, "avcodec:huffyuv"));
    EXPECT_TRUE(Contains(Enumerate(), kHFYU));
    EXPECT_TRUE(ICRemove(ICTYPE_VIDEO, kMJPG, 0));
    EXPECT_FALSE(Contains(Enumerate(), kMJPG));
    EXPECT_FALSE(VcmInstalledCodecs().empty());
}

// Each codec keeps its settings per user in the registry; values a hand (or another program)
// put out of range give the codec's defaults.
TEST(CodecSettings, KeptPerCodecInTheRegistry) {
    const FOURCC h264 = MakeFourCC('H', '2', '6', '4');
    EXPECT_EQ(VcmGetSettings(h264), VcmCodecSettings{});
    EXPECT_TRUE(VcmHasConfigure(h264));
    EXPECT_FALSE(VcmHasConfigure(kFFV1));

    VcmCodecSettings settings;
    settings.crf = 0;
    settings.preset = "veryslow";
    ASSERT_TRUE(VcmSetSettings(h264, settings));
    VcmCodecSettings jpeg;
    jpeg.quality = 2500;
    ASSERT_TRUE(VcmSetSettings(kMJPG, jpeg));
    EXPECT_EQ(VcmGetSettings(MakeFourCC('h', '2', '6', '4')), settings);
    EXPECT_EQ(VcmGetSettings(kMJPG), jpeg);
    EXPECT_EQ(VcmGetSettings(kFFV1), VcmCodecSettings{});
    // The hive file is where they live.
    const std::string hive = testing_support::ReadFile(testing_support::SystemRoot() / "registry" /
                                                       "HKEY_CURRENT_USER.reg");
    EXPECT_NE(hive.find("VIDC.H264"), std::string::npos) << hive;

    struct Bad {
        int crf;
        const char* preset;
        LONG quality;
    };
    for (const Bad& b : {Bad{52, "fast", -1}, Bad{-1, "fast", -1}, Bad{18, "warp", -1},
                         Bad{18, "fast", 10001}, Bad{18, "fast", -2}}) {
        VcmCodecSettings bad;
        bad.crf = b.crf;
        bad.preset = b.preset;
        bad.quality = b.quality;
        EXPECT_FALSE(VcmSetSettings(h264, bad)) << b.crf << " " << b.preset << " " << b.quality;
    }
    EXPECT_EQ(VcmGetSettings(h264), settings);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Video Compression\\Codecs\\VIDC.H264",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD crf = 99;
    RegSetValueExA(key, "CRF", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&crf), sizeof(crf));
    RegSetValueExA(key, "Preset", 0, REG_SZ, reinterpret_cast<const BYTE*>("turbo"), 6);
    RegCloseKey(key);
    EXPECT_EQ(VcmGetSettings(h264), VcmCodecSettings{});
}

TEST(CodecSettings, CompressorChosenPerDevice) {
    EXPECT_EQ(VcmChosenCompressor("Card A"), 0u);
    ASSERT_TRUE(VcmSetChosenCompressor("Card A", kFFV1));
    ASSERT_TRUE(VcmSetChosenCompressor("Cam\\B", MakeFourCC('H', '2', '6', '4')));
    EXPECT_EQ(VcmChosenCompressor("Card A"), kFFV1);
    EXPECT_EQ(VcmChosenCompressor("Cam\\B"), MakeFourCC('H', '2', '6', '4'));
    EXPECT_EQ(VcmChosenCompressor("Card C"), 0u);
    // Uncompressed is a choice too; a handler code keeps its trailing blank.
    ASSERT_TRUE(VcmSetChosenCompressor("Card A", 0));
    EXPECT_EQ(VcmChosenCompressor("Card A"), kDIB);
}

}  // namespace
