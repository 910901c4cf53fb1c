// Conversion of captured 24-bit BGR rows to planar 4:2:0 (BT.601), in integer arithmetic, for the
// encoders that take planar frames. Runs over every captured pixel, so it has a vector form where
// the processor offers one; both forms give the same bytes.
#pragma once

#include <cstdint>

namespace avicap {

// Two rows of 24-bit BGR (`r0`, `r1`, `width` pixels each; they may be the same row) to two luma
// rows (`y0`, `y1`, which may be the same row) and one row of each chroma plane (`width / 2`
// samples: each the mean of a 2x2 block). `fullRange` gives JPEG levels (0..255), otherwise
// studio levels (luma 16..235, chroma 16..240).
void BgrRowsToYuv420(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0,
                     std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int width, bool fullRange);

// The instruction sets the conversion has a form for, in increasing order.
enum class SimdLevel { None, Ssse3, Avx2 };

// The best form this processor runs (the one BgrRowsToYuv420 uses).
SimdLevel BestSimdLevel();

// The conversion in the form of a given level (at most BestSimdLevel()); every form gives the
// same bytes, None being the plain scalar reference.
void BgrRowsToYuv420At(SimdLevel level, const std::uint8_t* r0, const std::uint8_t* r1,
                       std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v,
                       int width, bool fullRange);

}  // namespace avicap
