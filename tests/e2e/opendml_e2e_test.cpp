// A recording past the first RIFF, made through the real program as a user makes it: the test
// signal device's uncompressed HD pictures, no 2 GB limit, ended with the capture window's stop
// key (Escape) once the file has passed 2.25 GB. The file goes on in an OpenDML AVIX segment,
// and ffmpeg, the project's AVIFile service and its player's frame decoding read every frame the
// recording's log counts, in order, across the boundary. On an X server of its own; the folder
// of the recording (gigabytes) goes on every way out, and a run killed before it could remove it
// has its folder removed by the next run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/avicap/testsignal.h"
#include "platform/avifile/avifile.h"
#include "platform/avifile/avireader.h"

// After Qt: Xlib's macros clash with Qt's headers.
#include "tests/e2e/desktop.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

// 24-bit pictures of 6.2 MB: at 30 a second the file passes 2 GB in about 12 s where the machine
// keeps up, and a busy machine's missed pictures (small repeat chunks) only make it take longer.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::size_t kPictureBytes = std::size_t{kWidth} * kHeight * 3;
constexpr std::uintmax_t kPast = 2250ull << 20;  // the stop key once the file is past this
constexpr const char* kFolderPrefix = "vidorra-opendml";
constexpr const char* kPanel = "^Vidorra ビデオキャプチャ$";
constexpr const char* kEndMessage = "^vidorra$";
constexpr const char* kMissedReport = "^vidorra ERR-513$";  // too many pictures dropped

// Removes the folders of earlier runs whose process is gone (a run killed at its time limit),
// each left with gigabytes in it: only this user's, only of ended processes.
void RemoveLeftRecordings() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
        const fs::path folder = entry.path();
        struct stat info {};
        if (folder.filename().string().rfind(std::string(kFolderPrefix) + ".", 0) != 0 ||
            ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid()) {
            continue;
        }
        std::error_code ignored;
        const pid_t owner = fs::is_regular_file(folder / "owner", ignored)
                                ? static_cast<pid_t>(std::atol(ReadFile(folder / "owner").c_str()))
                                : 0;
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            fs::remove_all(folder, ignored);
        }
    }
}

// A value as the registry file holds a DWORD: its four bytes, lowest first, in hex.
std::string DwordHex(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF,
                  (value >> 16) & 0xFF, value >> 24);
    return text;
}

// The per-user store as a session left it that chose the test signal device's uncompressed
// kWidth x kHeight pictures in its format dialog.
void ChooseCaptureFormat(const fs::path& folder) {
    fs::create_directories(folder / "root" / "registry");
    WriteFile(folder / "root" / "registry" / "HKEY_CURRENT_USER.reg",
              "VIDORRA-REGISTRY 1\nK Software\\Vidorra\\VideoCapture\\Devices\\testsignal\n"
              "V Width 4 " +
                  DwordHex(kWidth) + "\nV Height 4 " + DwordHex(kHeight) +
                  "\nV Compression 4 00000000\n");
}

// `size` bytes of a file at `offset`.
std::string BytesAt(const fs::path& path, std::uint64_t offset, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= bytes.size()) {
        std::memcpy(&v, bytes.data() + at, 4);
    }
    return v;
}

// The test signal's frame number of a 24-bit bottom-up picture. The number is drawn in the
// picture's top rows (three blocks of a 24th of its height): only the top eighth is turned
// upright, which keeps reading 2 GB of pictures quick.
std::int64_t FrameNumber(const std::uint8_t* pixels) {
    QImage upright(kWidth, kHeight, QImage::Format_RGB888);
    upright.fill(Qt::black);
    for (int y = 0; y < kHeight / 8; ++y) {
        const std::uint8_t* bgr = pixels + std::size_t(kHeight - 1 - y) * kWidth * 3;
        std::uint8_t* rgb = upright.scanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            rgb[3 * x] = bgr[3 * x + 2];
            rgb[3 * x + 1] = bgr[3 * x + 1];
            rgb[3 * x + 2] = bgr[3 * x];
        }
    }
    return avicap::DecodeTestFrameNumber(upright);
}

// The AVIFile service while the object lives, and its objects released with their owners.
struct AviFileService {
    AviFileService() { AVIFileInit(); }
    ~AviFileService() { AVIFileExit(); }
};
template <typename T, auto Release>
struct Releaser {
    void operator()(T* object) const { Release(object); }
};
template <typename T, auto Release>
using Owned = std::unique_ptr<T, Releaser<T, Release>>;

// What the recording's log (name.avi.log) says of the file.
struct Logged {
    long frames = -1;   // slots of the video stream, the repeats of missed pictures included
    long dropped = -1;  // pictures the device missed
    unsigned long long bytes = 0;
    int segments = 0;
    bool complete = false;
    std::string video;
};

Logged ReadLog(const fs::path& log) {
    Logged logged;
    const std::string text = fs::exists(log) ? ReadFile(log) : std::string();
    auto line = [&text](const char* start) {
        const auto at = text.find(std::string("\n") + start);
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };
    const std::string length = line("Length: ");
    if (const auto open = length.rfind('('); open != std::string::npos) {
        logged.frames = std::atol(length.c_str() + open + 1);
    }
    std::sscanf(line("Dropped frames: ").c_str(), "Dropped frames: %ld", &logged.dropped);
    std::sscanf(line("File size: ").c_str(), "File size: %llu bytes in %d RIFF", &logged.bytes,
                &logged.segments);
    logged.complete = line("Complete: ") == "Complete: yes";
    logged.video = line("Video: ");
    return logged;
}

TEST(OpenDmlRecordingTest, ARecordingPastTheFirstRiffIsReadWholeByFfmpegAndByOurReaders) {
    RemoveLeftRecordings();
    TempDir dir(kFolderPrefix);
    WriteFile(dir / "owner", std::to_string(::getpid()));
    if (fs::space(dir.Path()).available < kPast + (2ull << 30)) {
        GTEST_SKIP() << "less than 4.2 GB free in " << dir.Path();
    }
    e2e::PrivateDesktop desktop(false);
    ASSERT_TRUE(desktop.Ready());
    // (Made after the folder and the desktop, it goes first: the program ends before its file
    // and its X server go.)
    e2e::Program program(desktop.Name(), dir.Path());
    ChooseCaptureFormat(dir.Path());
    const fs::path clip = dir / "tape.avi";
    program.Set("CHistry", "FileName", clip.string());
    program.Set("CCapAttrib", "FrameRate", "30");
    program.Set("CCapAttrib", "RecLimit", "0");  // no time limit: the stop key ends it
    program.Set("CCapAttrib", "Limit2GB", "0");
    program.Start();
    const Window panel = program.Find(kPanel);
    ASSERT_NE(panel, 0u) << program.StandardError();
    ASSERT_NE(program.Find("Live -"), 0u);
    ASSERT_TRUE(program.StartRecording(panel)) << "the capture window's start question";

    // No pace is assumed: a busy machine renders fewer pictures a second, and the file grows
    // slower. The wait fails when the file stops growing for a minute, or after ten minutes.
    std::uintmax_t size = 0;
    const auto started = std::chrono::steady_clock::now();
    auto grown = started;
    while (size < kPast) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::error_code error;
        const std::uintmax_t now = fs::file_size(clip, error);
        if (!error && now > size) {
            size = now;
            grown = std::chrono::steady_clock::now();
        }
        ASSERT_TRUE(program.Running()) << program.StandardError();
        ASSERT_LT(std::chrono::steady_clock::now() - grown, std::chrono::minutes(1))
            << "the file stopped growing at " << size << " bytes\n"
            << program.StandardError();
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(10))
            << "the file grew to " << size << " bytes only\n"
            << program.StandardError();
    }
    // The stop key; the end message comes once the file is closed. Where the machine missed
    // more than a tenth of the pictures, the capture window's report of them comes first.
    Window ended = 0;
    bool missedTold = false;
    for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
        program.Key(panel, "Escape");
        for (int second = 0; second < 60 && !ended; ++second) {
            if (program.Find(kMissedReport, 0)) {
                missedTold = true;
                program.Dismiss(kMissedReport, "Return");
            }
            ended = program.Find(kEndMessage, 1);
        }
    }
    ASSERT_NE(ended, 0u) << "the end message after the stop key; windows: " << program.Titles()
                         << "\n"
                         << program.StandardError();
    EXPECT_TRUE(program.Dismiss(kEndMessage, "Return"));
    EXPECT_EQ(program.Stop(), 0) << program.StandardError();

    // What the program says it wrote.
    const Logged logged = ReadLog(clip.string() + ".log");
    ASSERT_GT(logged.frames, 0) << ReadFile(clip.string() + ".log");
    ASSERT_GE(logged.dropped, 0) << ReadFile(clip.string() + ".log");
    EXPECT_TRUE(logged.complete);
    EXPECT_EQ(logged.video.rfind("Video: 1920x1080, uncompressed", 0), 0u) << logged.video;
    EXPECT_EQ(logged.bytes, fs::file_size(clip));
    EXPECT_GE(logged.segments, 2);

    // The first RIFF is an AVI 1.0 file with the OpenDML headers; an AVIX segment follows it.
    const std::string head = BytesAt(clip, 0, 64 << 10);
    ASSERT_EQ(head.substr(8, 4), "AVI ");
    EXPECT_NE(head.find("indx"), std::string::npos);
    EXPECT_NE(head.find("odml"), std::string::npos);
    EXPECT_EQ(BytesAt(clip, Le32(head, 4) + 8ull, 12).substr(8), "AVIX");
    const auto reader = avifile::AviReader::OpenFile(clip.string());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Index(), avifile::IndexKind::kOpenDml);
    EXPECT_EQ(reader->RiffParts(), logged.segments);

    // The project's AVIFile service reads every frame the log counts: each a whole picture of
    // the test signal, later than the one before; a slot without one (a picture the device
    // missed) is an empty chunk that players show as a repeat.
    const AviFileService service;
    PAVIFILE opened = nullptr;
    ASSERT_EQ(AVIFileOpenA(&opened, clip.c_str(), OF_READ, nullptr), AVIERR_OK);
    const Owned<AVIFILE__, AVIFileRelease> file(opened);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file.get(), &stream, streamtypeVIDEO, 0), AVIERR_OK);
    const Owned<AVISTREAM__, AVIStreamRelease> video(stream);
    EXPECT_EQ(AVIStreamLength(video.get()), logged.frames);
    std::vector<std::uint8_t> picture(kPictureBytes);
    long pictures = 0;
    std::int64_t last = -1;
    for (LONG i = 0; i < AVIStreamLength(video.get()); ++i) {
        LONG bytes = 0;
        ASSERT_EQ(AVIStreamRead(video.get(), i, 1, picture.data(),
                                static_cast<LONG>(picture.size()), &bytes, nullptr),
                  AVIERR_OK)
            << "frame " << i;
        if (bytes == 0) {
            continue;
        }
        ASSERT_EQ(static_cast<std::size_t>(bytes), kPictureBytes) << "frame " << i;
        const std::int64_t n = FrameNumber(picture.data());
        ASSERT_GT(n, last) << "frame " << i;
        last = n;
        ++pictures;
    }
    EXPECT_EQ(pictures, logged.frames - logged.dropped);
    EXPECT_EQ(missedTold, logged.dropped * 10 > logged.frames)
        << logged.dropped << " of " << logged.frames << " pictures missed";
    // The pictures fill the file: what is not picture data is headers, indexes and repeats.
    EXPECT_GE(static_cast<std::uintmax_t>(pictures) * kPictureBytes, kPast - (64ull << 20))
        << pictures << " pictures";
    // The player's frame decoding reaches the last segment: the last frame shows the last
    // picture.
    const Owned<GETFRAME__, AVIStreamGetFrameClose> frames(
        AVIStreamGetFrameOpen(video.get(), nullptr));
    ASSERT_NE(frames, nullptr);
    const auto* dib = static_cast<const std::uint8_t*>(
        AVIStreamGetFrame(frames.get(), AVIStreamLength(video.get()) - 1));
    ASSERT_NE(dib, nullptr);
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    EXPECT_EQ(FrameNumber(dib + header->biSize + DibColorTableBytes(*header)), last);

    // ffmpeg reads the whole file: the stream as long as the log says, and every picture (it
    // passes over the empty chunks of the repeats).
    const auto probe = RunCommand(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
         "stream=nb_frames,nb_read_frames", "-of", "csv=p=0", clip.string()});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    long length = -1, read = -1;
    EXPECT_EQ(std::sscanf(probe.output.c_str(), "%ld,%ld", &length, &read), 2) << probe.output;
    EXPECT_EQ(length, logged.frames) << probe.output;
    EXPECT_EQ(read, pictures) << probe.output;
}

}  // namespace
