// SSSE3 chroma row: sixteen pairs (32 bytes in, 16 bytes to each plane) per step. One byte
// shuffle puts the eight U bytes of sixteen input bytes in the low half and the eight V bytes in
// the high half; the halves of two such vectors are then joined per plane. Built with -mssse3;
// only the intrinsics header is included, so that no inline function of this file leaks into
// others.
#include "convert/nv12_to_i420_rows.h"

#if defined(__SSSE3__)

#include <tmmintrin.h>

namespace convert::detail {
namespace {

constexpr int32_t kPairs = 16;

void Step(const uint8_t* uv, uint8_t* u, uint8_t* v)
{
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv)), split);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 16)), split);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm_unpackhi_epi64(a, b));
}

}  // namespace

// Whole steps, then the last step again ending at the row's end (the same bytes written twice),
// or byte by byte for a row shorter than one step.
void SplitUvRow_SSSE3(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs)
{
    int32_t i = 0;
    for (; i + kPairs <= pairs; i += kPairs)
        Step(uv + 2 * i, u + i, v + i);
    if (i == pairs)
        return;
    if (pairs >= kPairs) {
        const int32_t last = pairs - kPairs;
        Step(uv + 2 * last, u + last, v + last);
        return;
    }
    for (; i < pairs; ++i) {
        u[i] = uv[2 * i];
        v[i] = uv[2 * i + 1];
    }
}

}  // namespace convert::detail

#endif  // __SSSE3__
