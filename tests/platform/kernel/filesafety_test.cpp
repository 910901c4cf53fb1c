// What the kernel's file services refuse and keep: writes through symbolic links, special files
// in place of settings files and hives, permissions, damaged hives, stale temporaries, batched
// profile writes and the folders the user's files and modules may come from.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/fileutil.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/profilewrite.h"
#include "platform/kernel/systemroot.h"
#include "platform/kernel/userfiles.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using vidorra::kernel::ReplaceFileContents;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

std::string Value(const fs::path& file, const char* section, const char* key) {
    char buffer[256] = {};
    GetPrivateProfileStringA(section, key, "DEF", buffer, sizeof buffer, file.c_str());
    return buffer;
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the umask for a test and puts the old one back.
struct Umask {
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

// A pid no process has: a child that has ended and been reaped.
pid_t DeadPid() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    return pid;
}

class WriteThroughLinks : public ::testing::Test {
  protected:
    TempDir here_{"links-here"};
    TempDir there_{"links-there"};
};

TEST_F(WriteThroughLinks, TheLinkedFileIsReplacedInItsOwnFolderAndTheLinkStays) {
    struct Case {
        const char* name;
        bool targetExists;
        bool relativeLink;
    } const cases[] = {
        {"existing target, absolute link", true, false},
        {"existing target, relative link", true, true},
        {"dangling link", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = there_ / "real.ini";
        const fs::path link = here_ / "vidorra.INI";
        fs::remove(target);
        fs::remove(link);
        if (c.targetExists) {
            WriteFile(target, "old\n");
            ::chmod(target.c_str(), 0640);
        }
        fs::create_symlink(c.relativeLink ? fs::relative(target, here_.Path()) : target, link);

        Umask mask(022);
        ASSERT_EQ(ReplaceFileContents(link.string(), "new\n"), ERROR_SUCCESS);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(ReadFile(target), "new\n");
        // An existing file keeps its mode; a new one is 0666 less the umask.
        EXPECT_EQ(ModeOf(target) & 07777, c.targetExists ? 0640u : 0644u);
        // No temporary is left in either folder.
        EXPECT_EQ(Names(here_.Path()), std::vector<std::string>{"vidorra.INI"});
        EXPECT_EQ(Names(there_.Path()), std::vector<std::string>{"real.ini"});
    }
}

TEST_F(WriteThroughLinks, ModesAreKeptAndNeverWidened) {
    struct Case {
        mode_t before;  // 0 for a new file
        mode_t umask;
        mode_t after;
    } const cases[] = {
        {0600, 0, 0600},    // a private file stays private even without a umask
        {0640, 077, 0640},  // the mode the user gave is kept, not narrowed by the umask
        {0, 027, 0640},     // a new file: 0666 less the umask
        {0, 0, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " umask " + std::to_string(c.umask));
        const fs::path file = here_ / "mode.ini";
        fs::remove(file);
        if (c.before != 0) {
            WriteFile(file, "x\n");
            ::chmod(file.c_str(), c.before);
        }
        Umask mask(c.umask);
        ASSERT_EQ(ReplaceFileContents(file.string(), "y\n"), ERROR_SUCCESS);
        EXPECT_EQ(ModeOf(file) & 07777, c.after);
    }
}

TEST_F(WriteThroughLinks, AnythingButARegularFileIsRefusedAndKept) {
    const fs::path fifo = there_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = there_ / "folder";
    fs::create_directory(folder);
    const fs::path loop = here_ / "loop";
    fs::create_symlink(here_ / "loop2", loop);
    fs::create_symlink(loop, here_ / "loop2");
    const fs::path fifoLink = here_ / "to-fifo";
    fs::create_symlink(fifo, fifoLink);

    for (const fs::path& path : {fifo, fifoLink, folder}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(ReplaceFileContents(path.string(), "data"), ERROR_ACCESS_DENIED);
        // The profile functions refuse it the same way, without waiting for a writer.
        EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "1", path.c_str()));
        EXPECT_EQ(Value(path, "A", "x"), "DEF");
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(fifoLink));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_NE(ReplaceFileContents(loop.string(), "data"), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_symlink(loop));
    EXPECT_EQ(Names(there_.Path()), (std::vector<std::string>{"fifo", "folder"}));
}

TEST_F(WriteThroughLinks, ADeviceNodeIsNeverReplaced) {
    // A node of the test's own, like /dev/null (1,3); the system's /dev is left alone.
    const fs::path node = there_ / "null";
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "device nodes cannot be made here";
    }
    const fs::path link = here_ / "vidorra.INI";
    fs::create_symlink(node, link);
    EXPECT_EQ(ReplaceFileContents(link.string(), "data"), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "1", link.c_str()));
    EXPECT_TRUE(fs::is_character_file(node));
    std::string text;
    EXPECT_EQ(vidorra::kernel::ReadWholeFile(link.string(), text), ERROR_ACCESS_DENIED);
}

TEST_F(WriteThroughLinks, WritersThroughALinkFromAnotherFolderTakeTurnsWithTheOthers) {
    const fs::path file = there_ / "shared.ini";
    const fs::path link = here_ / "link.ini";
    WriteFile(file, "[S]\n");
    fs::create_symlink(file, link);
    const int succeeded = testing_support::RunInChildProcesses(4, [&](int p) {
        const fs::path& path = p % 2 == 0 ? file : link;
        for (int i = 0; i < 25; ++i) {
            const std::string key = "p" + std::to_string(p) + "_" + std::to_string(i);
            if (!WritePrivateProfileStringA("S", key.c_str(), "v", path.c_str())) {
                return false;
            }
        }
        return true;
    });
    EXPECT_EQ(succeeded, 4);
    for (int p = 0; p < 4; ++p) {
        for (int i = 0; i < 25; ++i) {
            const std::string key = "p" + std::to_string(p) + "_" + std::to_string(i);
            EXPECT_EQ(Value(file, "S", key.c_str()), "v") << key;
        }
    }
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(SpecialFiles, ReadsRefuseWhatIsNoRegularFileWithoutBlocking) {
    TempDir dir{"special"};
    const fs::path fifo = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path large = dir / "large.ini";
    {
        // Sparse: larger than any settings file may be, without using the disk.
        WriteFile(large, "[A]\nx=1\n");
        fs::resize_file(large, vidorra::kernel::kReadLimit + 1);
    }
    std::string text;
    // A FIFO without a writer would block an ordinary open for good.
    EXPECT_EQ(vidorra::kernel::ReadWholeFile(fifo.string(), text), ERROR_ACCESS_DENIED);
    EXPECT_EQ(vidorra::kernel::ReadWholeFile(dir.Path().string(), text), ERROR_ACCESS_DENIED);
    EXPECT_EQ(vidorra::kernel::ReadWholeFile(large.string(), text), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(Value(fifo, "A", "x"), "DEF");
    EXPECT_EQ(GetPrivateProfileIntA("A", "x", 7, fifo.c_str()), 7u);
    // A large file is still read by the streaming reader, but never edited in memory.
    EXPECT_EQ(Value(large, "A", "x"), "1");
    EXPECT_FALSE(WritePrivateProfileStringA("A", "x", "2", large.c_str()));
    EXPECT_EQ(fs::file_size(large), vidorra::kernel::kReadLimit + 1);
}

TEST(StaleTemporaries, OnlyThisUsersFilesOfEndedProcessesAreRemoved) {
    TempDir dir{"stale"};
    const std::string dead = std::to_string(DeadPid());
    const std::string alive = std::to_string(getpid());
    const std::vector<std::string> removed = {".vidorra.INI.tmp-" + dead + "-a1B2c3",
                                              ".HKEY_CURRENT_USER.reg.tmp-" + dead + "-zzzzzz"};
    const std::vector<std::string> kept = {
        ".vidorra.INI.tmp-" + alive + "-a1B2c3",  // a write in progress
        "vidorra.INI.tmp-" + dead + "-a1B2c3",    // not a hidden temporary
        ".vidorra.INI.tmp-" + dead + "-a1B2",     // not the pattern
        ".vidorra.INI.tmp-x" + dead + "-a1B2c3", "vidorra.INI",
        ".other-users.tmp-" + dead + "-a1B2c3",  ".link.tmp-" + dead + "-a1B2c3",
    };
    for (const auto& name : removed) {
        WriteFile(dir / name, "partial");
    }
    for (const auto& name : kept) {
        if (name.rfind(".link", 0) == 0) {
            fs::create_symlink(dir / "vidorra.INI", dir / name);
        } else {
            WriteFile(dir / name, "keep");
        }
    }
    ASSERT_EQ(::chown((dir / (".other-users.tmp-" + dead + "-a1B2c3")).c_str(), kNobody, kNogroup),
              0);
    EXPECT_EQ(vidorra::kernel::RemoveStaleTemporaries(dir.Path().string()), 2);
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir.Path()), expected);
}

TEST(StaleTemporaries, AKilledWriteLeavesAFileTheNextStartRemoves) {
    TempDir dir{"killed"};
    const fs::path file = dir / "vidorra.INI";
    WriteFile(file, "[A]\nx=1\n");
    // A child that stops in the middle of a write: its temporary exists when it is killed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        const std::string temp =
            (dir / (".vidorra.INI.tmp-" + std::to_string(getpid()) + "-Abc123")).string();
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        [[maybe_unused]] auto n = write(ready[1], "x", 1);
        pause();
        _exit(fd >= 0 ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(vidorra::kernel::RemoveStaleTemporaries(dir.Path().string()), 0);  // still running
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(vidorra::kernel::RemoveStaleTemporaries(dir.Path().string()), 1);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"vidorra.INI"});
    EXPECT_EQ(Value(file, "A", "x"), "1");
}

class Batch : public ::testing::Test {
  protected:
    void SetUp() override { WriteFile(file_, "[A]\nx=1\n; note\n[B]\ny=2\n"); }
    TempDir dir_{"batch"};
    fs::path file_ = dir_ / "vidorra.INI";
};

TEST_F(Batch, WritesReachTheFileInOneReplacementAtTheEnd) {
    struct stat before {};
    ::stat(file_.c_str(), &before);
    {
        vidorra::kernel::ProfileWriteBatch batch(file_.string());
        EXPECT_TRUE(WritePrivateProfileStringA("A", "x", "10", file_.c_str()));
        EXPECT_TRUE(WritePrivateProfileStringA("B", "y", nullptr, file_.c_str()));
        EXPECT_TRUE(WritePrivateProfileStringA("C", "z", "3", file_.c_str()));
        EXPECT_TRUE(WritePrivateProfileSectionA("D", "a=1\0b=2\0", file_.c_str()));
        // Nothing on disk yet: a kill now leaves the old settings whole.
        EXPECT_EQ(ReadFile(file_), "[A]\nx=1\n; note\n[B]\ny=2\n");
    }
    // The same text the single writes make, comments and order kept.
    EXPECT_EQ(ReadFile(file_), "[A]\nx=10\n; note\n[B]\n[C]\nz=3\n[D]\na=1\nb=2\n");
    struct stat after {};
    ::stat(file_.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);

    // A batch that changes nothing leaves the file as it is.
    {
        vidorra::kernel::ProfileWriteBatch batch(file_.string());
        EXPECT_TRUE(WritePrivateProfileStringA("A", "x", "10", file_.c_str()));
    }
    struct stat unchanged {};
    ::stat(file_.c_str(), &unchanged);
    EXPECT_EQ(unchanged.st_ino, after.st_ino);
}

TEST_F(Batch, OtherFilesAndOtherThreadsKeepTheirUsualWrites) {
    const fs::path other = dir_ / "other.ini";
    {
        vidorra::kernel::ProfileWriteBatch batch(file_.string());
        EXPECT_TRUE(WritePrivateProfileStringA("A", "x", "batched", file_.c_str()));
        // Another file, even in the same folder, is written at once.
        EXPECT_TRUE(WritePrivateProfileStringA("O", "k", "v", other.c_str()));
        EXPECT_EQ(ReadFile(other), "[O]\nk=v\n");
        // Another thread's write to the same file is made at once and kept by the batch's end.
        std::thread([this] {
            EXPECT_TRUE(WritePrivateProfileStringA("T", "t", "1", file_.c_str()));
        }).join();
        EXPECT_EQ(Value(file_, "T", "t"), "1");
        EXPECT_EQ(Value(file_, "A", "x"), "1");
    }
    EXPECT_EQ(Value(file_, "A", "x"), "batched");
    EXPECT_EQ(Value(file_, "T", "t"), "1");
    // After the batch, the thread's writes go to the file one by one again.
    EXPECT_TRUE(WritePrivateProfileStringA("A", "x", "single", file_.c_str()));
    EXPECT_EQ(Value(file_, "A", "x"), "single");
}

TEST_F(Batch, AFailedReplacementIsReportedAndKeepsTheOldFile) {
    {
        vidorra::kernel::ProfileWriteBatch batch(file_.string());
        EXPECT_TRUE(WritePrivateProfileStringA("A", "x", "2", file_.c_str()));
        ::chmod(file_.c_str(), 0444);  // made read-only while the batch gathers
        EXPECT_EQ(batch.Commit(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(Value(file_, "A", "x"), "1");
}

class Hives : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(folder_); }
    void TearDown() override { fs::remove_all(folder_); }
    std::vector<std::string> Aside() const {
        std::vector<std::string> names;
        for (const auto& name : Names(folder_)) {
            if (name.rfind("HKEY_CURRENT_USER.reg.damaged-", 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }
    // The string value `name` of HKEY_CURRENT_USER\Software\Vidorra, or "<none>".
    static std::string Query(const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vidorra", 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
            return "<none>";
        }
        char data[64] = {};
        DWORD size = sizeof data;
        const LONG result =
            RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        return result == ERROR_SUCCESS ? std::string(data) : "<none>";
    }
    static LONG Set(const char* name, const char* value) {
        HKEY key = nullptr;
        LONG result =
            RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vidorra", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (result == ERROR_SUCCESS) {
            result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                    static_cast<DWORD>(std::strlen(value) + 1));
            RegCloseKey(key);
        }
        return result;
    }
    fs::path folder_ = testing_support::SystemRoot() / "registry";
    fs::path hive_ = folder_ / "HKEY_CURRENT_USER.reg";
};

TEST_F(Hives, AHiveSavedWithCrLfLineEndsIsReadAndKept) {
    WriteFile(hive_, "VIDORRA-REGISTRY 1\r\nK Software\\Vidorra\r\nV Name 1 686900\r\n");
    EXPECT_EQ(Query("Name"), "hi");
    ASSERT_EQ(Set("Other", "x"), ERROR_SUCCESS);
    EXPECT_EQ(Query("Name"), "hi");
    EXPECT_EQ(Query("Other"), "x");
    EXPECT_TRUE(Aside().empty());
}

TEST_F(Hives, AnUnreadableHiveIsKeptAsideAndNeverOverwritten) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string kept;  // the contents the aside file keeps, for a regular file
    } const cases[] = {
        {"not a hive", [](const fs::path& p) { WriteFile(p, "REGEDIT4\n[HKEY_CURRENT_USER]\n"); },
         "REGEDIT4\n[HKEY_CURRENT_USER]\n"},
        {"header of another version",
         [](const fs::path& p) { WriteFile(p, "VIDORRA-REGISTRY 2\nK Software\n"); },
         "VIDORRA-REGISTRY 2\nK Software\n"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        c.make(hive_);
        // A reader goes on with an empty hive and leaves the file alone.
        EXPECT_EQ(Query("Name"), "<none>");
        EXPECT_TRUE(Aside().empty());
        // A writer moves it aside first, then starts an empty hive.
        ASSERT_EQ(Set("Name", "new"), ERROR_SUCCESS);
        EXPECT_EQ(Query("Name"), "new");
        const auto aside = Aside();
        ASSERT_EQ(aside.size(), 1u);
        if (c.kept.empty()) {
            EXPECT_TRUE(fs::is_fifo(folder_ / aside[0]));
        } else {
            EXPECT_EQ(ReadFile(folder_ / aside[0]), c.kept);
        }
        // A second damaged file the same second gets a name of its own.
        WriteFile(hive_, "garbage\n");
        ASSERT_EQ(Set("Name", "newer"), ERROR_SUCCESS);
        EXPECT_EQ(Aside().size(), 2u);
    }
}

class UserFolders : public ::testing::Test {
  protected:
    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                 "VIDORRA_SYSTEM_ROOT"};
    void SetUp() override {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name)) {
                saved_.emplace_back(name, value);
            }
        }
    }
    void TearDown() override {
        for (const char* name : kVariables) {
            unsetenv(name);
        }
        for (const auto& [name, value] : saved_) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    std::vector<std::pair<std::string, std::string>> saved_;
    TempDir dir_{"userfolders"};
};

TEST_F(UserFolders, HomeComesFromThePasswordDatabaseAndRelativeXdgPathsAreIgnored) {
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(vidorra::kernel::UserConfigDirectory(), (dir_ / "home/.config/vidorra").string());
    setenv("XDG_CONFIG_HOME", (dir_ / "config/").c_str(), 1);
    EXPECT_EQ(vidorra::kernel::UserConfigDirectory(), (dir_ / "config/vidorra").string());

    // Without HOME (or with a relative one) the password database names the home, never /tmp.
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative"}) {
        if (home) {
            setenv("HOME", home, 1);
        } else {
            unsetenv("HOME");
        }
        unsetenv("XDG_CONFIG_HOME");
        const std::string expected = getpwuid(geteuid())->pw_dir;
        EXPECT_EQ(vidorra::kernel::HomeDirectory(), expected);
        EXPECT_EQ(vidorra::kernel::UserConfigDirectory(), expected + "/.config/vidorra");
    }
}

TEST_F(UserFolders, OnlyFoldersOfTheUserThatNobodyElseMayWritePass) {
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;
        bool passes;
    } const cases[] = {
        {"own", 0755, false, true},
        {"own-private", 0700, false, true},
        {"world-writable", 0777, false, false},
        {"sticky-shared", 01777, false, false},
        {"another-users", 0755, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        fs::create_directory(folder);
        ::chmod(folder.c_str(), c.mode);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNogroup), 0);
        }
        EXPECT_EQ(vidorra::kernel::ForeignFolderProblem(folder.string()).empty(), c.passes)
            << vidorra::kernel::ForeignFolderProblem(folder.string());
    }
    // A group-writable folder passes only with the user's own group.
    const fs::path group = dir_ / "group";
    fs::create_directory(group);
    ::chmod(group.c_str(), 0775);
    EXPECT_TRUE(vidorra::kernel::ForeignFolderProblem(group.string()).empty());
    ASSERT_EQ(::chown(group.c_str(), geteuid(), kNogroup), 0);
    EXPECT_FALSE(vidorra::kernel::ForeignFolderProblem(group.string()).empty());
    // A missing folder is the user's to make; a file is no folder.
    EXPECT_TRUE(vidorra::kernel::ForeignFolderProblem((dir_ / "missing").string()).empty());
    WriteFile(dir_ / "file", "");
    EXPECT_FALSE(vidorra::kernel::ForeignFolderProblem((dir_ / "file").string()).empty());
}

TEST_F(UserFolders, ASystemRootOfAnotherUserIsRefusedAndLoadsNoModule) {
    const fs::path root = dir_ / "planted";
    setenv("VIDORRA_SYSTEM_ROOT", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    EXPECT_TRUE(vidorra::kernel::CheckUserFolders().empty()) << vidorra::kernel::CheckUserFolders();
    // Another user's planted library in the root's system folder and one named by path.
    const fs::path system(vidorra::kernel::SystemDirectory());
    fs::copy_file(BinDir() / "KernelTestModule.dll", system / "Planted.dll");
    HMODULE own = LoadLibraryA("Planted.dll");
    EXPECT_NE(own, nullptr) << "the user's own root serves its modules";
    if (own) {
        FreeLibrary(own);
    }
    for (const fs::path& entry : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(entry.c_str(), kNobody, kNogroup), 0);
    }
    ASSERT_EQ(::chown(root.c_str(), kNobody, kNogroup), 0);
    EXPECT_NE(vidorra::kernel::CheckUserFolders().find("another user"), std::string::npos);
    EXPECT_FALSE(vidorra::kernel::SystemRootIsOwn());
    EXPECT_EQ(LoadLibraryA("Planted.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA((system / "Planted.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A library outside the program's folder and the user's root is never loaded by path.
    TempDir elsewhere{"elsewhere"};
    fs::copy_file(BinDir() / "KernelTestModule.dll", elsewhere / "evil.so");
    EXPECT_EQ(LoadLibraryA((elsewhere / "evil.so").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A world-writable root is refused as well.
    ASSERT_EQ(::chown(root.c_str(), geteuid(), getegid()), 0);
    ::chmod(root.c_str(), 0777);
    EXPECT_NE(vidorra::kernel::CheckUserFolders().find("other users"), std::string::npos);
}

TEST_F(UserFolders, ASettingsFolderOfAnotherUserIsRefused) {
    const fs::path config = dir_ / "config";
    fs::create_directories(config / "vidorra");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_TRUE(vidorra::kernel::CheckUserFolders().empty());
    ASSERT_EQ(::chown((config / "vidorra").c_str(), kNobody, kNogroup), 0);
    EXPECT_NE(vidorra::kernel::CheckUserFolders().find((config / "vidorra").string()),
              std::string::npos);
}

}  // namespace
