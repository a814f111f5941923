#include "pins/reporting_input_pin.h"

#include <cstring>

CReportingInputPin::CReportingInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName, const AcceptanceTable& table,
                                       const GUID& replacedSubtype, const GUID& reportedSubtype)
    : CHostInputPin(pFilter, phr, pName),
      m_Required{TARVELIN_DEFAULT_WIDTH, TARVELIN_DEFAULT_HEIGHT, TARVELIN_DEFAULT_FRAME_RATE},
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
    const HRESULT hr = CBasePin::SetMediaType(pmt);
    if (FAILED(hr)) {
        return hr;
    }
    return Report(*pmt, true);
}

void CReportingInputPin::OnSampleMediaType(const CMediaType* pmt)
{
    if (!IsCurrentType(*pmt)) {
        Report(*pmt, false);
    }
}

HRESULT CReportingInputPin::Report(const AM_MEDIA_TYPE& mt, bool bConnecting)
{
    VideoFormatInfo info = m_FormatInfo;
    const bool bConvert = FillFormatReport(&info, mt, m_ReplacedSubtype, m_ReportedSubtype, RequiredFormat());
    const HRESULT hr = ApplyMediaType(info, bConvert, bConnecting);
    if (FAILED(hr)) {
        return hr;
    }
    m_FormatInfo = info;
    m_mtReported.Set(mt);  // if this copy fails, a repeat of the type is merely reported again
    FormatCallback pfnFormatCallback = nullptr;
    void* pFormatContext = nullptr;
    m_FormatCallback.Get(&pfnFormatCallback, &pFormatContext);
    if (pfnFormatCallback) {
        pfnFormatCallback(pFormatContext, &m_FormatInfo, static_cast<int>(sizeof(m_FormatInfo)));
    }
    return S_OK;
}
