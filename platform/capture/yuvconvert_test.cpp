// Conversion of BGR rows to planar 4:2:0: levels of known colours in both ranges, and the vector
// form against the scalar one over row widths that exercise its block loop and its tail.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/capture/yuvconvert.h"

using namespace vidcap;

namespace {

// Output buffers for one row pair: width luma bytes per row and width / 2 chroma samples per
// plane. Width 35 gives 35 and 17.
struct Converted {
    std::vector<std::uint8_t> y0, y1, u, v;
    explicit Converted(int width)
        : y0(static_cast<std::size_t>(width)),
          y1(y0.size()),
          u(static_cast<std::size_t>(width / 2)),
          v(u.size()) {}
};

// Calls either form with identical arguments, chosen by `scalar`.
Converted Convert(const std::vector<std::uint8_t>& r0, const std::vector<std::uint8_t>& r1,
                  int width, bool full, bool scalar) {
    Converted c(width);
    (scalar ? BgrRowsToYuv420Scalar : BgrRowsToYuv420)(
        r0.data(), r1.data(), c.y0.data(), c.y1.data(), c.u.data(), c.v.data(), width, full);
    return c;
}

// One uniform BGR colour, its range, and the Y, U and V levels every pixel and sample must have.
struct ColourCase {
    const char* name;
    std::uint8_t b, g, r;
    bool full;
    int y, u, v;
};

TEST(YuvConvert, KnownColoursGiveTheirLevels) {
    static const ColourCase cases[] = {
        {"white full", 255, 255, 255, true, 255, 128, 128},
        {"black full", 0, 0, 0, true, 0, 128, 128},
        {"blue full", 255, 0, 0, true, 29, 255, 107},
        {"red full", 0, 0, 255, true, 77, 85, 255},
        {"green full", 0, 255, 0, true, 149, 43, 21},
        {"white studio", 255, 255, 255, false, 235, 128, 128},
        {"black studio", 0, 0, 0, false, 16, 128, 128},
        {"blue studio", 255, 0, 0, false, 41, 240, 110},
        {"red studio", 0, 0, 255, false, 82, 90, 240},
    };
    // Wide enough for the vector path, with a tail for the scalar one.
    constexpr int kWidth = 35;
    // The same row is passed as both rows, so every 2x2 block has one colour and its chroma must
    // equal that colour's.
    for (const ColourCase& c : cases) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < kWidth; ++x)
            row.insert(row.end(), {c.b, c.g, c.r});
        for (bool scalar : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (scalar ? " scalar" : " vector"));
            const Converted out = Convert(row, row, kWidth, c.full, scalar);
            for (int x = 0; x < kWidth; ++x) {
                ASSERT_EQ(out.y0[x], c.y) << x;
                ASSERT_EQ(out.y1[x], c.y) << x;
            }
            for (int x = 0; x < kWidth / 2; ++x) {
                ASSERT_EQ(out.u[x], c.u) << x;
                ASSERT_EQ(out.v[x], c.v) << x;
            }
        }
    }
}

TEST(YuvConvert, VectorFormMatchesScalarForm) {
    // A fixed seed gives the same pixels on every run, so a mismatch repeats.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    // Widths on and either side of 16, 32 and 48, plus wide rows. Widths 1 and 2 give no chroma
    // sample and one chroma sample.
    for (int width : {1, 2, 15, 16, 17, 31, 32, 33, 48, 176, 640, 722}) {
        for (bool full : {true, false}) {
            SCOPED_TRACE("width " + std::to_string(width) + (full ? " full" : " studio"));
            std::vector<std::uint8_t> r0(static_cast<std::size_t>(width) * 3), r1(r0.size());
            for (auto* row : {&r0, &r1})
                for (auto& b : *row)
                    b = static_cast<std::uint8_t>(byte(random));
            // Extremes in the first block: saturated and black pixels side by side.
            if (width >= 4) {
                // In BGR order these are two blue pixels and then two red ones, so the first two
                // 2x2 blocks are pure blue and pure red.
                const std::uint8_t extremes[] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
                std::copy(std::begin(extremes), std::end(extremes), r0.begin());
                std::copy(std::begin(extremes), std::end(extremes), r1.begin());
            }
            const Converted vec = Convert(r0, r1, width, full, false);
            const Converted ref = Convert(r0, r1, width, full, true);
            EXPECT_EQ(vec.y0, ref.y0);
            EXPECT_EQ(vec.y1, ref.y1);
            EXPECT_EQ(vec.u, ref.u);
            EXPECT_EQ(vec.v, ref.v);
        }
    }
}

// Both rows and both luma outputs alias one buffer. The second write lands on the first, and both
// forms must still agree.
TEST(YuvConvert, LastRowOfAnOddHeightUsesOneRowForBoth) {
    // The frame's last row of an odd height is passed as both rows and both luma outputs.
    const int width = 40;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    // Multiplying by 37 and keeping the low byte gives varied values along the row.
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<std::uint8_t>(i * 37);
    std::vector<std::uint8_t> y(width), yRef(width), u(width / 2), v(u.size()), uRef(u.size()),
        vRef(u.size());
    BgrRowsToYuv420(row.data(), row.data(), y.data(), y.data(), u.data(), v.data(), width, true);
    BgrRowsToYuv420Scalar(row.data(), row.data(), yRef.data(), yRef.data(), uRef.data(),
                          vRef.data(), width, true);
    EXPECT_EQ(y, yRef);
    EXPECT_EQ(u, uRef);
    EXPECT_EQ(v, vRef);
}

}  // namespace
