// Sound placed on the capture clock, faster than real time: input whose own clock runs fast or
// slow, that stops for seconds, or whose time stamps come late now and then, keeps every click
// of a click track within one frame of where the clock says it happened: over a minute, and over
// the three hours of a tape with the clock rates of real cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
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
    // The last block before the gap comes this late: read when the input had stopped.
    double lateBeforeGap = 0;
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
        const double next = static_cast<double>(first + block) / inputRate;
        if (t < c.gapAt && next >= c.gapAt)
            stamp += c.lateBeforeGap;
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
        // The click at 20 s waits in the input when it stops 20 ms later; it is read and timed
        // 130 ms after the stop began.
        {"3 s gap, the sound before it timed late", 0, 20.02, 3, 0, 0.13},
        {"fast input, 3 s gap, the sound before it timed late", 0.005, 20.02, 3, 0.7, 0.13},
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

// Three hours of a tape (48 kHz, PAL frames), fed in blocks of two frames and checked as the
// placed sound comes out (three hours of sound would not fit in memory at once).
struct TapeCase {
    const char* what;
    double drift;  // the card's clock against the capture clock (300e-6: 300 ppm fast)
    std::vector<std::pair<double, double>> stalls;  // start and length in seconds
    double lateEvery;                               // as in the minute's cases
};

struct TapeResult {
    int clicks = 0;
    double worst = 0;      // the largest distance of a click from its second, seconds
    double lastWorst = 0;  // the same over the last minute
    double length = 0;     // seconds of placed sound
    double end = 0;        // the capture-clock time of the end of the last sound fed
};

TapeResult FeedTape(const TapeCase& c, double seconds, int rate, double frame) {
    SoundPlacer placer(2, 0, static_cast<std::int64_t>(rate * frame / 2),
                       std::max(static_cast<std::int64_t>(rate * frame * 4),
                                static_cast<std::int64_t>(rate * 0.1)));
    const double inputRate = rate * (1 + c.drift);
    const auto block = static_cast<std::int64_t>(std::llround(rate * frame * 2));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(block), 0);
    std::vector<std::uint8_t> out;
    std::mt19937 random(11);
    double nextLate = c.lateEvery;
    TapeResult result;
    std::int64_t placed = 0;  // samples of placed sound checked so far
    bool loud = false;
    auto check = [&] {
        const auto* p = reinterpret_cast<const std::int16_t*>(out.data());
        const std::size_t n = out.size() / 2;
        for (std::size_t i = 0; i < n; ++i) {
            const bool now = p[i] >= 10000;
            if (now && !loud) {
                const double at = static_cast<double>(placed + static_cast<std::int64_t>(i)) / rate;
                const double off = std::abs(at - std::round(at));
                result.worst = std::max(result.worst, off);
                if (at > seconds - 60)
                    result.lastWorst = std::max(result.lastWorst, off);
                ++result.clicks;
            }
            loud = now;
        }
        placed += static_cast<std::int64_t>(n);
        out.clear();
    };
    for (std::int64_t first = 0;; first += block) {
        const double t = static_cast<double>(first) / inputRate;
        if (t > seconds)
            break;
        bool stalled = false;
        for (const auto& [at, length] : c.stalls)
            stalled |= t >= at && t < at + length;
        if (stalled)
            continue;
        // A click of 10 samples at every whole second of the capture clock (from 0.5 s on).
        std::fill(samples.begin(), samples.end(), 0);
        for (auto second = static_cast<std::int64_t>(std::ceil(t));; ++second) {
            const auto onset = static_cast<std::int64_t>(std::ceil(second * inputRate));
            if (onset >= first + block)
                break;
            for (std::int64_t k = std::max(onset, first); k < onset + 10 && k < first + block; ++k)
                samples[static_cast<std::size_t>(k - first)] = 20000;
        }
        double stamp = t;
        if (c.lateEvery && t >= nextLate) {
            stamp += std::uniform_real_distribution<double>(0.005, 0.025)(random);
            nextLate += c.lateEvery;
        }
        placer.Add(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 2,
                   static_cast<std::int64_t>(std::llround(stamp * rate)), &out);
        check();
        result.end = static_cast<double>(first + block) / inputRate;
    }
    placer.Flush(&out);
    check();
    result.length = static_cast<double>(placed) / rate;
    return result;
}

TEST(SoundPlacer, ThreeHoursOfATapeEndWithinAFrame) {
    constexpr double kHours = 3 * 3600.0;
    constexpr int kTapeRate = 48000;
    constexpr double kPal = 1.0 / 25;
    const std::vector<std::pair<double, double>> stalls = {
        {2400.3, 3}, {5700.6, 0.5}, {9000.2, 10}};
    const TapeCase cases[] = {
        {"card 300 ppm fast", 300e-6, {}, 0},
        {"card 300 ppm slow", -300e-6, {}, 0},
        {"card 300 ppm fast, stalls and late time stamps", 300e-6, stalls, 0.7},
        {"card 300 ppm slow, stalls and late time stamps", -300e-6, stalls, 0.7},
    };
    for (const TapeCase& c : cases) {
        const TapeResult r = FeedTape(c, kHours, kTapeRate, kPal);
        // The clicks of seconds 0 to 10800 but those in the stalls.
        int expected = static_cast<int>(kHours) + 1;
        for (const auto& [at, length] : c.stalls)
            expected -= static_cast<int>(std::floor(at + length) - std::floor(at));
        // Every click within one frame, to the end. Only those in the stalls are missing, and
        // the odd one in the few milliseconds of sound ahead of the clock dropped when the
        // card's fast clock is corrected (every minute or so).
        EXPECT_LT(r.worst, kPal) << c.what;
        EXPECT_LT(r.lastWorst, kPal) << c.what;
        EXPECT_GE(r.clicks, expected - 5) << c.what;
        EXPECT_LE(r.clicks, expected) << c.what;
        // The sound ends where the clock does, within a frame, after three hours.
        EXPECT_NEAR(r.length, r.end, kPal) << c.what;
        std::printf(
            "%s: %d of %d clicks, worst %.1f ms off, in the last minute %.1f ms; end "
            "%+.1f ms\n",
            c.what, r.clicks, expected, r.worst * 1000, r.lastWorst * 1000,
            (r.length - r.end) * 1000);
    }
}

}  // namespace
