/*
 * Turns the bytes a pin delivered into a BGR picture and measures how far that picture is from the
 * one drawn. DecodeDelivered chooses the way by subtype: encoder units are unpacked to I420 first,
 * other known formats are read directly. Compare then takes two such pictures and finds the worst
 * and the mean channel difference.
 */
#include "picture_check.h"

#include <cstdlib>

#include "device_units.h"
#include "support/frame_codec.h"
#include "video_subtypes.h"

namespace demo {

bool DecodeDelivered(const DeliveredLayout& layout, const std::vector<BYTE>& unit, tvtest::BgrImage* picture,
                     std::string* why)
{
    if (unit.empty()) {
        *why = "nothing delivered";
        return false;
    }
    tvtest::VideoFormat format;
    // The unit's own header gives the size here; the layout's width and height are not consulted.
    if (IsEqualGUID(layout.subtype, kSubtypeEncoded)) {
        LONG w = 0, h = 0;
        int index = 0;
        std::vector<BYTE> i420;
        if (!DecodeUnit(unit.data(), unit.size(), &w, &h, &index, &i420)) {
            *why = "not a whole device unit";
            return false;
        }
        if (!tvtest::UnpackFrame(tvtest::VideoFormat::I420, w, h, i420.data(), i420.size(), picture)) {
            *why = "device unit of a bad size";
            return false;
        }
        return true;
    }
    if (!FormatOfSubtype(layout.subtype, &format)) {
        *why = "no decoder for " + SubtypeName(layout.subtype);
        return false;
    }
    if (!tvtest::UnpackFrame(format, layout.width, layout.height, unit.data(), unit.size(), picture)) {
        *why = "unit shorter than a frame";
        return false;
    }
    return true;
}

PictureDifference Compare(const tvtest::BgrImage& got, const tvtest::BgrImage& want)
{
    PictureDifference d;
    d.sameSize = got.width == want.width && got.height == want.height && got.pixels.size() == want.pixels.size();
    // Leaves the differences at 0, so sameSize must be checked first. Empty pictures stop here
    // too, before the mean would divide by zero.
    if (!d.sameSize || want.pixels.empty())
        return d;
    double sum = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        const int diff = std::abs((int)got.pixels[i] - (int)want.pixels[i]);
        sum += diff;
        if (diff > d.worst) {
            d.worst = diff;
            // Three bytes make a pixel: at width 640, byte 1925 is in pixel 641, which is x 1, y
            // 1. Of equal differences the first is kept.
            d.worstX = (LONG)(i / 3 % (size_t)want.width);
            d.worstY = (LONG)(i / 3 / (size_t)want.width);
        }
    }
    d.mean = sum / (double)got.pixels.size();
    return d;
}

}  // namespace demo
