// inicheck on small settings files: duplicated sections and keys are reported with their lines
// and fail the check, as only their first occurrence counts; the BUFFER check sees each section
// once.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using testing_support::BinDir;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(Inicheck, ReportsDuplicatedSectionsAndKeys) {
    struct Case {
        const char* name;
        std::string text;
        int exitCode;
        std::vector<std::string> reported;     // each must appear in the output
        std::vector<std::string> notReported;  // none may appear
    } cases[] = {
        {"clean file", "[A]\nBUFFER=64\nx=1\n[B]\nx=2\n", 0, {"A ", "ok"}, {"DUPLICATE"}},
        {"section twice",
         "[A]\nBUFFER=64\nx=1\n[B]\ny=2\n[a]\nz=3\n",
         1,
         {"DUPLICATE line 6: section [a] again (first at line 1"},
         {"key"}},
        {"key twice in a section",
         "[A]\nBUFFER=64\nMSG=one\n; MSG=comment\nmsg = two\n[B]\nMSG=other\n",
         1,
         {"DUPLICATE line 5: key msg again in [A] (first at line 3"},
         {"line 4", "line 7", "section"}},
        {"key twice in each occurrence of a section twice",
         "\xEF\xBB\xBF[A]\nk=1\nk=2\n[A]\nk=3\nk=4\n",
         1,
         {"line 3: key k again in [A] (first at line 2", "line 4: section [A] again",
          "line 6: key k again in [A] (first at line 5"},
         {}},
        {"line without '=' is no key", "[A]\nbare\nbare\n", 0, {}, {"DUPLICATE"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFile(dir / "t.INI", c.text);
        const auto result =
            RunCommand({(BinDir() / "inicheck").string(), (dir / "t.INI").string()});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.output;
        for (const std::string& text : c.reported) {
            EXPECT_NE(result.output.find(text), std::string::npos) << c.name << ": " << text;
        }
        for (const std::string& text : c.notReported) {
            EXPECT_EQ(result.output.find(text), std::string::npos) << c.name << ": " << text;
        }
    }
}

TEST(Inicheck, ChecksTheBufferOfASectionGivenTwiceOnce) {
    TempDir dir;
    WriteFile(dir / "t.INI", "[A]\nBUFFER=64\nx=1\n[A]\nBUFFER=1\n");
    const auto result = RunCommand({(BinDir() / "inicheck").string(), (dir / "t.INI").string()});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // The first occurrence's BUFFER is the one the program reads, and it fits.
    EXPECT_NE(result.output.find("BUFFER         64"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("TOO SMALL"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("BUFFER          1"), std::string::npos) << result.output;
}

}  // namespace
