// AVX2 chroma row: thirty-two pairs (64 bytes in, 32 bytes to each plane) per step, sixteen in
// the last step of a row shorter than that. The byte shuffle works within each 128-bit half: it
// leaves U0-7 V0-7 | U8-15 V8-15 of the first 32 bytes and U16-23 V16-23 | U24-31 V24-31 of the
// next; joining the 64-bit quarters gives U0-7 U16-23 | U8-15 U24-31, which one permutation of
// quarters puts in order (likewise V). Built with -mavx2; only the intrinsics header is
// included, so that no inline function of this file leaks into others.
#include "convert/nv12_to_i420_row_loop.h"
#include "convert/nv12_to_i420_rows.h"

#if defined(__AVX2__)

#include <immintrin.h>

namespace convert::detail {
namespace {

struct Kernel {
    static constexpr int32_t kPairs = 32;
    void Split(const uint8_t* uv, uint8_t* u, uint8_t* v) const;
};

struct HalfKernel {
    static constexpr int32_t kPairs = 16;
    void Split(const uint8_t* uv, uint8_t* u, uint8_t* v) const;
};

void Kernel::Split(const uint8_t* uv, uint8_t* u, uint8_t* v) const
{
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12,
                                           14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv)), split);
    const __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + 32)), split);
    constexpr int kInOrder = 0xD8;  // quarters 0, 2, 1, 3
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u), _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), kInOrder));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), kInOrder));
}

void HalfKernel::Split(const uint8_t* uv, uint8_t* u, uint8_t* v) const
{
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv)), split);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 16)), split);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm_unpackhi_epi64(a, b));
}

}  // namespace

// Whole steps, then the last step again ending at the row's end (the same bytes written twice);
// a row shorter than one step the same way with half steps, or byte by byte below one of those.
void SplitUvRow_AVX2(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs)
{
    if (pairs >= Kernel::kPairs) {
        SplitRowBySteps(Kernel{}, uv, u, v, pairs);
    } else {
        SplitRowBySteps(HalfKernel{}, uv, u, v, pairs);
    }
}

}  // namespace convert::detail

#endif  // __AVX2__
