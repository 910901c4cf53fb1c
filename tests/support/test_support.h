// Helpers shared by the tests: temporary folders, the per-process system root, small file I/O,
// and running the project's programs and peers (ffmpeg, ffprobe, pactl).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A folder that exists while the object lives and is removed with everything in it afterwards.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "vidorra-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The temporary system root the test process runs with (VIDORRA_SYSTEM_ROOT).
std::filesystem::path SystemRoot();

// Folder of the built programs and shared objects, and the source tree.
std::filesystem::path BinDir();
std::filesystem::path SourceDir();

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& contents);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};
// Runs an argument vector without a shell and collects its output.
CommandResult RunCommand(const std::vector<std::string>& argv);

// Calls `done` every `interval` until it holds or `bound` has passed by the clock (however long
// each call takes); whether it held. For waits on what a test sees happen: the bound can be
// generous, as the wait ends as soon as it holds.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound,
                std::chrono::milliseconds interval = std::chrono::milliseconds(100));

// Runs work(0) ... work(count - 1) in as many child processes at once, each a fork of this one
// that exits with status 0 when its work returns true; waits for them all and returns how many
// succeeded.
int RunInChildProcesses(int count, const std::function<bool(int)>& work);

}  // namespace testing_support
