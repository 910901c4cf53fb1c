// Helpers shared by the tests: temporary folders, the per-process system root, small file I/O,
// and running the project's programs and peers (ffmpeg, ffprobe, pactl).
#pragma once

#include <filesystem>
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

}  // namespace testing_support
