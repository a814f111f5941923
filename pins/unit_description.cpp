#include "pins/unit_description.h"

DeliveredFormat DescribeDelivered(const GUID& subtype, LONG width, LONG height)
{
    DeliveredFormat format;
    format.subtype = subtype;
    format.width = width < 0 ? -width : width;
    format.height = height < 0 ? -height : height;
    const LONG w = format.width;
    if (IsEqualGUID(subtype, MEDIASUBTYPE_I420) || IsEqualGUID(subtype, MEDIASUBTYPE_YV12) ||
        IsEqualGUID(subtype, MEDIASUBTYPE_NV12)) {
        format.stride = w;
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_YUY2)) {
        format.stride = w * 2;
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) {
        format.stride = w * 4;
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB24)) {
        // Rows of a bitmap are padded to 4 bytes.
        format.stride = (w * 3 + 3) & ~3;
    }
    return format;
}
