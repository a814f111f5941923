// A moving test pattern that a person recognises the right way up, drawn into
// a top-down BGR picture.
//
// From top to bottom:
// - a black band with the label in white letters, left-aligned;
// - seven colour bars at 75 % (grey, yellow, cyan, green, magenta, red, blue,
//   left to right), reaching from the band to two thirds of the height, over
//   which an orange box with a black notch in its top-left corner moves to and
//   fro; the box stays clear of the first and the last bar;
// - a grey ramp of 16 steps (fewer below 32 pixels of width), black at the
//   left, white at the right, from two thirds to three quarters of the height;
// - a black band with "FRAME n" in white letters.
//
// Every edge lies on an even row and an even column, so each 2x2 block of
// pixels has one colour: 4:2:0 and 4:2:2 chroma lose nothing of the pattern.
// All colours lie inside the range that the full-range YUV of frame_codec.h
// can carry.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tvtest {

// A picture in bytes blue, green, red; the top row first, rows of width * 3 bytes.
struct BgrImage {
    LONG width = 0;
    LONG height = 0;
    std::vector<BYTE> pixels;

    void Resize(LONG w, LONG h);
    BYTE* Row(LONG y) { return pixels.data() + (size_t)y * width * 3; }
    const BYTE* Row(LONG y) const { return pixels.data() + (size_t)y * width * 3; }
};

// Frame `index` (0, 1, ...) of the pattern with `label` in its top band, at
// the image's size; width and height even and at least 16. Letters A-Z, digits
// and " :./-" are drawn; other characters show as blanks.
void DrawTestPattern(const std::string& label, int index, BgrImage* image);

// The same into a new image.
BgrImage TestPattern(const std::string& label, LONG width, LONG height, int index);

}  // namespace tvtest
