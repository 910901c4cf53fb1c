// Conversion of captured 24-bit BGR rows to planar 4:2:0 (BT.601), in integer arithmetic, for the
// encoders that take planar frames. Runs over every captured pixel, so it has a vector form where
// the processor offers one; both forms give the same bytes.
#pragma once

#include <cstdint>

namespace vidcap {

// Two rows of 24-bit BGR (`r0`, `r1`, `width` pixels each; they may be the same row) to two luma
// rows (`y0`, `y1`, which may be the same row) and one row of each chroma plane (`width / 2`
// samples: each the mean of a 2x2 block). `fullRange` gives JPEG levels (0..255), otherwise
// studio levels (luma 16..235, chroma 16..240).
void BgrRowsToYuv420(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0,
                     std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int width, bool fullRange);

// The same in plain scalar code (the reference the vector form is checked against).
void BgrRowsToYuv420Scalar(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0,
                           std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int width,
                           bool fullRange);

}  // namespace vidcap
