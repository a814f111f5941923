// SSE2 row: eight pixels (24 bytes in, 16 bytes out) per step. Built with -msse2; only the
// intrinsics header is included, so that no inline function of this file leaks into others.
#include "convert/bgr24_to_yuy2_rows.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "convert/bgr24_to_yuy2.h"

namespace convert::detail {
namespace {

// Two 16-bit coefficients in each 32-bit lane, the first in the low half, for _mm_madd_epi16.
__m128i Coefficients(int32_t low, int32_t high)
{
    return _mm_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16)));
}

// Four pixels from the low 12 bytes of x, each in its own 32-bit lane as b, g, r, 0.
__m128i SpreadPixels(__m128i x)
{
    const __m128i lane = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
    __m128i p = _mm_and_si128(x, lane);
    p = _mm_or_si128(p, _mm_and_si128(_mm_slli_si128(x, 1), _mm_slli_si128(lane, 4)));
    p = _mm_or_si128(p, _mm_and_si128(_mm_slli_si128(x, 2), _mm_slli_si128(lane, 8)));
    p = _mm_or_si128(p, _mm_and_si128(_mm_slli_si128(x, 3), _mm_slli_si128(lane, 12)));
    return p;
}

// Signed division by 32768 truncated toward zero: negative sums are raised by 32767 first.
__m128i DivideTruncating(__m128i sum)
{
    const __m128i bias = _mm_and_si128(_mm_srai_epi32(sum, 31), _mm_set1_epi32(32767));
    return _mm_srai_epi32(_mm_add_epi32(sum, bias), 15);
}

struct Components {
    __m128i y, u, v;  // 32-bit per pixel; y final, u and v before the offset
};

// The U and V coefficients each sum to zero and the Y ones to 32769, so every sum is one
// multiply-add of the differences (b - g, g - r):
//   U = 14221 (b - g) + 4784 (g - r),  V = -3277 (b - g) - 20218 (g - r),
//   Y = 3736 (b - g) - 9798 (g - r) + 32769 g.
Components Weigh(__m128i pixels)
{
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i high = _mm_set1_epi32(0xFF0000);
    // (b, g) and (g, r) as the two 16-bit halves of each lane.
    const __m128i bg = _mm_or_si128(_mm_and_si128(pixels, low), _mm_and_si128(_mm_slli_epi32(pixels, 8), high));
    const __m128i gr = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(pixels, 8), low), _mm_and_si128(pixels, high));
    const __m128i d = _mm_sub_epi16(bg, gr);
    const __m128i g = _mm_srli_epi32(bg, 16);
    Components c;
    // Y = g + floor((g + rest) / 32768), the whole sum being 32768 g + g + rest.
    c.y = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(d, Coefficients(3736, -9798)), g), 15), g);
    c.u = DivideTruncating(_mm_madd_epi16(d, Coefficients(14221, 4784)));
    c.v = DivideTruncating(_mm_madd_epi16(d, Coefficients(-3277, -20218)));
    return c;
}

// Eight chroma values (16-bit, before the offset) -> the four pair means in 32-bit lanes.
__m128i PairMeans(__m128i c)
{
    c = _mm_add_epi16(c, _mm_set1_epi16(128));
    c = _mm_min_epi16(_mm_max_epi16(c, _mm_setzero_si128()), _mm_set1_epi16(255));
    return _mm_srli_epi32(_mm_madd_epi16(c, _mm_set1_epi16(1)), 1);
}

}  // namespace

void Bgr24ToYuy2Row_SSE2(const uint8_t* src, uint8_t* dst, int32_t width)
{
    const int32_t simdWidth = width & ~7;
    for (int32_t x = 0; x < simdWidth; x += 8) {
        // Pixels 4..7 are bytes 12..23; loading from byte 8 keeps the read inside these 24 bytes.
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i high = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8)), 4);
        const Components a = Weigh(SpreadPixels(low));
        const Components b = Weigh(SpreadPixels(high));
        const __m128i y = _mm_packs_epi32(a.y, b.y);
        const __m128i u = PairMeans(_mm_packs_epi32(a.u, b.u));
        const __m128i v = PairMeans(_mm_packs_epi32(a.v, b.v));
        // 16-bit words Y | chroma << 8, the chroma alternating U, V: bytes Y0 U Y1 V.
        const __m128i chroma = _mm_or_si128(u, _mm_slli_epi32(v, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(y, _mm_slli_epi16(chroma, 8)));
        src += 24;
        dst += 16;
    }
    if (simdWidth < width)
        reference::Bgr24ToYuy2Row(src, dst, width - simdWidth);
}

}  // namespace convert::detail

#endif  // __SSE2__
