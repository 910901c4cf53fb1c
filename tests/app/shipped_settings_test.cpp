// The settings file the program ships with: BUFFER values that fit, a text for every key the
// program asks for, and the settings' defaults.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/strmsg.h"
#include "app/vidorraapp.h"
#include "tests/app/app_fixture.h"

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

fs::path Shipped() {
    return BinDir() / "vidorra.INI";
}

TEST(ShippedSettings, EveryBufferFitsItsSectionWithHeadroom) {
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
    for (const Case& c : {Case{"16", 1}, Case{"19", 1}, Case{"60", 0}}) {
        WriteFile(dir / "t.INI", std::string("[Dlg]\nBUFFER=") + c.buffer + "\nA=録画\nB=x\n");
        const auto result =
            RunCommand({(BinDir() / "inicheck").string(), (dir / "t.INI").string()});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.buffer << "\n" << result.output;
    }
    EXPECT_EQ(
        RunCommand({(BinDir() / "inicheck").string(), (dir / "missing.INI").string()}).exitCode, 2);
}

class ShippedTexts : public ::testing::Test {
  protected:
    void SetUp() override {
        app_test::WriteKernelIni(dir_ / "vidorra");
        WriteFile(dir_ / "vidorra.INI", ReadFile(Shipped()));
    }
    TempDir dir_;
};

TEST_F(ShippedTexts, EveryCatalogueIdHasAText) {
    int count = 0;
    const KeyEntry* keys = CatalogueKeyTable(&count);
    CStrMsg msg;
    for (int i = 0; i < count - 1; ++i) {
        EXPECT_STRNE(msg.GetText(keys[i].id), "") << keys[i].key;
    }
}

TEST_F(ShippedTexts, EveryDialogKeyHasAText) {
    struct Section {
        const char* name;
        std::vector<KeyEntry> keys;
    };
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
        ASSERT_EQ(table.Load(theApp.GetProfilePath(), section.name, section.keys.data(),
                             static_cast<int>(section.keys.size())),
                  1)
            << section.name;
        for (const auto& key : section.keys) {
            std::string text;
            EXPECT_TRUE(table.Lookup(key.id, text)) << section.name << " " << key.key;
            EXPECT_FALSE(text.empty()) << section.name << " " << key.key;
        }
    }
}

TEST_F(ShippedTexts, ShippedSettingsAreTheDefaults) {
    theApp.LoadSettings();
    const CHistry& h = theApp.Histry;
    app_test::ExpectDefaultKeyedSettings(h);
    EXPECT_EQ(ReadFile(Shipped()).find("FullScreen"), std::string::npos);
}

}  // namespace
