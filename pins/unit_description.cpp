#include "pins/unit_description.h"

SampleStamp ReadSampleStamp(IMediaSample* pSample, bool bWithFlags)
{
    SampleStamp stamp;
    const HRESULT hr = pSample->GetTime(&stamp.start, &stamp.stop);
    if (hr == S_OK) {
        stamp.flags = TARVELIN_TIME_VALID | TARVELIN_STOP_VALID;
    } else if (hr == VFW_S_NO_STOP_TIME) {
        stamp.flags = TARVELIN_TIME_VALID;
        stamp.stop = 0;
    } else {
        stamp.start = 0;
        stamp.stop = 0;
    }
    if (bWithFlags) {
        if (pSample->IsSyncPoint() == S_OK) {
            stamp.flags |= TARVELIN_SYNC_POINT;
        }
        if (pSample->IsDiscontinuity() == S_OK) {
            stamp.flags |= TARVELIN_DISCONTINUITY;
        }
    }
    return stamp;
}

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
