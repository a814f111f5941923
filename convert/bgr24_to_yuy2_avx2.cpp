// AVX2 row: sixteen pixels (48 bytes in, 32 bytes out) per step. Built with -mavx2; only the
// intrinsics header is included, so that no inline function of this file leaks into others.
#include "convert/bgr24_to_yuy2_rows.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include "convert/bgr24_to_yuy2.h"

namespace convert::detail {
namespace {

// Two 16-bit coefficients in each 32-bit lane, the first in the low half, for madd.
__m256i Coefficients(int32_t low, int32_t high)
{
    return _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16)));
}

// Signed division by 32768 truncated toward zero: negative sums are raised by 32767 first.
__m256i DivideTruncating(__m256i sum)
{
    const __m256i bias = _mm256_and_si256(_mm256_srai_epi32(sum, 31), _mm256_set1_epi32(32767));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, bias), 15);
}

struct Components {
    __m256i y, u, v;  // 32-bit per pixel; y final, u and v before the offset
};

// The U and V coefficients each sum to zero and the Y ones to 32769, so every sum is one
// multiply-add of the differences (b - g, g - r):
//   U = 14221 (b - g) + 4784 (g - r),  V = -3277 (b - g) - 20218 (g - r),
//   Y = 3736 (b - g) - 9798 (g - r) + 32769 g.
// bg and gr hold (b, g) and (g, r) as the 16-bit halves of each 32-bit lane.
Components Weigh(__m256i bg, __m256i gr)
{
    const __m256i d = _mm256_sub_epi16(bg, gr);
    const __m256i g = _mm256_srli_epi32(bg, 16);
    Components c;
    // Y = g + floor((g + rest) / 32768), the whole sum being 32768 g + g + rest.
    c.y = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(d, Coefficients(3736, -9798)), g), 15),
                           g);
    c.u = DivideTruncating(_mm256_madd_epi16(d, Coefficients(14221, 4784)));
    c.v = DivideTruncating(_mm256_madd_epi16(d, Coefficients(-3277, -20218)));
    return c;
}

// Sixteen chroma values (16-bit, before the offset) -> the eight pair means in 32-bit lanes.
__m256i PairMeans(__m256i c)
{
    c = _mm256_add_epi16(c, _mm256_set1_epi16(128));
    c = _mm256_min_epi16(_mm256_max_epi16(c, _mm256_setzero_si256()), _mm256_set1_epi16(255));
    return _mm256_srli_epi32(_mm256_madd_epi16(c, _mm256_set1_epi16(1)), 1);
}

__m256i Load2(const uint8_t* low, const uint8_t* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

}  // namespace

void Bgr24ToYuy2Row_AVX2(const uint8_t* src, uint8_t* dst, int32_t width)
{
    // Byte shuffles that spread four pixels into 32-bit lanes, per 128-bit half, as the 16-bit
    // pairs (b, g) and (g, r). "At 0" takes the pixels from bytes 0..11 of the half, "at 4"
    // from bytes 4..15.
    // clang-format off
  const __m256i bgAt0 = _mm256_setr_epi8(
      0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,
      0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m256i grAt0 = _mm256_setr_epi8(
      1, -1, 2, -1, 4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1,
      1, -1, 2, -1, 4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1);
  const __m256i bgAt0And4 = _mm256_setr_epi8(
      0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,
      4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1, 13, -1, 14, -1);
  const __m256i grAt0And4 = _mm256_setr_epi8(
      1, -1, 2, -1, 4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1,
      5, -1, 6, -1, 8, -1, 9, -1, 11, -1, 12, -1, 14, -1, 15, -1);
    // clang-format on
    const int32_t simdWidth = width & ~15;
    for (int32_t x = 0; x < simdWidth; x += 16) {
        // Halves: pixels 0..3 | 8..11 and 4..7 | 12..15, so that the 128-bit-wise packs below put
        // all sixteen in order. Pixels 12..15 are loaded from byte 32 to stay inside the 48 bytes.
        const __m256i first = Load2(src, src + 24);
        const __m256i second = Load2(src + 12, src + 32);
        const Components a = Weigh(_mm256_shuffle_epi8(first, bgAt0), _mm256_shuffle_epi8(first, grAt0));
        const Components b = Weigh(_mm256_shuffle_epi8(second, bgAt0And4), _mm256_shuffle_epi8(second, grAt0And4));
        const __m256i y = _mm256_packs_epi32(a.y, b.y);
        const __m256i u = PairMeans(_mm256_packs_epi32(a.u, b.u));
        const __m256i v = PairMeans(_mm256_packs_epi32(a.v, b.v));
        // 16-bit words Y | chroma << 8, the chroma alternating U, V: bytes Y0 U Y1 V.
        const __m256i chroma = _mm256_or_si256(u, _mm256_slli_epi32(v, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_or_si256(y, _mm256_slli_epi16(chroma, 8)));
        src += 48;
        dst += 32;
    }
    if (simdWidth < width)
        reference::Bgr24ToYuy2Row(src, dst, width - simdWidth);
}

}  // namespace convert::detail

#endif  // __AVX2__
