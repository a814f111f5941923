// SSE2 chroma row: sixteen pairs (32 bytes in, 16 bytes to each plane) per step. The U bytes are
// the low byte of each 16-bit word and the V bytes the high one: masked or shifted down, then
// packed, each plane's sixteen bytes come out in order. Built with -msse2; only the intrinsics
// header is included, so that no inline function of this file leaks into others.
#include "convert/nv12_to_i420_row_loop.h"
#include "convert/nv12_to_i420_rows.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace convert::detail {
namespace {

struct Kernel {
    static constexpr int32_t kPairs = 16;
    void Split(const uint8_t* uv, uint8_t* u, uint8_t* v) const;
};

void Kernel::Split(const uint8_t* uv, uint8_t* u, uint8_t* v) const
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 16));
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u),
                     _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
}

}  // namespace

void SplitUvRow_SSE2(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs)
{
    SplitRowBySteps(Kernel{}, uv, u, v, pairs);
}

}  // namespace convert::detail

#endif  // __SSE2__
