// Each setup library exports exactly its functions, under the file name the installer loads.
#include "tests/setup/setup_test_support.h"

namespace {

struct ExportCase {
    const char* file;
    // The expected names are held in a set, so any extra or missing export fails the equality
    // check.
    std::set<std::string> names;
};

void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.file;
}

class ExportsTest : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportsTest, ExportsExactlyItsFunctions) {
    const auto file = testing_support::BinDir() / GetParam().file;
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(setup_test::ExportedNames(file), GetParam().names);
}

TEST_P(ExportsTest, LoadsByNameWithoutExtensionInAnyCase) {
    std::string name = GetParam().file;
    // The extension is dropped and the name upper-cased, so "cardprobe.dll" is loaded as
    // "CARDPROBE".
    name.erase(name.find('.'));
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    setup_test::Library library(name.c_str());
    ASSERT_TRUE(library.Loaded()) << name;
    for (const auto& symbol : GetParam().names) {
        EXPECT_NE(library.Find<FARPROC>(symbol.c_str()), nullptr) << symbol;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, ExportsTest,
    ::testing::Values(ExportCase{"cardprobe.dll", {"GetHardWareKey", "GetHardWareID"}},
                      ExportCase{"uninstclean.dll", {"UninstInitialize", "UninstUnInitialize"}},
                      ExportCase{"osprobe.dll", {"GetOSVer"}},
                      ExportCase{"gfxsetup.dll", {"GetDXVer", "SetupDXRumTime"}}),
    [](const auto& info) {
        // The test suffix is the file name up to its first '.', for example "gfxsetup".
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

}  // namespace
