// What a unit record says besides its bytes: the sample's times and flags,
// and the format as the pin delivers it.
#pragma once

#include "platform/dshow.h"
#include "tarvelin.h"

// The times and flags of a sample, in TarvelinUnit's terms.
struct SampleStamp {
    ULONG flags = 0;  // TARVELIN_TIME_VALID, _STOP_VALID, _SYNC_POINT, _DISCONTINUITY
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;

    bool HasStart() const { return (flags & TARVELIN_TIME_VALID) != 0; }
};

// The times; the sync-point and discontinuity flags only when asked, since
// only a unit record shows them.
inline SampleStamp ReadSampleStamp(IMediaSample* pSample, bool bWithFlags)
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

// The format of the units as delivered: the height positive, the stride the
// bytes per row of the first plane (0 for the encoded stream and subtypes
// without rows).
struct DeliveredFormat {
    GUID subtype = GUID_NULL;
    LONG width = 0;
    LONG height = 0;
    LONG stride = 0;
};

DeliveredFormat DescribeDelivered(const GUID& subtype, LONG width, LONG height);
