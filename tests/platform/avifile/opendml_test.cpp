// An OpenDML file above 1 GB (large uncompressed frames, so ffmpeg writes it quickly): its AVIX
// parts and super/standard indexes are read and every frame is reachable.
#include <gtest/gtest.h>

#include "platform/avifile/avifile.h"
#include "platform/avifile/avireader.h"
#include "tests/platform/avifile/avi_fixtures.h"
#include "tests/support/test_support.h"

using namespace avi_fixtures;

TEST(OpenDml, FileAboveOneGigabyteOpensWithAllFrames) {
    testing_support::TempDir dir("vidorra-odml");
    const auto file = dir / "big.avi";
    constexpr int kFrames = 180;  // 180 x 1920x1080x3 bytes: about 1.1 GB
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-frames:v",
            std::to_string(kFrames), "-c:v", "rawvideo", "-pix_fmt", "bgr24", file.string()});
    ASSERT_GT(std::filesystem::file_size(file), 1ull << 30);

    auto reader = avifile::AviReader::OpenFile(file.string());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Index(), avifile::IndexKind::kOpenDml);
    EXPECT_GE(reader->RiffParts(), 2);

    AVIFileInit();
    PAVIFILE avi = nullptr;
    ASSERT_EQ(AVIFileOpenA(&avi, file.c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM video = nullptr;
    ASSERT_EQ(AVIFileGetStream(avi, &video, streamtypeVIDEO, 0), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(video), kFrames);
    EXPECT_EQ(AVIStreamSampleToTime(video, kFrames), kFrames * 40);
    PGETFRAME decoder = AVIStreamGetFrameOpen(video, nullptr);
    ASSERT_NE(decoder, nullptr);
    // The first frame and the last one (in the last AVIX part) are ffmpeg's pictures.
    const auto expected = FfmpegFrameMd5(file);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kFrames));
    for (LONG i : {0, kFrames / 2, kFrames - 1}) {
        const void* dib = AVIStreamGetFrame(decoder, i);
        ASSERT_NE(dib, nullptr) << i;
        EXPECT_EQ(DibMd5Bgr24TopDown(dib), expected[static_cast<std::size_t>(i)]) << i;
    }
    AVIStreamGetFrameClose(decoder);
    AVIStreamRelease(video);
    AVIFileRelease(avi);
    AVIFileExit();
}
