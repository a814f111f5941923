// An input pin that requires a frame size and reports each newly set media
// type to the host: the common part of the capture and preview pins.
#pragma once

#include "pins/host_input_pin.h"
#include "pins/media_rules.h"

#include <atomic>

class CReportingInputPin : public CHostInputPin {
public:
    // replacedSubtype is reported as reportedSubtype, and marks the frames
    // that the pin converts.
    CReportingInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName, const AcceptanceTable& table,
                       const GUID& replacedSubtype, const GUID& reportedSubtype);

    void SetFormatCallback(FormatCallback pfnCallback, void* pContext);
    void SetRequiredFormat(int width, int height, int frameRate);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;

    const VideoFormatInfo& FormatInfo() const { return m_FormatInfo; }

protected:
    // Settles the pin's conversion state for a newly set type; bConvert tells
    // whether the type's subtype is the one the pin converts.
    virtual void ApplyMediaType(const AM_MEDIA_TYPE& mt, bool bConvert) = 0;

    // A sample announced an accepted new type: from here on the pin behaves
    // as if connected with it, reporting it from the streaming thread.
    void OnSampleMediaType(const CMediaType* pmt) override;

    VideoFormatInfo m_FormatInfo;

private:
    void Report(const AM_MEDIA_TYPE& mt);

    // m_pfnFormatCallback and m_pFormatContext.
    CCallbackPair<FormatCallback> m_FormatCallback;
    std::atomic<LONG> m_nRequiredWidth;
    std::atomic<LONG> m_nRequiredHeight;
    std::atomic<LONG> m_nDefaultFrameRate;
    const AcceptanceTable& m_Table;
    const GUID& m_ReplacedSubtype;
    const GUID& m_ReportedSubtype;
};
