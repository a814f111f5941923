// "Recv In": raw YUV frames of any size, delivered unchanged.
#pragma once

#include "pins/host_input_pin.h"

class CVideoRecvInputPin : public CHostInputPin {
public:
    // The pin, or null when it cannot be created.
    static CVideoRecvInputPin* Create(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName);

    HRESULT CheckMediaType(const CMediaType* pmt) override;

    STDMETHODIMP Receive(IMediaSample* pSample) override;

private:
    CVideoRecvInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName);
};
