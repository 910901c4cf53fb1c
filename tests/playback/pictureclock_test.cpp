// The choice of the picture's time while a clip plays, and the pictures kept ahead.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "playback/pictureclock.h"
#include "playback/picturesahead.h"

namespace {

struct Reading {
    std::int64_t clock;
    std::optional<std::int64_t> sound;
    std::int64_t due;
};

struct ClockCase {
    const char* name;
    std::vector<Reading> readings;
};

class PictureClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(PictureClockTest, ChoosesTheTimeWhosePictureIsDue) {
    PictureClock clock;
    for (const Reading& r : GetParam().readings) {
        EXPECT_EQ(clock.Choose(r.clock, r.sound), r.due)
            << "clock " << r.clock << " sound " << r.sound.value_or(-1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readings, PictureClockTest,
    ::testing::Values(
        ClockCase{"NoSoundFollowsTheClock", {{0, {}, 0}, {40, {}, 40}, {90, {}, 90}}},
        ClockCase{"RunningSoundPacesThePicture", {{0, 0, 0}, {30, 25, 25}, {60, 52, 52}}},
        // A sound server that has not begun to play: its position stands while the clock runs.
        ClockCase{"SoundThatStandsStillLeavesItToTheClock",
                  {{0, 0, 0}, {20, 20, 20}, {40, 20, 40}, {60, 20, 60}, {90, 20, 90}}},
        // Running again a little behind: the picture waits for it instead of going back.
        ClockCase{"ThePictureNeverGoesBack",
                  {{0, 0, 0},
                   {20, 20, 20},
                   {40, 20, 40},
                   {60, 20, 60},
                   {80, 40, 60},
                   {100, 60, 60},
                   {120, 80, 80}}},
        ClockCase{"SoundFarFromTheClockLeavesItToTheClock",
                  {{0, 0, 0}, {400, 100, 400}, {430, 130, 430}, {460, 720, 460}}}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

TEST(PictureClockRestartTest, ForgetsThePictureShown) {
    PictureClock clock;
    EXPECT_EQ(clock.Choose(5000, std::nullopt), 5000);
    EXPECT_EQ(clock.Choose(100, std::nullopt), 5000);  // the clock stepped back: the picture stays
    clock.Restart();                                   // a jump back
    EXPECT_EQ(clock.Choose(100, std::nullopt), 100);
}

QImage Picture(int width, int height) {
    return QImage(width, height, QImage::Format_RGB32);
}

TEST(PicturesAheadTest, TakeDropsTheOlderPicturesAndKeepsTheOneTaken) {
    PicturesAhead ahead;
    for (std::int64_t f = 10; f < 13; ++f) {
        ASSERT_TRUE(ahead.Wants(f));
        ahead.Push(f, Picture(4, 4));
    }
    EXPECT_EQ(ahead.Take(9), nullptr);  // before them: not here, nothing dropped
    EXPECT_EQ(ahead.Count(), 3u);
    ASSERT_NE(ahead.Take(11), nullptr);
    EXPECT_EQ(ahead.Front(), 11);
    ASSERT_NE(ahead.Take(11), nullptr);  // drawn again (an expose)
    EXPECT_FALSE(ahead.Wants(12));       // already here
    EXPECT_TRUE(ahead.Wants(13));
}

TEST(PicturesAheadTest, AJumpEmptiesTheQueue) {
    for (const std::int64_t jump : {std::int64_t{3}, std::int64_t{40}}) {
        PicturesAhead ahead;
        ahead.Push(10, Picture(4, 4));
        ahead.Push(11, Picture(4, 4));
        EXPECT_TRUE(ahead.Wants(jump)) << jump;
        EXPECT_EQ(ahead.Count(), 0u) << jump;
        ahead.Push(jump, Picture(4, 4));
        EXPECT_TRUE(ahead.Follows(jump + 1));
        EXPECT_FALSE(ahead.Follows(jump + 5));
    }
}

TEST(PicturesAheadTest, ASpotWithoutAPictureKeepsTheRunWhole) {
    PicturesAhead ahead;
    ahead.Push(0, QImage());  // the stream shows nothing at its first chunk
    ahead.Push(1, Picture(4, 4));
    const QImage* first = ahead.Take(0);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isNull());
    EXPECT_TRUE(ahead.Follows(2));
}

TEST(PicturesAheadTest, ASpotWithoutAPictureDoesNotLiftTheMemoryBound) {
    PicturesAhead ahead;
    ahead.Push(0, QImage());
    std::size_t n = 1;
    while (!ahead.Full() && n < 100) {
        ahead.Push(static_cast<std::int64_t>(n++), Picture(3840, 2160));
    }
    EXPECT_EQ(n, 2u);  // the empty spot and one 4K picture (not eight)
}

TEST(PicturesAheadTest, MemoryBoundsHowManyAreKept) {
    struct Size {
        int width, height;
        std::size_t kept;
    };
    for (const Size s :
         {Size{640, 480, PicturesAhead::kMaxPictures}, Size{1920, 1080, 8}, Size{3840, 2160, 2}}) {
        PicturesAhead ahead;
        std::size_t n = 0;
        while (!ahead.Full() && n < 100) {
            ahead.Push(static_cast<std::int64_t>(n++), Picture(s.width, s.height));
        }
        EXPECT_EQ(n, s.kept) << s.width << "x" << s.height;
    }
}

}  // namespace
