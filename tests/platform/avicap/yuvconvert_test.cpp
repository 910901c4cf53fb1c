// Conversion of BGR rows to planar 4:2:0: levels of known colours in both ranges, and every vector
// form this processor runs against the scalar one over row widths that exercise their block loops
// and their tails.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/avicap/yuvconvert.h"

using namespace avicap;

namespace {

// Output buffers for one call: two luma rows of width bytes, and one U and one V row of width/2
// bytes each, because each chroma sample covers a 2x2 block that spans both input rows. At width
// 51 the luma rows hold 51 bytes and the chroma rows 25.
struct Converted {
    std::vector<std::uint8_t> y0, y1, u, v;
    explicit Converted(int width)
        : y0(static_cast<std::size_t>(width)),
          y1(y0.size()),
          u(static_cast<std::size_t>(width / 2)),
          v(u.size()) {}
};

// Runs the conversion at the given level on two packed BGR rows of width pixels and returns fresh
// buffers, so the whole output of each level can be compared at once.
Converted Convert(const std::vector<std::uint8_t>& r0, const std::vector<std::uint8_t>& r1,
                  int width, bool full, SimdLevel level) {
    Converted c(width);
    BgrRowsToYuv420At(level, r0.data(), r1.data(), c.y0.data(), c.y1.data(), c.u.data(), c.v.data(),
                      width, full);
    return c;
}

// Every form this processor runs, the scalar reference first.
std::vector<SimdLevel> Levels() {
    // A level is kept only if it is at or below BestSimdLevel(), which relies on the enum
    // comparing None < Ssse3 < Avx2. A processor without AVX2 therefore tests only the scalar and
    // SSSE3 forms.
    std::vector<SimdLevel> levels;
    for (SimdLevel l : {SimdLevel::None, SimdLevel::Ssse3, SimdLevel::Avx2})
        if (l <= BestSimdLevel())
            levels.push_back(l);
    return levels;
}

// Label for SCOPED_TRACE, so a failing assertion names the form it came from.
std::string Name(SimdLevel level) {
    return level == SimdLevel::None ? "scalar" : level == SimdLevel::Ssse3 ? "ssse3" : "avx2";
}

// One uniform colour and the levels expected from it: y for every luma byte, u and v for every
// chroma sample. full picks full range; studio range puts white at 235 and black at 16, as the
// cases show.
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
    // Wide enough for every vector loop, with a tail for the narrower forms.
    constexpr int kWidth = 51;
    for (const ColourCase& c : cases) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < kWidth; ++x)
            row.insert(row.end(), {c.b, c.g, c.r});
        // Both input rows carry the same colour, so every 2x2 block is uniform and averaging
        // cannot move the expected levels.
        for (SimdLevel level : Levels()) {
            SCOPED_TRACE(std::string(c.name) + " " + Name(level));
            const Converted out = Convert(row, row, kWidth, c.full, level);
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

TEST(YuvConvert, VectorFormsMatchScalarForm) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    // The widths sit one below, at and one above multiples of 16, which varies how many pixels are
    // left after whole blocks. Widths 1 and 2 leave almost nothing but leftover.
    for (int width : {1, 2, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 80, 176, 640, 722}) {
        for (bool full : {true, false}) {
            SCOPED_TRACE("width " + std::to_string(width) + (full ? " full" : " studio"));
            std::vector<std::uint8_t> r0(static_cast<std::size_t>(width) * 3), r1(r0.size());
            for (auto* row : {&r0, &r1})
                for (auto& b : *row)
                    b = static_cast<std::uint8_t>(byte(random));
            // Extremes in the first block: saturated and black pixels side by side.
            if (width >= 4) {
                // Twelve bytes are four BGR pixels, hence the width guard of 4.
                const std::uint8_t extremes[] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
                std::copy(std::begin(extremes), std::end(extremes), r0.begin());
                std::copy(std::begin(extremes), std::end(extremes), r1.begin());
            }
            // The scalar output is the reference, and every level, scalar included, must match it
            // byte for byte.
            const Converted ref = Convert(r0, r1, width, full, SimdLevel::None);
            for (SimdLevel level : Levels()) {
                SCOPED_TRACE(Name(level));
                const Converted vec = Convert(r0, r1, width, full, level);
                EXPECT_EQ(vec.y0, ref.y0);
                EXPECT_EQ(vec.y1, ref.y1);
                EXPECT_EQ(vec.u, ref.u);
                EXPECT_EQ(vec.v, ref.v);
            }
        }
    }
}

TEST(YuvConvert, LastRowOfAnOddHeightUsesOneRowForBoth) {
    // The frame's last row of an odd height is passed as both rows and both luma outputs.
    const int width = 72;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<std::uint8_t>(i * 37);
    // Reference made with separate buffers, which the aliased call below must reproduce.
    const Converted ref = Convert(row, row, width, true, SimdLevel::None);
    for (SimdLevel level : Levels()) {
        SCOPED_TRACE(Name(level));
        // One luma buffer is passed as both luma outputs and one row as both inputs. The two luma
        // writes land in the same place, and because the inputs are equal the result must still
        // equal the scalar y0 row.
        std::vector<std::uint8_t> y(width), u(width / 2), v(u.size());
        BgrRowsToYuv420At(level, row.data(), row.data(), y.data(), y.data(), u.data(), v.data(),
                          width, true);
        EXPECT_EQ(y, ref.y0);
        EXPECT_EQ(u, ref.u);
        EXPECT_EQ(v, ref.v);
    }
}

}  // namespace
