// Chroma row routines behind ConvertNv12ToI420, one file per instruction set. Each takes
// 2 * pairs bytes of interleaved U V pairs and writes `pairs` bytes of U and `pairs` bytes of V,
// pairs > 0, reads and writes nothing beyond them, and matches the reference exactly. The
// three regions must not overlap.
#pragma once

#include <cstdint>

namespace convert::detail {

void SplitUvRow_SSE2(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs);
void SplitUvRow_SSSE3(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs);
void SplitUvRow_AVX2(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs);
void SplitUvRow_AVX512(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs);

}  // namespace convert::detail
