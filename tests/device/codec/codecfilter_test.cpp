// The codec filter and its INI reader on real settings files and the system root's codec list.
#include "device/codec/codecfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/codec/inireader.h"
#include "platform/codec/vcm.h"
#include "platform/kernel/kernel.h"
#include "tests/support/test_support.h"

namespace {

// These are the handler codes the system root's seeded codec list holds.
// HidesListedCodecsUntilTheFirstGap asserts that all five are present before filtering.
constexpr FOURCC kMJPG = MakeFourCC('M', 'J', 'P', 'G');
constexpr FOURCC kHFYU = MakeFourCC('H', 'F', 'Y', 'U');
constexpr FOURCC kFFV1 = MakeFourCC('F', 'F', 'V', '1');
constexpr FOURCC kFMP4 = MakeFourCC('F', 'M', 'P', '4');
constexpr FOURCC kDIB = MakeFourCC('D', 'I', 'B', ' ');

// Installed handler codes with their drivers.
std::map<FOURCC, std::string> Installed() {
    // Keyed by handler, so comparing two snapshots shows exactly which codecs a hide or restore
    // removed, added or re-pointed to another driver.
    std::map<FOURCC, std::string> codecs;
    for (const VcmCodec& codec : VcmInstalledCodecs(0)) {
        codecs[codec.handler] = codec.driver;
    }
    return codecs;
}

// Rewrites kernel.ini in the system root, which supplies the Windows version that the hiding
// section's prefix depends on.
void SetWindowsVersion(int platform, int major, int minor, int build) {
    testing_support::WriteFile(
        testing_support::SystemRoot() / "kernel.ini",
        "[Version]\nPlatformId=" + std::to_string(platform) + "\nMajor=" + std::to_string(major) +
            "\nMinor=" + std::to_string(minor) + "\nBuild=" + std::to_string(build) + "\n");
}

// Every call to Settings overwrites the same file. A filter built earlier therefore sees the new
// contents on its next HideUnsuitable, as the second half of HidesListedCodecsUntilTheFirstGap
// relies on.
class CodecFilterTest : public ::testing::Test {
  protected:
    std::string Settings(const std::string& body) {
        testing_support::WriteFile(settings_, body);
        return settings_.string();
    }
    testing_support::TempDir dir_;
    std::filesystem::path settings_ = dir_ / "vidorra.INI";
};

// A value counts as found only when the section, the key and a non-empty value all match. An empty
// value, an empty or null key, an empty or unknown section, an empty path and an absent file all
// give FALSE. Spaces after commas are kept.
TEST_F(CodecFilterTest, IniReaderReadsWholeValuesOnly) {
    std::string path = Settings("[S]\nk=MJPG,avcodec:mjpeg, more\nempty=\n[T]\nk=other\n");
    std::string absent = (dir_ / "absent.INI").string();
    struct Case {
        const char* path;
        const char* section;
        const char* key;
        BOOL found;
        const char* value;
    };
    const Case cases[] = {
        {path.c_str(), "S", "k", TRUE, "MJPG,avcodec:mjpeg, more"},
        {path.c_str(), "T", "k", TRUE, "other"},
        {path.c_str(), "S", "empty", FALSE, ""},
        {path.c_str(), "S", "missing", FALSE, ""},
        {path.c_str(), "S", "", FALSE, ""},
        {path.c_str(), "S", nullptr, FALSE, ""},
        {path.c_str(), "", "k", FALSE, ""},
        {path.c_str(), "None", "k", FALSE, ""},
        {"", "S", "k", FALSE, ""},
        {absent.c_str(), "S", "k", FALSE, ""},
    };
    for (const Case& c : cases) {
        CIniReader reader(c.path);
        reader.SetSection(c.section);
        std::string out;
        EXPECT_EQ(reader.ReadString(c.key, out), c.found)
            << c.section << "/" << (c.key ? c.key : "null");
        // The out string is checked only on success, so nothing here depends on its contents after
        // a failure.
        if (c.found) {
            EXPECT_EQ(out, c.value);
        }
    }
    // A long value comes back whole.
    std::string longValue(3000, 'x');
    // 3000 characters must come back untruncated.
    CIniReader reader(Settings("[S]\nk=" + longValue + "\n").c_str());
    reader.SetSection("S");
    std::string out;
    ASSERT_TRUE(reader.ReadString("k", out));
    EXPECT_EQ(out, longValue);
}

// The section name is prefix_Codec_format_width. The prefix is 0 for 9x and for versions after NT
// 5, 4 for NT 4.0, and 5 for any NT 5.x. For example, NT 5.0 with width 720 and format 3 gives
// "5_Codec_3_720".
TEST_F(CodecFilterTest, HidingSectionNameFollowsWindowsClassFormatAndWidth) {
    struct Case {
        int platform, major, minor, build;
        int width;
        SHORT format;
        const char* name;
    };
    const Case cases[] = {
        {1, 4, 10, 1998, 640, -1, "0_Codec_-1_640"},  // Windows 98
        {1, 4, 0, 950, 320, 2, "0_Codec_2_320"},      // Windows 95
        {2, 4, 0, 1381, 768, 0, "4_Codec_0_768"},     // NT 4.0
        {2, 5, 0, 2195, 720, 3, "5_Codec_3_720"},     // Windows 2000
        {2, 5, 1, 2600, 640, 1, "5_Codec_1_640"},     // any NT 5.x counts as Windows 2000
        {2, 6, 0, 6000, 640, 1, "0_Codec_1_640"},     // anything later
    };
    for (const Case& c : cases) {
        SetWindowsVersion(c.platform, c.major, c.minor, c.build);
        CCodecFilter filter(settings_.string());
        filter.SetKey(c.width, c.format);
        EXPECT_EQ(filter.HidingSection(), c.name);
    }
    // The last case left version 6.0, so the prefix is 0. Without SetKey the width is 0 and the
    // format is -1.
    CCodecFilter fresh(settings_.string());
    EXPECT_EQ(fresh.HidingSection(), "0_Codec_-1_0");  // width 0, format -1 at construction
}

// Keys are read in order from 0 and only the first four characters of each value are used. "MJPG
// rest ignored" hides MJPG, while "ab" matches nothing installed and is passed over. Only the
// 640/format-2 section applies.
TEST_F(CodecFilterTest, HidesListedCodecsUntilTheFirstGap) {
    SetWindowsVersion(1, 4, 10, 1998);
    auto before = Installed();
    ASSERT_TRUE(before.count(kMJPG) && before.count(kFFV1) && before.count(kHFYU) &&
                before.count(kFMP4) && before.count(kDIB));
    // "ab" is skipped and reading goes on; key "3" is missing, so "4" is never read. Another
    // width's list is not used.
    std::string path = Settings(
        "[0_Codec_2_640]\n0=MJPG rest ignored\n1=ab\n2=FFV1\n4=HFYU\n"
        "[0_Codec_2_320]\n0=FMP4\n");
    CCodecFilter filter(path);
    filter.SetKey(640, 2);
    filter.HideUnsuitable();
    auto after = Installed();
    EXPECT_FALSE(after.count(kMJPG));
    EXPECT_FALSE(after.count(kFFV1));
    EXPECT_TRUE(after.count(kHFYU));
    EXPECT_TRUE(after.count(kFMP4));
    // Exactly two codecs go: MJPG and FFV1.
    EXPECT_EQ(after.size(), before.size() - 2);

    // An empty value ends the list as a missing key does.
    Settings("[0_Codec_2_640]\n0=HFYU\n1=\n2=DIB \n");
    filter.HideUnsuitable();
    EXPECT_FALSE(Installed().count(kHFYU));
    EXPECT_TRUE(Installed().count(kDIB));
}

// FFV1 appears three times, the third time with trailing text after a comma. The result must equal
// the original list minus FFV1 and nothing else.
TEST_F(CodecFilterTest, ACodecListedTwiceIsHiddenOnceAndOthersStay) {
    SetWindowsVersion(2, 5, 0, 2195);
    std::string path = Settings("[5_Codec_-1_320]\n0=FFV1\n1=FFV1\n2=FFV1,whatever\n");
    auto before = Installed();
    CCodecFilter filter(path);
    filter.SetKey(320, -1);
    filter.HideUnsuitable();
    auto after = Installed();
    before.erase(kFFV1);
    EXPECT_EQ(after, before);
}

// MJPG is swapped for a lowercase "mjpg" with the same driver, so the list's "MJPG" must not match
// it.
TEST_F(CodecFilterTest, HandlerCodesCompareWithCase) {
    SetWindowsVersion(2, 5, 0, 2195);
    // The machine has "mjpg" installed, the list names "MJPG".
    ASSERT_TRUE(ICRemove(ICTYPE_VIDEO, kMJPG, 0));
    const FOURCC lower = MakeFourCC('m', 'j', 'p', 'g');
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, lower, reinterpret_cast<LPARAM>("avcodec:mjpeg"), nullptr,
                          ICINSTALL_DRIVER));
    std::string path = Settings("[5_Codec_0_640]\n0=MJPG\n");
    CCodecFilter filter(path);
    filter.SetKey(640, 0);
    filter.HideUnsuitable();
    EXPECT_TRUE(Installed().count(lower));
}

// With no matching section nothing is hidden. With no Codec_Def section RestoreDefaults still
// returns TRUE and installs nothing.
TEST_F(CodecFilterTest, MissingSectionsChangeNothing) {
    std::string path = Settings("[Other]\n0=MJPG\n");
    auto before = Installed();
    CCodecFilter filter(path);
    filter.SetKey(640, 0);
    filter.HideUnsuitable();
    EXPECT_TRUE(filter.RestoreDefaults());
    EXPECT_EQ(Installed(), before);
    // Nor does a settings file that is not there.
    CCodecFilter none((dir_ / "absent.INI").string());
    none.HideUnsuitable();
    EXPECT_TRUE(none.RestoreDefaults());
    EXPECT_EQ(Installed(), before);
}

// A Codec_Def value is a code, then a comma, then the driver, which may itself contain commas.
// With no comma the whole value is the driver. Key 5 is missing, so "6=FFV1,x" is never read and
// FFV1 keeps its seeded driver.
TEST_F(CodecFilterTest, RestoreInstallsEveryDefault) {
    SetWindowsVersion(2, 5, 0, 2195);
    const FOURCC xvid = MakeFourCC('X', 'V', 'I', 'D');
    const FOURCC cvid = MakeFourCC('c', 'v', 'i', 'd');
    std::string path = Settings(
        "[5_Codec_0_640]\n0=MJPG\n1=HFYU\n2=FMP4\n"
        "[Codec_Def]\n0=MJPG,avcodec:mjpeg\n1=xy\n2=XVID\n3=cvid,iccvid.dll,extra\n4=HFYU,a,b\n6="
        "FFV1,x\n");
    CCodecFilter filter(path);
    filter.SetKey(640, 0);
    filter.HideUnsuitable();
    ASSERT_FALSE(Installed().count(kMJPG));
    EXPECT_TRUE(filter.RestoreDefaults());
    auto after = Installed();
    EXPECT_EQ(after[kMJPG], "avcodec:mjpeg");
    EXPECT_EQ(after[xvid], "XVID");  // no comma: the whole value is the driver
    EXPECT_EQ(after[cvid], "iccvid.dll,extra");
    EXPECT_EQ(after[kHFYU], "a,b");
    EXPECT_FALSE(after.count(kFMP4));         // hidden and not a default: stays uninstalled
    EXPECT_EQ(after[kFFV1], "avcodec:ffv1");  // "6" lies after the gap: untouched
    EXPECT_EQ(VcmEncoderName(xvid), "mpeg4");
}

// The settings file as shipped: every hidden codec is a default, and a hide-restore round trip
// leaves the seeded codec list whole.
TEST_F(CodecFilterTest, ShippedListsRestoreWhatTheyHide) {
    // Parses the shipped file by hand. Lines such as "[Name]" start a section. An all-digit key
    // with at least four characters after '=' adds its code to defaults under Codec_Def, and to
    // hidden under any other section.
    std::string shipped =
        testing_support::ReadFile(testing_support::SourceDir() / "res/settings/50-codecs.ini");
    std::string path = Settings(shipped);
    std::set<std::string> defaults;
    std::set<std::string> hidden;
    std::string current;
    std::size_t start = 0;
    while (start < shipped.size()) {
        std::size_t end = shipped.find('\n', start);
        std::string line =
            shipped.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? shipped.size() : end + 1;
        std::size_t eq = line.find('=');
        // size() > 2 skips a bare "[]". For "0=MJPG", eq is 1 and the size is 6, which meets eq +
        // 5.
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
        } else if (eq != std::string::npos && eq > 0 && line.size() >= eq + 5 &&
                   std::all_of(line.begin(), line.begin() + eq, ::isdigit)) {
            (current == "Codec_Def" ? defaults : hidden).insert(line.substr(eq + 1, 4));
        }
    }
    ASSERT_FALSE(hidden.empty());
    for (const std::string& code : hidden) {
        EXPECT_TRUE(defaults.count(code)) << code << " is hidden but not a default";
    }

    auto before = Installed();
    // Each key must hide at least one codec. After the restore every handler seen before must be
    // installed again; drivers are not compared.
    for (auto [width, format] : {std::pair{768, 2}, std::pair{640, 1}, std::pair{320, -1}}) {
        CCodecFilter filter(path);
        filter.SetKey(width, static_cast<SHORT>(format));
        filter.HideUnsuitable();
        EXPECT_LT(Installed().size(), before.size()) << width << " " << format;
        EXPECT_TRUE(filter.RestoreDefaults());
        for (const auto& [handler, driver] : before) {
            EXPECT_TRUE(Installed().count(handler)) << VcmFourCCText(handler);
        }
    }
    // Uncompressed frames are offered at small widths and not at broadcast widths.
    CCodecFilter filter(path);
    filter.SetKey(768, 2);
    filter.HideUnsuitable();
    EXPECT_FALSE(Installed().count(kDIB));
    EXPECT_TRUE(Installed().count(kMJPG));
    filter.RestoreDefaults();
    EXPECT_TRUE(Installed().count(kDIB));
}

TEST_F(CodecFilterTest, CorruptCodecListStillFilters) {
    std::array<char, MAX_PATH + 1> dir{};
    // Called before the overwrite so that the Windows directory exists.
    VcmInstalledCodecs();  // creates the Windows directory with a list
    UINT n = GetWindowsDirectoryA(dir.data(), static_cast<UINT>(dir.size()));
    // The explicit length of 40 writes the bytes after the embedded zero as well. Hiding MJPG and
    // restoring FFV1 must still work on this damaged list.
    testing_support::WriteFile(
        std::filesystem::path(std::string(dir.data(), n)) / "codecs.ini",
        std::string("\xff\xfe\0[drivers32]\n\x01VIDC.=\nVIDC.MJPG=avcodec:mjpeg\n", 40));
    SetWindowsVersion(2, 5, 0, 2195);
    std::string path = Settings("[5_Codec_0_640]\n0=MJPG\n[Codec_Def]\n0=FFV1,avcodec:ffv1\n");
    CCodecFilter filter(path);
    filter.SetKey(640, 0);
    filter.HideUnsuitable();
    EXPECT_FALSE(Installed().count(kMJPG));
    EXPECT_TRUE(filter.RestoreDefaults());
    EXPECT_TRUE(Installed().count(kFFV1));
}

}  // namespace
