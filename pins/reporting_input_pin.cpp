#include "pins/reporting_input_pin.h"

#include "pins/pin_owner.h"

#include <cstring>

CReportingInputPin::CReportingInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName, ULONG index,
                                       const AcceptanceTable& table, const GUID& replacedSubtype,
                                       const GUID& reportedSubtype)
    : CHostInputPin(pFilter, phr, pName, index, E_FAIL),
      m_FormatCallback(pFilter->Gate(), Lane()),
      m_Required{TARVELIN_DEFAULT_WIDTH, TARVELIN_DEFAULT_HEIGHT, TARVELIN_DEFAULT_FRAME_RATE},
      m_ConnectionDefaults(m_Required),
      m_Table(table),
      m_ReplacedSubtype(replacedSubtype),
      m_ReportedSubtype(reportedSubtype)
{
    std::memset(&m_FormatInfo, 0, sizeof(m_FormatInfo));
}

void CReportingInputPin::SetFormatCallback(FormatCallback pfnCallback, void* pContext)
{
    m_FormatCallback.Set(pfnCallback, pContext);
}

void CReportingInputPin::SetRequiredFormat(int width, int height, int frameRate)
{
    CAutoLock lock_it(&m_RequiredLock);
    m_Required = {width, height, frameRate};
}

ReportDefaults CReportingInputPin::RequiredFormat()
{
    CAutoLock lock_it(&m_RequiredLock);
    return m_Required;
}

HRESULT CReportingInputPin::CheckMediaType(const CMediaType* pmt)
{
    const ReportDefaults required = RequiredFormat();
    return CheckAgainstTable(pmt, m_Table, required.width, required.height);
}

HRESULT CReportingInputPin::SetMediaType(const CMediaType* pmt)
{
    if (!pmt) {
        return E_POINTER;
    }
    HRESULT hr = CBasePin::SetMediaType(pmt);
    if (FAILED(hr)) {
        return hr;
    }
    const ReportDefaults defaults = RequiredFormat();
    VideoFormatInfo info = m_FormatInfo;
    const bool bConvert = FillFormatReport(&info, *pmt, m_ReplacedSubtype, m_ReportedSubtype, defaults);
    hr = ApplyConnectionType(&info, bConvert);
    if (FAILED(hr)) {
        return hr;
    }
    m_ConnectionDefaults = defaults;
    Report(info, *pmt);
    return S_OK;
}

HRESULT CReportingInputPin::BreakConnect()
{
    m_mtStreaming.Clear();
    m_bStreamingTypeKnown = false;
    return CHostInputPin::BreakConnect();
}

bool CReportingInputPin::IsStreamingMediaType(const AM_MEDIA_TYPE& mt)
{
    return IsSameMediaType(mt, m_mt) || (m_bStreamingTypeKnown && IsSameMediaType(mt, m_mtStreaming));
}

HRESULT CReportingInputPin::ChangeStreamMediaType(const CMediaType* pmt)
{
    if (m_bStreamingTypeKnown && IsSameMediaType(*pmt, m_mtStreaming)) {
        return S_OK;
    }
    VideoFormatInfo info = m_FormatInfo;
    const bool bConvert = FillFormatReport(&info, *pmt, m_ReplacedSubtype, m_ReportedSubtype, m_ConnectionDefaults);
    const HRESULT hr = ApplyStreamType(&info, bConvert);
    if (FAILED(hr)) {
        return hr;
    }
    Report(info, *pmt);
    return S_OK;
}

void CReportingInputPin::Report(const VideoFormatInfo& info, const AM_MEDIA_TYPE& mt)
{
    m_FormatInfo = info;
    SetDeliveredFormat(DescribeDelivered(info.subtype, info.width, info.height));
    // If this copy fails, a repeat of the type is merely judged and applied again.
    m_bStreamingTypeKnown = SUCCEEDED(m_mtStreaming.Set(mt));
    // The host gets a record of its own: the pin converts by m_FormatInfo,
    // which a callback writing into its record must not change.
    VideoFormatInfo report = m_FormatInfo;
    HoldFilterForThisReceive();
    if (!m_FormatCallback.Call(false, &report, static_cast<int>(sizeof(report)))) {
        Counters()->CountCallbackException();
    }
}
