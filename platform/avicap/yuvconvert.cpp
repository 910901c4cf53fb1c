/*
 * Converts two rows of packed BGR pixels at a time into 4:2:0 planes: one luma row per input row,
 * plus one U and one V row at half width, each chroma sample taken from the sum of a 2x2 block.
 * The same fixed-point formulas run in three forms: a scalar loop, an SSSE3 loop over 16 pixels
 * and an AVX2 loop over 32. Each wider form hands its leftover pixels to the next narrower one.
 * BestSimdLevel detects once which forms the processor runs. BgrRowsToYuv420At then picks the form
 * and the full- or limited-range weights. Rows hold 3*width bytes, luma rows width bytes, and
 * chroma rows width/2 bytes.
 */
#include "platform/avicap/yuvconvert.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VIDCAP_HAVE_SSSE3_PATH 1
#endif

namespace avicap {
namespace {

// BT.601 weights scaled by 256 (luma) and by 256 / 4 for chroma taken from the sum of a 2x2 block.
template <bool kFull>
struct Weights {
    // Luma weights sum to 256 in full range and 220 in limited range. White therefore gives
    // (256*255+128)>>8 = 255, or 219+16 = 235, so no result exceeds a byte.
    static constexpr int kB = kFull ? 29 : 25, kG = kFull ? 150 : 129, kR = kFull ? 77 : 66,
                         kOff = kFull ? 0 : 16;
    // Each chroma weight triple sums to zero, so a grey block lands on 128. The weights apply per
    // 256 of an averaged pixel, and Chroma divides the 4-pixel sum by 1024.
    static constexpr int uB = kFull ? 128 : 112, uG = kFull ? -85 : -74, uR = kFull ? -43 : -38;
    static constexpr int vB = kFull ? -21 : -18, vG = kFull ? -107 : -94, vR = kFull ? 128 : 112;
};

// Full range, pure blue block: sb = 1020, and 128*1020+512 = 131072; 131072>>10 is 128, plus 128
// gives 256, which is clamped.
inline std::uint8_t Chroma(int weighted) {
    // A saturated blue or red block reaches 256: it stays at the top instead of wrapping to 0.
    return static_cast<std::uint8_t>(std::clamp((weighted >> 10) + 128, 0, 255));
}

// Pixels [x0, width) of the two rows.
template <bool kFull>
void ScalarFrom(int x0, const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0,
                std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int width) {
    using W = Weights<kFull>;
    // Luma covers every pixel, an odd last one included.
    for (int x = x0; x < width; ++x) {
        const std::uint8_t* a = r0 + 3 * x;
        const std::uint8_t* b = r1 + 3 * x;
        y0[x] = static_cast<std::uint8_t>(
            ((W::kB * a[0] + W::kG * a[1] + W::kR * a[2] + 128) >> 8) + W::kOff);
        y1[x] = static_cast<std::uint8_t>(
            ((W::kB * b[0] + W::kG * b[1] + W::kR * b[2] + 128) >> 8) + W::kOff);
    }
    // Chroma steps over pixel pairs from x0, so x0 must be even for u[x/2] to line up. An odd last
    // pixel gets luma but contributes to no chroma sample.
    for (int x = x0; x + 1 < width; x += 2) {
        const std::uint8_t* a = r0 + 3 * x;
        const std::uint8_t* b = r1 + 3 * x;
        const int sb = a[0] + a[3] + b[0] + b[3], sg = a[1] + a[4] + b[1] + b[4],
                  sr = a[2] + a[5] + b[2] + b[5];
        // The added 512 is half of 1024 and rounds the shift to nearest.
        u[x / 2] = Chroma(W::uB * sb + W::uG * sg + W::uR * sr + 512);
        v[x / 2] = Chroma(W::vB * sb + W::vG * sg + W::vR * sr + 512);
    }
}

#ifdef VIDCAP_HAVE_SSSE3_PATH

// Byte shuffles that gather channel c of 16 BGR pixels from the k-th of their three 16-byte
// blocks (0x80 clears the byte; the three partial results are or-ed together).
struct alignas(16) ShuffleMask {
    std::array<std::uint8_t, 16> bytes;
};
// Output byte i of a channel is source byte 3i+channel of the 48. Green of pixel 5 is byte 16, so
// only the block-1 mask picks it, at index 0, and the other two write 0x80 there.
constexpr ShuffleMask MakeMask(int channel, int block) {
    ShuffleMask m{};
    for (int i = 0; i < 16; ++i) {
        const int source = 3 * i + channel;
        m.bytes[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(source / 16 == block ? source % 16 : 0x80);
    }
    return m;
}
// Indexed [channel][block] and built at compile time. The 16-byte alignment of ShuffleMask is what
// allows the aligned mask loads in Gather and BroadcastMask.
constexpr ShuffleMask kMasks[3][3] = {{MakeMask(0, 0), MakeMask(0, 1), MakeMask(0, 2)},
                                      {MakeMask(1, 0), MakeMask(1, 1), MakeMask(1, 2)},
                                      {MakeMask(2, 0), MakeMask(2, 1), MakeMask(2, 2)}};

struct Planes16 {
    __m128i b, g, r;
};

__attribute__((target("ssse3"))) inline __m128i Gather(__m128i a0, __m128i a1, __m128i a2,
                                                       int channel) {
    const ShuffleMask* masks = kMasks[channel];
    const auto* m0 = reinterpret_cast<const __m128i*>(masks[0].bytes.data());
    const auto* m1 = reinterpret_cast<const __m128i*>(masks[1].bytes.data());
    const auto* m2 = reinterpret_cast<const __m128i*>(masks[2].bytes.data());
    // Each source byte lies in exactly one of the three blocks, so for every output byte one
    // shuffle supplies it and the other two give zero.
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, _mm_load_si128(m0)),
                                     _mm_shuffle_epi8(a1, _mm_load_si128(m1))),
                        _mm_shuffle_epi8(a2, _mm_load_si128(m2)));
}

__attribute__((target("ssse3"))) inline Planes16 Deinterleave(const std::uint8_t* p) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    // Reads 48 unaligned bytes, i.e. 16 pixels, and returns one register per channel.
    return {Gather(a0, a1, a2, 0), Gather(a0, a1, a2, 1), Gather(a0, a1, a2, 2)};
}

// Luma of 8 pixels held as 16-bit lanes; the weighted sum stays below 2^16.
template <bool kFull>
__attribute__((target("ssse3"))) inline __m128i Luma8(__m128i b, __m128i g, __m128i r) {
    using W = Weights<kFull>;
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(W::kB)),
                              _mm_mullo_epi16(g, _mm_set1_epi16(W::kG)));
    s = _mm_add_epi16(s, _mm_mullo_epi16(r, _mm_set1_epi16(W::kR)));
    // Full-range white reaches 65280+128 = 65408, which fits an unsigned 16-bit lane. The wrapped
    // low halves from mullo therefore add up exactly, and the logical shift reads them as
    // unsigned.
    s = _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(128)), 8);
    return _mm_add_epi16(s, _mm_set1_epi16(W::kOff));
}

// Two 16-bit weights as one 32-bit lane, the pair pattern _mm_madd_epi16 (and its 256-bit form)
// multiplies with.
constexpr int PairWeights(int first, int second) {
    // The cast keeps the two's-complement bits of a negative weight in the low half: -74 becomes
    // 0xFFB6, which madd reads back as -74.
    return static_cast<int>(static_cast<std::uint16_t>(first) |
                            (static_cast<std::uint32_t>(second) << 16));
}

// One chroma plane for 8 blocks from the block sums (16-bit lanes): the same formula as Chroma().
__attribute__((target("ssse3"))) inline __m128i Chroma8(__m128i sb, __m128i sg, __m128i sr, int wb,
                                                        int wg, int wr) {
    const __m128i bg = _mm_set1_epi32(PairWeights(wb, wg)),
                  r1 = _mm_set1_epi32(PairWeights(wr, 512));
    const __m128i one = _mm_set1_epi16(1);
    auto half = [&](__m128i bgLanes, __m128i rLanes) {
        const __m128i sum = _mm_add_epi32(_mm_madd_epi16(bgLanes, bg), _mm_madd_epi16(rLanes, r1));
        // The arithmetic shift keeps negative sums negative, as >> does in Chroma.
        return _mm_add_epi32(_mm_srai_epi32(sum, 10), _mm_set1_epi32(128));
    };
    const __m128i lo = half(_mm_unpacklo_epi16(sb, sg), _mm_unpacklo_epi16(sr, one));
    const __m128i hi = half(_mm_unpackhi_epi16(sb, sg), _mm_unpackhi_epi16(sr, one));
    // lo holds blocks 0-3 and hi blocks 4-7. packs_epi32 restores their order, packus saturates
    // like the clamp in Chroma, and only the low 8 bytes are stored.
    const __m128i words = _mm_packs_epi32(lo, hi);
    return _mm_packus_epi16(words, words);  // clamps to 0..255
}

template <bool kFull>
__attribute__((target("ssse3"))) void RowsSsse3(const std::uint8_t* r0, const std::uint8_t* r1,
                                                std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u,
                                                std::uint8_t* v, int width) {
    using W = Weights<kFull>;
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Planes16 a = Deinterleave(r0 + 3 * x), b = Deinterleave(r1 + 3 * x);
        // Zero-extended 16-bit lanes: suffix 0 holds pixels 0-7 of the group, suffix 1 pixels
        // 8-15.
        const __m128i ab0 = _mm_unpacklo_epi8(a.b, zero), ab1 = _mm_unpackhi_epi8(a.b, zero);
        const __m128i ag0 = _mm_unpacklo_epi8(a.g, zero), ag1 = _mm_unpackhi_epi8(a.g, zero);
        const __m128i ar0 = _mm_unpacklo_epi8(a.r, zero), ar1 = _mm_unpackhi_epi8(a.r, zero);
        const __m128i bb0 = _mm_unpacklo_epi8(b.b, zero), bb1 = _mm_unpackhi_epi8(b.b, zero);
        const __m128i bg0 = _mm_unpacklo_epi8(b.g, zero), bg1 = _mm_unpackhi_epi8(b.g, zero);
        const __m128i br0 = _mm_unpacklo_epi8(b.r, zero), br1 = _mm_unpackhi_epi8(b.r, zero);
        const __m128i ya =
            _mm_packus_epi16(Luma8<kFull>(ab0, ag0, ar0), Luma8<kFull>(ab1, ag1, ar1));
        const __m128i yb =
            _mm_packus_epi16(Luma8<kFull>(bb0, bg0, br0), Luma8<kFull>(bb1, bg1, br1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), ya);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), yb);
        // Sums of each 2x2 block: the two rows added, then neighbouring pixels.
        const __m128i sb = _mm_hadd_epi16(_mm_add_epi16(ab0, bb0), _mm_add_epi16(ab1, bb1));
        // hadd adds neighbouring lanes across both arguments, so the 8 lanes are blocks 0-7 in
        // order. Each sum is at most 1020, well within 16 bits.
        const __m128i sg = _mm_hadd_epi16(_mm_add_epi16(ag0, bg0), _mm_add_epi16(ag1, bg1));
        const __m128i sr = _mm_hadd_epi16(_mm_add_epi16(ar0, br0), _mm_add_epi16(ar1, br1));
        // Each 16-pixel group yields 8 U and 8 V bytes, written with 64-bit stores.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2),
                         Chroma8(sb, sg, sr, W::uB, W::uG, W::uR));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2),
                         Chroma8(sb, sg, sr, W::vB, W::vG, W::vR));
    }
    // x is a multiple of 16 here, so the scalar chroma stays aligned. For width 40, the loop
    // covers pixels 0-31 and the scalar loop covers 32-39.
    ScalarFrom<kFull>(x, r0, r1, y0, y1, u, v, width);
}

// The same computation on 32 pixels at a time: each 128-bit lane of a register holds what the
// SSSE3 form holds for one group of 16 pixels (the low lane the first group, the high lane the
// second), so the lane-wise shuffles and packs keep the pixels in order.
#define VIDCAP_AVX2 __attribute__((target("avx2")))

VIDCAP_AVX2 inline __m256i LoadPair(const std::uint8_t* first, const std::uint8_t* second) {
    // The first 16 bytes go to the low lane and the second 16 to the high lane.
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
}

VIDCAP_AVX2 inline __m256i BroadcastMask(const ShuffleMask& m) {
    // _mm256_shuffle_epi8 shuffles within each 128-bit lane, so both lanes need the same mask.
    return _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(m.bytes.data())));
}

VIDCAP_AVX2 inline __m256i Gather32(__m256i a0, __m256i a1, __m256i a2, int channel) {
    const ShuffleMask* masks = kMasks[channel];
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a0, BroadcastMask(masks[0])),
                                           _mm256_shuffle_epi8(a1, BroadcastMask(masks[1]))),
                           _mm256_shuffle_epi8(a2, BroadcastMask(masks[2])));
}

struct Planes32 {
    __m256i b, g, r;
};

VIDCAP_AVX2 inline Planes32 Deinterleave32(const std::uint8_t* p) {
    // Group 1 occupies bytes p..p+47 and group 2 bytes p+48..p+95. Each of a0, a1 and a2 pairs the
    // same block of both groups, one per lane.
    const __m256i a0 = LoadPair(p, p + 48), a1 = LoadPair(p + 16, p + 64),
                  a2 = LoadPair(p + 32, p + 80);
    return {Gather32(a0, a1, a2, 0), Gather32(a0, a1, a2, 1), Gather32(a0, a1, a2, 2)};
}

template <bool kFull>
VIDCAP_AVX2 inline __m256i Luma16(__m256i b, __m256i g, __m256i r) {
    using W = Weights<kFull>;
    __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(b, _mm256_set1_epi16(W::kB)),
                                 _mm256_mullo_epi16(g, _mm256_set1_epi16(W::kG)));
    s = _mm256_add_epi16(s, _mm256_mullo_epi16(r, _mm256_set1_epi16(W::kR)));
    s = _mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(128)), 8);
    return _mm256_add_epi16(s, _mm256_set1_epi16(W::kOff));
}

VIDCAP_AVX2 inline __m256i ChromaHalf16(__m256i bgLanes, __m256i rLanes, __m256i bg, __m256i r1) {
    const __m256i sum =
        _mm256_add_epi32(_mm256_madd_epi16(bgLanes, bg), _mm256_madd_epi16(rLanes, r1));
    return _mm256_add_epi32(_mm256_srai_epi32(sum, 10), _mm256_set1_epi32(128));
}

// 16 chroma samples (in order) in the low 128 bits.
VIDCAP_AVX2 inline __m128i Chroma16(__m256i sb, __m256i sg, __m256i sr, int wb, int wg, int wr) {
    const __m256i bg = _mm256_set1_epi32(PairWeights(wb, wg)),
                  r1 = _mm256_set1_epi32(PairWeights(wr, 512));
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i lo =
        ChromaHalf16(_mm256_unpacklo_epi16(sb, sg), _mm256_unpacklo_epi16(sr, one), bg, r1);
    const __m256i hi =
        ChromaHalf16(_mm256_unpackhi_epi16(sb, sg), _mm256_unpackhi_epi16(sr, one), bg, r1);
    const __m256i words = _mm256_packs_epi32(lo, hi);
    const __m256i bytes = _mm256_packus_epi16(words, words);  // clamps to 0..255
    // After the lane-wise packs, each lane holds its group's 8 samples twice. Control 0x08 moves
    // 64-bit elements 0 and 2 to the bottom: group 1's samples, then group 2's.
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

template <bool kFull>
VIDCAP_AVX2 void RowsAvx2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int width) {
    using W = Weights<kFull>;
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        // Each step writes 32 luma bytes per row and 16 U and 16 V bytes. The leftover pixels
        // start at a multiple of 32, so the chroma pointers offset by x/2 stay aligned.
        const Planes32 a = Deinterleave32(r0 + 3 * x), b = Deinterleave32(r1 + 3 * x);
        const __m256i ab0 = _mm256_unpacklo_epi8(a.b, zero), ab1 = _mm256_unpackhi_epi8(a.b, zero);
        const __m256i ag0 = _mm256_unpacklo_epi8(a.g, zero), ag1 = _mm256_unpackhi_epi8(a.g, zero);
        const __m256i ar0 = _mm256_unpacklo_epi8(a.r, zero), ar1 = _mm256_unpackhi_epi8(a.r, zero);
        const __m256i bb0 = _mm256_unpacklo_epi8(b.b, zero), bb1 = _mm256_unpackhi_epi8(b.b, zero);
        const __m256i bg0 = _mm256_unpacklo_epi8(b.g, zero), bg1 = _mm256_unpackhi_epi8(b.g, zero);
        const __m256i br0 = _mm256_unpacklo_epi8(b.r, zero), br1 = _mm256_unpackhi_epi8(b.r, zero);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(y0 + x),
            _mm256_packus_epi16(Luma16<kFull>(ab0, ag0, ar0), Luma16<kFull>(ab1, ag1, ar1)));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(y1 + x),
            _mm256_packus_epi16(Luma16<kFull>(bb0, bg0, br0), Luma16<kFull>(bb1, bg1, br1)));
        const __m256i sb =
            _mm256_hadd_epi16(_mm256_add_epi16(ab0, bb0), _mm256_add_epi16(ab1, bb1));
        const __m256i sg =
            _mm256_hadd_epi16(_mm256_add_epi16(ag0, bg0), _mm256_add_epi16(ag1, bg1));
        const __m256i sr =
            _mm256_hadd_epi16(_mm256_add_epi16(ar0, br0), _mm256_add_epi16(ar1, br1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2),
                         Chroma16(sb, sg, sr, W::uB, W::uG, W::uR));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2),
                         Chroma16(sb, sg, sr, W::vB, W::vG, W::vR));
    }
    // The rest in 16-pixel steps and then pixel by pixel.
    RowsSsse3<kFull>(r0 + 3 * x, r1 + 3 * x, y0 + x, y1 + x, u + x / 2, v + x / 2, width - x);
}

#endif

}  // namespace

SimdLevel BestSimdLevel() {
#ifdef VIDCAP_HAVE_SSSE3_PATH
    // The lambda runs once, on the first call; function-local static initialization is thread-safe
    // in C++, and later calls return the cached level.
    static const SimdLevel best = [] {
        // __builtin_cpu_init prepares the processor data that __builtin_cpu_supports reads.
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2"))
            return SimdLevel::Avx2;
        if (__builtin_cpu_supports("ssse3"))
            return SimdLevel::Ssse3;
        return SimdLevel::None;
    }();
    return best;
#else
    // Without x86 intrinsics only the scalar loop exists.
    return SimdLevel::None;
#endif
}

namespace {

// The form of `level` (one the processor runs) for one range.
template <bool kFull>
void RowsAt(SimdLevel level, const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0,
            std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int width) {
#ifdef VIDCAP_HAVE_SSSE3_PATH
    if (level == SimdLevel::Avx2)
        return RowsAvx2<kFull>(r0, r1, y0, y1, u, v, width);
    if (level == SimdLevel::Ssse3)
        return RowsSsse3<kFull>(r0, r1, y0, y1, u, v, width);
#endif
    // Reached for SimdLevel::None, or for any level when no SIMD forms are compiled; it converts
    // the whole range from pixel 0.
    ScalarFrom<kFull>(0, r0, r1, y0, y1, u, v, width);
}

}  // namespace

void BgrRowsToYuv420At(SimdLevel level, const std::uint8_t* r0, const std::uint8_t* r1,
                       std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v,
                       int width, bool fullRange) {
    // std::min compares by enumerator order and caps the requested level at the detected one. A
    // caller can ask for a narrower form but never one the processor lacks.
    level = std::min(level, BestSimdLevel());
    // fullRange picks a template instantiation once per call, so the weights are constants inside
    // the loops.
    if (fullRange)
        RowsAt<true>(level, r0, r1, y0, y1, u, v, width);
    else
        RowsAt<false>(level, r0, r1, y0, y1, u, v, width);
}

void BgrRowsToYuv420(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0,
                     std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int width,
                     bool fullRange) {
    // Uses the widest form the processor runs.
    BgrRowsToYuv420At(BestSimdLevel(), r0, r1, y0, y1, u, v, width, fullRange);
}

}  // namespace avicap
