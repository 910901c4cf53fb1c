// The AVI writer: files that ffprobe and the project's reader accept, also when the process dies
// between checkpoints or the file can grow no further.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/avifile/avireader.h"
#include "platform/avicap/aviwriter.h"
#include "platform/avicap/videoformat.h"
#include "tests/platform/avicap/probe.h"

using namespace avicap;
using capture_test::Find;
using capture_test::Number;
using capture_test::Probe;

namespace {

const VideoFormat kFormat{64, 48, BI_RGB};

AviVideoInfo RawVideo() {
    AviVideoInfo v;
    v.format = kFormat.Header();
    v.handler = MakeFourCC('D', 'I', 'B', ' ');
    v.microSecPerFrame = 40000;  // 25 fps
    return v;
}

WAVEFORMATEX Pcm8k() {
    return {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
}

// Writes `frames` frames, each followed by one frame period of sound.
bool WriteFrames(AviWriter& w, int frames) {
    std::vector<std::uint8_t> image(kFormat.ImageSize(), 0x80), sound(640, 0);
    for (int i = 0; i < frames; ++i)
        if (!w.WriteVideo(image.data(), image.size(), true) ||
            !w.WriteAudio(sound.data(), sound.size()))
            return false;
    return true;
}

TEST(AviWriter, CompleteFileHasBothStreamsWithTheirLengths) {
    testing_support::TempDir dir;
    const auto path = (dir / "a.avi").string();
    AviWriter w;
    ASSERT_TRUE(w.Open(path, RawVideo(), Pcm8k(), 32, 1000));
    ASSERT_TRUE(WriteFrames(w, 50));
    std::vector<std::uint8_t> none;
    ASSERT_TRUE(w.WriteVideo(none.data(), 0, false));  // a dropped frame: repeat
    ASSERT_TRUE(w.Close());

    std::string log;
    const auto streams = Probe(path, &log);
    const auto* video = Find(streams, "video");
    const auto* audio = Find(streams, "audio");
    ASSERT_TRUE(video && audio) << log;
    EXPECT_EQ(video->at("codec_name"), "rawvideo");
    EXPECT_EQ(video->at("r_frame_rate"), "25/1");
    EXPECT_EQ(Number(*video, "width"), 64);
    EXPECT_EQ(audio->at("codec_name"), "pcm_s16le");
    EXPECT_EQ(Number(*audio, "sample_rate"), 8000);
    EXPECT_EQ(Number(*audio, "nb_frames"), 16000);  // samples: 2 s at 8 kHz
    EXPECT_GE(Number(*video, "nb_read_frames"), 50);

    // Chunks are aligned to the granularity; the index closes the file.
    const std::string bytes = testing_support::ReadFile(path);
    EXPECT_EQ(bytes.substr(2048 - 12, 4), "LIST");
    EXPECT_EQ(bytes.substr(2048 - 4, 4), "movi");
    EXPECT_NE(bytes.rfind("idx1"), std::string::npos);
    const auto idx = bytes.rfind("idx1");
    std::uint32_t idxSize = 0;
    std::memcpy(&idxSize, bytes.data() + idx + 4, 4);
    EXPECT_EQ(idxSize, 16u * (50 * 2 + 1));
    EXPECT_EQ(idx + 8 + idxSize, bytes.size());

    // The project's reader takes the index and finds every chunk.
    auto reader = avifile::AviReader::OpenFile(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Index(), avifile::IndexKind::kIdx1);
    ASSERT_EQ(reader->Streams().size(), 2u);
    EXPECT_EQ(reader->Streams()[0].chunks.size(), 51u);
    EXPECT_EQ(reader->Streams()[1].totalBytes, 32000u);
    EXPECT_EQ(reader->Main().totalFrames, 51u);
}

// Runs `body` in a child process that ends with _exit, as a killed process would (no Close).
template <typename F>
int InChild(F body) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AviWriter, ProcessDyingAfterACheckpointLeavesEveryWholeFrame) {
    testing_support::TempDir dir;
    const auto path = (dir / "killed.avi").string();
    ASSERT_EQ(InChild([&] {
                  AviWriter* w = new AviWriter;  // never closed: the process just ends
                  return w->Open(path, RawVideo(), Pcm8k(), 0, 1000) && WriteFrames(*w, 40) &&
                         w->Checkpoint() && WriteFrames(*w, 3);
              }),
              0);
    std::string log;
    const auto streams = Probe(path, &log);
    const auto* video = Find(streams, "video");
    ASSERT_TRUE(video) << log;
    EXPECT_GE(Number(*video, "nb_read_frames"), 40) << log;
    // The project's reader finds the frames written after the last header update too.
    auto reader = avifile::AviReader::OpenFile(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Streams().size(), 2u);
    EXPECT_EQ(reader->Index(), avifile::IndexKind::kScan);
    EXPECT_EQ(reader->Streams()[0].chunks.size(), 43u);
    EXPECT_EQ(reader->Streams()[1].totalBytes, 43u * 640);
}

TEST(AviWriter, FileSizeLimitEndsWithAPlayableFile) {
    testing_support::TempDir dir;
    const auto path = (dir / "full.avi").string();
    // The child may write 200 kB: about 30 frames fit.
    ASSERT_EQ(InChild([&] {
                  std::signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{200000, 200000};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  AviWriter w;
                  if (!w.Open(path, RawVideo(), Pcm8k(), 0, 1000))
                      return false;
                  if (WriteFrames(w, 1000))
                      return false;  // must fail
                  if (!w.Failed())
                      return false;
                  w.Close();
                  return w.VideoFrames() > 10;
              }),
              0);
    EXPECT_LE(std::filesystem::file_size(path), 200000u);
    std::string log;
    const auto streams = Probe(path, &log);
    const auto* video = Find(streams, "video");
    ASSERT_TRUE(video) << log;
    EXPECT_GT(Number(*video, "nb_read_frames"), 10);
}

TEST(AviWriter, UnwritableFolderFailsToOpen) {
    testing_support::TempDir dir;
    std::filesystem::create_directory(dir / "ro");
    std::filesystem::permissions(
        dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    AviWriter w;
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    EXPECT_FALSE(w.Open((dir / "ro" / "x.avi").string(), RawVideo(), std::nullopt, 0, 10));
    EXPECT_NE(w.Error(), 0);
    std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_all);
}

}  // namespace
