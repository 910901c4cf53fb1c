/*
 * Tests the emulated registry API: creating and opening keys by backslash path with names compared
 * case-insensitively, setting and querying typed values, listing subkeys, deleting, and rejecting
 * bad handles. Each root key is backed by a hive file named after it under the system root's
 * registry folder. Several tests read those files back or write them by hand to check how the hive
 * persists and loads: after a fork, under concurrent writers, when damaged or when it uses one
 * line per key, and at the 512-level depth limit. The PCI fixture builds a folder of per-slot
 * device files and points the kernel ini at it. Generated device keys should then appear only
 * while a 9x version is configured. KeyHolder, QueryString and EnumKeys are shared by all the
 * tests.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/platform/kernel/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace {

using kernel_test::VersionIni;
using kernel_test::WriteKernelIni;
using testing_support::TempDir;
using testing_support::WriteFile;

// Closes a registry handle when the test is done with it.
struct KeyHolder {
    // A null handle means nothing was opened, so a holder whose open failed closes nothing; tests
    // also read this field to check that a failed open left it null.
    HKEY key = nullptr;
    ~KeyHolder() {
        if (key) {
            RegCloseKey(key);
        }
    }
};

// Reads into a zero-filled 256-byte buffer, so data shorter than the buffer always ends in a
// terminator for the std::string constructor. Any error gives an empty string, and the optional
// result pointer lets a caller tell a missing value from an empty one. The type is fetched but not
// checked, and a value longer than the buffer fails with ERROR_MORE_DATA and reads as empty.
std::string QueryString(HKEY key, const char* name, LONG* result = nullptr) {
    char buffer[256] = {};
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (result) {
        *result = r;
    }
    return r == ERROR_SUCCESS ? std::string(buffer) : std::string();
}

// Asks for index 0, 1, 2, … until the call fails. A failure other than ERROR_NO_MORE_ITEMS is
// recorded as a test failure but still ends the walk, so the names gathered so far are returned.
std::vector<std::string> EnumKeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof(name);
        LONG r = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) {
            EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
            break;
        }
        // On success the size comes back as the name's length without its terminator, not as the
        // buffer size passed in.
        EXPECT_EQ(size, std::strlen(name));
        names.emplace_back(name);
    }
    return names;
}

TEST(Registry, CreateReportsDispositionAndBuildsIntermediateKeys) {
    KeyHolder created;
    DWORD disposition = 0;
    // Four of the five levels on this path do not exist beforehand, so the create must build them
    // on the way down.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\S3\\BusmasterDevices\\Timer\\vidorra.exe", 0,
                        nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &created.key,
                        &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    KeyHolder again;
    // The same path in different letter case opens the key just made, so every level is matched
    // case-insensitively.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\s3\\BusmasterDevices\\Timer\\VIDORRA.EXE", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &again.key, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    KeyHolder middle;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\S3\\BusmasterDevices", 0, KEY_READ,
                            &middle.key),
              ERROR_SUCCESS);
    // The intermediate level holds exactly one subkey, showing the missing levels were created
    // once and not duplicated by the second, differently cased create.
    EXPECT_EQ(EnumKeys(middle.key), std::vector<std::string>{"Timer"});
    KeyHolder missing;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nothing", 0, KEY_READ, &missing.key),
              ERROR_FILE_NOT_FOUND);
    // A failed open leaves the output handle null.
    EXPECT_EQ(missing.key, nullptr);
}

TEST(Registry, ValuesOfEveryTypeSurviveAReopenFromAnotherProcess) {
    {
        KeyHolder key;
        // The writes happen inside this block so the handle is closed before the fork.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Intel\\Intercast\\TVControl", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.key, nullptr),
                  ERROR_SUCCESS);
        const char path[] = "/opt/tv dir/TVCtrl=%.dll";
        // sizeof includes the terminator, so the stored string is 25 bytes long.
        ASSERT_EQ(RegSetValueExA(key.key, "TVControlDLL", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(path), sizeof(path)),
                  ERROR_SUCCESS);
        DWORD number = 0x12345678;
        ASSERT_EQ(RegSetValueExA(key.key, "Number", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&number), 4),
                  ERROR_SUCCESS);
        const BYTE binary[] = {0, 1, 0xFF, '\n', ' ', '%'};
        ASSERT_EQ(RegSetValueExA(key.key, "Blob", 0, REG_BINARY, binary, sizeof(binary)),
                  ERROR_SUCCESS);
        // The literal adds its own terminator after the written one, so sizeof gives 9 bytes:
        // "one\0two\0\0", which the case table expects back.
        const char multi[] = "one\0two\0";
        ASSERT_EQ(RegSetValueExA(key.key, "List", 0, REG_MULTI_SZ,
                                 reinterpret_cast<const BYTE*>(multi), sizeof(multi)),
                  ERROR_SUCCESS);
        // A null name sets the key's default value; it is read back below under the empty name "".
        // Five bytes include the terminator.
        ASSERT_EQ(
            RegSetValueExA(key.key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("dflt"), 5),
            ERROR_SUCCESS);
    }
    // A child process reads what this one wrote: the hive lives in the file, not in memory.
    pid_t child = fork();
    // The child checks values using lowercase names, and leaves with _exit so it skips the test
    // framework's teardown. It exits with 0 if both values match, 1 if the key cannot be opened,
    // and 2 if a value is wrong.
    if (child == 0) {
        HKEY key = nullptr;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\intel\\intercast\\tvcontrol", &key) != 0) {
            _exit(1);
        }
        DWORD type = 0;
        DWORD number = 0;
        DWORD size = 4;
        RegQueryValueExA(key, "number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
        _exit(type == REG_DWORD && number == 0x12345678 &&
                      QueryString(key, "tvcontroldll") == "/opt/tv dir/TVCtrl=%.dll"
                  ? 0
                  : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The child's exit code is its verdict: any non-zero code, or an abnormal end, fails the test
    // here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    KeyHolder key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Intel\\Intercast\\TVControl", 0,
                            KEY_READ, &key.key),
              ERROR_SUCCESS);
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"Blob", REG_BINARY, std::string("\0\1\xFF\n %", 6)},
        {"List", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
        {"", REG_SZ, std::string("dflt\0", 5)},
        {"NUMBER", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
    };
    for (const auto& c : cases) {
        DWORD type = 0;
        DWORD size = 0;
        // Probing with no buffer gives the size.
        ASSERT_EQ(RegQueryValueExA(key.key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS)
            << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(size, c.data.size()) << c.name;
        // Prefilled with 'X' so any byte the query fails to write shows up as a mismatch.
        std::string data(size, 'X');
        ASSERT_EQ(RegQueryValueExA(key.key, c.name, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data.data()), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(data, c.data) << c.name;
        if (size > 0) {
            // With a buffer one byte short, the call refuses with ERROR_MORE_DATA and writes back
            // the size it needs. For example, Blob passes 5 and gets 6 back.
            DWORD small = size - 1;
            EXPECT_EQ(RegQueryValueExA(key.key, c.name, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data.data()), &small),
                      ERROR_MORE_DATA);
            EXPECT_EQ(small, size);
        }
    }
    LONG result = 0;
    QueryString(key.key, "absent", &result);
    EXPECT_EQ(result, ERROR_FILE_NOT_FOUND);
}

TEST(Registry, KeysCreatedBySeveralProcessesAtOnceAreAllKept) {
    // Three child processes each create 15 differently named keys under the same parent at the
    // same time; every one of them is expected to report success.
    const int succeeded = testing_support::RunInChildProcesses(3, [](int p) {
        for (int i = 0; i < 15; ++i) {
            std::string path = "Software\\Race\\p" + std::to_string(p) + "_" + std::to_string(i);
            HKEY key = nullptr;
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) != ERROR_SUCCESS) {
                return false;
            }
            RegCloseKey(key);
        }
        return true;
    });
    EXPECT_EQ(succeeded, 3);
    KeyHolder race;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Race", 0, KEY_READ, &race.key),
              ERROR_SUCCESS);
    // 3 × 15 = 45 subkeys must all be present, so no process's save of the shared hive file may
    // drop another's keys.
    EXPECT_EQ(EnumKeys(race.key).size(), 45u);
}

TEST(Registry, EnumerationAndItsErrors) {
    KeyHolder root;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Enum", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &root.key, nullptr),
              ERROR_SUCCESS);
    // The keys are created out of order so the listing's order comes from the registry, not from
    // creation.
    for (const char* name : {"beta", "Alpha", "a-rather-long-key-name"}) {
        KeyHolder child;
        ASSERT_EQ(RegCreateKeyExA(root.key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &child.key, nullptr),
                  ERROR_SUCCESS);
    }
    // Names are listed in case-insensitive order: "a-rather…" before "Alpha" before "beta".
    EXPECT_EQ(EnumKeys(root.key),
              (std::vector<std::string>{"a-rather-long-key-name", "Alpha", "beta"}));
    char name[8];
    DWORD size = sizeof(name);
    // The 22-character name at index 0 does not fit in 8 bytes, so the call fails instead of
    // cutting the name short.
    EXPECT_EQ(RegEnumKeyExA(root.key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    size = 6;  // "Alpha" and its terminator fit exactly
    EXPECT_EQ(RegEnumKeyExA(root.key, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Alpha");
    size = sizeof(name);
    // Index 3 equals the subkey count, so it is one past the end.
    EXPECT_EQ(RegEnumKeyExA(root.key, 3, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

TEST(Registry, InvalidAndClosedHandlesAreRejected) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // An address no open ever returned, so the handle table cannot know it.
    HKEY bogus = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x12345));
    // Each of the four calls must refuse a handle that was already closed, an invented one, and
    // null.
    for (HKEY bad : {key, bogus, static_cast<HKEY>(nullptr)}) {
        HKEY out = nullptr;
        DWORD size = 0;
        EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyExA(bad, "a", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExA(bad, "a", nullptr, nullptr, nullptr, &size),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueExA(bad, "a", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
                  ERROR_INVALID_HANDLE);
    }
}

TEST(Registry, DeletingValuesAndKeys) {
    KeyHolder key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Del\\Leaf", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key.key, nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(key.key, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              ERROR_SUCCESS);
    // Value names match case-insensitively: "V" removes "v", and a second delete finds nothing.
    EXPECT_EQ(RegDeleteValueA(key.key, "V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key.key, "V"), ERROR_FILE_NOT_FOUND);
    // A key that still has a subkey cannot be deleted; once its only leaf is gone the path no
    // longer opens.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Del"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Del\\Leaf"), ERROR_SUCCESS);
    KeyHolder gone;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Del\\Leaf", 0, KEY_READ, &gone.key),
              ERROR_FILE_NOT_FOUND);
}

TEST(Registry, CorruptHiveFileReadsAsEmptyWithoutCrashing) {
    auto folder = testing_support::SystemRoot() / "registry";
    std::filesystem::create_directories(folder);
    // The hive is written by hand: a header, then "K path" lines for keys and "V name type
    // hex-data" lines for values, mixed with lines that cannot be parsed. The damaged lines are
    // expected to be skipped while the sound ones still load.
    WriteFile(folder / "HKEY_LOCAL_MACHINE.reg",
              "VIDORRA-REGISTRY 1\nK Good\nV a 1 6869\nV b 1 zz\nV c x 00\nK %G1\nV d 4 01\n"
              "K Bad\\\\Path\ngarbage\nV\n");
    KeyHolder key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Good", 0, KEY_READ, &key.key), ERROR_SUCCESS);
    DWORD size = 0;
    // "6869" is two hex digit pairs, so the value is 2 bytes long.
    EXPECT_EQ(RegQueryValueExA(key.key, "a", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);
    // A value whose data is not hex is not loaded at all.
    EXPECT_EQ(RegQueryValueExA(key.key, "b", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // A hive with no header and binary bytes loads as an empty root, so opening any key under it
    // reports not found.
    WriteFile(folder / "HKEY_USERS.reg", std::string("\0\xff\n\n", 4));
    KeyHolder users;
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "x", 0, KEY_READ, &users.key), ERROR_FILE_NOT_FOUND);
}

// A path of `levels` one-letter keys, "k\\k\\...".
std::string DeepPath(std::size_t levels) {
    // Builds n levels as a path of 2n−1 characters, for example 3 gives "k\\k\\k"; 0 gives the
    // empty path.
    std::string path;
    for (std::size_t i = 0; i < levels; ++i) {
        path += i == 0 ? "k" : "\\k";
    }
    return path;
}

std::string HivePath(const char* root) {
    // For example "HKEY_CURRENT_USER" gives <system root>/registry/HKEY_CURRENT_USER.reg.
    return (testing_support::SystemRoot() / "registry" / (std::string(root) + ".reg")).string();
}

TEST(Registry, KeysLieAtMost512LevelsDeep) {
    struct Case {
        const char* name;
        std::size_t below;  // levels of the handle the path is created under
        std::size_t levels;
        LONG expected;
    } cases[] = {
        {"512 levels", 0, 512, ERROR_SUCCESS},
        {"513 levels", 0, 513, ERROR_INVALID_PARAMETER},
        {"50 000 levels", 0, 50000, ERROR_INVALID_PARAMETER},
        {"12 more below a key 500 deep", 500, 12, ERROR_SUCCESS},
        {"13 more below a key 500 deep", 500, 13, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh HKEY_CURRENT_USER hive so keys from an earlier case do not
        // change its depth.
        std::filesystem::remove(HivePath("HKEY_CURRENT_USER"));
        KeyHolder base;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, DeepPath(c.below).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &base.key, nullptr),
                  ERROR_SUCCESS)
            << c.name;
        // A snapshot of the hive before the deep create, so a refused create can be shown to write
        // nothing.
        const std::string before = testing_support::ReadFile(HivePath("HKEY_CURRENT_USER"));
        KeyHolder deep;
        // The limit counts depth from the root, not from the handle: 500 + 12 = 512 is accepted,
        // 500 + 13 = 513 is refused.
        EXPECT_EQ(RegCreateKeyExA(base.key, DeepPath(c.levels).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &deep.key, nullptr),
                  c.expected)
            << c.name;
        const std::string after = testing_support::ReadFile(HivePath("HKEY_CURRENT_USER"));
        if (c.expected != ERROR_SUCCESS) {
            EXPECT_EQ(deep.key, nullptr) << c.name;
            EXPECT_EQ(after, before) << c.name;
            continue;
        }
        // The deepest key is found again, and the hive holds one line for the chain, not one
        // per level: its size grows with the depth, not with its square.
        KeyHolder again;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, DeepPath(c.below + c.levels).c_str(), 0,
                                KEY_READ, &again.key),
                  ERROR_SUCCESS)
            << c.name;
        // At 512 levels the one chain line is about 1 KB, under the bound of 4 × 512 + 64 = 2112.
        // A line for every level would need roughly 512² ≈ 262 000 bytes.
        EXPECT_LT(after.size(), 4 * (c.below + c.levels) + 64) << c.name;
    }
}

TEST(Registry, DamagedHiveWithTooDeepKeysLoadsTheRest) {
    auto folder = testing_support::SystemRoot() / "registry";
    std::filesystem::create_directories(folder);
    // 300 000 levels in 600 KB, beside a key at the limit and a sound one with a value.
    WriteFile(folder / "HKEY_LOCAL_MACHINE.reg",
              "VIDORRA-REGISTRY 1\nK " + DeepPath(300000) + "\nV lost 4 01000000\nK " +
                  DeepPath(512) + "\nK Good\nV a 1 6869\nK " + DeepPath(513) + "\n");
    // Loading the hive reports refused keys on standard error, so the stream is captured around
    // the first open that loads it.
    testing::internal::CaptureStderr();
    KeyHolder good;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Good", 0, KEY_ALL_ACCESS, &good.key),
              ERROR_SUCCESS);
    const std::string reported = testing::internal::GetCapturedStderr();
    // Two keys are refused, the 300 000-level one and the 513-level one, and the report names the
    // deepest.
    EXPECT_NE(reported.find("2 key(s) deeper than 512 levels refused, the deepest 300000"),
              std::string::npos)
        << reported;

    KeyHolder limit;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeepPath(512).c_str(), 0, KEY_READ, &limit.key),
              ERROR_SUCCESS);
    KeyHolder tooDeep;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeepPath(513).c_str(), 0, KEY_READ, &tooDeep.key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(tooDeep.key, nullptr);
    // A write keeps what was sound and drops the refused keys.
    const BYTE one[] = {1, 0, 0, 0};
    // Setting a value saves the whole hive again. The size bound and the missing "lost" value show
    // the refused 300 000-level key, with its value, was not written back.
    ASSERT_EQ(RegSetValueExA(good.key, "b", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    const std::string hive = testing_support::ReadFile(HivePath("HKEY_LOCAL_MACHINE"));
    EXPECT_LT(hive.size(), 4096u);
    EXPECT_EQ(hive.find("lost"), std::string::npos);
    // The sound value loaded earlier still reads "hi", from hex 6869.
    EXPECT_EQ(QueryString(good.key, "a"), "hi");
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeepPath(512).c_str(), 0, KEY_READ, &limit.key),
              ERROR_SUCCESS);
}

TEST(Registry, HivesWithALineForEveryKeyStillLoadAndKeepEmptyKeys) {
    // Hives written before chains were shortened name every key on its own line.
    auto folder = testing_support::SystemRoot() / "registry";
    std::filesystem::create_directories(folder);
    // Every level has its own K line, including the empty root "K " and the bare "Software" line.
    WriteFile(folder / "HKEY_LOCAL_MACHINE.reg",
              "VIDORRA-REGISTRY 1\nK \nK Software\nK Software\\Empty\nK Software\\Vendor\n"
              "K Software\\Vendor\\Tool\nV Path 1 2f746d7000\n");
    KeyHolder vendor;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vendor", 0, KEY_ALL_ACCESS, &vendor.key),
              ERROR_SUCCESS);
    const BYTE one[] = {1, 0, 0, 0};
    ASSERT_EQ(RegSetValueExA(vendor.key, "n", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    KeyHolder software;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &software.key),
              ERROR_SUCCESS);
    // "Empty" has no values or subkeys but is still kept as a key.
    EXPECT_EQ(EnumKeys(software.key), (std::vector<std::string>{"Empty", "Vendor"}));
    KeyHolder tool;
    ASSERT_EQ(RegOpenKeyExA(vendor.key, "Tool", 0, KEY_READ, &tool.key), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(tool.key, "Path"), "/tmp");
    // The saved hive drops "K Software", which its children's lines already imply. It keeps "K
    // Software\\Empty" because that key is a leaf, keeps the root line, and places the new value n
    // under its own key's line.
    EXPECT_EQ(testing_support::ReadFile(HivePath("HKEY_LOCAL_MACHINE")),
              "VIDORRA-REGISTRY 1\nK \nK Software\\Empty\nK Software\\Vendor\nV n 4 01000000\n"
              "K Software\\Vendor\\Tool\nV Path 1 2f746d7000\n");
}

// A PCI devices folder with a Bt878 (video and audio functions) and a display adapter.
class PciFixture : public ::testing::Test {
  protected:
    TempDir pci{"pci"};
    // Writes one folder per slot holding six one-line text files, each value followed by a
    // newline.
    void Device(const std::string& slot, const std::string& vendor, const std::string& device,
                const std::string& subVendor, const std::string& subDevice,
                const std::string& revision, const std::string& cls) {
        auto dir = pci / slot;
        std::filesystem::create_directories(dir);
        WriteFile(dir / "vendor", vendor + "\n");
        WriteFile(dir / "device", device + "\n");
        WriteFile(dir / "subsystem_vendor", subVendor + "\n");
        WriteFile(dir / "subsystem_device", subDevice + "\n");
        WriteFile(dir / "revision", revision + "\n");
        WriteFile(dir / "class", cls + "\n");
    }
    void SetUp() override {
        // Slot 0a carries two functions of one device, .0 and .1, sharing vendor and subsystem;
        // the third device sits on bus 01.
        Device("0000:00:0a.0", "0x109e", "0x036e", "0x0070", "0x13eb", "0x11", "0x040000");
        Device("0000:00:0a.1", "0x109e", "0x0878", "0x0070", "0x13eb", "0x11", "0x048000");
        Device("0000:01:00.0", "0x10de", "0x0020", "0x10de", "0x0000", "0x04", "0x030000");
        // A folder without device files, which must not produce a device key, since only three are
        // expected.
        std::filesystem::create_directories(pci / "not-a-device");
    }
    // An ini section that points the kernel at the fixture's folder.
    std::string RegistryConfig() { return "[Registry]\nPciDevices=" + pci.Path().string() + "\n"; }
};

TEST_F(PciFixture, Windows9xListsPciDevicesInDynData) {
    // Platform 1, version 4.10, selects a 9x system, under which HKEY_DYN_DATA exists.
    WriteKernelIni(VersionIni(1, 4, 10, 2222, " A") + RegistryConfig());
    KeyHolder list;
    ASSERT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_ALL_ACCESS, &list.key),
              ERROR_SUCCESS);
    std::vector<std::string> hardwareKeys;
    for (const auto& name : EnumKeys(list.key)) {
        KeyHolder node;
        ASSERT_EQ(RegOpenKeyExA(list.key, name.c_str(), 0, KEY_ALL_ACCESS, &node.key),
                  ERROR_SUCCESS);
        hardwareKeys.push_back(QueryString(node.key, "HardWareKey"));
    }
    // The subsystem part puts the subsystem device before the vendor, so 0x13eb and 0x0070 give
    // SUBSYS_13EB0070. Slot "0000:00:0a.1" gives BUS_00&DEV_0A&FUNC_01, with hex written in upper
    // case.
    EXPECT_EQ(hardwareKeys,
              (std::vector<std::string>{
                  "PCI\\VEN_109E&DEV_036E&SUBSYS_13EB0070&REV_11\\BUS_00&DEV_0A&FUNC_00",
                  "PCI\\VEN_109E&DEV_0878&SUBSYS_13EB0070&REV_11\\BUS_00&DEV_0A&FUNC_01",
                  "PCI\\VEN_10DE&DEV_0020&SUBSYS_000010DE&REV_04\\BUS_01&DEV_00&FUNC_00"}));

    // The enumerator key each names exists below HKEY_LOCAL_MACHINE\Enum, as on Windows 98.
    KeyHolder device;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      "Enum\\PCI\\VEN_109E&DEV_036E&SUBSYS_13EB0070&REV_11\\BUS_00&DEV_0A&FUNC_00",
                      0, KEY_ALL_ACCESS, &device.key),
        ERROR_SUCCESS);
    // rfind at position 0 is a prefix test: the ID list must start with the full device ID
    // followed by a comma.
    EXPECT_EQ(QueryString(device.key, "HardwareID")
                  .rfind("PCI\\VEN_109E&DEV_036E&SUBSYS_13EB0070&REV_11,", 0),
              0u);
    EXPECT_EQ(QueryString(device.key, "Class"), "MEDIA");
    EXPECT_EQ(QueryString(device.key, "DeviceDesc"), "Brooktree Bt878 Video Capture");

    // Writing into HKEY_DYN_DATA is refused.
    HKEY created = nullptr;
    // The dynamic data root is read-only.
    EXPECT_EQ(RegCreateKeyExA(HKEY_DYN_DATA, "Config Manager\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &created, nullptr),
              ERROR_ACCESS_DENIED);
}

TEST_F(PciFixture, GeneratedDeviceKeysAreNotWrittenToTheHive) {
    WriteKernelIni(VersionIni(1, 4, 0, 950) + RegistryConfig());
    KeyHolder key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vendor", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key.key, nullptr),
              ERROR_SUCCESS);
    std::string hive = testing_support::ReadFile(testing_support::SystemRoot() /
                                                 "registry/HKEY_LOCAL_MACHINE.reg");
    EXPECT_NE(hive.find("Vendor"), std::string::npos);
    // The user's key is saved but the generated device keys are not, so they never outlive the
    // configuration that made them.
    EXPECT_EQ(hive.find("VEN_109E"), std::string::npos);
    // After the emulated system changes to NT, the device list is gone.
    WriteKernelIni(VersionIni(2, 5, 0, 2195) + RegistryConfig());
    KeyHolder enumKey;
    // Generated device keys vanish once the configured version is no longer 9x.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum\\PCI", 0, KEY_READ, &enumKey.key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(PciFixture, NtFamilyHasNoDynData) {
    for (const std::string& version :
         {VersionIni(2, 4, 0, 1381, "Service Pack 5"), VersionIni(2, 5, 0, 2195), std::string()}) {
        WriteKernelIni(version + RegistryConfig());
        HKEY key = nullptr;
        EXPECT_NE(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        // A failed open leaves the output handle null.
        EXPECT_EQ(key, nullptr);
    }
}

}  // namespace
