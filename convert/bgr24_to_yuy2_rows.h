// Row routines behind ConvertBgr24ToYuy2, one file per instruction set. Each takes width * 3
// bytes and writes width * 2 bytes, width even and > 0, in ascending order, reads and writes
// nothing beyond them, and matches the reference exactly; meanwhile it asks for the row at
// `ahead` (as many bytes, to be read later) to be brought into the cache.
#pragma once

#include <cstdint>

namespace convert::detail {

void Bgr24ToYuy2Row_SSE2(const uint8_t* src, uint8_t* dst, int32_t width, const uint8_t* ahead);
void Bgr24ToYuy2Row_SSSE3(const uint8_t* src, uint8_t* dst, int32_t width, const uint8_t* ahead);
void Bgr24ToYuy2Row_AVX2(const uint8_t* src, uint8_t* dst, int32_t width, const uint8_t* ahead);
void Bgr24ToYuy2Row_AVX512(const uint8_t* src, uint8_t* dst, int32_t width, const uint8_t* ahead);

}  // namespace convert::detail
