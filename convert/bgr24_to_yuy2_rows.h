// Row routines behind ConvertBgr24ToYuy2, one per instruction set. Each takes width * 3
// bytes and writes width * 2 bytes, width even and > 0, and matches the reference exactly.
#pragma once

#include <cstdint>

namespace convert::detail {

void Bgr24ToYuy2Row_SSE2(const uint8_t* src, uint8_t* dst, int32_t width);
void Bgr24ToYuy2Row_AVX2(const uint8_t* src, uint8_t* dst, int32_t width);

}  // namespace convert::detail
