// The AVI writer: files that ffprobe and the project's reader accept, also when the process dies
// between checkpoints or the file can grow no further.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "platform/avicap/aviwriter.h"
#include "platform/avicap/videoformat.h"
#include "platform/avifile/avireader.h"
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

    // Chunks start on a 2048-byte boundary, aligned to the granularity; the index closes the
    // file, which is an AVI 1.0 file (the room kept for OpenDML indexes is JUNK).
    const std::string bytes = testing_support::ReadFile(path);
    const auto movi = bytes.find("movi");
    ASSERT_NE(movi, std::string::npos);
    EXPECT_EQ((movi + 4) % 2048, 0u);
    EXPECT_EQ(bytes.substr(movi - 8, 4), "LIST");
    EXPECT_EQ(bytes.find("AVIX"), std::string::npos);
    EXPECT_EQ(bytes.find("indx"), std::string::npos);
    EXPECT_EQ(bytes.find("odml"), std::string::npos);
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

// Files past one RIFF: small segments (readers accept any size) show the OpenDML structure
// without gigabytes. Every frame carries its number, so lost, doubled or reordered frames show.
std::vector<std::uint8_t> NumberedImage(std::uint32_t n) {
    std::vector<std::uint8_t> image(kFormat.ImageSize(), static_cast<std::uint8_t>(n * 7));
    std::memcpy(image.data(), &n, 4);
    return image;
}

bool WriteNumbered(AviWriter& w, std::uint32_t from, std::uint32_t to) {
    const std::vector<std::uint8_t> sound(640, 0x11);
    for (std::uint32_t i = from; i < to; ++i) {
        const auto image = NumberedImage(i);
        if (!w.WriteVideo(image.data(), image.size(), true) ||
            !w.WriteAudio(sound.data(), sound.size()))
            return false;
    }
    return true;
}

std::uint32_t Le32At(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The project's reader finds `frames` video chunks, each the numbered frame of its slot.
// `index` is the index it must use, if one is known.
void ExpectNumberedFrames(const std::string& path, std::uint32_t frames,
                          std::optional<avifile::IndexKind> index) {
    auto reader = avifile::AviReader::OpenFile(path);
    ASSERT_TRUE(reader);
    if (index) {
        EXPECT_EQ(reader->Index(), *index);
    }
    ASSERT_EQ(reader->Streams().size(), 2u);
    const auto& chunks = reader->Streams()[0].chunks;
    ASSERT_EQ(chunks.size(), frames);
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(reader->ReadChunk(chunks[i], data)) << i;
        ASSERT_EQ(data, NumberedImage(i)) << "frame " << i;
    }
    // The last frame's sound may have been cut off by the end of the file.
    EXPECT_LE(reader->Streams()[1].totalBytes, frames * 640ull);
    EXPECT_GE(reader->Streams()[1].totalBytes + 640, frames * 640ull);
}

// ffmpeg decodes every frame, in order.
void ExpectFfmpegFrames(const std::string& path, std::uint32_t frames) {
    const auto r =
        testing_support::RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f",
                                     "rawvideo", "-pix_fmt", "bgr24", "-vf", "vflip", "-"});
    const std::size_t size = kFormat.ImageSize();
    ASSERT_EQ(r.output.size(), frames * size) << r.output.substr(0, 500);
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::uint32_t n = 0;
        // The image is stored bottom up: flipped, its first bytes come first.
        std::memcpy(&n, r.output.data() + i * size, 4);
        ASSERT_EQ(n, i) << "frame " << i;
    }
}

TEST(AviWriter, LongRecordingContinuesInOpenDmlSegments) {
    testing_support::TempDir dir;
    const auto path = (dir / "long.avi").string();
    AviWriter w(200000);
    ASSERT_TRUE(w.Open(path, RawVideo(), Pcm8k(), 32, 0));
    ASSERT_TRUE(WriteNumbered(w, 0, 100));
    EXPECT_GE(w.Segments(), 4);
    ASSERT_TRUE(w.Close());

    const std::string bytes = testing_support::ReadFile(path);
    // The first RIFF is an AVI 1.0 file of its own: its idx1 lists its chunks, its avih the
    // frames in it; the streams' lengths and the odml header count the whole file.
    ASSERT_EQ(bytes.substr(8, 4), "AVI ");
    const std::uint32_t firstRiff = Le32At(bytes, 4) + 8;
    EXPECT_LE(firstRiff, 200000u);
    ASSERT_EQ(bytes.substr(firstRiff, 4), "RIFF");
    EXPECT_EQ(bytes.substr(firstRiff + 8, 4), "AVIX");
    const auto idx1 = bytes.rfind("idx1", firstRiff);
    ASSERT_NE(idx1, std::string::npos);
    const std::uint32_t entries = Le32At(bytes, idx1 + 4) / 16;
    EXPECT_EQ(idx1 + 8 + entries * 16, firstRiff);
    const auto movi = bytes.find("movi");
    std::uint32_t videoEntries = 0;
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::size_t at = idx1 + 8 + e * 16;
        const std::string id = bytes.substr(at, 4);
        EXPECT_EQ(bytes.substr(movi + Le32At(bytes, at + 8), 4), id) << "idx1 entry " << e;
        videoEntries += id == "00db";
    }
    EXPECT_GT(videoEntries, 5u);
    EXPECT_LT(videoEntries, 100u);
    const auto avih = bytes.find("avih");
    EXPECT_EQ(Le32At(bytes, avih + 8 + 16), videoEntries);  // dwTotalFrames
    const auto dmlh = bytes.find("dmlh");
    ASSERT_NE(dmlh, std::string::npos);
    EXPECT_EQ(Le32At(bytes, dmlh + 8), 100u);
    const auto strh = bytes.find("strh");
    EXPECT_EQ(Le32At(bytes, strh + 8 + 32), 100u);  // dwLength

    ExpectNumberedFrames(path, 100, avifile::IndexKind::kOpenDml);
    ExpectFfmpegFrames(path, 100);
    std::string log;
    const auto streams = Probe(path, &log);
    const auto* audio = Find(streams, "audio");
    ASSERT_TRUE(audio) << log;
    EXPECT_EQ(Number(*audio, "nb_frames"), 32000);  // samples: 4 s at 8 kHz
}

// The idx1 holds at most the entries asked for: the first RIFF ends there and the recording
// goes on in the next segment.
TEST(AviWriter, FullIdx1EndsTheFirstSegment) {
    testing_support::TempDir dir;
    const auto path = (dir / "index.avi").string();
    AviWriter w;
    ASSERT_TRUE(w.Open(path, RawVideo(), Pcm8k(), 0, 12));
    ASSERT_TRUE(WriteNumbered(w, 0, 30));
    EXPECT_EQ(w.Segments(), 2);
    ASSERT_TRUE(w.Close());
    const std::string bytes = testing_support::ReadFile(path);
    const std::uint32_t firstRiff = Le32At(bytes, 4) + 8;
    const auto idx1 = bytes.rfind("idx1", firstRiff);
    ASSERT_NE(idx1, std::string::npos);
    EXPECT_EQ(Le32At(bytes, idx1 + 4), 12u * 16);
    ExpectNumberedFrames(path, 30, avifile::IndexKind::kOpenDml);
    ExpectFfmpegFrames(path, 30);
}

// A recording killed with SIGKILL in its third segment keeps every frame it had written, in
// every segment: no index is trusted before Close, so readers scan all the movi lists.
TEST(AviWriter, KillInTheThirdSegmentKeepsEveryFrame) {
    testing_support::TempDir dir;
    const auto path = (dir / "killed.avi").string();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        AviWriter w(200000);
        if (!w.Open(path, RawVideo(), Pcm8k(), 32, 0))
            _exit(1);
        for (std::uint32_t i = 0;; ++i) {
            if (!WriteNumbered(w, i, i + 1))
                _exit(1);
            if (i % 5 == 4)
                w.Checkpoint();
            // Each frame written (and the segment it is in) goes to the parent.
            const std::uint32_t report[2] = {i + 1, static_cast<std::uint32_t>(w.Segments())};
            if (write(fds[1], report, sizeof report) != sizeof report)
                _exit(1);
            usleep(1000);
        }
    }
    close(fds[1]);
    std::uint32_t report[2] = {0, 0}, inThird = 0;
    while (read(fds[0], report, sizeof report) == sizeof report)
        if (report[1] >= 3 && ++inThird == 7) {
            kill(pid, SIGKILL);
            break;
        }
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before the kill";
    ASSERT_EQ(report[1], 3u);
    // The child may have written a frame or two after its last report.
    auto reader = avifile::AviReader::OpenFile(path);
    ASSERT_TRUE(reader);
    const auto frames = static_cast<std::uint32_t>(reader->Streams()[0].chunks.size());
    EXPECT_GE(frames, report[0]);
    EXPECT_LE(frames, report[0] + 2);
    ExpectNumberedFrames(path, frames, avifile::IndexKind::kScan);
    ExpectFfmpegFrames(path, frames);
}

// A full disk in a later segment: the file keeps every whole frame (with its indexes where the
// room left holds them, else found by scanning).
TEST(AviWriter, FileSizeLimitInALaterSegmentKeepsEveryFrame) {
    testing_support::TempDir dir;
    const auto path = (dir / "full.avi").string();
    std::uint32_t written = 0;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(InChild([&] {
                  std::signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{500000, 500000};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  AviWriter w(200000);
                  if (!w.Open(path, RawVideo(), Pcm8k(), 0, 0) || WriteNumbered(w, 0, 1000) ||
                      !w.Failed() || w.Segments() < 3)
                      return false;
                  w.Close();
                  const std::uint32_t frames = w.VideoFrames();
                  return write(fds[1], &frames, 4) == 4;
              }),
              0);
    close(fds[1]);
    ASSERT_EQ(read(fds[0], &written, 4), 4);
    close(fds[0]);
    EXPECT_LE(std::filesystem::file_size(path), 500000u);
    ExpectNumberedFrames(path, written, std::nullopt);
    ExpectFfmpegFrames(path, written);
}

// Which pages of the file at `path` (its first `bytes`) the page cache holds.
std::vector<bool> CachedPages(const std::string& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return {};
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((bytes + page - 1) / page);
    std::vector<bool> cached;
    if (::mincore(map, bytes, in.data()) == 0)
        for (const unsigned char c : in)
            cached.push_back(c & 1);
    ::munmap(map, bytes);
    return cached;
}

// Whether the file system under `folder` lets a file's pages leave the page cache once they are
// on the disk (tmpfs, for one, keeps every file in memory).
bool DropsWrittenPages(const std::filesystem::path& folder) {
    const auto path = (folder / "probe").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> data(1 << 20, 1);
    const bool written = ::write(fd, data.data(), data.size()) == ssize_t(data.size()) &&
                         ::fdatasync(fd) == 0 &&
                         ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    const auto cached = CachedPages(path, data.size());
    std::filesystem::remove(path);
    return written && !cached.empty() &&
           std::none_of(cached.begin(), cached.end(), [](bool c) { return c; });
}

// The writer has the disk write the file as it grows, rather than leave it to the kernel for
// later (a stop would then wait in Close for gigabytes to reach the disk): once what is under way
// has reached the disk, the data behind the end is clean and can leave the page cache, where data
// left unwritten would be dirty and stay.
TEST(AviWriter, TheFileGoesToTheDiskAsItGrows) {
    testing_support::TempDir dir;
    if (!DropsWrittenPages(dir.Path()))
        GTEST_SKIP() << "the file system of " << dir.Path() << " keeps files in memory";
    const auto path = (dir / "long.avi").string();
    const VideoFormat format{1024, 512, BI_RGB};  // 1.5 MB a frame
    AviVideoInfo info = RawVideo();
    info.format = format.Header();
    AviWriter w;
    ASSERT_TRUE(w.Open(path, info, std::nullopt, 0, 0));
    const std::vector<std::uint8_t> image(format.ImageSize(), 0x40);
    while (w.FileSize() < 12 * AviWriter::kWriteOutStep)
        ASSERT_TRUE(w.WriteVideo(image.data(), image.size(), true));
    // Whole stretches, two back from the end (the cache keeps pages of up to a few MB whole).
    const std::size_t behind = static_cast<std::size_t>(
        (w.FileSize() / AviWriter::kWriteOutStep - 2) * AviWriter::kWriteOutStep);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::sync_file_range(fd, 0, static_cast<off_t>(behind), SYNC_FILE_RANGE_WAIT_BEFORE);
    ::posix_fadvise(fd, 0, static_cast<off_t>(behind), POSIX_FADV_DONTNEED);
    ::close(fd);
    const auto cached = CachedPages(path, behind);
    ASSERT_FALSE(cached.empty());
    // (A page written again while the disk wrote it may wait for the kernel: a few at most.)
    const auto held = std::count(cached.begin(), cached.end(), true);
    EXPECT_LE(static_cast<std::size_t>(held), cached.size() / 100)
        << "pages left unwritten, of " << cached.size();
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(avifile::AviReader::OpenFile(path)->Streams()[0].chunks.size(), w.VideoFrames());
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
