// An input pin that requires a frame size and reports each newly set media
// type to the host: the common part of the capture and preview pins.
#pragma once

#include "pins/host_input_pin.h"
#include "pins/media_rules.h"

class CReportingInputPin : public CHostInputPin {
public:
    // replacedSubtype is reported as reportedSubtype, and marks the frames
    // that the pin converts.
    CReportingInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName, ULONG index, const AcceptanceTable& table,
                       const GUID& replacedSubtype, const GUID& reportedSubtype);

    void SetFormatCallback(FormatCallback pfnCallback, void* pContext);
    void SetRequiredFormat(int width, int height, int frameRate);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;

    const VideoFormatInfo& FormatInfo() const { return m_FormatInfo; }

protected:
    // Settles the pin's state for the type of a connection being made, given
    // the record about to be reported and whether the subtype is the one the
    // pin converts. A pin that delivers such a type unconverted after all
    // reports it as it is, in *pInfo. A failure refuses the connection;
    // nothing is reported.
    virtual HRESULT ApplyConnectionType(VideoFormatInfo* pInfo, bool bConvert) = 0;
    // The same for a type that a sample announced, on the streaming thread.
    // A failure refuses the sample and must leave the pin as it was.
    virtual HRESULT ApplyStreamType(VideoFormatInfo* pInfo, bool bConvert) = 0;

    // The subtype as it came, for a pin that does not convert it after all.
    const GUID& ReplacedSubtype() const { return m_ReplacedSubtype; }

    // The connection's type, or the one a sample announced since.
    bool IsStreamingMediaType(const AM_MEDIA_TYPE& mt) override;
    // A sample announced another accepted type: from here on the pin behaves
    // as if connected with it, reporting it from the streaming thread. What
    // the format does not give is taken from the required format as it was
    // at connection: the host's later settings are for the next connection.
    HRESULT ChangeStreamMediaType(const CMediaType* pmt) override;

    ReportDefaults RequiredFormat();

    // Aligned, so that its fields are, whatever the members before it.
    alignas(4) VideoFormatInfo m_FormatInfo;

private:
    // Takes the record and the type as the pin's own and reports them.
    void Report(const VideoFormatInfo& info, const AM_MEDIA_TYPE& mt);

    // m_pfnFormatCallback and m_pFormatContext.
    CHostRegistration<FormatCallback> m_FormatCallback;
    // m_nRequiredWidth, m_nRequiredHeight and m_nDefaultFrameRate, set as one.
    CCritSec m_RequiredLock;
    ReportDefaults m_Required;
    ReportDefaults m_ConnectionDefaults;  // m_Required when the pin connected
    CMediaType m_mtStreaming;
    bool m_bStreamingTypeKnown = false;  // m_mtStreaming holds the type streamed
    const AcceptanceTable& m_Table;
    const GUID& m_ReplacedSubtype;
    const GUID& m_ReportedSubtype;
};
