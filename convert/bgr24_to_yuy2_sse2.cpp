// SSE2 row: eight pixels (24 bytes in, 16 bytes out) per step. Built with -msse2; only the
// intrinsics headers are included, so that no inline function of this file leaks into others.
//
// Without a byte shuffle the pixels are spread by shifts into 32-bit lanes, the even pixels of
// the step in one vector and the odd ones in another, so that each pair's two values meet in the
// same lane. As 16-bit halves of each lane, (b, r) and (g, g) give the differences
// (b - g, r - g), of which U and V are one multiply-add each:
//   U = 14221 (b - g) - 4784 (r - g),  V = -3277 (b - g) + 20218 (r - g);
// Y is 3736 b + 9798 r plus 19235 g, doubled for the odd pixels so that it lands in the high half.
#include "convert/bgr24_to_yuy2_rows.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "convert/bgr24_to_yuy2_row_loop.h"

namespace convert::detail {
namespace {

struct Constants {
    __m128i lowBytes;  // 0x00FF in every word
    __m128i uWords, vWords;
    __m128i yBr, yG;    // the luma of the even pixels
    __m128i yBr2, yG2;  // twice the luma of the odd pixels
    __m128i bias;       // 32767, added to negative numerators so that the shift truncates
    __m128i lowClamp, highClamp;
    __m128i byte1, highWords, chromaOffset;
};

__m128i WordPair(int32_t low, int32_t high)
{
    return _mm_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16)));
}

Constants MakeConstants()
{
    Constants k;
    k.lowBytes = _mm_set1_epi16(0x00FF);
    k.uWords = WordPair(14221, -4784);
    k.vWords = WordPair(-3277, 20218);
    k.yBr = WordPair(3736, 9798);
    k.yG = WordPair(19235, 0);
    k.yBr2 = WordPair(7472, 19596);
    k.yG2 = WordPair(19235, 19235);
    k.bias = _mm_set1_epi32(32767);
    k.lowClamp = _mm_set1_epi16(-128);
    k.highClamp = _mm_set1_epi16(127);
    k.byte1 = _mm_set1_epi32(0x0000FF00);
    k.highWords = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    k.chromaOffset = _mm_set1_epi32(static_cast<int32_t>(0x80008000u));
    return k;
}

// Signed division by 32768 truncated toward zero: negative sums are raised by 32767 first.
inline __m128i DivideTruncating(__m128i sum, const Constants& k)
{
    const __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), sum);
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_and_si128(negative, k.bias)), 15);
}

struct Sums {
    __m128i u, v;  // numerators
    __m128i br;    // (b, r) halves
    __m128i gg;    // (g, g) halves
};

// Four pixels as 32-bit lanes b, g, r, anything -> the chroma numerators and the halves the
// luma is weighed from.
inline Sums Weigh(__m128i pixels, const Constants& k)
{
    Sums s;
    s.br = _mm_and_si128(pixels, k.lowBytes);
    const __m128i g = _mm_srli_epi16(pixels, 8);  // (g, anything)
    s.gg = _mm_shufflehi_epi16(_mm_shufflelo_epi16(g, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i d = _mm_sub_epi16(s.br, s.gg);
    s.u = _mm_madd_epi16(d, k.uWords);
    s.v = _mm_madd_epi16(d, k.vWords);
    return s;
}

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Bytes 2..7 from p, then zeros.
inline __m128i Load8Last(const uint8_t* p) { return _mm_srli_epi64(Load8(p), 16); }

// Eight pixels at src (24 bytes, none read beyond) -> their 16 bytes of YUY2.
inline __m128i Step(const uint8_t* src, const Constants& k)
{
    // Pixel p is bytes 3p..3p+2. Lanes of 64 bits holding pixels (0, 1), (2, 3), (4, 5), (6, 7)
    // from their first byte; shifted up by a byte, the odd pixel of each begins its high half.
    const __m128i t0 = _mm_unpacklo_epi64(Load8(src), Load8(src + 6));
    const __m128i t1 = _mm_unpacklo_epi64(Load8(src + 12), Load8Last(src + 16));
    const __m128i s0 = _mm_slli_epi64(t0, 8);
    const __m128i s1 = _mm_slli_epi64(t1, 8);
    const __m128i even =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(t0), _mm_castsi128_ps(t1), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(s0), _mm_castsi128_ps(s1), _MM_SHUFFLE(3, 1, 3, 1)));

    const Sums e = Weigh(even, k);
    const Sums o = Weigh(odd, k);
    const __m128i yEven = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(e.br, k.yBr), _mm_madd_epi16(e.gg, k.yG)), 15);
    const __m128i yOdd =
        _mm_and_si128(_mm_add_epi32(_mm_madd_epi16(o.br, k.yBr2), _mm_madd_epi16(o.gg, k.yG2)), k.highWords);

    // Per pair: the sum of the two U (never beyond -128..127) and of the two clamped V.
    const __m128i u = _mm_add_epi32(DivideTruncating(e.u, k), DivideTruncating(o.u, k));
    const __m128i v = _mm_add_epi32(_mm_max_epi16(_mm_min_epi16(DivideTruncating(e.v, k), k.highClamp), k.lowClamp),
                                    _mm_max_epi16(_mm_min_epi16(DivideTruncating(o.v, k), k.highClamp), k.lowClamp));
    // Halved: byte 1 and byte 3 of each lane, then offset by 128.
    const __m128i uMean = _mm_and_si128(_mm_slli_epi32(u, 7), k.byte1);
    const __m128i vMean = _mm_slli_epi32(_mm_srai_epi32(v, 1), 24);
    const __m128i out = _mm_or_si128(_mm_or_si128(yEven, yOdd), _mm_or_si128(uMean, vMean));
    return _mm_xor_si128(out, k.chromaOffset);
}

struct Kernel {
    static constexpr int32_t kPixels = 8;
    void Store(const uint8_t* src, uint8_t* dst) const
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), Step(src, MakeConstants()));
    }
};

}  // namespace

void Bgr24ToYuy2Row_SSE2(const uint8_t* src, uint8_t* dst, int32_t width, const uint8_t* ahead)
{
    ConvertRow(Kernel(), src, dst, width, ahead);
}

}  // namespace convert::detail

#endif  // __SSE2__
