// Packed 24-bit BGR (bytes blue, green, red) to YUY2 (Y0 U Y1 V per pixel pair), with the
// coefficients of 0.299/0.587/0.114 luma in 15-bit fixed point.
//
// Destination rows are width * 2 bytes and follow one another, top row first. Widths that
// are odd, zero or negative, heights of 0 or less and pitches below width * 3 write nothing.
#pragma once

#include <cstdint>

#include "convert/cpu.h"

// Bottom-up BGR24 frame with packed rows (pitch = width * 3) -> top-down YUY2.
void ConvertBgr24ToYuy2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// The same with an explicit source row pitch in bytes (>= width * 3; DirectShow pads RGB24
// rows to 4 bytes).
void ConvertBgr24ToYuy2(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t width, int32_t height);

// A top-down BGR24 frame (first row in memory is the top row) -> top-down YUY2, no flip.
void ConvertBgr24ToYuy2TopDown(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t width, int32_t height);

namespace convert {

// Picks the row routine from the features that this CPU has and `allowed` names (CpuFeature
// bits). The conversions call it with every feature allowed on their first call; a later call
// replaces the choice, which lets tests and benchmarks reach each routine in turn.
void SelectBgr24ToYuy2Row(uint32_t allowed = kCpuAllFeatures);

// Name of the row routine the conversions use: "avx512", "avx2", "ssse3", "sse2" or "c".
const char* Bgr24ToYuy2RowName();

namespace reference {

// One row of pixel pairs: width * 3 bytes in, width * 2 bytes out; width even and > 0.
void Bgr24ToYuy2Row(const uint8_t* src, uint8_t* dst, int32_t width);

}  // namespace reference
}  // namespace convert
