// "Recv In": raw YUV frames of any size, delivered unchanged.
#pragma once

#include "pins/host_input_pin.h"

class CVideoRecvInputPin : public CHostInputPin {
public:
    // The pin, or null when it cannot be created.
    static CVideoRecvInputPin* Create(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;

private:
    CVideoRecvInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName);

    // A sample announced another accepted type: its units have that format.
    HRESULT ChangeStreamMediaType(const CMediaType* pmt) override;
    void DescribeType(const AM_MEDIA_TYPE& mt);

    // Every sample as it came.
    void RenderSample(IMediaSample* pSample, BYTE* pData, LONG length) override;
};
