// SSSE3 chroma row: sixteen pairs (32 bytes in, 16 bytes to each plane) per step. One byte
// shuffle puts the eight U bytes of sixteen input bytes in the low half and the eight V bytes in
// the high half; the halves of two such vectors are then joined per plane. Built with -mssse3;
// only the intrinsics header is included, so that no inline function of this file leaks into
// others.
#include "convert/nv12_to_i420_row_loop.h"
#include "convert/nv12_to_i420_rows.h"

#if defined(__SSSE3__)

#include <tmmintrin.h>

namespace convert::detail {
namespace {

struct Kernel {
    static constexpr int32_t kPairs = 16;
    void Split(const uint8_t* uv, uint8_t* u, uint8_t* v) const;
};

void Kernel::Split(const uint8_t* uv, uint8_t* u, uint8_t* v) const
{
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv)), split);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 16)), split);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm_unpackhi_epi64(a, b));
}

}  // namespace

void SplitUvRow_SSSE3(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs)
{
    SplitRowBySteps(Kernel{}, uv, u, v, pairs);
}

}  // namespace convert::detail

#endif  // __SSSE3__
