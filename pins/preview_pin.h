// "Preview In": raw frames of the required size. RGB24 frames are converted
// into YUY2 before delivery; every other layout is delivered as received.
#pragma once

#include "pins/reporting_input_pin.h"

class CVideoPreviewInputPin : public CReportingInputPin {
public:
    // One 1920x1080 YUY2 frame: the conversion buffer's size at creation.
    static constexpr LONG kConvertBufferSize = 4147200;

    // The pin with its conversion buffer, or null when either cannot be had.
    static CVideoPreviewInputPin* Create(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName);
    ~CVideoPreviewInputPin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;

    STDMETHODIMP Receive(IMediaSample* pSample) override;

private:
    CVideoPreviewInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName);

    HRESULT ApplyMediaType(const VideoFormatInfo& info, bool bConvert, bool bConnecting) override;

    // Grows the buffer to hold the given number of bytes.
    HRESULT EnsureBuffer(LONG bytes);
    // Converts one RGB24 frame and delivers it, if the sample holds all of it.
    void ConvertAndDeliver(const BYTE* pData, LONG length);

    BYTE* m_pConvertBuffer;
    LONG m_cbConvertBuffer;
    bool m_bConvertToYuy2;
};
