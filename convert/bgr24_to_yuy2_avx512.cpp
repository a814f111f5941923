// AVX-512 row (F, BW, VL and VBMI): thirty-two pixels (96 bytes in, 64 bytes out) per step. Built
// with -mavx512f -mavx512bw -mavx512vl -mavx512vbmi; only the intrinsics header is included, so
// that no inline function of this file leaks into others.
//
// The numerators are those of the AVX2 row (see bgr24_to_yuy2_avx2.cpp): per pixel the bytes
// b g r g, two byte multiply-adds and one 16-bit multiply-add each give twice the numerators of
// Y, U and V as 32-bit values. Here, per step:
//  - the first 64 bytes hold pixels 0..15 and the 64 bytes from byte 32 pixels 16..31, so that
//    one single-table byte permute of each lays out b g r g of its sixteen pixels, one pixel per
//    32-bit lane in ascending order;
//  - the quotient of twice a numerator by 65536 toward zero is its high 16 bits after 65535 is
//    added to the negative ones (the sign spread by an arithmetic shift, masked to 65535; a
//    compare into an opmask and a masked add take one instruction fewer but ran slower, writes
//    of opmask registers being the scarcer resource);
//  - word permutes gather those high words, U U V V of each pair of pixels, and a signed
//    saturating pack to bytes clamps them to -128..127, which is the clamp of U + 128 and V + 128
//    to 0..255 (only V ever needs it); one byte multiply-add by 128 sums each pair, whose mean
//    minus 128 is the high byte of its word; the pack works within 128-bit lanes, so a dword
//    permute puts the pairs back in order;
//  - a word permute places Y of each pair of pixels at bytes 0 and 2 of a 32-bit lane, and a
//    masked byte add puts the means plus 128 into bytes 1 and 3.
// Masked loads and stores convert the last pixels of a row in place, touching no byte beyond it.
// The stores are plain ones: non-temporal stores made frames from memory faster but frames in the
// cache much slower.
#include "convert/bgr24_to_yuy2_rows.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512VBMI__)

#include <immintrin.h>

namespace convert::detail {
namespace {

// A vector's worth of N entries, entry i being entry(i). A type of this file, not std::array, so
// that nothing instantiated here with the AVX-512 options is shared with other files.
template <typename T, int N>
struct Table {
    alignas(64) T entries[N];
};

template <typename T, int N, typename Entry>
constexpr Table<T, N> MakeTable(Entry entry)
{
    Table<T, N> table{};
    for (int i = 0; i < N; ++i)
        table.entries[i] = static_cast<T>(entry(i));
    return table;
}

// Byte 4i + c of a half's permute: byte c of b g r g of its pixel i. The first half's pixels 0..15
// are bytes 0..47 of the step, taken from the 64 bytes at byte 0; the second half's pixels 16..31
// are bytes 48..95, taken from the 64 bytes at byte 32.
constexpr int PixelByte(int i) { return 3 * (i / 4) + (i % 4 == 3 ? 1 : i % 4); }
constexpr auto kFirstHalf = MakeTable<uint8_t, 64>([](int i) { return PixelByte(i); });
constexpr auto kSecondHalf = MakeTable<uint8_t, 64>([](int i) { return 48 - 32 + PixelByte(i); });

// Word w of the permute that gathers, from the quotients of U (table words 0..31) and V (32..63) of
// a half's sixteen pixels, each the high word of its pixel's lane, U U V V of its pixel pairs: in
// 128-bit lane j those of pixels 4j, 4j + 1 and then of 4j + 2, 4j + 3.
constexpr int ChromaWord(int w)
{
    const int pixel = 4 * (w / 8) + 2 * (w % 8 / 4) + w % 2;
    const bool v = w % 4 >= 2;
    return (v ? 32 : 0) + 2 * pixel + 1;
}
constexpr auto kChromaWords = MakeTable<uint16_t, 32>(ChromaWord);

// The pack of the two halves' chroma holds, in 128-bit lane j, the pairs 2j, 2j + 1 (of the first
// half) and 8 + 2j, 9 + 2j (of the second), 32 bits each; lane k of the output takes pair k.
constexpr int PairLane(int pair) { return pair < 8 ? 4 * (pair / 2) + pair % 2 : 4 * ((pair - 8) / 2) + 2 + pair % 2; }
constexpr auto kPairOrder = MakeTable<uint32_t, 16>(PairLane);

// Word p of the permute that gathers, from the luma of the first half (table words 0..31) and the
// second (32..63), each the high word of its pixel's lane, Y of pixel p.
constexpr int LumaWord(int p) { return p < 16 ? 2 * p + 1 : 32 + 2 * (p - 16) + 1; }
constexpr auto kLumaWords = MakeTable<uint16_t, 32>(LumaWord);

// Two 16-bit values in each 32-bit lane, the first in the low half.
constexpr int32_t WordPair(int32_t low, int32_t high)
{
    return static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16));
}

// Four signed bytes in a 32-bit lane, the first in the low byte.
constexpr int32_t BytesOf4(int8_t a, int8_t b, int8_t c, int8_t d)
{
    return static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
        static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// The shift and the single-table permutes are written as their zero-masking forms with every lane
// kept, which compile to the plain instructions: GCC 12's plain forms start from an undefined
// vector, which -Wmaybe-uninitialized reports once they are inlined.
constexpr __mmask16 kAllDwords = 0xFFFF;
constexpr __mmask64 kAllBytes = ~__mmask64{0};

// Twice a numerator in each 32-bit lane -> its quotient by 32768 toward zero in the high word.
inline __m512i TowardZero(__m512i twice)
{
    const __m512i sign = _mm512_maskz_srai_epi32(kAllDwords, twice, 31);
    return _mm512_add_epi32(twice, _mm512_and_si512(sign, _mm512_set1_epi32(65535)));
}

// The constants of a step.
struct Constants {
    __m512i chromaBytes = _mm512_set1_epi32(BytesOf4(1, -1, -2, 2));  // b - g, 2 (g - r)
    __m512i lumaBytes = _mm512_set1_epi32(BytesOf4(8, 57, 69, -52));  // 8 b + 57 g, 69 r - 52 g
    __m512i uWords = _mm512_set1_epi32(WordPair(28442, 4784));
    __m512i vWords = _mm512_set1_epi32(WordPair(-6554, -20218));
    __m512i yWords = _mm512_set1_epi32(WordPair(934, 284));
    __m512i bytes128 = _mm512_set1_epi8(static_cast<char>(0x80));
    // Bytes 1 and 3 of every 32-bit lane, read from a vector: a mask written as a 64-bit constant
    // goes through the stack on every step of the 32-bit build.
    __mmask64 chromaBytesOfPairs = _mm512_movepi8_mask(_mm512_set1_epi16(static_cast<int16_t>(0x8000)));
};

// The high words of the quotients of a half's U and V, gathered as U U V V per pair of pixels.
inline __m512i HalfChroma(__m512i pixels, const Constants& k)
{
    const __m512i differences = _mm512_maddubs_epi16(pixels, k.chromaBytes);
    const __m512i u = TowardZero(_mm512_madd_epi16(differences, k.uWords));
    const __m512i v = TowardZero(_mm512_madd_epi16(differences, k.vWords));
    return _mm512_permutex2var_epi16(u, _mm512_load_si512(kChromaWords.entries), v);
}

// Twice the luma numerators of a half's pixels, Y in the high word of each lane.
inline __m512i HalfLuma(__m512i pixels, const Constants& k)
{
    return _mm512_madd_epi16(_mm512_maddubs_epi16(pixels, k.lumaBytes), k.yWords);
}

// The 64 bytes of YUY2 of the 32 pixels whose bytes 0..63 are `low` and 32..95 are `high`. Each
// half is taken to its chroma words and its luma before the other, which keeps few vectors live
// for the eight registers of the 32-bit build.
__attribute__((always_inline)) inline __m512i Step(__m512i low, __m512i high, const Constants& k)
{
    const __m512i a = _mm512_maskz_permutexvar_epi8(kAllBytes, _mm512_load_si512(kFirstHalf.entries), low);
    const __m512i chromaA = HalfChroma(a, k);
    const __m512i lumaA = HalfLuma(a, k);
    const __m512i b = _mm512_maskz_permutexvar_epi8(kAllBytes, _mm512_load_si512(kSecondHalf.entries), high);
    const __m512i chromaB = HalfChroma(b, k);
    const __m512i lumaB = HalfLuma(b, k);
    // U U V V of each pair clamped to -128..127; times 128 and summed in pairs, the high byte of
    // word 2k is the mean of U of pair k minus 128, of word 2k + 1 that of V.
    const __m512i means =
        _mm512_maskz_permutexvar_epi32(kAllDwords, _mm512_load_si512(kPairOrder.entries),
                                       _mm512_maddubs_epi16(k.bytes128, _mm512_packs_epi16(chromaA, chromaB)));
    // Y0 0 Y1 0 per pair, each Y below 256; the means plus 128 go into the zero bytes.
    const __m512i luma = _mm512_permutex2var_epi16(lumaA, _mm512_load_si512(kLumaWords.entries), lumaB);
    return _mm512_mask_add_epi8(luma, k.chromaBytesOfPairs, means, k.bytes128);
}

// Bits 0..n - 1 set, n at most 64.
inline __mmask64 FirstBits(uint32_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }

}  // namespace

void Bgr24ToYuy2Row_AVX512(const uint8_t* src, uint8_t* dst, int32_t width, const uint8_t* ahead)
{
    const Constants k;
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __builtin_prefetch(ahead + x * 3, 0, 3);
        __builtin_prefetch(ahead + x * 3 + 64, 0, 3);
        const uint8_t* in = src + x * 3;
        _mm512_storeu_si512(dst + x * 2, Step(_mm512_loadu_si512(in), _mm512_loadu_si512(in + 32), k));
    }
    if (x < width) {
        // The last pixels through masks: bytes beyond the row are neither read nor written. The
        // second half's pixels start at byte 48.
        const uint32_t bytes = static_cast<uint32_t>(width - x) * 3;
        const uint8_t* in = src + x * 3;
        const __m512i low = _mm512_maskz_loadu_epi8(FirstBits(bytes), in);
        const __m512i high =
            bytes > 48 ? _mm512_maskz_loadu_epi8(FirstBits(bytes - 32), in + 32) : _mm512_setzero_si512();
        _mm512_mask_storeu_epi8(dst + x * 2, FirstBits(static_cast<uint32_t>(width - x) * 2), Step(low, high, k));
    }
}

}  // namespace convert::detail

#endif  // AVX-512 F, BW, VL and VBMI
