// The capview harness recording in a child process: killed with SIGKILL mid-recording, and
// running into a file-size limit (a full disk as the writer sees it: writes fail with EFBIG).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/platform/avicap/probe.h"

using capture_test::Find;
using capture_test::Number;
using capture_test::Probe;

namespace {

// capview as a child process with its standard output on a pipe.
class Recorder {
  public:
    Recorder(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("VIDORRA_CAPTURE_DEVICES", "test", 1);
            if (fileSizeLimit != RLIM_INFINITY) {
                signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG instead
                rlimit limit{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<std::string> argv{(testing_support::BinDir() / "capview").string()};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> raw;
            for (auto& a : argv)
                raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~Recorder() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }
    // Reads output until `text` appears or the time is up.
    bool WaitFor(const std::string& text, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = read(out_, buffer, sizeof buffer);
                if (n <= 0)
                    return output_.find(text) != std::string::npos;
                output_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }
    // Waits for the exit; -1 when it did not end in time (it is killed then).
    int Wait(int seconds) {
        WaitFor("\x01never", seconds);  // drains the output until it closes or the time is up
        for (int i = 0; i < 50; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }
    void Signal(int signal) { kill(pid_, signal); }
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
    const std::string& Output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string output_;
};

TEST(RecorderProcess, KilledRecordingKeepsEveryFrameOlderThanASecond) {
    testing_support::TempDir dir;
    const std::string path = (dir / "killed.avi").string();
    Recorder recorder(
        {path, "--record", "0", "--codec", "MJPG", "--size", "320x240", "--fps", "30"});
    ASSERT_TRUE(recorder.WaitFor("status 510", 20)) << recorder.Output();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    recorder.Kill();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::string log;
    const auto streams = Probe(path, &log);
    const auto* video = Find(streams, "video");
    const auto* audio = Find(streams, "audio");
    ASSERT_TRUE(video && audio) << log;
    EXPECT_GE(Number(*video, "nb_read_frames"), (seconds - 1.0) * 30) << log;
    EXPECT_GT(Number(*audio, "nb_read_frames"), 0);
}

// The whole recorder stops for a second (as a machine that stalls): the device's queue
// overflows, frames are lost, and the running status reports them while the recording goes on.
TEST(RecorderProcess, RunningStatusCountsTheDroppedFrames) {
    testing_support::TempDir dir;
    const std::string path = (dir / "stalled.avi").string();
    Recorder recorder({path, "--record", "4", "--codec", "none", "--size", "160x120", "--fps", "30",
                       "--no-audio", "--no-preview"});
    ASSERT_TRUE(recorder.WaitFor("status 510", 20)) << recorder.Output();
    recorder.Signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    recorder.Signal(SIGCONT);
    ASSERT_NE(recorder.Wait(60), -1) << recorder.Output();
    // "status 510: Captured N frames (M dropped) S sec." while it runs, then the summary.
    const std::string& out = recorder.Output();
    unsigned runningMax = 0, finalDropped = 0, frames = 0;
    for (std::size_t at = out.find("status 510: "); at != std::string::npos;
         at = out.find("status 510: ", at + 1)) {
        unsigned n = 0, dropped = 0;
        if (std::sscanf(out.c_str() + at, "status 510: Captured %u frames (%u dropped)", &n,
                        &dropped) == 2)
            runningMax = std::max(runningMax, dropped);
    }
    const auto summary = out.find("status 512: ");
    ASSERT_NE(summary, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("sec.  ", summary), "sec.  %u frames (%u dropped)",
                          &frames, &finalDropped),
              2)
        << out;
    EXPECT_GE(finalDropped, 20u) << out;  // a second at 30 frames a second, less the queue
    EXPECT_GT(runningMax, 0u) << out;
    EXPECT_LE(runningMax, finalDropped) << out;
}

// An HD size is recorded at that size; a size the device refuses ends the run with an error and
// no file, instead of recording another size.
TEST(RecorderProcess, RecordsTheSizeAskedForOrRefusesToStart) {
    testing_support::TempDir dir;
    const std::string hd = (dir / "hd.avi").string();
    Recorder recorder({hd, "--record", "1", "--codec", "MJPG", "--size", "1280x720", "--fps", "30",
                       "--no-audio", "--no-preview"});
    ASSERT_EQ(recorder.Wait(60), 0) << recorder.Output();
    std::string log;
    const auto streams = Probe(hd, &log);
    const auto* video = Find(streams, "video");
    ASSERT_TRUE(video) << log;
    EXPECT_EQ(Number(*video, "width"), 1280) << log;
    EXPECT_EQ(Number(*video, "height"), 720) << log;
    EXPECT_GE(Number(*video, "nb_read_frames"), 10) << log;

    const std::string odd = (dir / "odd.avi").string();
    Recorder refused({odd, "--record", "1", "--codec", "none", "--size", "1000x700", "--fps", "30",
                      "--no-audio", "--no-preview"});
    EXPECT_EQ(refused.Wait(30), 1) << refused.Output();
    EXPECT_EQ(refused.Output().find("recording"), std::string::npos) << refused.Output();
    EXPECT_FALSE(std::filesystem::exists(odd));
}

TEST(RecorderProcess, FileSizeLimitEndsTheRecordingWithAnErrorAndAPlayableFile) {
    testing_support::TempDir dir;
    const std::string path = (dir / "full.avi").string();
    Recorder recorder({path, "--record", "0", "--codec", "none", "--size", "160x120", "--fps", "30",
                       "--no-audio"},
                      400000);
    const int status = recorder.Wait(30);
    ASSERT_NE(status, -1) << "the recording did not end: " << recorder.Output();
    EXPECT_EQ(status, 1) << recorder.Output();  // the capture reported failure
    EXPECT_NE(recorder.Output().find("error 430"), std::string::npos) << recorder.Output();
    EXPECT_NE(recorder.Output().find("status 301"), std::string::npos) << recorder.Output();
    EXPECT_LE(std::filesystem::file_size(path), 400000u);
    std::string log;
    const auto streams = Probe(path, &log);
    const auto* video = Find(streams, "video");
    ASSERT_TRUE(video) << log;
    EXPECT_GE(Number(*video, "nb_read_frames"), 5) << log;
}

}  // namespace
