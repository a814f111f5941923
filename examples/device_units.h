// The units of the synthetic encoder device's stream: a 16-byte header and an
// I420 frame compressed with run-length packing.
//
//   bytes 0-3    'N' 'B' 'X' '1'
//   bytes 4-5    width, little-endian      bytes 6-7    height
//   bytes 8-11   frame index               bytes 12-15  length of the packed data
//   then the packed data: a control byte c and its data, repeated;
//   c 0..127 copies the next c + 1 bytes, c 129..255 repeats the next byte
//   257 - c times (2..128), c 128 is not used.
//
// The pattern's long runs make units much smaller than the frame, and their
// size changes from frame to frame with the moving box and the counter.
#pragma once

#include <windows.h>

#include <vector>

namespace demo {

const size_t kUnitHeaderBytes = 16;

// The unit of an I420 frame (width * height * 3 / 2 bytes).
void EncodeUnit(const std::vector<BYTE>& i420, LONG width, LONG height, int index, std::vector<BYTE>* unit);

// The largest unit of a frame of that size.
size_t MaxUnitBytes(LONG width, LONG height);

// A unit back into its frame; false when it is not a whole, well-formed unit.
bool DecodeUnit(const BYTE* unit, size_t length, LONG* width, LONG* height, int* index, std::vector<BYTE>* i420);

}  // namespace demo
