// The DirectX set-up library stand-in: its exports, its two functions reached by ordinal as the
// installer's graphics library imports them, and its configurable installed version and result.
#include "drivers/dsetup/dsetup.h"
#include "tests/setup/setup_test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::SystemRoot;
using testing_support::WriteFile;

// Each test gets the version getter by ordinal 11 and the setup call by ordinal 5, plus the path
// of dsetup.ini in the system directory, which both calls read and the setup call writes.
class DSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library_.Loaded());
        getVersion_ = library_.FindOrdinal<DirectXSetupGetVersionProc>(11);
        setup_ = library_.FindOrdinal<DirectXSetupProc>(5);
        ASSERT_NE(getVersion_, nullptr);
        ASSERT_NE(setup_, nullptr);
        ini_ = setup_test::SystemDir() / "dsetup.ini";
    }

    // Reads a value back from dsetup.ini; an absent key gives the empty default.
    std::string Value(const char* section, const char* key) const {
        char text[MAX_PATH] = {};
        GetPrivateProfileStringA(section, key, "", text, sizeof text, ini_.c_str());
        return text;
    }

    setup_test::Library library_{"DSETUP.dll"};
    DirectXSetupGetVersionProc getVersion_ = nullptr;
    DirectXSetupProc setup_ = nullptr;
    fs::path ini_;
};

TEST_F(DSetup, ExportsNamesAndOrdinals) {
    EXPECT_EQ(setup_test::ExportedNames(testing_support::BinDir() / "DSETUP.dll"),
              (std::set<std::string>{"DirectXSetupA", "DirectXSetupGetVersion", "ORDINAL_5",
                                     "ORDINAL_11"}));
    // The same ini is read through the named export and through ordinal 11, and both must report
    // the same pair.
    DWORD byNameVersion = 0, byNameRevision = 0, version = 0, revision = 0;
    WriteFile(ini_, "[Installed]\nVersion=0x00040005\nRevision=17\n");
    ASSERT_TRUE(library_.Find<DirectXSetupGetVersionProc>("DirectXSetupGetVersion")(
        &byNameVersion, &byNameRevision));
    ASSERT_TRUE(getVersion_(&version, &revision));
    EXPECT_EQ(version, byNameVersion);
    EXPECT_EQ(revision, byNameRevision);
}

struct VersionCase {
    const char* name;
    const char* ini;
    INT ok;
    DWORD version;
    DWORD revision;
};

// Prints only the case name in gtest messages.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionTest : public DSetup, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, ReportsTheConfiguredVersion) {
    WriteFile(ini_, GetParam().ini);
    // Sentinel values, so a call that writes nothing cannot match an expected 0.
    DWORD version = 0xDEAD, revision = 0xBEEF;
    EXPECT_EQ(getVersion_(&version, &revision) != 0, GetParam().ok != 0);
    if (GetParam().ok) {
        EXPECT_EQ(version, GetParam().version);
        EXPECT_EQ(revision, GetParam().revision);
    }
}

// Hex and decimal are both accepted: 262149 = 4×65536 + 5 = 0x00040005. A missing Revision reads
// as 0. No [Installed] section, or a non-numeric Version, makes the call fail.
const VersionCase kVersionCases[] = {
    {"Hex", "[Installed]\nVersion=0x00040006\nRevision=0x00020000\n", 1, 0x00040006, 0x00020000},
    {"Decimal", "[Installed]\nVersion=262149\nRevision=1\n", 1, 0x00040005, 1},
    {"NoRevision", "[Installed]\nVersion=0x00040007\n", 1, 0x00040007, 0},
    {"NotInstalled", "[Setup]\nResult=0\n", 0, 0, 0},
    {"Garbage", "[Installed]\nVersion=four\n", 0, 0, 0},
};

// Names each instance after its case, e.g. Configs/VersionTest.ReportsTheConfiguredVersion/Hex.
INSTANTIATE_TEST_SUITE_P(Configs, VersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DSetup, VersionQueryRejectsNullPointers) {
    WriteFile(ini_, "[Installed]\nVersion=0x00040006\n");
    DWORD value = 0;
    EXPECT_EQ(getVersion_(nullptr, &value), 0);
    EXPECT_EQ(getVersion_(&value, nullptr), 0);
}

// Once setup succeeds from an existing folder, InstallVersion and InstallRevision in [Setup]
// become the installed pair. The call's flags and path are recorded under [LastSetup], the flags
// as eight hex digits.
TEST_F(DSetup, InstallationFromAFolderInstallsItsVersion) {
    WriteFile(ini_, "[Setup]\nInstallVersion=0x00040006\nInstallRevision=0x0001FFFF\n");
    const std::string source = SystemRoot().string();
    EXPECT_EQ(setup_(nullptr, source.c_str(), 0x00010018), dsetup::kSuccess);
    DWORD version = 0, revision = 0;
    ASSERT_TRUE(getVersion_(&version, &revision));
    EXPECT_EQ(version, 0x00040006u);
    EXPECT_EQ(revision, 0x0001FFFFu);
    EXPECT_EQ(Value("LastSetup", "Flags"), "0x00010018");
    EXPECT_EQ(Value("LastSetup", "Path"), source);
}

TEST_F(DSetup, InstallationWithoutSourceFolderFailsAndInstallsNothing) {
    // The ini is removed on each pass so no earlier install is left. An empty, a nonexistent and a
    // null path all fail with kErrorBadSourceDir and leave the version query failing.
    for (const char* path : {"", "/no/such/folder"}) {
        fs::remove(ini_);
        EXPECT_EQ(setup_(nullptr, path, 0), dsetup::kErrorBadSourceDir) << path;
        DWORD version = 0, revision = 0;
        EXPECT_EQ(getVersion_(&version, &revision), 0) << path;
    }
    EXPECT_EQ(setup_(nullptr, nullptr, 0), dsetup::kErrorBadSourceDir);
}

struct ResultCase {
    INT configured;
    bool installs;
};

void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << "result " << c.configured;
}

class ResultTest : public DSetup, public ::testing::WithParamInterface<ResultCase> {};

// A configured Result is returned even for a folder that does not exist. Results 0 and 1 install
// kDefaultInstallVersion, since no InstallVersion is given. Results 2, -1 and -3 keep the
// 0x00040003 already installed.
TEST_P(ResultTest, ReturnsTheConfiguredResultAndInstallsOnSuccessOnly) {
    WriteFile(ini_, "[Installed]\nVersion=0x00040003\n[Setup]\nResult=" +
                        std::to_string(GetParam().configured) + "\n");
    EXPECT_EQ(setup_(nullptr, "/no/such/folder", 0), GetParam().configured);
    DWORD version = 0, revision = 0;
    ASSERT_TRUE(getVersion_(&version, &revision));
    EXPECT_EQ(version, GetParam().installs ? dsetup::kDefaultInstallVersion : 0x00040003u);
}

INSTANTIATE_TEST_SUITE_P(Results, ResultTest,
                         ::testing::Values(ResultCase{0, true}, ResultCase{1, true},
                                           ResultCase{2, false}, ResultCase{-1, false},
                                           ResultCase{-3, false}));

}  // namespace
