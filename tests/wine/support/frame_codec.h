// Uncompressed frames of the four video formats made from BGR pictures and
// turned back into them.
//
// Colour: full-range YUV with the coefficients of the module's RGB24 to YUY2
// conversion (convert/bgr24_to_yuy2.h), in 15-bit fixed point with integer
// division:
//   Y = (9798 R + 19235 G + 3736 B) / 32768
//   U = (-4784 R - 9437 G + 14221 B) / 32768 + 128
//   V = (20218 R - 16941 G - 3277 B) / 32768 + 128
// each clamped to 0..255. YUY2 takes the mean (rounded down) of the U and V of
// each pixel pair, as that conversion does, so a YUY2 frame packed here is the
// one the module makes of the same picture in RGB24. I420 and YV12 take the
// rounded mean of each 2x2 block. Turning a frame back uses the inverse of the
// same matrix, rounded and clamped.
//
// Layouts as DirectShow has them: RGB24 rows bottom-up, padded to 4 bytes;
// YUY2 top-down; I420 planes Y, U, V and YV12 planes Y, V, U, top-down.
#pragma once

#include <windows.h>

#include <vector>

#include "media_types.h"
#include "test_pattern.h"

namespace tvtest {

// Bytes of one frame in the layout above (RGB24 with padded rows).
LONG PackedFrameBytes(VideoFormat format, LONG width, LONG height);

// The picture (width and height even) as a frame of `format`.
void PackFrame(VideoFormat format, const BgrImage& image, std::vector<BYTE>* frame);

// A frame back into a picture. An RGB24 frame is bottom-up for a positive
// `height` and top-down for a negative one, with padded rows when `length`
// holds them and packed rows otherwise. False when `length` is too short.
bool UnpackFrame(VideoFormat format, LONG width, LONG height, const BYTE* data, size_t length, BgrImage* image);

}  // namespace tvtest
