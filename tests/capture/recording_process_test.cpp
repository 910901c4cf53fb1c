// Recordings in a separate process (the capture harness, recording unattended): killed with
// SIGKILL, stopped by a file-size limit, and ended by the disk watchdog on a small file system.
// Each leaves a file that ffprobe opens.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/tmpfs.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process running the capture harness, its output going to a file. Killed and reaped
// when the object goes.
class Harness {
  public:
    // `fileSizeLimit` > 0 sets RLIMIT_FSIZE in the child, with SIGXFSZ ignored, so that a write
    // past the limit fails with EFBIG instead of killing the process.
    Harness(std::vector<std::string> args, const fs::path& log, rlim_t fileSizeLimit = 0) {
        args.insert(args.begin(), (testing_support::BinDir() / "capharness").string());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const std::string logPath = log.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            if (fileSizeLimit > 0) {
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::signal(SIGXFSZ, SIG_IGN);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Harness() {
        if (pid_ > 0 && !status_) {
            Kill();
        }
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    bool Started() const { return pid_ > 0; }

    // The wait status once the child has ended within `timeout`; none otherwise.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        Wait(10s);
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Frames of the video stream as ffprobe counts them; -1 when ffprobe cannot open the file.
int VideoFrames(const fs::path& file) {
    const auto probe = testing_support::RunCommand(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
         "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
    if (probe.exitCode != 0 || probe.output.empty()) {
        return -1;
    }
    return std::atoi(probe.output.c_str());
}

bool WaitForSize(const fs::path& file, std::uintmax_t bytes, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::file_size(file, error) >= bytes && !error) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class RecordingProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::string Log() { return testing_support::ReadFile(dir_ / "harness.log"); }
    testing_support::TempDir dir_;
};

TEST_F(RecordingProcessTest, KilledDuringARecordingLeavesAFileFfprobeOpens) {
    const fs::path file = dir_ / "killed.avi";
    Harness harness({file.string(), "30", "--no-sound", "--record-now"}, dir_ / "harness.log");
    ASSERT_TRUE(harness.Started());
    ASSERT_TRUE(WaitForSize(file, 4000000, 20s)) << Log();
    std::this_thread::sleep_for(700ms);  // past the writer's periodic update of the headers
    harness.Kill();
    EXPECT_GT(VideoFrames(file), 10) << Log();
}

TEST_F(RecordingProcessTest, FileSizeLimitEndsTheRecordingWithAWriteError) {
    const fs::path file = dir_ / "limited.avi";
    constexpr rlim_t kLimit = 3000000;
    Harness harness({file.string(), "30", "--no-sound", "--record-now"}, dir_ / "harness.log",
                    kLimit);
    ASSERT_TRUE(harness.Started());
    const auto status = harness.Wait(25s);
    ASSERT_TRUE(status) << "the recording did not end at the limit\n" << Log();
    ASSERT_TRUE(WIFEXITED(*status)) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("WM_USER+2 code 2 value 1"), std::string::npos) << log;
    // The capture window reported the failed write through the error callback's box.
    EXPECT_NE(log.find("ERR-430"), std::string::npos) << log;
    EXPECT_LE(fs::file_size(file), kLimit);
    EXPECT_GT(VideoFrames(file), 0) << log;
}

TEST_F(RecordingProcessTest, DiskWatchdogStopsTheRecordingOnASmallFileSystem) {
    struct Case {
        const char* size;
        std::uintmax_t maxFile;  // the watchdog stops it well before the disk is full
    } cases[] = {
        {"24m", 8u << 20},  // 24 MiB free at the start: stop below 20 MiB
        {"2m", 2u << 20},   // less than 20 MiB from the first frame on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        testing_support::Tmpfs disk(dir_ / c.size, c.size);
        if (!disk.Mounted()) {
            GTEST_SKIP() << "no right to mount a tmpfs here";
        }
        const fs::path file = dir_ / c.size / "disk.avi";
        Harness harness({file.string(), "30", "--no-sound", "--record-now"}, dir_ / "harness.log");
        ASSERT_TRUE(harness.Started());
        const auto status = harness.Wait(25s);
        ASSERT_TRUE(status) << "the watchdog did not stop the recording\n" << Log();
        const std::string log = Log();
        EXPECT_NE(log.find("WM_USER+2 code 6"), std::string::npos) << log;
        EXPECT_NE(log.find("ERR_DISK_FULL"), std::string::npos) << log;
        EXPECT_LE(fs::file_size(file), c.maxFile);
        EXPECT_GT(VideoFrames(file), 0) << log;
    }
}

}  // namespace
