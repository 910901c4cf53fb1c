// The AVIFile services on real files made by ffmpeg and on hand-made hostile ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avireader.h"
#include "tests/platform/avifile/avi_fixtures.h"
#include "tests/platform/avifile/riff_builder.h"

using namespace avi_fixtures;
namespace fs = std::filesystem;

namespace {

// The head of an OpenDML index: entry size in longs, sub-type, index type, entry count, the
// stream's chunk id and three reserved longs.
riff::Bytes IndexHeader(std::uint16_t longsPerEntry, std::uint8_t subType, std::uint8_t type,
                        std::uint32_t entries) {
    riff::Bytes b;
    riff::Put16(b, longsPerEntry);
    b.push_back(subType);
    b.push_back(type);
    riff::Put32(b, entries);
    riff::PutTag(b, "00db");
    for (int i = 0; i < 3; ++i) {
        riff::Put32(b, 0);
    }
    return b;
}

// A 4x2 uncompressed video file of one stream whose header list carries `indx`.
riff::Bytes OneFrameFileWithIndex(const riff::Bytes& indx, const std::vector<riff::Bytes>& movi) {
    return riff::List(
        "AVI ",
        {riff::List(
             "hdrl",
             {riff::Chunk("avih", riff::MainHeader(1, 4, 2)),
              riff::List("strl", {riff::Chunk("strh", riff::StreamHeader("vids", "\0\0\0\0", 1, 10,
                                                                         0, 1, 0, 4, 2)),
                                  riff::Chunk("strf", riff::BitmapHeader(4, 2, 24)),
                                  riff::Chunk("indx", indx)})}),
         riff::List("movi", movi)},
        "RIFF");
}

// Owns an open file and its streams for one test.
class OpenAvi {
  public:
    explicit OpenAvi(const fs::path& path) {
        AVIFileInit();
        result = AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr);
    }
    ~OpenAvi() {
        for (auto* s : streams) {
            AVIStreamRelease(s);
        }
        if (file) {
            AVIFileRelease(file);
        }
        AVIFileExit();
    }
    PAVISTREAM Stream(DWORD type, LONG index = 0) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(file, &s, type, index) != AVIERR_OK) {
            return nullptr;
        }
        streams.push_back(s);
        return s;
    }

    HRESULT result = -1;
    PAVIFILE file = nullptr;
    std::vector<PAVISTREAM> streams;
};

struct FrameDecoderCloser {
    void operator()(GETFRAME__* g) const { AVIStreamGetFrameClose(g); }
};
using FrameDecoder = std::unique_ptr<GETFRAME__, FrameDecoderCloser>;

// Every byte of a sound stream with a fixed sample size, read through AVIStreamRead.
std::vector<std::uint8_t> AllSound(PAVISTREAM audio) {
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buffer(16384);
    const LONG end = AVIStreamStart(audio) + AVIStreamLength(audio);
    for (LONG pos = AVIStreamStart(audio); pos < end;) {
        LONG bytes = 0, samples = 0;
        if (AVIStreamRead(audio, pos, AVISTREAMREAD_CONVENIENT, buffer.data(),
                          static_cast<LONG>(buffer.size()), &bytes, &samples) != AVIERR_OK ||
            samples <= 0) {
            ADD_FAILURE() << "sound read failed at " << pos;
            break;
        }
        all.insert(all.end(), buffer.begin(), buffer.begin() + bytes);
        pos += samples;
    }
    return all;
}

// Resident memory of this process, in bytes.
std::uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace

// Every frame of each codec's file decodes to the picture ffmpeg decodes, read in order and
// again backwards (each step back goes through the previous key frame).
class DecodeMatchesFfmpeg : public ::testing::TestWithParam<const char*> {};

TEST_P(DecodeMatchesFfmpeg, EveryFrameForwardAndBackward) {
    const fs::path file = Fixture(GetParam());
    const auto expected = FfmpegFrameMd5(file);
    ASSERT_EQ(expected.size(), 10u);
    OpenAvi avi(file);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM video = avi.Stream(streamtypeVIDEO);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(AVIStreamStart(video), 0);
    ASSERT_EQ(AVIStreamLength(video), 10);
    FrameDecoder decoder(AVIStreamGetFrameOpen(video, nullptr));
    ASSERT_TRUE(decoder);
    for (LONG i = 0; i < 10; ++i) {
        const void* dib = AVIStreamGetFrame(decoder.get(), i);
        ASSERT_NE(dib, nullptr) << i;
        EXPECT_EQ(DibMd5Bgr24TopDown(dib), expected[static_cast<std::size_t>(i)]) << "frame " << i;
    }
    for (LONG i = 9; i >= 0; --i) {
        const void* dib = AVIStreamGetFrame(decoder.get(), i);
        ASSERT_NE(dib, nullptr) << i;
        EXPECT_EQ(DibMd5Bgr24TopDown(dib), expected[static_cast<std::size_t>(i)]) << "frame " << i;
    }
    EXPECT_EQ(AVIStreamGetFrame(decoder.get(), 10), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(decoder.get(), -1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeMatchesFfmpeg,
                         ::testing::Values("mjpeg", "bgr24", "huffyuv", "ffv1", "mpeg4",
                                           "msvideo1"));

TEST(AviStreams, InfoFormatAndFrameRectOfAVideoStream) {
    OpenAvi avi(Fixture("mjpeg"));
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM video = avi.Stream(0, 0);
    ASSERT_NE(video, nullptr);
    AVISTREAMINFOA info{};
    ASSERT_EQ(AVIStreamInfoA(video, &info, sizeof info), AVIERR_OK);
    EXPECT_EQ(info.fccType, streamtypeVIDEO);
    EXPECT_EQ(info.dwRate / info.dwScale, 10u);
    EXPECT_EQ(info.dwLength, 10u);
    EXPECT_EQ(info.rcFrame.right, 64);
    EXPECT_EQ(info.rcFrame.bottom, 48);
    LONG size = 0;
    ASSERT_EQ(AVIStreamReadFormat(video, 0, nullptr, &size), AVIERR_OK);
    ASSERT_GE(size, 40);
    std::vector<BYTE> format(static_cast<std::size_t>(size));
    ASSERT_EQ(AVIStreamReadFormat(video, 0, format.data(), &size), AVIERR_OK);
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, format.data(), sizeof bi);
    EXPECT_EQ(bi.biCompression, MakeFourCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(bi.biWidth, 64);
    // Only one stream: the next index and a typed search for sound both fail.
    PAVISTREAM none = nullptr;
    EXPECT_NE(AVIFileGetStream(avi.file, &none, 0, 1), AVIERR_OK);
    EXPECT_NE(AVIFileGetStream(avi.file, &none, streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_EQ(none, nullptr);
}

// Time and sample conversion: a 10-frame-a-second stream rounds times up and samples down; a
// 22050 Hz stream the other way; times past the end give the end sample.
TEST(AviStreams, SampleTimeConversionRoundsAsTheWindowsServices) {
    OpenAvi avi(Fixture("mjpeg_s16_stereo"));
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM video = avi.Stream(streamtypeVIDEO);
    PAVISTREAM audio = avi.Stream(streamtypeAUDIO);
    ASSERT_TRUE(video && audio);
    struct Case {
        PAVISTREAM stream;
        LONG time;
        LONG sample;
    };
    const LONG audioEnd = AVIStreamLength(audio);
    const Case toSample[] = {
        {video, 0, 0},     {video, 99, 0},       {video, 100, 1},
        {video, 1999, 19}, {video, 5000, 20},    {audio, 0, 0},
        {audio, 1, 23},    {audio, 1000, 22050}, {audio, 999999, audioEnd},
    };
    for (const auto& c : toSample) {
        EXPECT_EQ(AVIStreamTimeToSample(c.stream, c.time), c.sample) << c.time;
    }
    const Case toTime[] = {{video, 0, 0}, {video, 100, 1},      {video, 2000, 20},
                           {audio, 0, 1}, {audio, 1000, 22050}, {audio, 1000, 22051}};
    for (const auto& c : toTime) {
        EXPECT_EQ(AVIStreamSampleToTime(c.stream, c.sample), c.time) << c.sample;
    }
}

// Sound reads return whole samples across chunk borders, the same bytes ffmpeg reads.
class AudioReads : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(AudioReads, WholeSamplesAcrossChunksMatchFfmpeg) {
    const auto [name, format] = GetParam();
    const fs::path file = Fixture(name);
    const auto expected = FfmpegAudio(file, format);
    OpenAvi avi(file);
    PAVISTREAM audio = avi.Stream(streamtypeAUDIO);
    ASSERT_NE(audio, nullptr);
    AVISTREAMINFOA info{};
    AVIStreamInfoA(audio, &info, sizeof info);
    const LONG sampleSize = static_cast<LONG>(info.dwSampleSize);
    ASSERT_GT(sampleSize, 0);
    ASSERT_EQ(static_cast<std::size_t>(AVIStreamLength(audio) * sampleSize), expected.size());
    // Odd-sized steps so that reads start and end inside chunks.
    std::vector<BYTE> all;
    LONG pos = AVIStreamStart(audio);
    const LONG end = pos + AVIStreamLength(audio);
    std::vector<BYTE> buffer(16384);
    while (pos < end) {
        LONG bytes = 0, samples = 0;
        ASSERT_EQ(AVIStreamRead(audio, pos, 777, buffer.data(), static_cast<LONG>(buffer.size()),
                                &bytes, &samples),
                  AVIERR_OK);
        ASSERT_EQ(samples, std::min<LONG>(777, end - pos));
        ASSERT_EQ(bytes, samples * sampleSize);
        all.insert(all.end(), buffer.begin(), buffer.begin() + bytes);
        pos += samples;
    }
    EXPECT_TRUE(all == expected);
    // A buffer too small for one sample, and a read at the end.
    LONG bytes = 0, samples = 0;
    EXPECT_EQ(AVIStreamRead(audio, 0, 1, buffer.data(), sampleSize - 1, &bytes, &samples),
              AVIERR_BUFFERTOOSMALL);
    EXPECT_NE(AVIStreamRead(audio, end, 1, buffer.data(), 16384, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(samples, 0);
    // A null buffer asks for the size.
    ASSERT_EQ(AVIStreamRead(audio, 0, 100, nullptr, 0, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(bytes, 100 * sampleSize);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioReads,
                         ::testing::Values(std::pair{"mjpeg_u8_mono", "u8"},
                                           std::pair{"mjpeg_s16_stereo", "s16le"}));

TEST(AviStreams, AdpcmStreamHasBlockSamplesAndItsFormat) {
    OpenAvi avi(Fixture("mjpeg_adpcm"));
    PAVISTREAM audio = avi.Stream(streamtypeAUDIO);
    ASSERT_NE(audio, nullptr);
    LONG size = 0;
    AVIStreamReadFormat(audio, 0, nullptr, &size);
    ASSERT_GE(size, 18);
    std::vector<BYTE> format(static_cast<std::size_t>(size));
    AVIStreamReadFormat(audio, 0, format.data(), &size);
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, format.data(), sizeof wfx);
    EXPECT_EQ(wfx.wFormatTag, 2);
    AVISTREAMINFOA info{};
    AVIStreamInfoA(audio, &info, sizeof info);
    EXPECT_EQ(info.dwSampleSize, wfx.nBlockAlign);
    EXPECT_GT(AVIStreamLength(audio), 0);
}

TEST(AviFiles, AudioOnlyFileHasNoVideoStream) {
    OpenAvi avi(Fixture("audio_only"));
    ASSERT_EQ(avi.result, AVIERR_OK);
    EXPECT_NE(avi.Stream(streamtypeAUDIO), nullptr);
    EXPECT_EQ(avi.Stream(streamtypeVIDEO), nullptr);
}

TEST(AviFiles, SixtyStreamsAreAllThere) {
    OpenAvi avi(Fixture("streams60"));
    ASSERT_EQ(avi.result, AVIERR_OK);
    for (LONG i = 0; i < 60; ++i) {
        PAVISTREAM s = avi.Stream(0, i);
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(AVIStreamLength(s), 2) << i;
    }
    EXPECT_EQ(avi.Stream(0, 60), nullptr);
    FrameDecoder last(AVIStreamGetFrameOpen(avi.streams[59], nullptr));
    ASSERT_TRUE(last);
    EXPECT_NE(AVIStreamGetFrame(last.get(), 1), nullptr);
}

TEST(AviFiles, UnknownCodecHasNoFrameDecoder) {
    OpenAvi avi(Fixture("unknown_codec"));
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM video = avi.Stream(streamtypeVIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(AVIStreamGetFrameOpen(video, nullptr), nullptr);
}

TEST(AviFiles, MissingAndNonAviFilesDoNotOpen) {
    PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpenA(&file, (ScratchDir() / "none.avi").c_str(), OF_READ, nullptr),
              AVIERR_FILEOPEN);
    EXPECT_EQ(file, nullptr);
    const fs::path text = ScratchDir() / "text.avi";
    WriteBytes(text, {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(AVIFileOpenA(&file, text.c_str(), OF_READ, nullptr), AVIERR_BADFORMAT);
    EXPECT_EQ(file, nullptr);
}

// A recording killed in the middle of movi: no index, sizes unfinished. It opens with the frames
// that are whole, and they decode as before.
TEST(AviFiles, FileCutShortInMoviOpensWithItsWholeFrames) {
    const auto full = ReadBytes(Fixture("bgr24"));
    const auto expected = FfmpegFrameMd5(Fixture("bgr24"));
    const std::size_t frameBytes = 64 * 48 * 3;
    // Cut in the middle of the sixth frame.
    auto reader = avifile::AviReader::OpenFile(Fixture("bgr24").string());
    ASSERT_TRUE(reader);
    const std::size_t cut = reader->Streams()[0].chunks[5].offset + frameBytes / 2;
    const fs::path file = ScratchDir() / "cut.avi";
    WriteBytes(file,
               std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)));

    auto cutReader = avifile::AviReader::OpenFile(file.string());
    ASSERT_TRUE(cutReader);
    EXPECT_EQ(cutReader->Index(), avifile::IndexKind::kScan);
    OpenAvi avi(file);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM video = avi.Stream(streamtypeVIDEO);
    ASSERT_EQ(AVIStreamLength(video), 5);
    FrameDecoder decoder(AVIStreamGetFrameOpen(video, nullptr));
    ASSERT_TRUE(decoder);
    for (LONG i = 0; i < 5; ++i) {
        EXPECT_EQ(DibMd5Bgr24TopDown(AVIStreamGetFrame(decoder.get(), i)),
                  expected[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(AVIStreamGetFrame(decoder.get(), 5), nullptr);
}

// An MPEG-4 file without index: key frames are unknown, so every frame is decoded from the
// start; the pictures are still right.
TEST(AviFiles, InterFramesOfAFileWithoutIndexDecodeFromTheStart) {
    auto bytes = ReadBytes(Fixture("mpeg4"));
    PatchBytes(bytes, "idx1", "JUNK", bytes.size());
    const fs::path file = ScratchDir() / "mpeg4_noindex.avi";
    WriteBytes(file, bytes);
    const auto expected = FfmpegFrameMd5(Fixture("mpeg4"));
    OpenAvi avi(file);
    PAVISTREAM video = avi.Stream(streamtypeVIDEO);
    ASSERT_NE(video, nullptr);
    FrameDecoder decoder(AVIStreamGetFrameOpen(video, nullptr));
    ASSERT_TRUE(decoder);
    for (LONG i : {7, 2, 9, 3}) {
        EXPECT_EQ(DibMd5Bgr24TopDown(AVIStreamGetFrame(decoder.get(), i)),
                  expected[static_cast<std::size_t>(i)])
            << i;
    }
}

// Uncompressed layouts decoded without a codec: 8-bit with palette, 16, 24, 32 bits, top-down
// and bottom-up. The decoded DIB is bottom-up with the stored bits per pixel.
TEST(AviFiles, UncompressedDibLayouts) {
    struct Case {
        WORD bits;
        bool topDown;
    };
    for (const Case c : {Case{8, false}, Case{16, false}, Case{24, false}, Case{24, true},
                         Case{32, false}, Case{32, true}}) {
        SCOPED_TRACE(testing::Message() << c.bits << (c.topDown ? " top-down" : ""));
        const int w = 4, h = 2;
        const std::size_t stride = ((w * c.bits + 31) / 32) * 4;
        // Stored row 0 filled with 0x11, row 1 with 0x22.
        riff::Bytes frame(stride * h);
        std::fill(frame.begin(), frame.begin() + static_cast<long>(stride), 0x11);
        std::fill(frame.begin() + static_cast<long>(stride), frame.end(), 0x22);
        riff::Bytes palette;
        if (c.bits == 8) {
            for (int i = 0; i < 256; ++i) {
                palette.insert(palette.end(), {static_cast<std::uint8_t>(i), 0, 0, 0});
            }
        }
        const auto bytes =
            riff::UncompressedAvi(w, h, {frame}, 1, 10, -1, c.topDown ? -h : h, c.bits, palette);
        const fs::path file = ScratchDir() / "layout.avi";
        WriteBytes(file, bytes);
        OpenAvi avi(file);
        ASSERT_EQ(avi.result, AVIERR_OK);
        FrameDecoder decoder(AVIStreamGetFrameOpen(avi.Stream(streamtypeVIDEO), nullptr));
        ASSERT_TRUE(decoder);
        const auto* dib = static_cast<const BYTE*>(AVIStreamGetFrame(decoder.get(), 0));
        ASSERT_NE(dib, nullptr);
        BITMAPINFOHEADER out;
        std::memcpy(&out, dib, sizeof out);
        EXPECT_EQ(out.biBitCount, c.bits);
        EXPECT_EQ(out.biHeight, h);
        const BYTE* pixels = dib + out.biSize + (c.bits == 8 ? 1024 : 0);
        if (c.bits == 8) {
            EXPECT_EQ(dib[out.biSize + 0x11 * 4], 0x11);  // palette carried over
        }
        // Bottom-up result: the first row in memory is the bottom row of the picture, which is
        // stored row 0 for a bottom-up file and stored row 1 for a top-down one.
        EXPECT_EQ(pixels[0], c.topDown ? 0x22 : 0x11);
        EXPECT_EQ(pixels[stride], c.topDown ? 0x11 : 0x22);
    }
}

TEST(AviFiles, DroppedFrameShowsThePictureBeforeIt) {
    const int w = 4, h = 2;
    riff::Bytes a(w * 3 * h, 0x40), empty;
    const auto bytes = riff::UncompressedAvi(w, h, {a, empty});
    const fs::path file = ScratchDir() / "dropped.avi";
    WriteBytes(file, bytes);
    OpenAvi avi(file);
    PAVISTREAM video = avi.Stream(streamtypeVIDEO);
    ASSERT_EQ(AVIStreamLength(video), 2);
    FrameDecoder decoder(AVIStreamGetFrameOpen(video, nullptr));
    const auto* dib = static_cast<const BYTE*>(AVIStreamGetFrame(decoder.get(), 1));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib[40], 0x40);
}

// Hostile and damaged files are refused or read as far as they are whole, without touching
// memory outside their buffers (checked by the sanitizer build) or allocating without bound.
TEST(AviFiles, HostileFilesAreRefusedOrReadAsFarAsWhole) {
    const riff::Bytes frame(4 * 2 * 3, 0x55);
    struct Case {
        const char* what;
        riff::Bytes bytes;
        bool opens;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, false});
    cases.push_back(
        {"RIFF header only", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, false});
    cases.push_back(
        {"not AVI", riff::List("WAVE", {riff::Chunk("fmt ", riff::Bytes(16, 0))}, "RIFF"), false});
    cases.push_back({"idx1 claiming 2^28 entries",
                     riff::UncompressedAvi(4, 2, {frame, frame}, 1, 10, 0xFFFFFFF0LL), true});
    cases.push_back({"scale 0", riff::UncompressedAvi(4, 2, {frame}, 0, 10), true});
    cases.push_back({"rate 0", riff::UncompressedAvi(4, 2, {frame}, 1, 0), true});
    cases.push_back(
        {"absurd picture size", riff::UncompressedAvi(1000000, 1000000, {frame}), true});
    {
        // A stream header without format, and a list whose size runs past the file.
        riff::Bytes b = riff::List(
            "AVI ",
            {riff::List(
                 "hdrl",
                 {riff::Chunk("avih", riff::MainHeader(2, 4, 2)),
                  riff::List("strl", {riff::Chunk("strh", riff::StreamHeader("vids", "MJPG", 1, 10,
                                                                             0, 5, 0, 4, 2))}),
                  riff::List("strl",
                             {riff::Chunk("strh", riff::StreamHeader("auds", "\0\0\0\0", 1, 8000, 0,
                                                                     5, 2, 0, 0))})}),
             riff::Chunk("LIST", riff::Bytes{'m', 'o', 'v', 'i', '0', '0', 'd', 'c'}, 0x7FFFFFF0)},
            "RIFF");
        cases.push_back({"no formats, movi runs past the end", b, true});
    }
    {
        // Super index claiming a billion entries that are not there.
        riff::Bytes indx = IndexHeader(4, 0, 0, 1000000000);
        riff::Bytes b = OneFrameFileWithIndex(indx, {riff::Chunk("00db", frame)});
        cases.push_back({"super index of a billion entries", b, true});
    }
    {
        // A standard index whose size and entry count claim gigabytes the file does not have.
        riff::Bytes indx = IndexHeader(4, 0, 0, 1);
        for (int i = 0; i < 4; ++i) {
            riff::Put32(indx, 0);  // the entry: offset patched below, size, duration
        }
        riff::Bytes ix = IndexHeader(2, 0, 1, 0x1FFFFFF0);
        riff::Bytes b = OneFrameFileWithIndex(
            indx, {riff::Chunk("00db", frame), riff::Chunk("ix00", ix, 0xFFFFFFF0LL)});
        const auto at = [&](const char* tag) {
            return static_cast<std::size_t>(std::search(b.begin(), b.end(), tag, tag + 4) -
                                            b.begin());
        };
        const std::uint64_t ixOffset = at("ix00");
        std::memcpy(&b[at("indx") + 8 + 24], &ixOffset, 8);
        cases.push_back({"standard index claiming gigabytes", b, true});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = ScratchDir() / "hostile.avi";
        WriteBytes(file, c.bytes);
        OpenAvi avi(file);
        EXPECT_EQ(avi.result == AVIERR_OK, c.opens);
        if (avi.result != AVIERR_OK) {
            continue;
        }
        for (LONG i = 0;; ++i) {
            PAVISTREAM s = avi.Stream(0, i);
            if (!s) {
                break;
            }
            AVISTREAMINFOA info{};
            AVIStreamInfoA(s, &info, sizeof info);
            const LONG length = AVIStreamLength(s);
            EXPECT_GE(length, 0);
            EXPECT_LE(length, 5);
            AVIStreamSampleToTime(s, length);
            AVIStreamTimeToSample(s, 1000);
            std::vector<BYTE> buffer(64);
            LONG bytes = 0, samples = 0;
            AVIStreamRead(s, 0, 1, buffer.data(), 64, &bytes, &samples);
            LONG formatSize = 0;
            AVIStreamReadFormat(s, 0, nullptr, &formatSize);
            FrameDecoder decoder(AVIStreamGetFrameOpen(s, nullptr));
            if (decoder) {
                AVIStreamGetFrame(decoder.get(), 0);
            }
        }
    }
}

TEST(AviFiles, IndexesPointingPastTheFileAreDropped) {
    riff::Bytes frame(4 * 2 * 3, 0x10);
    auto bytes = riff::UncompressedAvi(4, 2, {frame, frame});
    // Second idx1 entry: offset far past the end.
    const std::size_t idx1 = bytes.size() - 32;
    ASSERT_EQ(std::memcmp(&bytes[idx1 - 8], "idx1", 4), 0);
    bytes[idx1 + 16 + 8 + 3] = 0x7F;
    auto reader = avifile::AviReader::Open(avifile::MemorySource(bytes));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Index(), avifile::IndexKind::kIdx1);
    // The entry is not used; the chunk it should have named is found behind the listed one.
    const auto& chunks = reader->Streams()[0].chunks;
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].offset, chunks[0].offset + chunks[0].size + 8);
    EXPECT_EQ(chunks[1].size, frame.size());
}

// DrawDib stretches the DIB into the rectangle with the DIB's bottom row at the bottom.
TEST(DrawDib, StretchesBottomUpDibIntoRectangle) {
    // 2x2, 24 bits: bottom row blue, red; top row green, white.
    struct {
        BITMAPINFOHEADER h;
        BYTE bits[16];
    } dib{};
    dib.h = {40, 2, 2, 1, 24, BI_RGB, 16, 0, 0, 0, 0};
    const BYTE bits[16] = {255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255, 0, 0};
    std::memcpy(dib.bits, bits, sizeof bits);
    QImage target(20, 20, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    HDRAWDIB dd = DrawDibOpen();
    ASSERT_NE(dd, nullptr);
    ASSERT_TRUE(
        DrawDibDraw(dd, HdcFromPainter(&painter), 0, 0, 20, 20, &dib.h, dib.bits, 0, 0, -1, -1, 0));
    painter.end();
    EXPECT_EQ(target.pixel(5, 15), qRgb(0, 0, 255));
    EXPECT_EQ(target.pixel(15, 15), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(5, 5), qRgb(0, 255, 0));
    EXPECT_EQ(target.pixel(15, 5), qRgb(255, 255, 255));
    EXPECT_TRUE(DrawDibClose(dd));
    EXPECT_FALSE(DrawDibClose(dd));
}

// A file cut inside its header list, before its stream headers are whole, is damaged: refused
// with the code of any other file that is no AVI file, never opened with no streams.
TEST(AviFiles, FileCutInsideItsHeaderIsRefusedAsDamaged) {
    const auto whole = ReadBytes(Fixture("mjpeg_s16_stereo"));
    const auto strlEnd = [&] {
        // End of the last stream header list: the header is whole from there on.
        std::size_t end = 0;
        for (std::size_t i = 0; i + 8 < 4096; ++i) {
            if (std::memcmp(&whole[i], "strf", 4) == 0) {
                std::uint32_t size = 0;
                std::memcpy(&size, &whole[i + 4], 4);
                end = i + 8 + size;
            }
        }
        return end;
    }();
    ASSERT_GT(strlEnd, 135u);
    for (std::size_t cut : {std::size_t{40}, std::size_t{100}, std::size_t{135}, strlEnd - 1}) {
        SCOPED_TRACE(cut);
        const fs::path file = ScratchDir() / "cut_header.avi";
        WriteBytes(file, {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)});
        OpenAvi avi(file);
        EXPECT_EQ(avi.result, AVIERR_BADFORMAT);
        EXPECT_EQ(avi.file, nullptr);
    }
}

// A picture height of INT_MIN with an empty frame rectangle: the rectangle's height is the
// largest there is, not a negated INT_MIN.
TEST(AviStreams, FrameRectOfAHeightOfIntMinStaysPositive) {
    const fs::path file = ScratchDir() / "int_min_height.avi";
    WriteBytes(file, riff::UncompressedAvi(0, 0, {riff::Bytes{}}, 1, 10, -1,
                                           std::numeric_limits<std::int32_t>::min()));
    OpenAvi avi(file);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM video = avi.Stream(streamtypeVIDEO);
    ASSERT_NE(video, nullptr);
    AVISTREAMINFOA info{};
    ASSERT_EQ(AVIStreamInfoA(video, &info, sizeof info), AVIERR_OK);
    EXPECT_EQ(info.rcFrame.bottom, std::numeric_limits<LONG>::max());
    EXPECT_EQ(AVIStreamGetFrameOpen(video, nullptr), nullptr);
}

// A super index whose entries all name one standard index: the chunks it lists count once, and
// never more than the file can hold (one per 8 bytes).
TEST(AviFiles, SuperIndexRepeatingOneStandardIndexIsNotMultiplied) {
    constexpr std::uint32_t kSuperEntries = 4000;
    constexpr std::uint32_t kChunkEntries = 4000;
    const riff::Bytes frame(4 * 2 * 3, 0x33);
    riff::Bytes indx = IndexHeader(4, 0, 0, kSuperEntries);
    for (std::uint32_t i = 0; i < kSuperEntries; ++i) {
        for (int j = 0; j < 4; ++j) {
            riff::Put32(indx, 0);  // offset patched below, size, duration
        }
    }
    riff::Bytes ix = IndexHeader(2, 0, 1, kChunkEntries);
    for (std::uint32_t i = 0; i < kChunkEntries; ++i) {
        riff::Put32(ix, 0);  // relative to the base, patched below
        riff::Put32(ix, static_cast<std::uint32_t>(frame.size()));
    }
    riff::Bytes b =
        OneFrameFileWithIndex(indx, {riff::Chunk("00db", frame), riff::Chunk("ix00", ix)});
    const auto at = [&](const char* tag) {
        return static_cast<std::size_t>(std::search(b.begin(), b.end(), tag, tag + 4) - b.begin());
    };
    const std::uint64_t ixOffset = at("ix00");
    const std::string_view moviTag = "movi", frameTag = "00db";
    const auto movi = static_cast<std::size_t>(
        std::search(b.begin(), b.end(), moviTag.begin(), moviTag.end()) - b.begin());
    const std::uint64_t frameData =
        static_cast<std::size_t>(std::search(b.begin() + static_cast<std::ptrdiff_t>(movi), b.end(),
                                             frameTag.begin(), frameTag.end()) -
                                 b.begin()) +
        8;
    for (std::uint32_t i = 0; i < kSuperEntries; ++i) {
        std::memcpy(&b[at("indx") + 8 + 24 + i * 16], &ixOffset, 8);
    }
    std::memcpy(&b[ixOffset + 8 + 12], &frameData, 8);  // the standard index's base offset
    auto reader = avifile::AviReader::Open(avifile::MemorySource(b));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Index(), avifile::IndexKind::kOpenDml);
    const auto& chunks = reader->Streams()[0].chunks;
    EXPECT_EQ(chunks.size(), kChunkEntries);
    EXPECT_LE(chunks.size(), b.size() / 8);
}

// An idx1 that lists only the first half of the chunks (the rest of it overwritten with a JUNK
// chunk): the chunks behind the last one listed are found by scanning, so the whole picture and
// the whole sound play, as ffmpeg plays them.
TEST(AviFiles, IndexListingOnlyPartOfTheFileIsCompletedByScanning) {
    const fs::path original = ScratchDir() / "partial_index_source.avi";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=6", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=22050:duration=6", "-ac", "2", "-c:v", "mjpeg", "-c:a",
            "pcm_s16le", original.string()});
    const auto frames = FfmpegFrameMd5(original);
    const auto sound = FfmpegAudio(original, "s16le");
    ASSERT_EQ(frames.size(), 60u);
    auto bytes = ReadBytes(original);
    std::size_t at = 0;
    for (std::size_t i = bytes.size() - 8; i > 0; --i) {
        if (std::memcmp(&bytes[i], "idx1", 4) == 0) {
            at = i;
            break;
        }
    }
    ASSERT_GT(at, 0u);
    std::uint32_t size = 0;
    std::memcpy(&size, &bytes[at + 4], 4);
    const std::uint32_t kept = size / 16 / 2 * 16;
    const std::uint32_t junk = size - kept - 8;
    std::memcpy(&bytes[at + 4], &kept, 4);
    std::memcpy(&bytes[at + 8 + kept], "JUNK", 4);
    std::memcpy(&bytes[at + 12 + kept], &junk, 4);
    const fs::path file = ScratchDir() / "partial_index.avi";
    WriteBytes(file, bytes);

    auto reader = avifile::AviReader::OpenFile(file.string());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Index(), avifile::IndexKind::kIdx1);
    OpenAvi avi(file);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM video = avi.Stream(streamtypeVIDEO);
    PAVISTREAM audio = avi.Stream(streamtypeAUDIO);
    ASSERT_EQ(AVIStreamLength(video), 60);
    FrameDecoder decoder(AVIStreamGetFrameOpen(video, nullptr));
    ASSERT_TRUE(decoder);
    for (LONG i : {0, 29, 30, 45, 59}) {
        EXPECT_EQ(DibMd5Bgr24TopDown(AVIStreamGetFrame(decoder.get(), i)),
                  frames[static_cast<std::size_t>(i)])
            << i;
    }
    EXPECT_TRUE(AllSound(audio) == sound);
}

// A recording cut inside its last chunk of sound: the whole samples of that chunk that are in
// the file are read too (an odd cut leaves a part of a sample, which is not), as ffmpeg reads
// them.
class CutInsideSound : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(CutInsideSound, WholeSamplesOfThePartialChunkAreRead) {
    const auto [name, format] = GetParam();
    auto reader = avifile::AviReader::OpenFile(Fixture(name).string());
    ASSERT_TRUE(reader);
    // The largest chunk of sound: the cut leaves many samples of it.
    const avifile::Chunk* largest = nullptr;
    for (const auto& s : reader->Streams()) {
        if (s.header.fccType == MakeFourCC('a', 'u', 'd', 's')) {
            for (const auto& c : s.chunks) {
                largest = !largest || c.size > largest->size ? &c : largest;
            }
        }
    }
    ASSERT_NE(largest, nullptr);
    ASSERT_GT(largest->size, 100u);
    const auto full = ReadBytes(Fixture(name));
    const std::size_t cut = largest->offset + largest->size / 2 + 1;
    const fs::path file = ScratchDir() / (std::string("cut_sound_") + name + ".avi");
    WriteBytes(file,
               std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)));
    const auto expected = FfmpegAudio(file, format);

    OpenAvi avi(file);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM audio = avi.Stream(streamtypeAUDIO);
    ASSERT_NE(audio, nullptr);
    const auto got = AllSound(audio);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, CutInsideSound,
                         ::testing::Values(std::pair{"mjpeg_u8_mono", "u8"},
                                           std::pair{"mjpeg_s16_stereo", "s16le"}));

// A 2 KB file of ten streams that each announce an 8192x8192 picture: the decoders of one file
// share a budget, so only the first few get one, and a decoder takes its picture's memory at its
// first frame, not when it opens. Opening and decoding every stream stays far below the ten
// pictures (2 GB) the streams announce.
TEST(AviFileMemory, DecodersOfAFileShareABoundedBudget) {
    const fs::path file = ManyVideoStreamsFile(10, 8192, 8192);
    ASSERT_LT(fs::file_size(file), 4096u);
    OpenAvi avi(file);
    ASSERT_EQ(avi.result, AVIERR_OK);
    const std::uint64_t before = ResidentBytes();
    std::vector<FrameDecoder> decoders;
    int opened = 0;
    for (LONG i = 0; i < 10; ++i) {
        PAVISTREAM s = avi.Stream(streamtypeVIDEO, i);
        ASSERT_NE(s, nullptr);
        decoders.emplace_back(AVIStreamGetFrameOpen(s, nullptr));
        opened += decoders.back() ? 1 : 0;
    }
    EXPECT_GE(opened, 1);
    EXPECT_LT(opened, 10);
    // Opening took no picture memory yet.
    EXPECT_LT(ResidentBytes() - std::min(before, ResidentBytes()), 64u << 20);
    for (auto& d : decoders) {
        if (d) {
            const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(d.get(), 0));
            ASSERT_NE(dib, nullptr);
            EXPECT_EQ(dib->biWidth, 8192);
        }
    }
    EXPECT_LT(ResidentBytes() - std::min(before, ResidentBytes()), 1200u << 20);
    // Closing a decoder gives its share back to the file.
    decoders.front().reset();
    PAVISTREAM last = avi.Stream(streamtypeVIDEO, 9);
    FrameDecoder again(AVIStreamGetFrameOpen(last, nullptr));
    EXPECT_TRUE(again);
}

// Out of memory inside a service is its error result, never an exception thrown at the caller:
// with the address space capped below one picture, the frame is null and the process lives on.
TEST(AviFileMemory, OutOfMemoryIsAnErrorResultNotAnException) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
    }
    const fs::path file = ManyVideoStreamsFile(1, 8192, 8192);
    OpenAvi avi(file);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM s = avi.Stream(streamtypeVIDEO);
    FrameDecoder decoder(AVIStreamGetFrameOpen(s, nullptr));
    ASSERT_TRUE(decoder);
    const pid_t child = fork();
    if (child == 0) {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const rlim_t cap = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
        const rlimit limit{cap, cap};
        setrlimit(RLIMIT_AS, &limit);
        const void* frame = AVIStreamGetFrame(decoder.get(), 0);
        _exit(frame == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A damaged file makes libav complain at every frame. Its messages never reach standard error
// on their own (a hostile file would fill a log without end); they are on the vidorra.ffmpeg
// category at debug level, for a user who asks for them.
TEST(AviFileLog, LibavMessagesGoToTheirCategoryOnlyWhenAskedFor) {
    auto bytes = ReadBytes(Fixture("mjpeg"));
    auto reader = avifile::AviReader::OpenFile(Fixture("mjpeg").string());
    ASSERT_TRUE(reader);
    for (const auto& c : reader->Streams()[0].chunks) {
        for (std::size_t i = c.offset + 20; i < c.offset + c.size - 20; i += 7) {
            bytes[i] = 0xFF;
        }
    }
    const fs::path file = ScratchDir() / "mjpeg_damaged.avi";
    WriteBytes(file, bytes);

    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& m) {
            if (context.category && std::string_view(context.category) == "vidorra.ffmpeg") {
                messages << m;
            }
        });
    const auto decodeAll = [&] {
        OpenAvi avi(file);
        ASSERT_EQ(avi.result, AVIERR_OK);
        FrameDecoder decoder(AVIStreamGetFrameOpen(avi.Stream(streamtypeVIDEO), nullptr));
        ASSERT_TRUE(decoder);
        for (LONG i = 0; i < 10; ++i) {
            AVIStreamGetFrame(decoder.get(), i);
        }
    };
    // Standard error while decoding, caught in a file.
    const fs::path errFile = ScratchDir() / "stderr.txt";
    std::fflush(stderr);
    const int saved = dup(2);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    decodeAll();
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    ::close(err);
    const auto written = ReadBytes(errFile);
    EXPECT_EQ(std::string(written.begin(), written.end()).find("mjpeg @"), std::string::npos);
    EXPECT_TRUE(messages.isEmpty());

    QLoggingCategory::setFilterRules(QStringLiteral("vidorra.ffmpeg.debug=true"));
    decodeAll();
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.front().contains(QStringLiteral("mjpeg")))
        << messages.front().toStdString();
}
