// GetDXVer and SetupDXRumTime through gfxsetup.dll and the DSETUP.dll stand-in, whose installed
// version and installation result the tests set in its dsetup.ini.
#include <cstdio>

#include "setup/gfxsetup/gfxsetup.h"
#include "tests/setup/setup_test_support.h"

namespace {

using testing_support::SystemRoot;
using testing_support::WriteFile;

// The library reads the installed version and the setup result from this file in the system
// directory, so each test writes or removes it before calling.
std::filesystem::path DsetupIni() {
    return setup_test::SystemDir() / "dsetup.ini";
}

// Formats as eight upper-case hex digits after 0x; for example, 0x40006 becomes "0x00040006", the
// form the tests write for Version and Revision.
std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

class GfxSetup : public ::testing::Test {
  protected:
    // Both exports must resolve before any test body runs; a failed ASSERT here ends the test
    // instead of letting it call through a null pointer.
    void SetUp() override {
        ASSERT_TRUE(library_.Loaded());
        getDXVer_ = library_.Find<GetDXVerProc>("GetDXVer");
        setup_ = library_.Find<SetupDXRumTimeProc>("SetupDXRumTime");
        ASSERT_NE(getDXVer_, nullptr);
        ASSERT_NE(setup_, nullptr);
    }

    // Loaded by name as the installer does, and freed when the fixture is destroyed.
    setup_test::Library library_{"gfxsetup"};
    GetDXVerProc getDXVer_ = nullptr;
    SetupDXRumTimeProc setup_ = nullptr;
};

struct DxCase {
    const char* name;
    DWORD version;
    DWORD revision;
    LONG expected;
};

void PrintTo(const DxCase& c, std::ostream* os) {
    *os << c.name;
}

class GetDXVerTest : public GfxSetup, public ::testing::WithParamInterface<DxCase> {};

TEST_P(GetDXVerTest, MapsVersionAndRevision) {
    const DxCase& c = GetParam();
    WriteFile(DsetupIni(),
              "[Installed]\nVersion=" + Hex(c.version) + "\nRevision=" + Hex(c.revision) + "\n");
    EXPECT_EQ(getDXVer_(), c.expected);
}

// The table expects major 4 in the high word and the minor in the low word. Minor 6 gives 6 below
// revision 0x00020000 and 61 from there up. Each minor above 6 in the table, 0x0106 included,
// gives 61. Any other major, and zero, gives 100.
const DxCase kDxCases[] = {
    {"DirectX1", 0x00040000, 0, 0},
    {"DirectX2", 0x00040002, 0, 2},
    {"DirectX3", 0x00040003, 0x00000444, 3},
    {"DirectX5", 0x00040005, 0x0002FFFF, 5},
    {"DirectX6RevisionBelow2", 0x00040006, 0x0001FFFF, 6},
    {"DirectX6Revision2", 0x00040006, 0x00020000, 61},
    {"DirectX6RevisionHigh", 0x00040006, 0xFFFF0000, 61},
    {"DirectX61", 0x00040007, 0x000001B4, 61},
    {"DirectX7", 0x00040008, 0, 61},
    {"MinorOver255", 0x00040106, 0, 61},
    {"Major3", 0x00030005, 0, 100},
    {"Major5", 0x00050006, 0, 100},
    {"Zero", 0, 0, 100},
};

INSTANTIATE_TEST_SUITE_P(Versions, GetDXVerTest, ::testing::ValuesIn(kDxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An absent dsetup.ini is reported the same way as an unknown version, 100.
TEST_F(GfxSetup, NoDirectXInstalledGives100) {
    std::filesystem::remove(DsetupIni());
    EXPECT_EQ(getDXVer_(), 100);
}

struct SetupCase {
    INT dsetupResult;
    LONG expected;
};

void PrintTo(const SetupCase& c, std::ostream* os) {
    *os << "result " << c.dsetupResult;
}

class SetupDXRumTimeTest : public GfxSetup, public ::testing::WithParamInterface<SetupCase> {};

// The window handle is null here; only the Result written to [Setup] varies between cases.
TEST_P(SetupDXRumTimeTest, FoldsSetupResult) {
    WriteFile(DsetupIni(), "[Setup]\nResult=" + std::to_string(GetParam().dsetupResult) + "\n");
    const std::string source = SystemRoot().string();
    EXPECT_EQ(setup_(nullptr, source.c_str()), GetParam().expected);
}

// Only results 0 and 1 fold to 0. Every other value, from 2 up to 0x7FFFFFFF and any negative one,
// gives -1.
INSTANTIATE_TEST_SUITE_P(Results, SetupDXRumTimeTest,
                         ::testing::Values(SetupCase{0, 0}, SetupCase{1, 0}, SetupCase{2, -1},
                                           SetupCase{-1, -1}, SetupCase{-9, -1},
                                           SetupCase{0x7FFFFFFF, -1}));

// The library records the window, source path and flags of its last call under [LastSetup], and
// the test reads them back. The window is written in hex without zero padding.
TEST_F(GfxSetup, SetupPassesWindowPathAndFlags) {
    const std::string source = (SystemRoot() / "cdrom").string();
    std::filesystem::create_directory(source);
    const HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x1234));
    EXPECT_EQ(setup_(window, source.c_str()), 0);

    char text[MAX_PATH] = {};
    const std::string ini = DsetupIni().string();
    GetPrivateProfileStringA("LastSetup", "Flags", "", text, sizeof text, ini.c_str());
    EXPECT_STREQ(text, "0x00010018");
    GetPrivateProfileStringA("LastSetup", "Path", "", text, sizeof text, ini.c_str());
    EXPECT_EQ(std::string(text), source);
    GetPrivateProfileStringA("LastSetup", "Window", "", text, sizeof text, ini.c_str());
    EXPECT_STREQ(text, "0x1234");
}

// With dsetup.ini removed, setup still succeeds, and the next GetDXVer sees the run time that the
// call installed.
TEST_F(GfxSetup, InstalledRunTimeIsReportedAfterwards) {
    std::filesystem::remove(DsetupIni());
    EXPECT_EQ(getDXVer_(), 100);
    const std::string source = SystemRoot().string();
    EXPECT_EQ(setup_(nullptr, source.c_str()), 0);
    EXPECT_EQ(getDXVer_(), 61);  // the stand-in installs DirectX 6.1 (4.07)
}

// A source folder that does not exist fails with -1 and installs nothing, so the version stays
// 100.
TEST_F(GfxSetup, MissingSourceFolderFails) {
    std::filesystem::remove(DsetupIni());
    const std::string missing = (SystemRoot() / "no-such-folder").string();
    EXPECT_EQ(setup_(nullptr, missing.c_str()), -1);
    EXPECT_EQ(getDXVer_(), 100);
}

}  // namespace
