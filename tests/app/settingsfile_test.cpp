// Where the settings file lies: beside the executable in a folder the user may write, else the
// user's own copy made from the installed file, brought up to date with new texts while keeping
// the user's settings; the installed file is never changed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settingsfile.h"
#include "platform/kernel/kernel.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The installed file holds texts (CStrMsg, CVidorraDlg) and setting defaults (CCapAttrib). The
// tests compare copies against it byte for byte.
constexpr const char* kShipped =
    "[CStrMsg]\nBUFFER=200\nMSG_APLICATION_NAME=Vidorra ビデオキャプチャ\n"
    "[CCapAttrib]\nFrameRate=15\nMaxRecTime=10\n"
    "[CVidorraDlg]\nBUFFER=100\nIDC_POWER=電源\n";

std::string Value(const fs::path& ini, const char* section, const char* key) {
    char buffer[256] = {};
    GetPrivateProfileStringA(section, key, "<none>", buffer, sizeof(buffer), ini.c_str());
    return buffer;
}

// program_ stands for the executable's folder and holds the installed vidorra.INI. XDG_CONFIG_HOME
// points into the temporary folder, so a user copy lands at config/vidorra/vidorra.INI and never
// in the real home. Install() writes the marker file that makes the folder count as installed.
class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(program_);
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        WriteFile(program_ / "vidorra.INI", kShipped);
    }
    void Install() { WriteFile(program_ / settingsfile::kInstalledMarker, "installed\n"); }
    std::string Locate() { return settingsfile::Locate(program_.string(), "vidorra.INI"); }
    fs::path UserCopy() const { return config_ / "vidorra" / "vidorra.INI"; }

    TempDir temp_;
    fs::path program_ = temp_ / "lib" / "vidorra";
    fs::path config_ = temp_ / "config";
};

// A writable folder without the marker keeps the file beside the executable. No configuration
// folder is created.
TEST_F(SettingsFileTest, AFolderTheUserMayWriteKeepsTheFileBesideTheExecutable) {
    EXPECT_EQ(Locate(), (program_ / "vidorra.INI").string());
    EXPECT_FALSE(fs::exists(config_));
}

// With the marker, Locate makes the user copy identical to the installed file and returns its
// path. Writes go to the copy only. A second Locate returns the same copy with FrameRate still 7
// instead of copying the installed file over it.
TEST_F(SettingsFileTest, AnInstalledProgramGivesEachUserACopyAndNeverWritesItsOwn) {
    Install();
    const std::string path = Locate();
    ASSERT_EQ(path, UserCopy().string());
    EXPECT_EQ(ReadFile(UserCopy()), kShipped);
    // The program saves its settings into the copy; the installed file stays as shipped.
    ASSERT_TRUE(WritePrivateProfileStringA("CCapAttrib", "FrameRate", "7", path.c_str()));
    EXPECT_EQ(ReadFile(program_ / "vidorra.INI"), kShipped);
    // The next start takes the same copy with the user's settings.
    EXPECT_EQ(Locate(), path);
    EXPECT_EQ(Value(UserCopy(), "CCapAttrib", "FrameRate"), "7");
}

// Mode 0555 takes write access away from the folder, which is then treated like an installed one
// even without the marker. The last line gives write access back.
TEST_F(SettingsFileTest, AFolderWithoutWriteAccessCountsAsInstalled) {
    ASSERT_EQ(chmod(program_.c_str(), 0555), 0);
    EXPECT_EQ(Locate(), UserCopy().string());
    EXPECT_EQ(ReadFile(UserCopy()), kShipped);
    chmod(program_.c_str(), 0755);
}

// The user's copy holds FrameRate 7, a FileName and a Volume; then the installed file changes.
// Locate takes the changed MSG_APLICATION_NAME and the new CCfgOther section from the
// installation. The values the user wrote stay, so FrameRate remains 7 even though the new default
// is 25. MaxRecTime is 10 in both files.
TEST_F(SettingsFileTest, ANewInstallationBringsNewTextsAndKeepsTheUsersSettings) {
    Install();
    const std::string path = Locate();
    WritePrivateProfileStringA("CCapAttrib", "FrameRate", "7", path.c_str());
    WritePrivateProfileStringA("CHistry", "FileName", "/home/user/rec.avi", path.c_str());
    WritePrivateProfileStringA("CAudioAttrib", "Volume", "200", path.c_str());

    // An upgrade ships a changed text, a new dialog section and a new default.
    WriteFile(program_ / "vidorra.INI",
              "[CStrMsg]\nBUFFER=200\nMSG_APLICATION_NAME=Vidorra 2\n"
              "[CCapAttrib]\nFrameRate=25\nMaxRecTime=10\n"
              "[CVidorraDlg]\nBUFFER=100\nIDC_POWER=電源\n"
              "[CCfgOther]\nBUFFER=50\nDEFAULT=その他\n");
    EXPECT_EQ(Locate(), path);
    EXPECT_EQ(Value(UserCopy(), "CStrMsg", "MSG_APLICATION_NAME"), "Vidorra 2");
    EXPECT_EQ(Value(UserCopy(), "CCfgOther", "DEFAULT"), "その他");
    EXPECT_EQ(Value(UserCopy(), "CCapAttrib", "FrameRate"), "7");
    EXPECT_EQ(Value(UserCopy(), "CCapAttrib", "MaxRecTime"), "10");
    EXPECT_EQ(Value(UserCopy(), "CHistry", "FileName"), "/home/user/rec.avi");
    EXPECT_EQ(Value(UserCopy(), "CAudioAttrib", "Volume"), "200");

    // Starting again from the same installation leaves the copy as the user has it.
    WritePrivateProfileStringA("CCapAttrib", "FrameRate", "9", path.c_str());
    const std::string before = ReadFile(UserCopy());
    EXPECT_EQ(Locate(), path);
    EXPECT_EQ(ReadFile(UserCopy()), before);
}

TEST_F(SettingsFileTest, AConfigurationFolderThatCannotBeMadeLeavesTheDefaults) {
    Install();
    WriteFile(temp_ / "not-a-folder", "x");
    setenv("XDG_CONFIG_HOME", (temp_ / "not-a-folder").c_str(), 1);
    const std::string path = Locate();
    EXPECT_EQ(path, (temp_ / "not-a-folder" / "vidorra" / "vidorra.INI").string());
    EXPECT_EQ(Value(path, "CCapAttrib", "FrameRate"), "<none>");
    EXPECT_EQ(ReadFile(program_ / "vidorra.INI"), kShipped);
}

// Marked as installed but with no installed vidorra.INI, Locate returns the copy's path without
// creating a file there.
TEST_F(SettingsFileTest, WithoutAnInstalledFileTheCopyStartsEmpty) {
    Install();
    fs::remove(program_ / "vidorra.INI");
    EXPECT_EQ(Locate(), UserCopy().string());
    EXPECT_FALSE(fs::exists(UserCopy()));
}

// Symbolic links that point to a file outside the folder are placed beside the copy. Neither
// making the copy nor rebuilding it after an upgrade may write through them: the victim's text
// must stay, and the copy itself must end as a regular file, checked with symlink_status so that a
// link is not followed.
TEST_F(SettingsFileTest, NamesPlantedBesideTheCopyAreNeverWrittenThrough) {
    Install();
    // Links where earlier versions put their fixed temporary names, naming a file elsewhere.
    const fs::path victim = temp_ / "victim";
    WriteFile(victim, "precious\n");
    fs::create_directories(config_ / "vidorra");
    for (const char* name : {"vidorra.INI.new", "vidorra.INI.draft", "vidorra.INI.shipped.new"}) {
        fs::create_symlink(victim, config_ / "vidorra" / name);
    }
    EXPECT_EQ(Locate(), UserCopy().string());
    EXPECT_EQ(ReadFile(UserCopy()), kShipped);
    // A new installation rebuilds the copy in one step, without a temporary of a fixed name.
    WriteFile(program_ / "vidorra.INI", std::string(kShipped) + "[New]\nk=v\n");
    EXPECT_EQ(Locate(), UserCopy().string());
    EXPECT_EQ(Value(UserCopy(), "New", "k"), "v");
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(UserCopy())));
}

TEST_F(SettingsFileTest, ACopyThatIsAFifoNeitherBlocksNorIsReplaced) {
    Install();
    fs::create_directories(config_ / "vidorra");
    ASSERT_EQ(::mkfifo(UserCopy().c_str(), 0600), 0);
    EXPECT_EQ(Locate(), UserCopy().string());  // returns: nothing waits for a writer
    EXPECT_TRUE(fs::is_fifo(UserCopy()));
    EXPECT_EQ(Value(UserCopy(), "CCapAttrib", "FrameRate"), "<none>");
    EXPECT_FALSE(WritePrivateProfileStringA("CCapAttrib", "FrameRate", "7", UserCopy().c_str()));
    EXPECT_TRUE(fs::is_fifo(UserCopy()));
}

// The installation ships a text set per language; the user's copy is made from the set of the
// user's locale and stays in its language when a later installation brings new texts.
class TextSetChoiceTest : public SettingsFileTest {
  protected:
    // The two text sets differ in Language/Name and IDC_POWER, which is how the tests tell which
    // one a copy came from.
    static constexpr const char* kJapanese =
        "[Language]\nName=ja\n[CStrMsg]\nBUFFER=200\nIDC_POWER=電源\n[CCapAttrib]\nFrameRate=15\n";
    static constexpr const char* kEnglish =
        "[Language]\nName=en\n[CStrMsg]\nBUFFER=200\nIDC_POWER=Power\n[CCapAttrib]\nFrameRate=15\n";

    // The three locale variables are saved and cleared so the host's locale cannot decide any
    // case; TearDown puts them back. The Japanese set is the unsuffixed file and the English set
    // is vidorra.en.INI.
    void SetUp() override {
        SettingsFileTest::SetUp();
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = getenv(variable);
            saved_.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(variable);
        }
        WriteFile(program_ / "vidorra.INI", kJapanese);
        WriteFile(program_ / "vidorra.en.INI", kEnglish);
        Install();
    }
    void TearDown() override {
        for (const auto& [variable, value] : saved_) {
            value ? setenv(variable.c_str(), value->c_str(), 1) : unsetenv(variable.c_str());
        }
    }
    std::string Power() { return Value(UserCopy(), "CStrMsg", "IDC_POWER"); }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Each case removes the configuration folder, so the copy is made afresh from the chosen set. The
// cases show the order: LC_ALL, then LC_MESSAGES, then LANG, with empty values skipped. Only the
// language before '_' counts, so "ja" and "ja_JP.eucJP" both give Japanese. German, C, or no
// locale at all give English.
TEST_F(TextSetChoiceTest, TheFirstStartTakesTheSetOfTheLocale) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* power;
    };
    for (const Case& c : {
             Case{nullptr, nullptr, "ja_JP.UTF-8", "電源"},
             Case{nullptr, nullptr, "en_US.UTF-8", "Power"},
             Case{nullptr, nullptr, "de_DE.UTF-8", "Power"},  // no German set: English
             Case{nullptr, nullptr, "C.UTF-8", "Power"}, Case{nullptr, nullptr, nullptr, "Power"},
             Case{nullptr, nullptr, "ja", "電源"},
             Case{nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "電源"},  // messages before LANG
             Case{nullptr, "en_GB.UTF-8", "ja_JP.UTF-8", "Power"},
             Case{"en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", "Power"},  // LC_ALL first
             Case{"", "", "ja_JP.eucJP", "電源"},                         // empty ones skipped
         }) {
        const auto set = [](const char* variable, const char* value) {
            value ? setenv(variable, value, 1) : unsetenv(variable);
        };
        set("LC_ALL", c.lcAll);
        set("LC_MESSAGES", c.lcMessages);
        set("LANG", c.lang);
        fs::remove_all(config_);
        EXPECT_EQ(Locate(), UserCopy().string());
        EXPECT_EQ(Power(), c.power)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    // Choosing and copying a set leaves both installed files unchanged.
    EXPECT_EQ(ReadFile(program_ / "vidorra.INI"), kJapanese);
    EXPECT_EQ(ReadFile(program_ / "vidorra.en.INI"), kEnglish);
}

// The upgrade is made by editing IDC_POWER in both installed sets. The merge takes new texts from
// the set in the copy's own language, whatever the locale is at the later start. The user's
// FrameRate 7 survives in every case.
TEST_F(TextSetChoiceTest, ALaterInstallationMergesTextsInTheCopysOwnLanguage) {
    struct Case {
        const char* firstLocale;
        const char* laterLocale;
        const char* power;
    };
    for (const Case& c : {
             Case{"en_US.UTF-8", "en_US.UTF-8", "Power 2"},
             Case{"ja_JP.UTF-8", "ja_JP.UTF-8", "電源 2"},
             Case{"en_US.UTF-8", "ja_JP.UTF-8", "Power 2"},  // the copy's language, not the locale
             Case{"ja_JP.UTF-8", "en_US.UTF-8", "電源 2"},
         }) {
        fs::remove_all(config_);
        WriteFile(program_ / "vidorra.INI", kJapanese);
        WriteFile(program_ / "vidorra.en.INI", kEnglish);
        setenv("LANG", c.firstLocale, 1);
        const std::string path = Locate();
        WritePrivateProfileStringA("CCapAttrib", "FrameRate", "7", path.c_str());

        // The upgrade ships new texts in both sets.
        WritePrivateProfileStringA("CStrMsg", "IDC_POWER", "電源 2",
                                   (program_ / "vidorra.INI").c_str());
        WritePrivateProfileStringA("CStrMsg", "IDC_POWER", "Power 2",
                                   (program_ / "vidorra.en.INI").c_str());
        setenv("LANG", c.laterLocale, 1);
        EXPECT_EQ(Locate(), path);
        EXPECT_EQ(Power(), c.power) << c.firstLocale << " then " << c.laterLocale;
        EXPECT_EQ(Value(UserCopy(), "CCapAttrib", "FrameRate"), "7") << "the user's setting";
    }
}

// Writing Language/Name=en into the copy makes the next Locate switch it to the English texts
// while FrameRate 7 stays. "fr" (no such set), "../../en" and an empty name all fall back to the
// locale's set, here Japanese.
TEST_F(TextSetChoiceTest, NamingAnotherLanguageInTheCopySwitchesItAndKeepsTheSettings) {
    setenv("LANG", "ja_JP.UTF-8", 1);
    const std::string path = Locate();
    ASSERT_EQ(Power(), "電源");
    WritePrivateProfileStringA("CCapAttrib", "FrameRate", "7", path.c_str());
    WritePrivateProfileStringA("Language", "Name", "en", path.c_str());
    EXPECT_EQ(Locate(), path);
    EXPECT_EQ(Power(), "Power");
    EXPECT_EQ(Value(UserCopy(), "CCapAttrib", "FrameRate"), "7");
    // A language the installation has no set for, or a name that is no language: the locale.
    for (const char* name : {"fr", "../../en", ""}) {
        WritePrivateProfileStringA("Language", "Name", name, path.c_str());
        EXPECT_EQ(Locate(), path);
        EXPECT_EQ(Power(), "電源") << name;
    }
}

// The locale asks for English, but with no vidorra.en.INI the copy is made from the Japanese base
// file.
TEST_F(TextSetChoiceTest, WithoutTheLocalesSetTheJapaneseFileIsTaken) {
    fs::remove(program_ / "vidorra.en.INI");
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(Locate(), UserCopy().string());
    EXPECT_EQ(Power(), "電源");
}

// Without the marker the folder is portable. The file beside the executable is used and left as it
// was, even though the English locale would choose another set for an installed program.
TEST_F(TextSetChoiceTest, APortableCopyKeepsTheFileBesideIt) {
    fs::remove(program_ / settingsfile::kInstalledMarker);
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(Locate(), (program_ / "vidorra.INI").string());
    EXPECT_FALSE(fs::exists(config_));
    EXPECT_EQ(ReadFile(program_ / "vidorra.INI"), kJapanese);
}

// "ja" or an empty language gives the base name. Another language is put before the last
// extension, so vidorra.INI with "en" gives vidorra.en.INI. A name without an extension gets the
// language appended: vidorra with "en" gives vidorra.en.
TEST(TextSetName, JapaneseIsTheFileItselfAnotherLanguageIsNamedInIt) {
    EXPECT_EQ(settingsfile::TextSetName("vidorra.INI", "ja"), "vidorra.INI");
    EXPECT_EQ(settingsfile::TextSetName("vidorra.INI", ""), "vidorra.INI");
    EXPECT_EQ(settingsfile::TextSetName("vidorra.INI", "en"), "vidorra.en.INI");
    EXPECT_EQ(settingsfile::TextSetName("vidorra", "en"), "vidorra.en");
}

}  // namespace
