// System utilities: Windows version classes, free disk space, temporary files, directories and
// the settings file's place.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/sysutil.h"
#include "app/vidorraapp.h"
#include "platform/kernel/kernel.h"
#include "tests/app/app_fixture.h"

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::SystemRoot;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// One row per system: the platform id, major and minor version and build written into kernel.ini,
// and the class GetOSClass must report. The name labels the test.
struct OsRow {
    const char* name;
    int platform;
    int major;
    int minor;
    long build;
    OSClass code;
};

class OsClassTest : public ::testing::TestWithParam<OsRow> {};

TEST_P(OsClassTest, MapsTheConfiguredVersionToItsClass) {
    const OsRow& r = GetParam();
    // GetOSClass reads the [Version] section of kernel.ini under SystemRoot(), so each row
    // rewrites that file before asking.
    WriteFile(SystemRoot() / "kernel.ini", "[Version]\nPlatformId=" + std::to_string(r.platform) +
                                               "\nMajor=" + std::to_string(r.major) +
                                               "\nMinor=" + std::to_string(r.minor) +
                                               "\nBuild=" + std::to_string(r.build) + "\n");
    EXPECT_EQ(GetOSClass(), r.code);
}

// Platform 1 at 4.0 keeps builds 950, 1111 and 1212 apart; build 1213 and version 4.10 fall into
// Win9x, and 4.90 is Other. Platform 2 gives WinNT4 for 4.0, Win2000 for 5.0 and 5.1, and Other
// for 6.0 and 3.51. Platform 0 is Other.
INSTANTIATE_TEST_SUITE_P(
    Versions, OsClassTest,
    ::testing::Values(OsRow{"Win95Build950", 1, 4, 0, 950, OSClass::Win95Build950},
                      OsRow{"Win95Build1111", 1, 4, 0, 1111, OSClass::Win95Build1111},
                      OsRow{"Win95Build1212", 1, 4, 0, 1212, OSClass::Win95Build1212},
                      OsRow{"Win95OtherBuild", 1, 4, 0, 1213, OSClass::Win9x},
                      OsRow{"Win98", 1, 4, 10, 1998, OSClass::Win9x},
                      OsRow{"WinMe", 1, 4, 90, 3000, OSClass::Other},
                      OsRow{"NT4", 2, 4, 0, 1381, OSClass::WinNT4},
                      OsRow{"Win2000", 2, 5, 0, 2195, OSClass::Win2000},
                      OsRow{"WinXP", 2, 5, 1, 2600, OSClass::Win2000},
                      OsRow{"Vista", 2, 6, 0, 6000, OSClass::Other},
                      OsRow{"NT351", 2, 3, 51, 1057, OSClass::Other},
                      OsRow{"Win32s", 0, 3, 10, 0, OSClass::Other}),
    [](const auto& info) { return std::string(info.param.name); });

// With no kernel.ini written in this process, the system reports itself as Windows 2000.
TEST(OsClass, DefaultSystemIsWindows2000) {
    EXPECT_EQ(GetOSClass(), OSClass::Win2000);
}

// The reference figure is all free blocks (f_bfree, which includes those reserved for the
// superuser) times the fragment size, or the block size when that is 0. If statvfs fails, s stays
// zeroed and the result is 0.
ULONGLONG StatFree(const fs::path& p) {
    struct statvfs s {};
    statvfs(p.c_str(), &s);
    return static_cast<ULONGLONG>(s.f_bfree) * (s.f_frsize ? s.f_frsize : s.f_bsize);
}

// 65535 × 32768 = 2,147,450,880 bytes: the ceiling the older free-space path must stay under.
constexpr ULONGLONG kFallbackCap = 65535ULL * 32768ULL;

TEST(DiskFree, PathsWithoutAFileSystemGiveZero) {
    CSysUtil util;
    // UNC, rooted-backslash, relative, drive-letter and empty paths all give 0, as do "/" and "/a"
    // and a null pointer.
    for (const char* path : {"\\\\server\\share\\a.avi", "\\x", "ab", "/", "/a", "",
                             "relative/file.avi", "c:\\capture.avi"}) {
        EXPECT_EQ(util.GetDiskFree(path), 0u) << path;
    }
    EXPECT_EQ(util.GetDiskFree(nullptr), 0u);
}

TEST(DiskFree, AbsolutePathsAskTheirFileSystemForAllFreeBytes) {
    TempDir dir;
    CSysUtil util;
    const ULONGLONG expected = StatFree(dir.Path());
    // A file that does not exist yet still names its file system; the answer is the free space
    // of the whole volume (not only what the caller may use).
    for (const fs::path& p : {dir.Path(), dir.Path() / "new" / "rec.avi"}) {
        const ULONGLONG free = util.GetDiskFree(p.c_str());
        EXPECT_GT(free, 0u) << p;
        const ULONGLONG diff = free > expected ? free - expected : expected - free;
        // Allows 64 MiB (67,108,864 bytes) of drift, since free space can change between the two
        // readings.
        EXPECT_LT(diff, 64ULL << 20) << p;
    }
}

TEST(DiskFree, WithoutTheLargeDiskCallUsesTheOlderOneAndLooksUpOnlyOnce) {
    TempDir dir;
    // Hiding GetDiskFreeSpaceExA from the exports makes GetDiskFree fall back to the older
    // GetDiskFreeSpaceA.
    WriteFile(SystemRoot() / "kernel.ini", "[Exports]\nHidden=GetDiskFreeSpaceExA\n");
    CSysUtil util;
    const ULONGLONG first = util.GetDiskFree(dir.Path().c_str());
    DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(dir.Path().c_str(), &spc, &bps, &freeClusters, &total));
    // The fallback answer is sectors per cluster × bytes per sector × free clusters, the same
    // product the older call returns.
    EXPECT_EQ(first, static_cast<ULONGLONG>(spc) * bps * freeClusters);
    EXPECT_LE(first, kFallbackCap);

    // The large-disk call becomes available, but the first lookup's answer is kept.
    WriteFile(SystemRoot() / "kernel.ini", "");
    const ULONGLONG second = util.GetDiskFree(dir.Path().c_str());
    EXPECT_LE(second, kFallbackCap);
    // The answer stays a multiple of 32768 and under the cap, which shows util did not look up the
    // large-disk call again.
    EXPECT_EQ(second % 32768, 0u);
    // A new CSysUtil looks the call up afresh. Only a volume with more than the cap plus 256 MiB
    // free can show its answer rising above the cap.
    if (StatFree(dir.Path()) > kFallbackCap + (256ULL << 20)) {
        CSysUtil fresh;
        EXPECT_GT(fresh.GetDiskFree(dir.Path().c_str()), kFallbackCap);
    }
}

TEST(TempFile, EachCallLeavesANewEmptyFileInTheTemporaryFolder) {
    TempDir tmp;
    // The temporary folder comes from TMPDIR, which points here at a fresh directory.
    setenv("TMPDIR", tmp.Path().c_str(), 1);
    CSysUtil util;
    std::string a, b;
    util.GetTempFile(a);
    util.GetTempFile(b);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    for (const auto& f : {a, b}) {
        EXPECT_TRUE(fs::is_regular_file(f)) << f;
        EXPECT_EQ(fs::file_size(f), 0u) << f;
        EXPECT_EQ(fs::path(f).parent_path(), tmp.Path()) << f;
        // Names start with "avi" and differ per call, and each file is created empty in that
        // folder.
        EXPECT_EQ(fs::path(f).filename().string().rfind("avi", 0), 0u) << f;
    }
}

TEST(TempFile, AMissingTemporaryFolderGivesAnEmptyName) {
    TempDir tmp;
    // A TMPDIR that does not exist makes GetTempFile clear the name instead of leaving the
    // caller's old value.
    setenv("TMPDIR", (tmp.Path() / "gone").c_str(), 1);
    CSysUtil util;
    std::string name = "stale";
    util.GetTempFile(name);
    EXPECT_EQ(name, "");
}

TEST(Directories, SystemAndWindowsDirectoriesComeFromTheSystemRoot) {
    CSysUtil util;
    std::string sys, win;
    const UINT sysLength = util.GetSysDir(sys);
    const UINT winLength = util.GetWinDir(win);
    // The returned lengths equal the string lengths. The Windows folder sits directly under
    // SystemRoot(), and the system folder sits directly under the Windows folder.
    EXPECT_EQ(sysLength, sys.size());
    EXPECT_EQ(winLength, win.size());
    EXPECT_EQ(fs::path(win).parent_path(), SystemRoot());
    EXPECT_EQ(fs::path(sys).parent_path(), fs::path(win));
}

TEST(ProfilePath, IsTheExecutablesBaseNameWithIniBesideIt) {
    TempDir dir;
    // The .exe extension of capture.exe is replaced by .INI, in the same folder.
    app_test::WriteKernelIni(dir / "capture.exe");
    EXPECT_EQ(std::string(theApp.GetProfilePath()), (dir / "capture.INI").string());
    // Kept for the rest of the run.
    app_test::WriteKernelIni(dir / "other");
    EXPECT_EQ(std::string(theApp.GetProfilePath()), (dir / "capture.INI").string());
}

// Without WriteKernelIni, the real test binary is used; it has no extension, so .INI is appended.
TEST(ProfilePath, RealExecutableWithoutExtension) {
    EXPECT_EQ(std::string(theApp.GetProfilePath()),
              (fs::read_symlink("/proc/self/exe").parent_path() / "app_sysutil_test.INI").string());
}

}  // namespace

namespace {

TEST(VersionString, ReadsOnlyTheJapaneseBlockOfTheGivenModule) {
    CSysUtil util;
    const std::string program = (BinDir() / "vidorra").string();
    std::string text = "stale";
    // Only the Japanese block of the named module is read, and text is overwritten on success.
    EXPECT_TRUE(util.GetVersionString("InternalName", text, program.c_str()));
    EXPECT_EQ(text, "Vidorra");
    EXPECT_TRUE(util.GetVersionString("FileDescription", text, program.c_str()));
    EXPECT_EQ(text, "Vidorra ビデオキャプチャ");
    // Present in the English block only.
    EXPECT_FALSE(util.GetVersionString("Comments", text, program.c_str()));
    EXPECT_EQ(text, "");

    const std::string english = (BinDir() / "app_version_english.so").string();
    text = "stale";
    // A module with an English block only yields nothing for any name, and a file that does not
    // exist returns false.
    EXPECT_FALSE(util.GetVersionString("FileVersion", text, english.c_str()));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(util.GetVersionString("InternalName", text, (BinDir() / "missing").c_str()));
}

TEST(VersionString, WithoutAModuleReadsTheRunningExecutable) {
    CSysUtil util;
    std::string text;
    // This test program has no block.
    EXPECT_FALSE(util.GetVersionString("FileVersion", text));
    // The program as the running executable.
    app_test::WriteKernelIni(BinDir() / "vidorra");
    EXPECT_TRUE(util.GetVersionString("FileVersion", text));
    EXPECT_EQ(text, "1, 0, 0, 0");
}

}  // namespace
