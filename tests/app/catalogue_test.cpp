// The message catalogue and the dialog text tables: the section format, the BUFFER rule counted
// in code page 932, matching rules, and the catalogue being read once per process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "app/strmsg.h"
#include "app/vidorraapp.h"
#include "platform/kernel/textcodec.h"
#include "tests/app/app_fixture.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

// The largest array allocation of the process, to show that a huge BUFFER is not allocated.
namespace {
std::atomic<std::size_t> largestArray{0};
}

void* operator new[](std::size_t size) {
    std::size_t seen = largestArray.load();
    while (size > seen && !largestArray.compare_exchange_weak(seen, size)) {
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr KeyEntry kKeys[] = {
    {1, "ALPHA"},
    {2, "BETA"},
    {3, "GAMMA"},
    {0, "DEFAULT"},
};
constexpr int kKeyCount = 4;

// The section's size as the BUFFER rule counts it: every line with its terminator, in code
// page 932 bytes.
std::size_t SectionSize(const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const auto& line : lines) {
        size += vidorra::kernel::Cp932Length(line) + 1;
    }
    return size;
}

// A section with the given text lines and a BUFFER line whose value is the section's own size
// (BUFFER line included) plus `extra`.
std::string SectionWithBuffer(const std::string& name, const std::vector<std::string>& lines,
                              std::size_t extra) {
    std::size_t value = extra;
    for (int i = 0; i < 4; ++i) {  // the BUFFER line's length depends on its own digits
        std::vector<std::string> all = lines;
        all.push_back("BUFFER=" + std::to_string(value));
        value = SectionSize(all) + extra;
    }
    std::string text = "[" + name + "]\n";
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text + "BUFFER=" + std::to_string(value) + "\n";
}

class CatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override { app_test::WriteKernelIni(dir_ / "vidorra"); }
    fs::path Ini() const { return dir_ / "vidorra.INI"; }
    std::string Text(DWORD id) {
        std::string text;
        return table_.Lookup(id, text) ? text : "<none>";
    }

    TempDir dir_;
    CStrTable table_;
};

}  // namespace

TEST_F(CatalogueTest, BufferMustExceedTheCp932SectionSizeByMoreThanTwo) {
    // Japanese text: 3 bytes a character in the file, 2 in code page 932; half-width katakana
    // 3 and 1. The rule counts code page 932.
    const std::vector<std::string> lines = {"ALPHA=録画を開始します", "BETA=ｻｳﾝﾄﾞ", "GAMMA=plain"};
    for (const auto& [extra, loads] : std::vector<std::pair<int, bool>>{{2, false}, {3, true}}) {
        WriteFile(Ini(), SectionWithBuffer("Dlg", lines, extra));
        CStrTable table;
        EXPECT_EQ(table.Load(Ini().c_str(), "Dlg", kKeys, kKeyCount), loads ? 1 : 0) << extra;
        std::string text;
        EXPECT_EQ(table.Lookup(1, text), loads ? TRUE : FALSE) << extra;
        if (loads) {
            EXPECT_EQ(text, "録画を開始します");
        }
    }
}

TEST_F(CatalogueTest, CatalogueIsEmptyWhenBufferIsSizePlusTwo) {
    const std::vector<std::string> lines = {"MSG_APLICATION_NAME=ビデオ", "ERR_DISK_FULL=満杯"};
    WriteFile(Ini(), SectionWithBuffer("CStrMsg", lines, 2));
    CStrMsg msg;
    EXPECT_STREQ(msg.GetText(MSG_APLICATION_NAME), "");
    EXPECT_STREQ(msg.GetText(ERR_DISK_FULL), "");
}

TEST_F(CatalogueTest, CatalogueLoadsWhenBufferIsSizePlusThree) {
    const std::vector<std::string> lines = {"MSG_APLICATION_NAME=ビデオ", "ERR_DISK_FULL=満杯"};
    WriteFile(Ini(), SectionWithBuffer("CStrMsg", lines, 3));
    CStrMsg msg;
    EXPECT_STREQ(msg.GetText(MSG_APLICATION_NAME), "ビデオ");
    EXPECT_STREQ(msg.GetText(ERR_DISK_FULL), "満杯");
}

TEST_F(CatalogueTest, MatchingRulesOfTheSectionFormat) {
    WriteFile(Ini(),
              "[Dlg]\nBUFFER=4096\n"
              "alpha=lower case key\n"
              "ALPHA=first\n"
              "ALPHA=second\n"
              "a line without equals\n"
              "BETA=x=y==z\n"
              "GAMMA=inner  two  spaces\n"
              "UNKNOWN=ignored\n"
              "DEFAULT=default text\n");
    ASSERT_EQ(table_.Load(Ini().c_str(), "Dlg", kKeys, kKeyCount), 1);
    EXPECT_EQ(Text(1), "first");   // duplicate keys: the first text; case matters
    EXPECT_EQ(Text(2), "x=y==z");  // split at the first "="
    EXPECT_EQ(Text(3), "inner  two  spaces");
    EXPECT_EQ(Text(0), "default text");  // the table's own DEFAULT row
    EXPECT_EQ(Text(99), "<none>");
}

TEST_F(CatalogueTest, MissingOrZeroBufferOrMissingArgumentsLeaveTheTableEmpty) {
    struct Case {
        const char* name;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"no BUFFER", "[Dlg]\nALPHA=a\n"},
        {"BUFFER zero", "[Dlg]\nBUFFER=0\nALPHA=a\n"},
        {"BUFFER not a number", "[Dlg]\nBUFFER=big\nALPHA=a\n"},
        {"BUFFER too small", "[Dlg]\nBUFFER=10\nALPHA=a\n"},
        {"no section", "[Other]\nBUFFER=100\nALPHA=a\n"},
    };
    for (const auto& c : cases) {
        WriteFile(Ini(), c.file);
        CStrTable table;
        EXPECT_EQ(table.Load(Ini().c_str(), "Dlg", kKeys, kKeyCount), 0) << c.name;
        std::string text;
        EXPECT_FALSE(table.Lookup(1, text)) << c.name;
    }
    CStrTable table;
    EXPECT_EQ(table.Load(nullptr, "Dlg", kKeys, kKeyCount), 0);
    EXPECT_EQ(table.Load(Ini().c_str(), nullptr, kKeys, kKeyCount), 0);
    fs::remove(Ini());
    EXPECT_EQ(table.Load(Ini().c_str(), "Dlg", kKeys, kKeyCount), 0);
}

TEST_F(CatalogueTest, AbsurdBufferValuesNeitherCrashNorAllocateWithoutBound) {
    const std::string longText(10000, 'x');
    WriteFile(Ini(), "[Dlg]\nBUFFER=2000000000\nALPHA=a\nBETA=" + longText + "\n");
    largestArray = 0;
    ASSERT_EQ(table_.Load(Ini().c_str(), "Dlg", kKeys, kKeyCount), 1);
    EXPECT_EQ(Text(2), longText);
    EXPECT_LT(largestArray.load(), 1u << 20) << "the buffer follows the section, not BUFFER";

    // A negative BUFFER reads as a huge unsigned size: the section fits and loads.
    WriteFile(Ini(), "[Dlg]\nBUFFER=-5\nALPHA=neg\n");
    CStrTable negative;
    EXPECT_EQ(negative.Load(Ini().c_str(), "Dlg", kKeys, kKeyCount), 1);
    std::string text;
    EXPECT_TRUE(negative.Lookup(1, text));
    EXPECT_EQ(text, "neg");
}

TEST_F(CatalogueTest, GetTextGivesNothingForIdsOutsideTheCatalogue) {
    WriteFile(Ini(),
              "[CStrMsg]\nBUFFER=1000\nDEFAULT=default\nMSG_TV_MONITOR_NAME=no comma\n"
              "IDC_HUE=色合い\nMSG_ENABLE_CAPTURE=ok?\n");
    CStrMsg msg;
    EXPECT_STREQ(msg.GetText(0), "");
    EXPECT_STREQ(msg.GetText(0x20000000), "");
    EXPECT_STREQ(msg.GetText(0x2000000c), "");  // the gap between ..0b and ..0d
    EXPECT_STREQ(msg.GetText(MSG_TV_MONITOR_NAME), "") << "the key ends with a comma";
    EXPECT_STREQ(msg.GetText(IDC_HUE), "色合い");
    EXPECT_STREQ(msg.GetText(MSG_ENABLE_CAPTURE), "ok?");
    EXPECT_STREQ(msg.GetText(ERR_DISK_FULL), "");  // in the catalogue but without text
}

TEST_F(CatalogueTest, TheCatalogueIsReadOncePerProcess) {
    WriteFile(Ini(), "[CStrMsg]\nBUFFER=1000\nERR_DISK_FULL=old text\n");
    {
        CStrMsg first;
        EXPECT_STREQ(first.GetText(ERR_DISK_FULL), "old text");
    }
    WriteFile(Ini(), "[CStrMsg]\nBUFFER=1000\nERR_DISK_FULL=new text\n");
    CStrMsg second;
    EXPECT_STREQ(second.GetText(ERR_DISK_FULL), "old text");
    fs::remove(Ini());
    CStrMsg third;
    EXPECT_STREQ(third.GetText(ERR_DISK_FULL), "old text");
}

TEST_F(CatalogueTest, AMissingSettingsFileGivesAnEmptyCatalogueForGood) {
    CStrMsg first;
    EXPECT_STREQ(first.GetText(MSG_APLICATION_NAME), "");
    WriteFile(Ini(), "[CStrMsg]\nBUFFER=1000\nMSG_APLICATION_NAME=late\n");
    CStrMsg second;
    EXPECT_STREQ(second.GetText(MSG_APLICATION_NAME), "");
}

// The designed 72 rows, with the 2 GB choice's label and message and the deinterlace choice's
// label.
TEST(CatalogueKeys, TableHas75RowsEndingWithDefaultAndExactKeys) {
    int count = 0;
    const KeyEntry* keys = CatalogueKeyTable(&count);
    ASSERT_EQ(count, 75);
    EXPECT_EQ(keys[74].id, 0u);
    EXPECT_STREQ(keys[74].key, "DEFAULT");
    EXPECT_STREQ(keys[0].key, "MSG_APLICATION_NAME");
    EXPECT_STREQ(keys[1].key, "MSG_TV_MONITOR_NAME,");
    for (int i = 0; i < 73; ++i) {
        for (int j = i + 1; j < 73; ++j) {
            EXPECT_NE(keys[i].id, keys[j].id) << keys[i].key << " " << keys[j].key;
        }
    }
}
