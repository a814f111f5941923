// SSSE3 row: eight pixels (24 bytes in, 16 bytes out) per step, the arithmetic of the AVX2 row
// (see bgr24_to_yuy2_avx2.cpp) on 128-bit vectors. Built with -mssse3; only the intrinsics
// header is included, so that no inline function of this file leaks into others.
#include "convert/bgr24_to_yuy2_rows.h"

#if defined(__SSSE3__)

#include <tmmintrin.h>

#include "convert/bgr24_to_yuy2_row_loop.h"

namespace convert::detail {
namespace {

struct Constants {
    __m128i pixelsAt0;     // b g r g of the four pixels from byte 0
    __m128i pixelsAt4;     // the same from byte 4
    __m128i chromaBytes;   // (1, -1, -2, 2): b - g and 2 (g - r)
    __m128i lumaBytes;     // (8, 57, 69, -52)
    __m128i uWords;        // (28442, 4784)
    __m128i vWords;        // (-6554, -20218)
    __m128i yWords;        // (934, 284)
    __m128i halfWeights;   // 128 in every byte
    __m128i chromaOffset;  // 0x8000 in every word
    __m128i lumaOf0To3;    // byte 2 of each 32-bit lane to the places of Y0..Y3, zeros elsewhere
    __m128i lumaOf4To7;    // the same to the places of Y4..Y7
    __m128i chroma;        // the high byte of each word to the place of its mean, zeros elsewhere
};

__m128i WordPair(int32_t low, int32_t high)
{
    return _mm_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16)));
}

__m128i BytesOf4(int8_t a, int8_t b, int8_t c, int8_t d)
{
    return _mm_set1_epi32(static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
        static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24));
}

Constants MakeConstants()
{
    Constants k;
    k.pixelsAt0 = _mm_setr_epi8(0, 1, 2, 1, 3, 4, 5, 4, 6, 7, 8, 7, 9, 10, 11, 10);
    k.pixelsAt4 = _mm_setr_epi8(4, 5, 6, 5, 7, 8, 9, 8, 10, 11, 12, 11, 13, 14, 15, 14);
    // Output bytes Y0 U01 Y1 V01 Y2 U23 Y3 V23 Y4 U45 Y5 V45 Y6 U67 Y7 V67.
    k.lumaOf0To3 = _mm_setr_epi8(2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    k.lumaOf4To7 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 6, -1, 10, -1, 14, -1);
    k.chroma = _mm_setr_epi8(-1, 1, -1, 9, -1, 3, -1, 11, -1, 5, -1, 13, -1, 7, -1, 15);
    k.chromaBytes = BytesOf4(1, -1, -2, 2);
    k.lumaBytes = BytesOf4(8, 57, 69, -52);
    k.uWords = WordPair(28442, 4784);
    k.vWords = WordPair(-6554, -20218);
    k.yWords = WordPair(934, 284);
    k.halfWeights = _mm_set1_epi8(static_cast<char>(0x80));
    k.chromaOffset = _mm_set1_epi16(-32768);
    return k;
}

// Twice a numerator (32-bit) -> its quotient by 32768 toward zero.
inline __m128i HalfHighTowardZero(__m128i twice)
{
    return _mm_sign_epi32(_mm_srli_epi32(_mm_abs_epi32(twice), 16), twice);
}

// Eight pixels at src (24 bytes, none read beyond) -> their 16 bytes of YUY2.
inline __m128i Step(const uint8_t* src, const Constants& k)
{
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), k.pixelsAt0);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8)), k.pixelsAt4);

    const __m128i da = _mm_maddubs_epi16(a, k.chromaBytes);
    const __m128i db = _mm_maddubs_epi16(b, k.chromaBytes);
    const __m128i ya = _mm_madd_epi16(_mm_maddubs_epi16(a, k.lumaBytes), k.yWords);
    const __m128i yb = _mm_madd_epi16(_mm_maddubs_epi16(b, k.lumaBytes), k.yWords);
    const __m128i ua = HalfHighTowardZero(_mm_madd_epi16(da, k.uWords));
    const __m128i ub = HalfHighTowardZero(_mm_madd_epi16(db, k.uWords));
    const __m128i va = HalfHighTowardZero(_mm_madd_epi16(da, k.vWords));
    const __m128i vb = HalfHighTowardZero(_mm_madd_epi16(db, k.vWords));

    // Bytes U of the eight pixels then V, clamped to -128..127; times 128 and summed in pairs,
    // the high byte of each word is the pair mean minus 128.
    const __m128i chroma = _mm_packs_epi16(_mm_packs_epi32(ua, ub), _mm_packs_epi32(va, vb));
    const __m128i means = _mm_xor_si128(_mm_maddubs_epi16(k.halfWeights, chroma), k.chromaOffset);
    // Each Y is byte 2 of its 32-bit lane.
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(ya, k.lumaOf0To3), _mm_shuffle_epi8(yb, k.lumaOf4To7)),
                        _mm_shuffle_epi8(means, k.chroma));
}

struct Kernel {
    static constexpr int32_t kPixels = 8;
    void Store(const uint8_t* src, uint8_t* dst) const
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), Step(src, MakeConstants()));
    }
};

}  // namespace

void Bgr24ToYuy2Row_SSSE3(const uint8_t* src, uint8_t* dst, int32_t width, const uint8_t* ahead)
{
    ConvertRow(Kernel(), src, dst, width, ahead);
}

}  // namespace convert::detail

#endif  // __SSSE3__
