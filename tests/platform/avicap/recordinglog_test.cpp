// The log beside a recording: what a digitiser reads in it, and where it may be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/avicap/recordinglog.h"
#include "tests/support/test_support.h"

using avicap::RecordingReport;

namespace {

// Builds the same report on every call, with only the path varying: three hours of 720x576 at
// 40000 µs a frame (25 frames a second), so 270000 frames.
RecordingReport Report(const std::string& path) {
    RecordingReport r;
    r.path = path;
    // The times are relative to now, so the tests check only that the Started and Ended lines
    // exist, not their values.
    r.start = std::chrono::system_clock::now() - std::chrono::hours(3);
    r.end = std::chrono::system_clock::now();
    r.width = 720;
    r.height = 576;
    r.handler = MakeFourCC('F', 'F', 'V', '1');
    r.microSecPerFrame = 40000;
    r.audio = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    r.framesWritten = 270000;
    // One frame at 4 s, a run of three at 1 h 0 min 0.04 s.
    r.droppedSlots = {100, 90001, 90002, 90003};
    // The gap starts at 48000 × 60 samples (60 s at 48000 Hz) and lasts 48000 × 3 samples (3 s).
    r.soundGaps = {{48000 * 60, 48000 * 3}};
    r.soundLostMs = 3000;
    r.corrections = 12;
    // At 48000 Hz, 480 samples of silence make 10.0 ms and 960 dropped samples make 20.0 ms, as
    // the expected correction line reads.
    r.silenceAdded = 480;
    r.soundDropped = 960;
    // The size is above 4 GiB, so it must survive formatting as a 64-bit value.
    r.fileBytes = 5278859728ull;
    r.segments = 5;
    r.complete = true;
    return r;
}

TEST(RecordingLog, SaysWhatADigitiserLooksFor) {
    const std::string log = avicap::FormatRecordingLog(Report("/tape/one.avi"));
    // Each expected line is searched for anywhere in the log, so the order of the lines is not
    // checked.
    for (const char* line :
         {"File: /tape/one.avi\n", "Video: 720x576, FFV1, 25.000 frames a second\n",
          "Sound: PCM 48000 Hz, 16 bits, 2 channels\n", "Length: 03:00:00.000 (270000 frames)\n",
          "Dropped frames: 4\n", "  frame 100 at 00:00:04.000\n",
          "  frames 90001-90003 at 01:00:00.040 (3 frames)\n",
          "Sound gaps: 1 (3000 ms of sound lost)\n", "  at 00:01:00.000, 3000 ms of silence\n",
          "A/V correction: 12 times; 10.0 ms of silence added, 20.0 ms of "
          "sound dropped\n",
          "File size: 5278859728 bytes in 5 RIFF segments\n", "Complete: yes\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "in\n" << log;
    EXPECT_NE(log.find("Started: "), std::string::npos);
    EXPECT_NE(log.find("Ended: "), std::string::npos);

    // Without sound: no sound lines; a long list of drops is cut.
    RecordingReport silent = Report("/tape/two.avi");
    silent.audio.reset();
    silent.droppedSlots.clear();
    // The drops are 1500 even slots with none adjacent, so each one is its own run. With "and 500
    // more runs" cut off, the log lists 1000 runs.
    for (std::uint32_t i = 0; i < 3000; i += 2)
        silent.droppedSlots.push_back(i);
    const std::string cut = avicap::FormatRecordingLog(silent);
    EXPECT_NE(cut.find("Sound: none\n"), std::string::npos);
    EXPECT_EQ(cut.find("Sound gaps"), std::string::npos);
    EXPECT_NE(cut.find("Dropped frames: 1500\n"), std::string::npos);
    EXPECT_NE(cut.find("  and 500 more runs\n"), std::string::npos);
}

TEST(RecordingLog, WrittenBesideTheRecordingWithTheUmask) {
    testing_support::TempDir dir;
    const auto avi = (dir / "tape.avi").string();
    // With umask 027 the log ends up 0640, which shows its mode passes through the umask.
    const mode_t old = ::umask(027);
    ASSERT_TRUE(avicap::WriteRecordingLog(Report(avi)));
    struct stat st {};
    ASSERT_EQ(::stat((avi + ".log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ::umask(old);
    // An earlier recording's longer log is replaced whole.
    std::ofstream(avi + ".log", std::ios::app) << std::string(10000, 'x');
    ASSERT_TRUE(avicap::WriteRecordingLog(Report(avi)));
    EXPECT_EQ(testing_support::ReadFile(avi + ".log"), avicap::FormatRecordingLog(Report(avi)));
}

TEST(RecordingLog, ALinkOrAPipeInItsPlaceIsLeftAlone) {
    testing_support::TempDir dir;
    const auto target = dir / "precious.txt";
    std::ofstream(target) << "keep";
    const auto linked = (dir / "linked.avi").string();
    // The log's path is a symlink to another file. The write must fail and leave the target's
    // contents as they were.
    std::filesystem::create_symlink(target, linked + ".log");
    EXPECT_FALSE(avicap::WriteRecordingLog(Report(linked)));
    EXPECT_EQ(testing_support::ReadFile(target), "keep");

    const auto piped = (dir / "piped.avi").string();
    // A FIFO has no reader, so opening it for writing could block. The false return shows the
    // write is refused instead.
    ASSERT_EQ(::mkfifo((piped + ".log").c_str(), 0600), 0);
    EXPECT_FALSE(avicap::WriteRecordingLog(Report(piped)));  // and does not hang

    // A missing directory makes the write fail rather than being created.
    EXPECT_FALSE(avicap::WriteRecordingLog(Report((dir / "no" / "such.avi").string())));
}

}  // namespace
