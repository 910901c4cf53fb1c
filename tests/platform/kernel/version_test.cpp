/*
 * Checks that GetVersionExA reports the platform, version, build and service-pack text written to
 * the kernel ini, and that GetSystemDirectoryA follows the platform. Each case writes the ini
 * before the call it tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "tests/platform/kernel/kernel_fixture.h"

namespace {

using kernel_test::VersionIni;
using kernel_test::WriteKernelIni;

TEST(Version, ReportsTheConfiguredWindows) {
    struct Case {
        const char* name;
        std::string ini;
        DWORD platform, major, minor, build;
        const char* csd;
    } cases[] = {
        {"default is Windows 2000", "", 2, 5, 0, 2195, ""},
        // On Windows 9x the high word of the build number repeats major and minor version.
        {"Windows 95", VersionIni(1, 4, 0, 950), 1, 4, 0, 0x04000000u | 950, ""},
        {"Windows 98 SE", VersionIni(1, 4, 10, 2222, " A"), 1, 4, 10, 0x040A0000u | 2222, " A"},
        {"NT 4.0 SP5", VersionIni(2, 4, 0, 1381, "Service Pack 5"), 2, 4, 0, 1381,
         "Service Pack 5"},
        {"Win32s", VersionIni(0, 3, 10, 0), 0, 3, 10, 0, ""},
    };
    for (const auto& c : cases) {
        WriteKernelIni(c.ini);
        OSVERSIONINFOA info;
        // Filled with 0xCC so any field the call leaves unwritten shows as a mismatch, including a
        // missing string terminator.
        std::memset(&info, 0xCC, sizeof(info));
        info.dwOSVersionInfoSize = sizeof(info);
        ASSERT_TRUE(GetVersionExA(&info)) << c.name;
        EXPECT_EQ(info.dwPlatformId, c.platform) << c.name;
        EXPECT_EQ(info.dwMajorVersion, c.major) << c.name;
        EXPECT_EQ(info.dwMinorVersion, c.minor) << c.name;
        EXPECT_EQ(info.dwBuildNumber, c.build) << c.name;
        EXPECT_STREQ(info.szCSDVersion, c.csd) << c.name;
    }
}

TEST(Version, WrongRecordSizeFails) {
    OSVERSIONINFOA info{};
    // A size field that does not match this record's size is refused with
    // ERROR_INSUFFICIENT_BUFFER, and a null pointer also fails.
    info.dwOSVersionInfoSize = 156;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(Version, SystemDirectoryFollowsThePlatform) {
    char windows[MAX_PATH];
    char system[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    // The Windows directory stays fixed while the system folder below it is SYSTEM on platform 1
    // and SYSTEM32 on platform 2.
    WriteKernelIni(VersionIni(1, 4, 10, 1998));
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    EXPECT_EQ(std::string(system), std::string(windows) + "/SYSTEM");
    WriteKernelIni(VersionIni(2, 4, 0, 1381));
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    EXPECT_EQ(std::string(system), std::string(windows) + "/SYSTEM32");
}

}  // namespace
