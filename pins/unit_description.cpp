#include "pins/unit_description.h"

namespace {

// The most negative LONG has no positive counterpart: it becomes 0.
LONG Magnitude(LONG value)
{
    const LONGLONG magnitude = value < 0 ? -static_cast<LONGLONG>(value) : value;
    return magnitude <= 0x7FFFFFFF ? static_cast<LONG>(magnitude) : 0;
}

}  // namespace

DeliveredFormat DescribeDelivered(const GUID& subtype, LONG width, LONG height)
{
    DeliveredFormat format;
    format.subtype = subtype;
    format.width = Magnitude(width);
    format.height = Magnitude(height);
    // In 64 bits: a format may give any width; a stride beyond a LONG is 0.
    const LONGLONG w = format.width;
    LONGLONG stride = 0;
    if (IsEqualGUID(subtype, MEDIASUBTYPE_I420) || IsEqualGUID(subtype, MEDIASUBTYPE_YV12) ||
        IsEqualGUID(subtype, MEDIASUBTYPE_NV12)) {
        stride = w;
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_YUY2)) {
        stride = w * 2;
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) {
        stride = w * 4;
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB24)) {
        // Rows of a bitmap are padded to 4 bytes.
        stride = (w * 3 + 3) & ~3LL;
    }
    format.stride = stride <= 0x7FFFFFFF ? static_cast<LONG>(stride) : 0;
    return format;
}
