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

    // The table's answer; RGB24 only at a width the conversion can take.
    HRESULT CheckMediaType(const CMediaType* pmt) override;

private:
    CVideoPreviewInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName);

    // Both refuse a converting type whose frame the buffer cannot be made to hold.
    HRESULT ApplyConnectionType(VideoFormatInfo* pInfo, bool bConvert) override;
    HRESULT ApplyStreamType(VideoFormatInfo* pInfo, bool bConvert) override;
    HRESULT ApplyType(const VideoFormatInfo& info, bool bConvert);
    void RenderSample(IMediaSample* pSample, BYTE* pData, LONG length) override;

    // Grows the buffer to hold the given number of bytes.
    HRESULT ReserveConvertBuffer(LONG bytes);
    // Converts one RGB24 frame and delivers it, if the sample holds all of it.
    void ConvertAndDeliver(const SampleStamp& stamp, const BYTE* pData, LONG length);

    BYTE* m_pConvertBuffer;
    LONG m_cbConvertBuffer;
    bool m_bConvertToYuy2;
};
