#include "pins/reporting_input_pin.h"

#include <cstring>

CReportingInputPin::CReportingInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName, const AcceptanceTable& table,
                                       const GUID& replacedSubtype, const GUID& reportedSubtype)
    : CHostInputPin(pFilter, phr, pName),
      m_nRequiredWidth(TARVELIN_DEFAULT_WIDTH),
      m_nRequiredHeight(TARVELIN_DEFAULT_HEIGHT),
      m_nDefaultFrameRate(TARVELIN_DEFAULT_FRAME_RATE),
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
    m_nRequiredWidth.store(width);
    m_nRequiredHeight.store(height);
    m_nDefaultFrameRate.store(frameRate);
}

HRESULT CReportingInputPin::CheckMediaType(const CMediaType* pmt)
{
    return CheckAgainstTable(pmt, m_Table, m_nRequiredWidth.load(), m_nRequiredHeight.load());
}

HRESULT CReportingInputPin::SetMediaType(const CMediaType* pmt)
{
    if (!pmt) {
        return E_POINTER;
    }
    const HRESULT hr = CBasePin::SetMediaType(pmt);
    if (FAILED(hr)) {
        return hr;
    }
    Report(*pmt);
    return hr;
}

void CReportingInputPin::OnSampleMediaType(const CMediaType* pmt) { Report(*pmt); }

void CReportingInputPin::Report(const AM_MEDIA_TYPE& mt)
{
    const ReportDefaults defaults = {m_nRequiredWidth.load(), m_nRequiredHeight.load(), m_nDefaultFrameRate.load()};
    const bool bConvert = FillFormatReport(&m_FormatInfo, mt, m_ReplacedSubtype, m_ReportedSubtype, defaults);
    ApplyMediaType(mt, bConvert);
    FormatCallback pfnFormatCallback = nullptr;
    void* pFormatContext = nullptr;
    m_FormatCallback.Get(&pfnFormatCallback, &pFormatContext);
    if (pfnFormatCallback) {
        pfnFormatCallback(pFormatContext, &m_FormatInfo, static_cast<int>(sizeof(m_FormatInfo)));
    }
}
