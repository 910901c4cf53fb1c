// The text set's language and its wording of the built-in texts: looked up by the text as built
// in, line breaks written "\n", a format kept only with its conversions, and Qt's own texts
// translated for the language.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

#include <string>

#include "platform/dialogs/uitext.h"
#include "tests/support/test_support.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class UiTextTest : public ::testing::Test {
  protected:
    void TearDown() override { uitext::UseTextSet((dir_ / "none.INI").string()); }
    std::string Set(const std::string& text) {
        const auto path = dir_ / "vidorra.INI";
        WriteFile(path, text);
        return path.string();
    }
    TempDir dir_;
};

TEST_F(UiTextTest, TheSetsWordingReplacesBuiltInTextsAndLeavesTheOthers) {
    const std::string path =
        Set("[Language]\nName=en\n"
            "[CStrMsg]\nBUFFER=100\nキャプチャを終了しました。=not this one\n"
            "[BuiltInTexts]\n"
            "キャプチャを終了しました。=The recording has finished.\n"
            "エラー: A\\nB=Error: A\\nB, and 1=1\n"
            "キャプチャを終了しました。=a second line for the same text\n");
    EXPECT_EQ(uitext::UseTextSet(path), "en");
    EXPECT_EQ(uitext::Language(), "en");
    struct Case {
        const char* builtIn;
        const char* shown;
    };
    for (const Case& c : {
             Case{"キャプチャを終了しました。", "The recording has finished."},
             Case{"エラー: A\nB", "Error: A\nB, and 1=1"},  // line breaks, "=" in the text
             Case{"エラー: A\\nB", "エラー: A\\nB"},        // a backslash is no line break
             Case{"Video Format", "Video Format"},          // not in the set: as built in
             Case{"", ""},
         }) {
        EXPECT_EQ(uitext::Text(c.builtIn), c.shown) << c.builtIn;
        EXPECT_EQ(uitext::QText(c.builtIn), QString::fromUtf8(c.shown)) << c.builtIn;
    }
}

TEST_F(UiTextTest, ASettingsFileWithoutTheSectionsShowsTheDesignsTexts) {
    for (const std::string& text :
         {std::string("[CStrMsg]\nBUFFER=100\nMSG_APLICATION_NAME=Vidorra\n"), std::string()}) {
        EXPECT_EQ(uitext::UseTextSet(Set(text)), "ja");
        EXPECT_EQ(uitext::Text("キャプチャを終了しました。"), "キャプチャを終了しました。");
    }
    EXPECT_EQ(uitext::UseTextSet((dir_ / "missing.INI").string()), "ja");
    EXPECT_EQ(uitext::LanguageOf((dir_ / "missing.INI").string()), "");
}

TEST_F(UiTextTest, AFormatIsTakenOnlyWithTheSameConversionsInTheSameOrder) {
    uitext::UseTextSet(
        Set("[Language]\nName=en\n[BuiltInTexts]\n"
            "%ld of %ld (%.1f%%)=%ld frames of %ld dropped (%.1f%%)\n"
            "%u frames=%s frames\n"
            "%u of %u=%u\n"
            "at %d=at %d and %d\n"
            "%.3f%%=%%%.3f\n"));
    struct Case {
        const char* builtIn;
        const char* used;
    };
    for (const Case& c : {
             Case{"%ld of %ld (%.1f%%)", "%ld frames of %ld dropped (%.1f%%)"},
             Case{"%u frames", "%u frames"},  // another type: the built-in text
             Case{"%u of %u", "%u of %u"},    // a conversion less
             Case{"at %d", "at %d"},          // a conversion more
             Case{"%.3f%%", "%.3f%%"},        // another order
         }) {
        EXPECT_EQ(uitext::FormatText(c.builtIn), c.used) << c.builtIn;
    }
}

TEST_F(UiTextTest, QtsOwnTextsFollowTheLanguage) {
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    uitext::UseTextSet(Set("[Language]\nName=ja\n"));
    EXPECT_EQ(cancel(), QString::fromUtf8("キャンセル"))
        << "Qt's Japanese translations (Debian: qt6-translations-l10n)";
    uitext::UseTextSet(Set("[Language]\nName=en\n"));
    EXPECT_EQ(cancel(), "Cancel");
    uitext::UseTextSet(Set("[Language]\nName=ja\n"));
    EXPECT_EQ(cancel(), QString::fromUtf8("キャンセル"));
}

}  // namespace
