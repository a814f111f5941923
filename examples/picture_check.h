// A delivered unit turned back into a picture, and compared with the picture
// the source drew.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/test_pattern.h"

namespace demo {

// How a pin's units are laid out: the subtype and the size it reported (or,
// for "Recv In", which reports nothing, the source's).
struct DeliveredLayout {
    GUID subtype;
    LONG width;
    LONG height;  // RGB24: positive for bottom-up rows
};

// The unit as a picture; false with a reason when it cannot be read as one.
// An encoder device unit is unpacked to its I420 frame first.
bool DecodeDelivered(const DeliveredLayout& layout, const std::vector<BYTE>& unit, tvtest::BgrImage* picture,
                     std::string* why);

struct PictureDifference {
    bool sameSize = false;
    int worst = 0;          // largest difference of one colour channel
    LONG worstX = 0, worstY = 0;
    double mean = 0;        // mean difference over all channels of all pixels
};

PictureDifference Compare(const tvtest::BgrImage& got, const tvtest::BgrImage& want);

// The largest channel difference that YUV rounding explains: the conversion
// truncates, the way back rounds, and U and V weigh up to 2 in B and R.
const int kPictureTolerance = 6;

}  // namespace demo
