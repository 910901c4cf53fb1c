// GetOSVer over the emulated Windows versions, called through the loaded osprobe.dll.
#include "setup/osprobe/osprobe.h"
#include "tests/setup/setup_test_support.h"

namespace {

// One emulated version: platform id, major, minor, build, and the service text that is written as
// CSDVersion.
struct OsCase {
    const char* name;
    DWORD platform, major, minor, build;
    const char* csd;
    LONG expected;
};

void PrintTo(const OsCase& c, std::ostream* os) {
    *os << c.name;
}

class GetOSVerTest : public ::testing::TestWithParam<OsCase> {};

// The version goes into kernel.ini before the library is loaded. The library is then loaded afresh
// for every case and freed when the case ends.
TEST_P(GetOSVerTest, MapsVersionAndServiceText) {
    const OsCase& c = GetParam();
    setup_test::SetWindowsVersion(c.platform, c.major, c.minor, c.build, c.csd);
    setup_test::Library osprobe("osprobe");
    ASSERT_TRUE(osprobe.Loaded());
    const auto getOSVer = osprobe.Find<GetOSVerProc>("GetOSVer");
    ASSERT_NE(getOSVer, nullptr);
    EXPECT_EQ(getOSVer(), c.expected);
}

// On platform 1, the table expects the service letter to count only when it is exactly A, B or C
// with no leading space. NT 4.0 gives 41 to 45 only for the exact texts Service Pack 1 to 5.
// Versions the table does not map, such as Me, 2000, XP and other platforms, give 0.
const OsCase kOsCases[] = {
    {"Win32s", 0, 3, 10, 0, "", 1},
    {"Win95", 1, 4, 0, 950, "", 10},
    {"Win95A", 1, 4, 0, 950, "A", 11},
    {"Win95B", 1, 4, 0, 1111, "B", 12},
    {"Win95C", 1, 4, 0, 1212, "C", 13},
    {"Win95OtherLetter", 1, 4, 0, 1212, "D", 10},
    {"Win95LowerCaseB", 1, 4, 0, 1111, "b", 10},
    {"Win95SpaceB", 1, 4, 0, 1111, " B", 10},
    {"Win98", 1, 4, 10, 1998, "", 21},
    {"Win98A", 1, 4, 10, 2222, "A", 22},
    {"Win98SpaceA", 1, 4, 10, 2222, " A", 21},
    {"WinMe", 1, 4, 90, 3000, "", 0},
    {"Win9xMajor5", 1, 5, 0, 950, "A", 0},
    {"NT35", 2, 3, 50, 807, "", 31},
    {"NT351", 2, 3, 51, 1057, "Service Pack 5", 32},
    {"NT4NoServicePack", 2, 4, 0, 1381, "", 0},
    {"NT4SP1", 2, 4, 0, 1381, "Service Pack 1", 41},
    {"NT4SP2", 2, 4, 0, 1381, "Service Pack 2", 42},
    {"NT4SP3", 2, 4, 0, 1381, "Service Pack 3", 43},
    {"NT4SP4", 2, 4, 0, 1381, "Service Pack 4", 44},
    {"NT4SP5", 2, 4, 0, 1381, "Service Pack 5", 45},
    {"NT4SP6", 2, 4, 0, 1381, "Service Pack 6", 0},
    {"NT4SP6a", 2, 4, 0, 1381, "Service Pack 6a", 0},
    {"NT4SP3a", 2, 4, 0, 1381, "Service Pack 3a", 0},
    {"NT4LowerCase", 2, 4, 0, 1381, "service pack 3", 0},
    {"NT4Minor1", 2, 4, 1, 1381, "Service Pack 3", 0},
    {"Win2000", 2, 5, 0, 2195, "", 0},
    {"Win2000SP1", 2, 5, 0, 2195, "Service Pack 1", 0},
    {"WinXP", 2, 5, 1, 2600, "", 0},
    {"OtherPlatform", 3, 4, 0, 1381, "Service Pack 3", 0},
};

INSTANTIATE_TEST_SUITE_P(Versions, GetOSVerTest, ::testing::ValuesIn(kOsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
