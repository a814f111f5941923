// AVX-512 chroma row: sixty-four pairs (128 bytes in, 64 bytes to each plane) per step. One
// two-source byte permutation (AVX-512 VBMI) takes every even byte of the 128, the U bytes, in
// order; another every odd byte, the V bytes. The last pairs of a row go through the same step
// with masked loads and stores (AVX-512 BW), which touch no byte outside the mask. Built with
// -mavx512f -mavx512bw -mavx512vbmi; only the intrinsics header is included, so that no inline
// function of this file leaks into others.
#include "convert/nv12_to_i420_rows.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VBMI__)

#include <immintrin.h>

namespace convert::detail {
namespace {

constexpr int32_t kPairs = 64;

// Indices into the 128 bytes of two vectors: first, first + 2, ... first + 126.
struct ByteIndices {
    alignas(64) uint8_t bytes[64];
};

constexpr ByteIndices EveryOtherByte(uint8_t first)
{
    ByteIndices indices{};
    for (int j = 0; j < 64; ++j)
        indices.bytes[j] = static_cast<uint8_t>(first + 2 * j);
    return indices;
}

constexpr ByteIndices kUBytes = EveryOtherByte(0);
constexpr ByteIndices kVBytes = EveryOtherByte(1);

// The mask of the first n bytes of a vector, 0 <= n <= 64.
__mmask64 FirstBytes(int32_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }

}  // namespace

void SplitUvRow_AVX512(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs)
{
    const __m512i uBytes = _mm512_load_si512(kUBytes.bytes);
    const __m512i vBytes = _mm512_load_si512(kVBytes.bytes);
    int32_t i = 0;
    for (; i + kPairs <= pairs; i += kPairs) {
        const __m512i a = _mm512_loadu_si512(uv + 2 * i);
        const __m512i b = _mm512_loadu_si512(uv + 2 * i + 64);
        _mm512_storeu_si512(u + i, _mm512_permutex2var_epi8(a, uBytes, b));
        _mm512_storeu_si512(v + i, _mm512_permutex2var_epi8(a, vBytes, b));
    }
    const int32_t rest = pairs - i;
    if (rest == 0)
        return;
    const int32_t bytes = 2 * rest;
    const uint8_t* tail = uv + 2 * i;
    const __m512i a = _mm512_maskz_loadu_epi8(FirstBytes(bytes), tail);
    // Past the row's end when the rest fits one vector: nothing is then read.
    const __m512i b = bytes > 64 ? _mm512_maskz_loadu_epi8(FirstBytes(bytes - 64), tail + 64) : _mm512_setzero_si512();
    _mm512_mask_storeu_epi8(u + i, FirstBytes(rest), _mm512_permutex2var_epi8(a, uBytes, b));
    _mm512_mask_storeu_epi8(v + i, FirstBytes(rest), _mm512_permutex2var_epi8(a, vBytes, b));
}

}  // namespace convert::detail

#endif  // __AVX512F__ && __AVX512BW__ && __AVX512VBMI__
