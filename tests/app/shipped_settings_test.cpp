// The settings files the program ships with, one per language: BUFFER values that fit, a text
// for every key the program asks for, the settings' defaults, the same keys in both languages,
// and nothing of the other language in a set.
#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/strmsg.h"
#include "app/vidorraapp.h"
#include "platform/dialogs/uitext.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/textcodec.h"
#include "tests/app/app_fixture.h"

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The shipped text sets: the Japanese file (the design's own) and the English one.
const char* const kSets[] = {"vidorra.INI", "vidorra.en.INI"};

class ShippedSet : public ::testing::TestWithParam<const char*> {
  protected:
    // The shipped file sits in the build's binary folder under the parameter's name, so each
    // instance reads one language's set.
    fs::path Shipped() const { return BinDir() / GetParam(); }
};

// Names the instances in gtest's output; any parameter other than "vidorra.INI" is labelled
// English, so a third set added to kSets would need its own name here to stay unique.
std::string SetName(const ::testing::TestParamInfo<const char*>& info) {
    return std::string(info.param) == "vidorra.INI" ? "Japanese" : "English";
}

TEST_P(ShippedSet, EveryBufferFitsItsSectionWithHeadroom) {
    // The inicheck tool must accept the whole file with exit code 0. Its output must also name
    // each section listed below, which shows that it looked at all of them.
    const auto result = RunCommand({(BinDir() / "inicheck").string(), Shipped().string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (const char* section : {"CStrMsg", "CVidorraDlg", "CCapAdjust", "CCfgInput", "CCfgVideo",
                                "CCfgSound", "CCfgOther"}) {
        EXPECT_NE(result.output.find(section), std::string::npos) << section;
    }
}

TEST(ShippedSettings, TheCheckerRejectsABufferThatIsTooSmall) {
    TempDir dir;
    // The section is 3 lines: "BUFFER=40", "A=録画" (6 bytes in code page 932), "B=x".
    struct Case {
        const char* buffer;
        int exitCode;
    };
    // The same file is rewritten for each case. BUFFER values 16 and 19 are rejected with exit
    // code 1 and 60 passes with 0, so the smallest accepted value for these three lines is above
    // 19 and at most 60.
    for (const Case& c : {Case{"16", 1}, Case{"19", 1}, Case{"60", 0}}) {
        WriteFile(dir / "t.INI", std::string("[Dlg]\nBUFFER=") + c.buffer + "\nA=録画\nB=x\n");
        const auto result =
            RunCommand({(BinDir() / "inicheck").string(), (dir / "t.INI").string()});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.buffer << "\n" << result.output;
    }
    // A file that cannot be read gives exit code 2, which is kept apart from the code 1 of a
    // buffer that is too small.
    EXPECT_EQ(
        RunCommand({(BinDir() / "inicheck").string(), (dir / "missing.INI").string()}).exitCode, 2);
}

// The catalogue is loaded once per process: CTest runs each case in a process of its own.
class ShippedTexts : public ShippedSet {
  protected:
    void SetUp() override {
        // The kernel sees the running program as dir_/vidorra, so theApp.GetProfilePath() resolves
        // to dir_/vidorra.INI. Copying the parameter's set there makes both languages load through
        // the same profile name.
        app_test::WriteKernelIni(dir_ / "vidorra");
        WriteFile(dir_ / "vidorra.INI", ReadFile(Shipped()));
    }
    TempDir dir_;
};

TEST_P(ShippedTexts, EveryCatalogueIdHasAText) {
    int count = 0;
    const KeyEntry* keys = CatalogueKeyTable(&count);
    CStrMsg msg;
    // Each entry up to count - 1 is read; count comes back through the out parameter, and keys
    // points at the catalogue's id/key pairs.
    for (int i = 0; i < count - 1; ++i) {
        // GetText returns the text for an id. An empty result means the shipped set has no text
        // for that catalogue key, and the key's name is printed so it can be found.
        EXPECT_STRNE(msg.GetText(keys[i].id), "") << keys[i].key;
    }
}

TEST_P(ShippedTexts, EveryDialogKeyHasAText) {
    struct Section {
        const char* name;
        std::vector<KeyEntry> keys;
    };
    // Each section lists the control ids its dialog asks for. Each list ends with the DEFAULT key
    // at id 0, which must have a text as well.
    const std::vector<Section> sections = {
        {"CVidorraDlg",
         {{1014, "IDC_OPEN"},
          {1024, "IDC_SLD_AVIPLAY"},
          {1009, "IDC_PLAY"},
          {1017, "IDC_ADJUST"},
          {1003, "IDC_CONFIG"},
          {1000, "IDC_POWER"},
          {1016, "IDC_ZOOM"},
          {1006, "IDC_SELECT_CAP_VIEW"},
          {1001, "IDC_REC"},
          {1002, "IDC_SNAP"},
          {0, "DEFAULT"}}},
        {"CCapAdjust",
         {{1018, "IDC_SLD_BRIGHTNESS"},
          {1020, "IDC_SLD_CONTRAST"},
          {1022, "IDC_SLD_SATURATION"},
          {1019, "IDC_SLD_HUE"},
          {1021, "IDC_SLD_VOLUME"},
          {1015, "IDC_BTN_MUTE"},
          {1016, "IDC_DEFAULT"},
          {0, "DEFAULT"}}},
        {"CCfgInput",
         {{1027, "IDC_VLE_INPUT_FORMAT"},
          {1029, "IDC_RD_SD_MONO"},
          {1032, "IDC_RD_SD_STEREO"},
          {1033, "IDC_RD_SD_NONE"},
          {1057, "IDC_CHNGE_SOURCE"},
          {1058, "IDC_CHNGE_AUDIO_SOURCE"},
          {0, "DEFAULT"}}},
        {"CCfgVideo",
         {{1035, "IDC_ED_FRAME"},
          {1055, "IDC_CHK_VIDEO_MAX_TIME"},
          {1039, "IDC_ED_MAX_SIZE"},
          {1041, "IDC_ED_REC_FILE_NAME"},
          {1047, "IDC_BTN_REC_FILENAME"},
          {1031, "IDC_VIDEO_CONFIG"},
          {1032, "IDC_VIDEO_COMPRESSION"},
          {0, "DEFAULT"}}},
        {"CCfgSound", {{1054, "IDC_AUDIO_CONFIG"}, {0, "DEFAULT"}}},
        {"CCfgOther",
         {{1048, "IDC_LBL_OTHER_MOVIE"},
          {1049, "IDC_RD_OVERLAY"},
          {1050, "IDC_RD_PREVIEW"},
          {1051, "IDC_LBL_OTHER_SNAP"},
          {1052, "IDC_RD_SNAP_CLIP"},
          {1053, "IDC_RD_SNAP_BITMAP"},
          {1060, "IDC_ENABLE_CAPTURE"},
          {0, "DEFAULT"}}},
    };
    for (const auto& section : sections) {
        CStrTable table;
        // Load must return 1 for each section. ASSERT ends the test at the first section that
        // fails to load, since that section's lookups could not pass.
        ASSERT_EQ(table.Load(theApp.GetProfilePath(), section.name, section.keys.data(),
                             static_cast<int>(section.keys.size())),
                  1)
            << section.name;
        for (const auto& key : section.keys) {
            std::string text;
            // Lookup both finds the id and fills text. A key that is present with an empty value
            // passes this check and fails the next one.
            EXPECT_TRUE(table.Lookup(key.id, text)) << section.name << " " << key.key;
            EXPECT_FALSE(text.empty()) << section.name << " " << key.key;
        }
    }
}

// A tooltip is cut to the 79 bytes (code page 932) of its request's buffer: every tooltip of the
// panel and the adjust dialog shows whole.
TEST_P(ShippedTexts, EveryTooltipFitsItsBuffer) {
    for (const char* section : {"CVidorraDlg", "CCapAdjust"}) {
        // The section must fit in 4096 bytes for all its lines to be checked.
        std::vector<char> buffer(4096);
        // The Win32 call fills buffer with the section's lines as "key=value" strings, each ended
        // by a NUL. It returns the count of characters copied, not counting the final NUL.
        const DWORD n = GetPrivateProfileSectionA(
            section, buffer.data(), static_cast<DWORD>(buffer.size()), theApp.GetProfilePath());
        ASSERT_GT(n, 0u) << section;
        // Walks the NUL-separated lines. For "A=x\0B=y\0\0", n is 8: the first pass reads "A=x"
        // and moves i to 4, the second reads "B=y" and moves i to 8, which ends the loop.
        for (DWORD i = 0; i < n;) {
            const std::string line(buffer.data() + i);
            i += static_cast<DWORD>(line.size()) + 1;
            // Only the value after the first '=' is measured, and the BUFFER line is checked the
            // same way. A line with no '=' makes find return npos; npos + 1 wraps to 0, so the
            // whole line is measured.
            const std::string text = line.substr(line.find('=') + 1);
            // Cp932Length counts bytes in code page 932, where each full-width kana or kanji takes
            // 2 bytes, so a Japanese tooltip holds at most 39 such characters.
            EXPECT_LE(vidorra::kernel::Cp932Length(text), 79u) << section << " " << line;
        }
    }
}

TEST_P(ShippedTexts, ShippedSettingsAreTheDefaults) {
    // Reads the copied profile into theApp.Histry, which is then checked field by field against
    // the program's defaults.
    theApp.LoadSettings();
    const CHistry& h = theApp.Histry;
    app_test::ExpectDefaultKeyedSettings(h);
    // The shipped set must not mention FullScreen at all, not even with a default value.
    EXPECT_EQ(ReadFile(Shipped()).find("FullScreen"), std::string::npos);
}

// ShippedTexts derives from ShippedSet, but gtest instantiates each parameterized fixture on its
// own. Both lines are needed for both suites to run over the two sets.
INSTANTIATE_TEST_SUITE_P(Sets, ShippedSet, ::testing::ValuesIn(kSets), SetName);
INSTANTIATE_TEST_SUITE_P(Sets, ShippedTexts, ::testing::ValuesIn(kSets), SetName);

// Section name -> keys -> text, in file order of the sections.
using Sections = std::map<std::string, std::map<std::string, std::string>>;

Sections Parse(const fs::path& file) {
    Sections sections;
    std::istringstream in(ReadFile(file));
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        // Blank lines and ';' comment lines are skipped.
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            // The name runs from after '[' to the first ']'. With no ']', find gives npos and the
            // rest of the line is taken.
            section = line.substr(1, line.find(']') - 1);
            // Touching the map entry records a section even when it has no keys, so an empty
            // section still counts in the comparison.
            sections[section];
        } else if (const auto equals = line.find('='); equals != std::string::npos) {
            // Lines without '=' are dropped. Keys that come before any header go under the empty
            // section name, and emplace keeps the first value of a repeated key.
            sections[section].emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return sections;
}

// Only the key names are kept, so the comparison ignores the texts, which differ by language.
std::set<std::string> Keys(const std::map<std::string, std::string>& section) {
    std::set<std::string> keys;
    for (const auto& [key, text] : section) {
        keys.insert(key);
    }
    return keys;
}

// The text is read as UTF-8 into UTF-16 units. The ranges cover CJK punctuation, hiragana and
// katakana (U+3000–U+30FF), CJK ideographs (U+3400–U+9FFF) and full-width forms (U+FF00–U+FFEF).
// So "、" (U+3001) counts and plain ASCII does not.
bool HasJapanese(const std::string& text) {
    const QString q = QString::fromStdString(text);
    return std::any_of(q.begin(), q.end(), [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 0x3000 && u <= 0x30ff) || (u >= 0x3400 && u <= 0x9fff) ||
               (u >= 0xff00 && u <= 0xffef);
    });
}

// A key one set has and the other lacks (a text added to one language only) fails here, with its
// name; so does a section of one set only. The built-in texts are each set's own.
TEST(ShippedSets, BothLanguagesHaveTheSameSectionsAndKeys) {
    const Sections japanese = Parse(BinDir() / kSets[0]);
    const Sections english = Parse(BinDir() / kSets[1]);
    std::set<std::string> names;
    // Collects section names from both sets, so a section found in either one is checked against
    // the other.
    for (const auto* sets : {&japanese, &english}) {
        for (const auto& [name, keys] : *sets) {
            names.insert(name);
        }
    }
    for (const std::string& name : names) {
        if (name == "BuiltInTexts") {
            continue;
        }
        // ASSERT stops at the first section that is found in only one set, since the at() calls
        // below would otherwise throw.
        ASSERT_TRUE(japanese.contains(name)) << "[" << name << "] only in the English set";
        ASSERT_TRUE(english.contains(name)) << "[" << name << "] only in the Japanese set";
        const auto ja = Keys(japanese.at(name));
        const auto en = Keys(english.at(name));
        for (const std::string& key : ja) {
            EXPECT_TRUE(en.contains(key)) << "[" << name << "] " << key << " has no English text";
        }
        for (const std::string& key : en) {
            EXPECT_TRUE(ja.contains(key)) << "[" << name << "] " << key << " has no Japanese text";
        }
    }
    // The settings store's defaults are the same whatever the language.
    for (const char* name : {"CHistry", "CCapAttrib", "CAudioAttrib", "CAviAttrib"}) {
        // These four sections are compared as whole maps, so any key or value that differs fails.
        // at() throws if either set lacks the section, and gtest reports that as a failure.
        EXPECT_EQ(japanese.at(name), english.at(name)) << name;
    }
    // The Language section's Name tells the sets apart: "ja" for the first file and "en" for the
    // second.
    EXPECT_EQ(japanese.at("Language").at("Name"), "ja");
    EXPECT_EQ(english.at("Language").at("Name"), "en");
}

TEST(ShippedSets, TheEnglishSetHasNoJapaneseAndWordsEveryBuiltInJapaneseText) {
    const Sections english = Parse(BinDir() / kSets[1]);
    for (const auto& [name, keys] : english) {
        for (const auto& [key, text] : keys) {
            // Every value is checked, including those in BuiltInTexts. Keys are checked only
            // outside BuiltInTexts, because the keys there are the built-in texts themselves.
            EXPECT_FALSE(HasJapanese(text)) << "[" << name << "] " << key << "=" << text;
            if (name != "BuiltInTexts") {
                EXPECT_FALSE(HasJapanese(key)) << "[" << name << "] " << key;
            }
        }
    }
    // A format keeps its conversions, or the program shows the built-in (Japanese) text.
    TempDir dir;
    // UseTextSet switches the program's texts to this copy and returns its language name. That
    // name must be "en" for the lookups below to use the English texts.
    WriteFile(dir / "vidorra.INI", ReadFile(BinDir() / kSets[1]));
    ASSERT_EQ(uitext::UseTextSet((dir / "vidorra.INI").string()), "en");
    for (const auto& [builtIn, text] : english.at("BuiltInTexts")) {
        // Only formats are checked: keys that have a '%' conversion but no "%1". FormatText of
        // each must come out with no Japanese, which catches an English text whose conversions do
        // not match.
        if (builtIn.find('%') != std::string::npos && builtIn.find("%1") == std::string::npos) {
            EXPECT_FALSE(HasJapanese(uitext::FormatText(builtIn))) << builtIn;
        }
    }
}

}  // namespace
