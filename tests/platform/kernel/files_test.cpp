/*
 * These tests check the Win32-style directory, temporary file, free space, attribute and move
 * calls on a POSIX file system. They cover the buffer-size return rules, names taken from the
 * system root and TMPDIR, and figures that must agree with statvfs. They also check that mode bits
 * and dot names map to attributes and that renames never replace an existing file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "platform/kernel/kernel.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::SystemRoot;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(Directories, WindowsDirectoryWithWin32BufferRules) {
    std::string expected = (SystemRoot() / "WINDOWS").string();
    char buffer[MAX_PATH];
    // On success the returned length does not count the terminator.
    UINT length = GetWindowsDirectoryA(buffer, MAX_PATH);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    // Too small: the size needed, terminator included, and the buffer untouched.
    std::string small(expected.size(), 'X');
    // The buffer is exactly one byte short of the terminator. The call returns the length plus 1
    // and writes nothing into it.
    EXPECT_EQ(GetWindowsDirectoryA(small.data(), static_cast<UINT>(small.size())),
              expected.size() + 1);
    EXPECT_EQ(small, std::string(expected.size(), 'X'));
    // With no buffer, the needed size is the Windows folder's length plus "/SYSTEM32" plus a
    // terminator. sizeof the literal counts 10: 9 characters and the null.
    EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), expected.size() + sizeof("/SYSTEM32"));
    EXPECT_GT(GetSystemDirectoryA(buffer, MAX_PATH), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(buffer));
}

TEST(TempFiles, TempPathComesFromTmpdirWithATrailingSlash) {
    TempDir dir{"tmpdir"};
    setenv("TMPDIR", dir.Path().c_str(), 1);
    char buffer[MAX_PATH];
    // The returned length is the folder plus the added slash, without the terminator.
    EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), dir.Path().string().size() + 1);
    EXPECT_EQ(std::string(buffer), dir.Path().string() + "/");
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), 5u);
    EXPECT_STREQ(buffer, "/tmp/");
    // A 3-byte buffer is too small, so the call returns the needed 6: "/tmp/" plus the terminator.
    EXPECT_EQ(GetTempPathA(3, buffer), 6u);
}

TEST(TempFiles, SystemChosenNamesAreNewEmptyFiles) {
    TempDir dir{"tmpfiles"};
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        char name[MAX_PATH];
        // A unique value of 0 asks the call to pick the number and create the file, and the call
        // returns that number.
        UINT unique = GetTempFileNameA(dir.Path().c_str(), "avifile", 0, name);
        ASSERT_NE(unique, 0u);
        std::filesystem::path path(name);
        EXPECT_EQ(path.parent_path(), dir.Path());
        std::string file = path.filename().string();
        EXPECT_EQ(file.substr(0, 3), "avi");  // at most three characters of the prefix
        char hex[16];
        // The rest of the name is the number in uppercase hex plus ".TMP", so 0x1F would give
        // "avi1F.TMP".
        std::snprintf(hex, sizeof(hex), "%X.TMP", unique);
        EXPECT_EQ(file.substr(3), hex);
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        names.insert(name);
    }
    // 20 different names show that each call picked a new number.
    EXPECT_EQ(names.size(), 20u);
}

TEST(TempFiles, CallerChosenNumberCreatesNoFileAndBadFoldersFail) {
    TempDir dir{"tmpfiles"};
    char name[MAX_PATH];
    // A nonzero number is used as given and returned, and no file is made. The folder's trailing
    // slash is not doubled in the name.
    EXPECT_EQ(GetTempFileNameA((dir.Path().string() + "/").c_str(), "pre", 0x1ABC, name), 0x1ABCu);
    EXPECT_EQ(std::string(name), (dir / "pre1ABC.TMP").string());
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(GetTempFileNameA((dir / "missing").c_str(), "avi", 0, name), 0u);
    // A folder path of 301 characters fails as well.
    EXPECT_EQ(GetTempFileNameA(std::string(300, 'a').insert(0, "/").c_str(), "avi", 0, name), 0u);
}

TEST(FreeSpace, MatchesStatvfsOfTheHoldingFileSystem) {
    TempDir dir{"space"};
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dir.Path().c_str(), &fs), 0);
    // A file that does not exist yet, in folders that do not exist yet, still has a drive.
    std::string path = (dir / "not/yet/there.avi").string();
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(path.c_str(), &available, &total, &free));
    // The total must match exactly, because the file system's size does not move while tests run.
    EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(fs.f_blocks) * fs.f_frsize);
    // Free space moves while other tests write; it stays within a few megabytes.
    auto near = [](ULONGLONG a, ULONGLONG b) { return (a > b ? a - b : b - a) < (64ULL << 20); };
    EXPECT_TRUE(near(free.QuadPart, static_cast<ULONGLONG>(fs.f_bfree) * fs.f_frsize));
    EXPECT_TRUE(near(available.QuadPart, static_cast<ULONGLONG>(fs.f_bavail) * fs.f_frsize));

    DWORD sectors = 0, bytes = 0, freeClusters = 0, totalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(path.c_str(), &sectors, &bytes, &freeClusters, &totalClusters));
    // The old call's product always fits 32 bits.
    ULONGLONG product = static_cast<ULONGLONG>(sectors) * bytes * freeClusters;
    EXPECT_LE(product, 0xFFFFFFFFULL);
    // The old call never reports more than the 64-bit available space, allowing the same drift.
    EXPECT_LE(product, available.QuadPart + (64ULL << 20));
}

TEST(FreeSpace, RelativeAndShortPathsHaveNone) {
    ULARGE_INTEGER free{};
    // Empty, root, drive-letter, relative, two-character and null paths all fail for both calls.
    for (const char* path :
         {"", "/", "C:", "relative/path", "ab", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(GetDiskFreeSpaceExA(path, nullptr, nullptr, &free)) << (path ? path : "null");
        DWORD a, b, c, d;
        EXPECT_FALSE(GetDiskFreeSpaceA(path, &a, &b, &c, &d)) << (path ? path : "null");
    }
    // An absolute folder works even when only the free figure is asked for.
    EXPECT_TRUE(GetDiskFreeSpaceExA("/tmp", nullptr, nullptr, &free));
}

// A file's size by name, past 4 GB too (a sparse file takes no space), and its write time.
TEST(Attributes, SizeAndTimeByName) {
    TempDir dir{"size"};
    WriteFile(dir / "small.avi", "12345");
    const auto big = dir / "big.avi";
    WriteFile(big, "");
    // 5 GiB + 7 needs the high size word: high is 1 and low is 1073741831.
    std::filesystem::resize_file(big, (5ull << 30) + 7);
    struct Case {
        std::filesystem::path path;
        bool found;
        ULONGLONG size;
    } cases[] = {{dir / "small.avi", true, 5},
                 {big, true, (5ull << 30) + 7},
                 {dir.Path(), true, 0},
                 {dir / "missing.avi", false, 0}};
    for (const Case& c : cases) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_EQ(GetFileAttributesExA(c.path.c_str(), GetFileExInfoStandard, &data) != FALSE,
                  c.found)
            << c.path;
        if (!c.found) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.path;
            continue;
        }
        EXPECT_EQ((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, c.size)
            << c.path;
        EXPECT_EQ(data.dwFileAttributes, GetFileAttributesA(c.path.c_str())) << c.path;
        // Written within the last hour (100 ns ticks since 1601).
        const ULONGLONG written =
            (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
            data.ftLastWriteTime.dwLowDateTime;
        const auto now =
            static_cast<ULONGLONG>(std::time(nullptr)) * 10000000ull + 116444736000000000ull;
        EXPECT_LT(now > written ? now - written : written - now, 3600ull * 10000000ull) << c.path;
    }
    // A null output buffer makes the call fail.
    EXPECT_FALSE(GetFileAttributesExA(big.c_str(), GetFileExInfoStandard, nullptr));
}

TEST(Attributes, ReadOnlyHiddenDirectoryAndMissing) {
    TempDir dir{"attr"};
    WriteFile(dir / "plain.txt", "x");
    // A name that starts with a dot reads as FILE_ATTRIBUTE_HIDDEN.
    WriteFile(dir / ".hidden", "x");
    struct Case {
        std::string path;
        DWORD expected;
    } cases[] = {
        {(dir / "plain.txt").string(), FILE_ATTRIBUTE_NORMAL},
        {(dir / ".hidden").string(), FILE_ATTRIBUTE_HIDDEN},
        {dir.Path().string(), FILE_ATTRIBUTE_DIRECTORY},
        {(dir / "missing").string(), INVALID_FILE_ATTRIBUTES},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileAttributesA(c.path.c_str()), c.expected) << c.path;
    }
    // The last error comes from the loop's last case, the missing file.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    GetFileAttributesA((dir / "no/such").c_str());
    // A missing parent folder gives ERROR_PATH_NOT_FOUND instead.
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    std::string plain = (dir / "plain.txt").string();
    ASSERT_TRUE(SetFileAttributesA(plain.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA(plain.c_str()), FILE_ATTRIBUTE_READONLY);
    struct stat st {};
    stat(plain.c_str(), &st);
    // Read-only clears all three write bits of the mode.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // A read-only file cannot be deleted, as on Windows.
    EXPECT_FALSE(DeleteFileA(plain.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributesA(plain.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(plain.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileA(plain.c_str()));
    EXPECT_FALSE(DeleteFileA(plain.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // DeleteFileA does not remove a directory.
    EXPECT_FALSE(DeleteFileA(dir.Path().c_str()));
    EXPECT_FALSE(SetFileAttributesA((dir / "missing").c_str(), FILE_ATTRIBUTE_NORMAL));
}

TEST(MoveFile, RenamesButNeverReplaces) {
    TempDir dir{"move"};
    WriteFile(dir / "a.bmp", "frame");
    WriteFile(dir / "taken.bmp", "other");
    // The target exists, so the move fails with ERROR_ALREADY_EXISTS and the target keeps its
    // contents.
    EXPECT_FALSE(MoveFileA((dir / "a.bmp").c_str(), (dir / "taken.bmp").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadFile(dir / "taken.bmp"), "other");
    EXPECT_TRUE(MoveFileA((dir / "a.bmp").c_str(), (dir / "b.bmp").c_str()));
    EXPECT_EQ(ReadFile(dir / "b.bmp"), "frame");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.bmp"));
    // The source is gone after the rename, so moving it again finds nothing.
    EXPECT_FALSE(MoveFileA((dir / "a.bmp").c_str(), (dir / "c.bmp").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(MoveFile, AcrossFileSystemsCopiesAndDeletes) {
    // /dev/shm is a tmpfs on Linux; the temporary folder normally is not.
    TempDir here{"move"};
    std::filesystem::path shm = "/dev/shm";
    struct stat a {
    }, b{};
    // Skips when /dev/shm is missing or on the same device as the temporary folder, because a move
    // there would be a plain rename.
    if (stat(shm.c_str(), &b) != 0 ||
        (stat(here.Path().c_str(), &a) == 0 && a.st_dev == b.st_dev)) {
        GTEST_SKIP() << "no second file system to move across";
    }
    std::string content(300000, 'z');
    WriteFile(here / "snap.bmp", content);
    // The pid in the name keeps parallel runs apart in the shared /dev/shm.
    std::string target = (shm / ("vidorra-move-" + std::to_string(getpid()) + ".bmp")).string();
    ASSERT_TRUE(MoveFileA((here / "snap.bmp").c_str(), target.c_str()));
    EXPECT_EQ(ReadFile(target), content);
    EXPECT_FALSE(std::filesystem::exists(here / "snap.bmp"));
    WriteFile(here / "second.bmp", "x");
    // A move across file systems also refuses an existing target and leaves its contents alone.
    EXPECT_FALSE(MoveFileA((here / "second.bmp").c_str(), target.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadFile(target), content);
    // /dev/shm is outside the TempDir, so the target has to be removed by hand.
    std::filesystem::remove(target);
}

}  // namespace
