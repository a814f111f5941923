// AVX2 row: thirty-two pixels (96 bytes in, 64 bytes out) per step. Built with -mavx2; only the
// intrinsics header is included, so that no inline function of this file leaks into others.
//
// Per pixel, one byte shuffle lays out b g r g, and two byte multiply-adds make the 16-bit pairs
//   (b - g, 2 (g - r))   for the chroma, and   (8 b + 57 g, 69 r - 52 g)   for the luma,
// so that one 16-bit multiply-add each gives twice the numerators of the definition:
//   2 U = 28442 (b - g) + 4784 * 2 (g - r)    (14221 b - 9437 g - 4784 r, doubled)
//   2 V = -6554 (b - g) - 20218 * 2 (g - r)   (-3277 b - 16941 g + 20218 r, doubled)
//   2 Y = 934 (8 b + 57 g) + 284 (69 r - 52 g) (3736 b + 19235 g + 9798 r, doubled).
// The quotient by 32768 is then the high 16 bits: as they are for Y, which is never negative and
// never above 255; for U and V taken from the magnitude and given the sign back, which divides
// toward zero. U and V are packed together with signed saturation, which is their clamp, and one
// byte multiply-add sums each pair.
#include "convert/bgr24_to_yuy2_rows.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include "convert/bgr24_to_yuy2_row_loop.h"

namespace convert::detail {
namespace {

struct Constants {
    __m256i pixelsAt0And4;  // b g r g of four pixels from byte 0 of the low half, byte 4 of the high
    __m256i pixelsAt4And0;  // the same from byte 4 of the low half, byte 0 of the high
    __m256i chromaBytes;    // (1, -1, -2, 2): b - g and 2 (g - r)
    __m256i lumaBytes;      // (8, 57, 69, -52)
    __m256i uWords;         // (28442, 4784)
    __m256i vWords;         // (-6554, -20218)
    __m256i yWords;         // (934, 284)
    __m256i halfWeights;    // 128 in every byte: a pair sum times 128, its half in the high byte
    __m256i chromaOffset;   // 0x8000 in every word
    __m256i highBytes;      // 0xFF00 in every word
    __m256i interleave;     // Y0 U Y1 V order of the bytes assembled below
};

// Two 16-bit values in each 32-bit lane, the first in the low half.
__m256i WordPair(int32_t low, int32_t high)
{
    return _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16)));
}

// Four signed bytes repeated.
__m256i BytesOf4(int8_t a, int8_t b, int8_t c, int8_t d)
{
    return _mm256_set1_epi32(static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
        static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24));
}

Constants MakeConstants()
{
    Constants k;
    // clang-format off
    k.pixelsAt0And4 = _mm256_setr_epi8(
        0, 1, 2, 1, 3, 4, 5, 4, 6, 7, 8, 7, 9, 10, 11, 10,
        4, 5, 6, 5, 7, 8, 9, 8, 10, 11, 12, 11, 13, 14, 15, 14);
    k.pixelsAt4And0 = _mm256_setr_epi8(
        4, 5, 6, 5, 7, 8, 9, 8, 10, 11, 12, 11, 13, 14, 15, 14,
        0, 1, 2, 1, 3, 4, 5, 4, 6, 7, 8, 7, 9, 10, 11, 10);
    // Byte 2k of the assembled half is the Y of word k, byte 2k + 1 the chroma of word k; see Step.
    k.interleave = _mm256_setr_epi8(
        0, 1, 4, 9, 8, 3, 12, 11, 2, 5, 6, 13, 10, 7, 14, 15,
        2, 5, 6, 13, 10, 7, 14, 15, 0, 1, 4, 9, 8, 3, 12, 11);
    // clang-format on
    k.chromaBytes = BytesOf4(1, -1, -2, 2);
    k.lumaBytes = BytesOf4(8, 57, 69, -52);
    k.uWords = WordPair(28442, 4784);
    k.vWords = WordPair(-6554, -20218);
    k.yWords = WordPair(934, 284);
    k.halfWeights = _mm256_set1_epi8(static_cast<char>(0x80));
    k.chromaOffset = _mm256_set1_epi16(-32768);
    k.highBytes = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    return k;
}

// Twice a numerator (32-bit) -> its quotient by 32768 toward zero.
inline __m256i HalfHighTowardZero(__m256i twice)
{
    return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(twice), 16), twice);
}

// Thirty-two pixels at src (96 bytes, none read beyond) -> their 64 bytes of YUY2 at dst: two
// blocks of sixteen, each stage done for both in turn, so that the two chains overlap. Inlined
// and unrolled at every optimisation level: kept out of line, or with its arrays in memory, it
// runs at half the speed.
__attribute__((always_inline)) inline void Step(const uint8_t* src, uint8_t* dst, const Constants& k)
{
    constexpr int kBlocks = 2;
    __m256i a[kBlocks], b[kBlocks], ya[kBlocks], yb[kBlocks], ua[kBlocks], ub[kBlocks], va[kBlocks], vb[kBlocks];
#pragma GCC unroll 2
    for (int i = 0; i < kBlocks; ++i) {
        // Halves: a = pixels 0..3 | 12..15 and b = pixels 4..7 | 8..11, so that each half of
        // the results holds eight consecutive pixels.
        const uint8_t* block = src + 48 * i;
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16));
        a[i] = _mm256_shuffle_epi8(_mm256_blend_epi32(low, high, 0xF0), k.pixelsAt0And4);
        b[i] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8)), k.pixelsAt4And0);
    }
#pragma GCC unroll 2
    for (int i = 0; i < kBlocks; ++i) {
        const __m256i da = _mm256_maddubs_epi16(a[i], k.chromaBytes);
        const __m256i db = _mm256_maddubs_epi16(b[i], k.chromaBytes);
        ua[i] = HalfHighTowardZero(_mm256_madd_epi16(da, k.uWords));
        ub[i] = HalfHighTowardZero(_mm256_madd_epi16(db, k.uWords));
        va[i] = HalfHighTowardZero(_mm256_madd_epi16(da, k.vWords));
        vb[i] = HalfHighTowardZero(_mm256_madd_epi16(db, k.vWords));
    }
#pragma GCC unroll 2
    for (int i = 0; i < kBlocks; ++i) {
        ya[i] = _mm256_madd_epi16(_mm256_maddubs_epi16(a[i], k.lumaBytes), k.yWords);
        yb[i] = _mm256_madd_epi16(_mm256_maddubs_epi16(b[i], k.lumaBytes), k.yWords);
    }
#pragma GCC unroll 2
    for (int i = 0; i < kBlocks; ++i) {
        // Per half, bytes U of eight pixels then V of eight, clamped to -128..127 (U never needs
        // it); times 128 and summed in pairs, the high byte of each word is the pair mean minus 128.
        const __m256i chroma = _mm256_packs_epi16(_mm256_packs_epi32(ua[i], ub[i]), _mm256_packs_epi32(va[i], vb[i]));
        const __m256i means = _mm256_xor_si256(_mm256_maddubs_epi16(k.halfWeights, chroma), k.chromaOffset);
        // Words Y(a), Y(b) alternating, high bytes zero; the chroma means go into the high bytes.
        const __m256i luma = _mm256_blend_epi16(_mm256_srli_epi32(ya[i], 16), yb[i], 0xAA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * i),
                            _mm256_shuffle_epi8(_mm256_blendv_epi8(luma, means, k.highBytes), k.interleave));
    }
}

struct Kernel {
    static constexpr int32_t kPixels = 32;
    Constants k = MakeConstants();
    void Store(const uint8_t* src, uint8_t* dst) const { Step(src, dst, k); }
};

}  // namespace

void Bgr24ToYuy2Row_AVX2(const uint8_t* src, uint8_t* dst, int32_t width, const uint8_t* ahead)
{
    ConvertRow(Kernel(), src, dst, width, ahead);
}

}  // namespace convert::detail

#endif  // __AVX2__
