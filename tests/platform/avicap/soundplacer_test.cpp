// Sound placed on the capture clock, faster than real time: a minute of input whose own clock
// runs fast or slow, that stops for seconds, or whose time stamps come late now and then, keeps
// every click of a click track within one frame of where the clock says it happened.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/avicap/soundplacer.h"

using avicap::SoundPlacer;

namespace {

constexpr int kRate = 44100;
constexpr double kFrame = 1.0 / 30;  // one video frame, seconds

struct Case {
    const char* what;
    double drift;  // the input's clock: 0.005 delivers 0.5 % more samples a second
    double gapAt;  // seconds; the input delivers nothing for gapLength from here
    double gapLength;
    double lateEvery;  // seconds between time stamps that come 5..25 ms late (0: none)
};

// Feeds 60 s of a click track (a click at every whole second of the capture clock) in blocks of
// two frames, as the sound input delivers them, and returns the placed sound.
std::vector<std::int16_t> Feed(const Case& c, SoundPlacer& placer) {
    const double inputRate = kRate * (1 + c.drift);
    const std::int64_t block = 2940;  // two frames of samples
    std::vector<std::uint8_t> out;
    std::mt19937 random(7);
    double nextLate = c.lateEvery;
    for (std::int64_t first = 0;; first += block) {
        const double t = static_cast<double>(first) / inputRate;  // capture time of the block
        if (t > 60)
            break;
        if (t >= c.gapAt && t < c.gapAt + c.gapLength)
            continue;  // lost in the input
        std::vector<std::int16_t> samples(static_cast<std::size_t>(block), 0);
        for (std::int64_t i = 0; i < block; ++i) {
            const double at = static_cast<double>(first + i) / inputRate;
            const double sinceSecond = at - std::floor(at);
            if (at >= 0.5 && sinceSecond < 10 / inputRate)
                samples[static_cast<std::size_t>(i)] = 20000;
        }
        double stamp = t;
        if (c.lateEvery && t >= nextLate) {
            stamp += std::uniform_real_distribution<double>(0.005, 0.025)(random);
            nextLate += c.lateEvery;
        }
        placer.Add(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 2,
                   static_cast<std::int64_t>(std::llround(stamp * kRate)), &out);
    }
    placer.Flush(&out);
    std::vector<std::int16_t> placed(out.size() / 2);
    std::memcpy(placed.data(), out.data(), placed.size() * 2);
    return placed;
}

TEST(SoundPlacer, ClicksStayWithinAFrameOfTheClock) {
    const Case cases[] = {
        {"input 0.5 % fast", 0.005, 1e9, 0, 0},
        {"input 0.5 % slow", -0.005, 1e9, 0, 0},
        {"3 s gap", 0, 20.2, 3, 0},
        {"fast input, gap and late time stamps", 0.005, 30.3, 3, 0.7},
        {"late time stamps only", 0, 1e9, 0, 0.3},
    };
    for (const Case& c : cases) {
        SoundPlacer placer(2, 0, static_cast<std::int64_t>(kRate * kFrame / 2),
                           static_cast<std::int64_t>(kRate * 0.1));
        const std::vector<std::int16_t> sound = Feed(c, placer);
        int clicks = 0;
        for (std::size_t i = 0; i < sound.size(); ++i) {
            if (sound[i] < 10000 || (i > 0 && sound[i - 1] >= 10000))
                continue;
            const double at = static_cast<double>(i) / kRate;
            EXPECT_NEAR(at, std::round(at), kFrame) << c.what << ": click at " << at << " s";
            ++clicks;
        }
        const int expected = 60 - static_cast<int>(std::ceil(c.gapLength));
        EXPECT_GE(clicks, expected - 1) << c.what;
        EXPECT_LE(clicks, 60) << c.what;
        // The placed sound follows the clock: a minute long, whatever the input delivered.
        EXPECT_NEAR(static_cast<double>(sound.size()) / kRate, 60, 0.1) << c.what;
        // Only the gap counts as lost sound, not the corrections of the input's clock.
        if (c.gapLength > 0) {
            EXPECT_EQ(placer.Gaps(), 1) << c.what;
            EXPECT_NEAR(static_cast<double>(placer.LostFrames()) / kRate, c.gapLength, 0.1)
                << c.what;
        } else {
            EXPECT_EQ(placer.Gaps(), 0) << c.what;
        }
    }
}

}  // namespace
