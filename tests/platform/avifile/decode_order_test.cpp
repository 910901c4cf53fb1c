// Frame decoding of the video people have: codecs that reorder (B-frames, also packed in the
// MPEG-4 way), files without index, and 24-bit pictures asked of uncompressed 8- and 16-bit
// video. Every picture is checked against the one ffmpeg shows at the same position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avireader.h"
#include "tests/platform/avifile/avi_fixtures.h"
#include "tests/platform/avifile/riff_builder.h"

using namespace avi_fixtures;
namespace fs = std::filesystem;

namespace {

class OpenVideo {
  public:
    explicit OpenVideo(const fs::path& path, const BITMAPINFOHEADER* wanted = nullptr) {
        AVIFileInit();
        result = AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr);
        if (result == AVIERR_OK && AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0) {
            decoder = AVIStreamGetFrameOpen(stream, wanted);
        }
    }
    ~OpenVideo() {
        if (decoder) {
            AVIStreamGetFrameClose(decoder);
        }
        if (stream) {
            AVIStreamRelease(stream);
        }
        if (file) {
            AVIFileRelease(file);
        }
        AVIFileExit();
    }
    OpenVideo(const OpenVideo&) = delete;
    OpenVideo& operator=(const OpenVideo&) = delete;

    // MD5 of the picture at a position, empty when the decoder gives none.
    std::string Md5At(LONG position) {
        const void* dib = AVIStreamGetFrame(decoder, position);
        return dib ? DibMd5Bgr24TopDown(dib) : std::string();
    }

    HRESULT result = -1;
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    PGETFRAME decoder = nullptr;
};

// Positions 0..n-1 in order, backwards, and shuffled.
std::vector<std::pair<const char*, std::vector<LONG>>> AccessOrders(LONG n) {
    std::vector<LONG> forward(static_cast<std::size_t>(n));
    for (LONG i = 0; i < n; ++i) {
        forward[static_cast<std::size_t>(i)] = i;
    }
    std::vector<LONG> backward(forward.rbegin(), forward.rend());
    std::vector<LONG> random = forward;
    std::mt19937 rng(13);
    std::shuffle(random.begin(), random.end(), rng);
    return {{"sequential", forward}, {"backward", backward}, {"random", random}};
}

void ExpectPicturesInEveryOrder(const fs::path& file, const std::vector<std::string>& expected) {
    for (const auto& [order, positions] : AccessOrders(static_cast<LONG>(expected.size()))) {
        SCOPED_TRACE(order);
        // A fresh decoder for each order: each starts from nothing.
        OpenVideo video(file);
        ASSERT_EQ(video.result, AVIERR_OK);
        ASSERT_NE(video.decoder, nullptr);
        ASSERT_EQ(AVIStreamLength(video.stream), static_cast<LONG>(expected.size()));
        int wrong = 0;
        for (LONG p : positions) {
            const std::string got = video.Md5At(p);
            if (got != expected[static_cast<std::size_t>(p)] && ++wrong <= 5) {
                ADD_FAILURE() << "position " << p << ": " << (got.empty() ? "no picture" : got)
                              << ", ffmpeg shows "
                              << (expected[static_cast<std::size_t>(p)].empty()
                                      ? "none"
                                      : expected[static_cast<std::size_t>(p)]);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

std::vector<std::string> ExpectedPictures(const fs::path& file) {
    auto reader = avifile::AviReader::OpenFile(file.string());
    EXPECT_TRUE(reader);
    const std::size_t length = reader ? reader->Streams()[0].chunks.size() : 0;
    return FfmpegPictureAtEachPosition(file, length);
}

// The VOP coding type of an MPEG-4 chunk (0 I, 1 P, 2 B), or -1 without a VOP.
int VopType(const std::vector<std::uint8_t>& chunk) {
    for (std::size_t i = 0; i + 4 < chunk.size(); ++i) {
        if (chunk[i] == 0 && chunk[i + 1] == 0 && chunk[i + 2] == 1 && chunk[i + 3] == 0xB6) {
            return chunk[i + 4] >> 6;
        }
    }
    return -1;
}

// The MPEG-4 file with single B-frames stored as "packed bitstream": each reference VOP shares
// its chunk with the B-VOP after it, whose own place is then an empty chunk; the stream says
// so in its DivX user data.
fs::path PackedBitstreamCopy(const fs::path& source) {
    auto reader = avifile::AviReader::OpenFile(source.string());
    EXPECT_TRUE(reader);
    const avifile::Stream& s = reader->Streams()[0];
    std::vector<std::vector<std::uint8_t>> chunks(s.chunks.size());
    for (std::size_t i = 0; i < s.chunks.size(); ++i) {
        reader->ReadChunk(s.chunks[i], chunks[i]);
    }
    const std::string userData = std::string("\0\0\1\xB2", 4) + "DivX503b1393p";
    chunks[0].insert(chunks[0].begin(), userData.begin(), userData.end());
    std::vector<riff::Bytes> movi;
    riff::Bytes index;
    std::uint32_t offset = 4;
    int packed = 0;
    const auto add = [&](const riff::Bytes& data, bool key) {
        movi.push_back(riff::Chunk("00dc", data));
        riff::PutTag(index, "00dc");
        riff::Put32(index, key ? 0x10 : 0);
        riff::Put32(index, offset);
        riff::Put32(index, static_cast<std::uint32_t>(data.size()));
        offset += static_cast<std::uint32_t>(movi.back().size());
    };
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i + 1 < chunks.size() && VopType(chunks[i]) != 2 && VopType(chunks[i + 1]) == 2) {
            riff::Bytes both = chunks[i];
            both.insert(both.end(), chunks[i + 1].begin(), chunks[i + 1].end());
            add(both, s.chunks[i].key);
            add({}, false);
            ++i;
            ++packed;
        } else {
            add(chunks[i], s.chunks[i].key);
        }
    }
    EXPECT_GT(packed, 5);
    const auto& h = s.header;
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, s.format.data(), sizeof bi);
    const riff::Bytes hdrl = riff::List(
        "hdrl",
        {riff::Chunk("avih", riff::MainHeader(1, static_cast<std::uint32_t>(bi.biWidth),
                                              static_cast<std::uint32_t>(bi.biHeight))),
         riff::List("strl", {riff::Chunk("strh", riff::StreamHeader(
                                                     "vids", "XVID", h.scale, h.rate, 0,
                                                     static_cast<std::uint32_t>(movi.size()), 0,
                                                     static_cast<std::int16_t>(bi.biWidth),
                                                     static_cast<std::int16_t>(bi.biHeight))),
                             riff::Chunk("strf", s.format)})});
    const fs::path out = ScratchDir() / "packed_bitstream.avi";
    WriteBytes(out, riff::List("AVI ", {hdrl, riff::List("movi", movi), riff::Chunk("idx1", index)},
                               "RIFF"));
    return out;
}

}  // namespace

// Files with B-frames, as x264 and the MPEG-4 ASP encoders write them: at every position the
// decoder hands out the picture ffmpeg shows there (none for the first positions, which the
// reorder delay leaves empty), whatever the order of the requests.
class ReorderingCodecs : public ::testing::TestWithParam<const char*> {};

TEST_P(ReorderingCodecs, EveryPositionShowsFfmpegsPictureInEveryOrder) {
    const fs::path file = Fixture(GetParam());
    const auto expected = ExpectedPictures(file);
    ASSERT_EQ(expected.size(), 80u);
    ASSERT_TRUE(expected.front().empty() || std::string(GetParam()).rfind("h264", 0) != 0);
    ExpectPicturesInEveryOrder(file, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ReorderingCodecs,
                         ::testing::Values("h264_bframes", "h264_opengop", "xvid_bframes",
                                           "dx50_bframes"));

// Codecs whose AVI tags libavformat's RIFF table lacks: HEVC under each of its usual tags and
// AV1. Each file decodes, and shows ffmpeg's picture at every position.
struct TaggedCodec {
    const char* tag;
    std::vector<std::string> encoder;
};

class TagsOutsideTheRiffTable : public ::testing::TestWithParam<TaggedCodec> {};

TEST_P(TagsOutsideTheRiffTable, DecodeAsFfmpegDoes) {
    const TaggedCodec& codec = GetParam();
    const fs::path file = ScratchDir() / (std::string("tag_") + codec.tag + ".avi");
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-pix_fmt", "yuv420p"};
    args.insert(args.end(), codec.encoder.begin(), codec.encoder.end());
    args.insert(args.end(), {"-vtag", codec.tag, file.string()});
    Ffmpeg(args);
    const auto expected = ExpectedPictures(file);
    ASSERT_EQ(expected.size(), 20u);
    ExpectPicturesInEveryOrder(file, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, TagsOutsideTheRiffTable,
    ::testing::Values(
        TaggedCodec{"HEVC", {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=8"}},
        TaggedCodec{"H265", {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=8"}},
        TaggedCodec{"hvc1", {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=8"}},
        TaggedCodec{"av01", {"-c:v", "libaom-av1", "-cpu-used", "8", "-g", "8"}}),
    [](const auto& info) { return std::string(info.param.tag); });

// Packed bitstream: the pictures are those of the unpacked stream it was made from, at the same
// positions.
TEST(ReorderingCodecsPacked, PackedBitstreamShowsThePicturesOfTheUnpackedStream) {
    const fs::path unpacked = Fixture("xvid_bframe1");
    const auto expected = ExpectedPictures(unpacked);
    ASSERT_EQ(expected.size(), 30u);
    ExpectPicturesInEveryOrder(PackedBitstreamCopy(unpacked), expected);
}

// libxvid's own packed bitstream with runs of two B-frames: a chunk holds a reference VOP and
// the first B-VOP, the next chunk the second B-VOP, the next a placeholder. Every picture shows
// at the position ffmpeg shows it, none is lost.
TEST(ReorderingCodecsPacked, XvidPackedRunsOfTwoBFramesShowEveryPicture) {
    const fs::path file = ScratchDir() / "libxvid_bf2.avi";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=4.5", "-c:v", "libxvid",
            "-bf", "2", "-g", "12", file.string()});
    const auto expected = ExpectedPictures(file);
    ASSERT_EQ(expected.size(), 45u);
    ExpectPicturesInEveryOrder(file, expected);
}

// Without an index only the first chunk is known to be a key frame. Those found while decoding
// are remembered: a later jump decodes from a nearby one, not from the start of the file. To
// see it, the file's first frames are damaged on disk after they were decoded once.
TEST(FilesWithoutIndex, KeyFramesFoundWhileDecodingServeLaterJumps) {
    const fs::path original = ScratchDir() / "mpeg4_long.avi";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=10", "-g", "12", "-c:v",
            "mpeg4", "-bf", "2", "-q:v", "5", "-vtag", "XVID", original.string()});
    const auto expected = ExpectedPictures(original);
    ASSERT_EQ(expected.size(), 100u);
    auto bytes = ReadBytes(original);
    PatchBytes(bytes, "idx1", "JUNK", bytes.size());
    const fs::path noIndex = ScratchDir() / "mpeg4_long_noindex.avi";
    WriteBytes(noIndex, bytes);

    OpenVideo video(noIndex);
    ASSERT_NE(video.decoder, nullptr);
    auto reader = avifile::AviReader::OpenFile(noIndex.string());
    ASSERT_EQ(reader->Index(), avifile::IndexKind::kScan);
    for (LONG p = 0; p < 100; ++p) {
        ASSERT_EQ(video.Md5At(p), expected[static_cast<std::size_t>(p)]) << p;
    }
    // Damage the first 20 frames in place (the open file reads them again when it needs them).
    const auto& chunks = reader->Streams()[0].chunks;
    for (std::size_t i = 1; i < 20; ++i) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(chunks[i].offset), chunks[i].size,
                    std::uint8_t{0x5A});
    }
    WriteBytes(noIndex, bytes);
    for (LONG p : {95, 80, 99, 70}) {
        EXPECT_EQ(video.Md5At(p), expected[static_cast<std::size_t>(p)]) << p;
    }
}

// A jump restarts the decoder at the key frame its target needs: the one before the target in
// a stream without B-frames, the one the reorder delay (learned while decoding) reaches back to
// in a stream with them; never dozens of chunks earlier. To see it, every chunk before that key
// frame is damaged on disk after the stream was decoded once. The pictures are large enough
// to be decoded with frame threads, whose later pictures keep their positions.
class JumpRestart : public ::testing::TestWithParam<const char*> {};

TEST_P(JumpRestart, ReadsNothingBeforeTheKeyFrameItNeeds) {
    const std::string bframes = GetParam();
    const fs::path file = ScratchDir() / ("h264_jump_bf" + bframes + ".avi");
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=8", "-g", "12", "-c:v",
            "libx264", "-bf", bframes, "-preset", "fast", "-pix_fmt", "yuv420p", file.string()});
    const auto expected = ExpectedPictures(file);
    ASSERT_EQ(expected.size(), 80u);
    OpenVideo video(file);
    ASSERT_NE(video.decoder, nullptr);
    for (LONG p = 0; p < 80; ++p) {
        ASSERT_EQ(video.Md5At(p), expected[static_cast<std::size_t>(p)]) << p;
    }
    auto reader = avifile::AviReader::OpenFile(file.string());
    const auto& chunks = reader->Streams()[0].chunks;
    ASSERT_TRUE(chunks[48].key);
    auto bytes = ReadBytes(file);
    for (std::size_t i = 1; i < 48; ++i) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(chunks[i].offset), chunks[i].size,
                    std::uint8_t{0x5A});
    }
    WriteBytes(file, bytes);
    for (LONG p : {55, 59, 70, 56}) {
        EXPECT_EQ(video.Md5At(p), expected[static_cast<std::size_t>(p)]) << p;
    }
}

INSTANTIATE_TEST_SUITE_P(BFrames, JumpRestart, ::testing::Values("0", "2"));

// Intra-only video without index: every frame is its own key frame, so a jump decodes that
// frame alone (the damaged first frames are never read again).
TEST(FilesWithoutIndex, IntraOnlyFramesAreEachAKeyFrame) {
    const fs::path original = ScratchDir() / "mjpeg_noindex.avi";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-c:v", "mjpeg",
            original.string()});
    const auto expected = FfmpegFrameMd5(original);
    auto bytes = ReadBytes(original);
    PatchBytes(bytes, "idx1", "JUNK", bytes.size());
    const fs::path noIndex = ScratchDir() / "mjpeg_noindex_cut.avi";
    WriteBytes(noIndex, bytes);
    OpenVideo video(noIndex);
    ASSERT_NE(video.decoder, nullptr);
    auto reader = avifile::AviReader::OpenFile(noIndex.string());
    const auto& chunks = reader->Streams()[0].chunks;
    for (std::size_t i = 0; i < 10; ++i) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(chunks[i].offset), chunks[i].size,
                    std::uint8_t{0});
    }
    WriteBytes(noIndex, bytes);
    for (LONG p : {29, 15, 22, 10}) {
        EXPECT_EQ(video.Md5At(p), expected[static_cast<std::size_t>(p)]) << p;
    }
}

// A 24-bit picture asked of uncompressed 8-bit (palette) and 16-bit (555, 565) video: the
// colours expanded as ffmpeg expands them.
TEST(UncompressedVideo, TwentyFourBitsAskedOfEightAndSixteenBitVideo) {
    for (const char* pixfmt : {"pal8", "rgb555le", "rgb565le"}) {
        SCOPED_TRACE(pixfmt);
        const fs::path file = ScratchDir() / (std::string("raw_") + pixfmt + ".avi");
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.5", "-c:v", "rawvideo",
                "-pix_fmt", pixfmt, file.string()});
        const auto expected = FfmpegFrameMd5(file);
        ASSERT_EQ(expected.size(), 5u);
        BITMAPINFOHEADER wanted{};
        wanted.biSize = sizeof wanted;
        wanted.biWidth = 64;
        wanted.biHeight = 48;
        wanted.biPlanes = 1;
        wanted.biBitCount = 24;
        wanted.biCompression = BI_RGB;
        OpenVideo video(file, &wanted);
        ASSERT_NE(video.decoder, nullptr);
        for (LONG p : {0, 4, 2}) {
            const auto* dib =
                static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(video.decoder, p));
            ASSERT_NE(dib, nullptr);
            EXPECT_EQ(dib->biBitCount, 24);
            EXPECT_EQ(dib->biClrUsed, 0u);
            EXPECT_EQ(DibMd5Bgr24TopDown(dib), expected[static_cast<std::size_t>(p)]) << p;
        }
    }
}
