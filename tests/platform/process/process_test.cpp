// Process creation: a program is started detached with the command line's words as arguments and
// its handles can be waited on; the control panel runner starts the first sound settings program
// found in PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/process/process.h"
#include "platform/process/soundsettings.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// A shell script that writes its arguments, one a line, into `out`.
void WriteRecorder(const fs::path& script, const fs::path& out) {
    // The list goes to a ".part" file first and is then moved to `out`, so a reader never finds a
    // half-written list. Each argument is echoed on its own line, so a quoted argument with a
    // space stays on one line.
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + out.string() +
                          ".part\n/bin/mv " + out.string() + ".part " + out.string() + "\n");
    // Without the execute bits the script could not be started as a program.
    chmod(script.c_str(), 0755);
}

// `commandLine` is taken by value so that `.data()` gives CreateProcessA the writable buffer it
// requires. `info` is cleared first, so a failed start leaves null handles, which the
// missing-program test checks.
BOOL Start(const std::string& application, std::string commandLine, PROCESS_INFORMATION& info) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    info = {};
    return CreateProcessA(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &startup, &info);
}

// Replaces PATH for the guard's lifetime and puts back the earlier value when destroyed; an unset
// PATH comes back as an empty one.
class PathGuard {
  public:
    explicit PathGuard(const std::string& path)
        : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", path.c_str(), 1);
    }
    ~PathGuard() { setenv("PATH", old_.c_str(), 1); }

  private:
    std::string old_;
};

TEST(CreateProcess, StartsTheProgramWithTheWordsAfterTheFirstAndItsHandlesCanBeWaitedOn) {
    TempDir dir;
    WriteRecorder(dir / "record.sh", dir / "args.txt");
    PROCESS_INFORMATION info{};
    // The application path names the script and the command line's first word is its name, so the
    // script should receive "one", "two words" and "three": the quoted pair stays one argument.
    ASSERT_TRUE(Start((dir / "record.sh").string(), "record.sh one \"two words\" three", info));
    EXPECT_NE(info.hProcess, nullptr);
    EXPECT_NE(info.hThread, nullptr);
    EXPECT_GT(info.dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    // Once the process has ended, its thread handle is expected to be signalled already, so a zero
    // timeout is enough.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ReadFile(dir / "args.txt"), "one\ntwo words\nthree\n");
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
}

TEST(CreateProcess, AMissingProgramFailsWithFileNotFound) {
    TempDir dir;
    PROCESS_INFORMATION info{};
    EXPECT_FALSE(Start((dir / "missing.exe").string(), " x", info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(info.hProcess, nullptr);
    STARTUPINFOA startup{};
    // With neither an application nor a command line the call is refused as an invalid parameter
    // rather than a missing file.
    EXPECT_FALSE(CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CreateProcess, TheControlPanelRunnerStartsTheFirstSoundSettingsProgramInPath) {
    TempDir dir;
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    // The runner is named by its full path in the system directory; the test expects that name and
    // this command line to start a sound settings program.
    const std::string runner = std::string(system) + "\\rundll32.exe";
    const std::string command = " shell32.dll,Control_RunDLL mmsys.cpl,@0";

    {
        // Nothing installed: the start fails.
        PathGuard path((dir / "empty").string());
        // PATH names a directory that was never created, so no candidate can be found.
        PROCESS_INFORMATION info{};
        EXPECT_FALSE(Start(runner, command, info));
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    // The desktop's settings and the terminal fallback are there; the first candidate wins.
    const auto& programs = vidorra::process::SoundSettingsPrograms();
    // At least two candidates are needed so that skipping the absent first one means something.
    ASSERT_GE(programs.size(), 2u);
    fs::create_directories(dir / "bin");
    // The first candidate is left out, so the second is the first one found in PATH; the last one
    // is installed too and must not run.
    WriteRecorder(dir / "bin" / programs[1].executable, dir / "second.txt");
    WriteRecorder(dir / "bin" / programs.back().executable, dir / "last.txt");
    PathGuard path((dir / "bin").string());
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(Start(runner, command, info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    std::string expected;
    // The recorder prints one argument per line, so the expected text is the candidate's argument
    // list, each followed by a newline.
    for (const std::string& a : programs[1].arguments) {
        expected += a + "\n";
    }
    EXPECT_EQ(ReadFile(dir / "second.txt"), expected);
    // The missing output of the last candidate shows that the search stopped at the first match.
    EXPECT_FALSE(fs::exists(dir / "last.txt"));
}

TEST(SoundSettings, KnowsTheControlPanelByItsCommandAndItsTitles) {
    using namespace vidorra::process;
    // Matching ignores case and does not need the leading space or the trailing ",@0"; another
    // panel file does not match.
    EXPECT_TRUE(IsMultimediaControlPanel(" shell32.dll,Control_RunDLL mmsys.cpl,@0"));
    EXPECT_TRUE(IsMultimediaControlPanel("SHELL32.DLL,Control_RunDLL MMSYS.CPL"));
    EXPECT_FALSE(IsMultimediaControlPanel(" shell32.dll,Control_RunDLL desk.cpl"));
    // Each of these title spellings is accepted, while an English title is not.
    for (const char* title : {"ﾏﾙﾁﾒﾃﾞｨｱ プロパティ", "ﾏﾙﾁﾒﾃﾞｨｱ のﾌﾟﾛﾊﾟﾃｨ", "ﾏﾙﾁﾒﾃﾞｨｱのﾌﾟﾛﾊﾟﾃｨ"}) {
        EXPECT_TRUE(IsControlPanelTitle(title)) << title;
    }
    EXPECT_FALSE(IsControlPanelTitle("Volume Control"));
}

}  // namespace
