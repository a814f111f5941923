// NV12 (a luma plane, then one chroma plane of interleaved U V byte pairs, one pair per 2x2
// block of pixels) to I420 (the luma plane, then a U plane, then a V plane). Exact: the luma is
// copied as it is and every U and V byte lands unchanged in its own plane.
//
// A frame of W x H pixels has (W + 1) / 2 chroma pairs per row and (H + 1) / 2 chroma rows.
#pragma once

#include <cstdint>

#include "convert/cpu.h"

// A whole frame of packed planes, as a sample holds it: width x height luma bytes, then
// height / 2 rows of width bytes of pairs; the I420 frame written is as long (luma, then
// width / 2 x height / 2 bytes of U, then as many of V). Width and height must be even and
// positive; anything else writes nothing.
void ConvertNv12ToI420(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// Planes anywhere, each with its own row stride in bytes. The strides must cover a row (width
// for the luma, 2 * ((width + 1) / 2) for the pairs, (width + 1) / 2 for U and V); a width or
// height of 0 or less, or a stride below its row, writes nothing. Only the rows' own bytes are
// read and written, not the padding between them.
void ConvertNv12ToI420(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcUv, int32_t srcUvStride,
                       uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride, uint8_t* dstV,
                       int32_t dstVStride, int32_t width, int32_t height);

namespace convert {

// Picks the chroma row routine from the features that this CPU has and `allowed` names
// (CpuFeature bits). The conversions call it with every feature allowed on their first call; a
// later call replaces the choice, which lets tests and benchmarks reach each routine in turn.
void SelectNv12ToI420Row(uint32_t allowed = kCpuAllFeatures);

// Name of the chroma row routine the conversions use: "avx512", "avx2", "ssse3", "sse2" or "c".
const char* Nv12ToI420RowName();

namespace reference {

// One row of `pairs` chroma pairs: 2 * pairs bytes in, `pairs` bytes to each of u and v;
// pairs > 0.
void SplitUvRow(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs);

}  // namespace reference
}  // namespace convert
