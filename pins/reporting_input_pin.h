// An input pin that requires a frame size and reports each newly set media
// type to the host: the common part of the capture and preview pins.
#pragma once

#include "pins/host_input_pin.h"
#include "pins/media_rules.h"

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
    // Settles the pin's state for a newly set type before it is reported:
    // info is the record about to be reported, bConvert whether the subtype
    // is the one the pin converts. When bConnecting, a failure refuses the
    // type and nothing is reported; on the streaming thread the pin goes on
    // and does not deliver what it has no room for.
    virtual HRESULT ApplyMediaType(const VideoFormatInfo& info, bool bConvert, bool bConnecting) = 0;

    // A sample announced an accepted type: if it differs from the one the pin
    // works with, the pin behaves from here on as if connected with it,
    // reporting it from the streaming thread.
    void OnSampleMediaType(const CMediaType* pmt) override;

    // Whether a type is the one the pin last reported.
    bool IsCurrentType(const AM_MEDIA_TYPE& mt) const { return SameMediaType(mt, m_mtReported); }

    VideoFormatInfo m_FormatInfo;

private:
    HRESULT Report(const AM_MEDIA_TYPE& mt, bool bConnecting);
    ReportDefaults RequiredFormat();

    // m_pfnFormatCallback and m_pFormatContext.
    CCallbackPair<FormatCallback> m_FormatCallback;
    // m_nRequiredWidth, m_nRequiredHeight and m_nDefaultFrameRate, set as one.
    CCritSec m_RequiredLock;
    ReportDefaults m_Required;
    CMediaType m_mtReported;
    const AcceptanceTable& m_Table;
    const GUID& m_ReplacedSubtype;
    const GUID& m_ReportedSubtype;
};
