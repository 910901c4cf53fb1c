/*
 * Tests reading version resources from shared objects. LoadBlock gets a file's block through the
 * size call and then the fetch call. VerQueryValueA then looks up string values by language block
 * and name, and the fixed number record by "\\". Files with no block, a damaged block, or no file
 * at all are expected to give size 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::BinDir;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

std::vector<char> LoadBlock(const std::string& path) {
    // Starts at 7 so the check sees the call overwrite it with 0.
    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    std::vector<char> block(size);
    // A zero size or a failed fetch gives an empty block, which callers assert against.
    if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data())) {
        block.clear();
    }
    return block;
}

// Reads a string value; empty optional text when it is missing.
bool Query(const std::vector<char>& block, const std::string& path, std::string& out) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), path.c_str(), &value, &length)) {
        return false;
    }
    out = static_cast<const char*>(value);
    // The reported length counts the terminator.
    EXPECT_EQ(length, out.size() + 1);
    return true;
}

TEST(VersionInfo, StringsAreFoundByLanguageBlockAndName) {
    auto block = LoadBlock((BinDir() / "KernelTestModule.dll").string());
    ASSERT_FALSE(block.empty());
    struct Case {
        const char* path;
        bool found;
        const char* value;
    } cases[] = {
        {"\\StringFileInfo\\041104b0\\FileVersion", true, "1.2.3.4"},
        {"\\StringFileInfo\\041104B0\\productname", true, "Vidorra テスト版"},
        {"\\StringFileInfo\\041104b0\\Comments", true, "a = b"},
        {"\\StringFileInfo\\040904b0\\FileVersion", true, "9.8.7.6"},
        // Only the named block is searched, even when another has the value.
        {"\\StringFileInfo\\041104b0\\EnglishOnly", false, ""},
        {"\\StringFileInfo\\040904b0\\EnglishOnly", true, "yes"},
        {"\\StringFileInfo\\04070000\\FileVersion", false, ""},
        {"\\StringFileInfo\\041104b0", false, ""},
        {"\\VarFileInfo\\Translation", false, ""},
    };
    // Block and value names match case-insensitively (041104B0, productname), and a missing name
    // or a path that stops at a block is not found.
    for (const auto& c : cases) {
        std::string value;
        EXPECT_EQ(Query(block, c.path, value), c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.path;
        }
    }
}

TEST(VersionInfo, FixedRecordCarriesTheNumbers) {
    auto block = LoadBlock((BinDir() / "KernelTestModule.dll").string());
    ASSERT_FALSE(block.empty());
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    // The fixed record is 52 bytes, thirteen DWORDs.
    ASSERT_EQ(length, 52u);
    DWORD fields[13];
    std::memcpy(fields, value, sizeof(fields));
    EXPECT_EQ(fields[0], 0xFEEF04BDu);
    // The high word is the major part and the low word the minor: 0x00010002 is 1.2.
    EXPECT_EQ(fields[2], 0x00010002u);  // file version 1.2 ...
    EXPECT_EQ(fields[3], 0x00030004u);  // ... .3.4
    EXPECT_EQ(fields[9], 2u);           // a library
}

TEST(VersionInfo, FilesWithoutABlockOrDamagedOnesGiveNothing) {
    TempDir dir{"verinfo"};
    std::string library = ReadFile(BinDir() / "libvidorra_kernel.so");
    std::string module = ReadFile(BinDir() / "KernelTestModule.dll");
    // The section's name, overwritten: the block can no longer be found.
    std::string renamed = module;
    auto at = renamed.find(".vidorra_version");
    ASSERT_NE(at, std::string::npos);
    // The byte after the dot changes, giving ".Xidorra_version".
    renamed[at + 1] = 'X';
    // Section headers pointing past the end of the file.
    std::string truncated = module.substr(0, module.size() / 2);
    std::string garbage(4096, '\x7f');
    // Only the 4-byte ELF magic is valid; the 0x7f filler makes the rest of the file meaningless.
    garbage.replace(0, 4,
                    "\x7f"
                    "ELF");
    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        {"no block", library}, {"renamed", renamed}, {"truncated", truncated},
        {"garbage", garbage},  {"empty", ""},        {"text", "not an ELF file"},
    };
    for (const auto& c : cases) {
        auto path = dir / c.name;
        WriteFile(path, c.contents);
        DWORD handle = 0;
        EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), &handle), 0u) << c.name;
    }
    // A missing file gives size 0 even with a null handle pointer, and fetching from it fails.
    EXPECT_EQ(GetFileVersionInfoSizeA((dir / "missing").c_str(), nullptr), 0u);
    char buffer[128];
    EXPECT_FALSE(GetFileVersionInfoA((dir / "missing").c_str(), 0, sizeof(buffer), buffer));
}

}  // namespace
