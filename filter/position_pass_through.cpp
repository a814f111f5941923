#include "filter/position_pass_through.h"

#include "platform/object.h"

#include <cmath>

namespace {

// REFERENCE_TIME counts 100 ns units; REFTIME counts seconds.
constexpr double kUnitsPerSecond = 1e7;
// The automation booleans that CanSeekForward and CanSeekBackward answer.
constexpr LONG kOaTrue = -1;
constexpr LONG kOaFalse = 0;

REFTIME ToSeconds(REFERENCE_TIME t) { return static_cast<double>(t) / kUnitsPerSecond; }

// Rounded to the nearest unit, so that 0.1 s is 1000000 units and not one
// less; false for NaN and for values beyond REFERENCE_TIME's range.
bool ToReferenceTime(REFTIME seconds, REFERENCE_TIME* pTime)
{
    const double units = seconds * kUnitsPerSecond;
    if (!(std::fabs(units) < 9.2e18)) {
        return false;
    }
    *pTime = std::llround(units);
    return true;
}

// The delivered times and IMediaPosition's seconds are media time; the
// upstream may have been switched to another format (frames, bytes), and
// only it knows how its format relates to media time.
HRESULT ToMediaTime(IMediaSeeking* pSeeking, LONGLONG value, REFERENCE_TIME* pTime)
{
    if (pSeeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) == S_OK) {
        *pTime = value;
        return S_OK;
    }
    GUID format;
    const HRESULT hr = pSeeking->GetTimeFormat(&format);
    return FAILED(hr) ? hr : pSeeking->ConvertTimeFormat(pTime, &TIME_FORMAT_MEDIA_TIME, value, &format);
}

HRESULT FromMediaTime(IMediaSeeking* pSeeking, REFERENCE_TIME time, LONGLONG* pValue)
{
    if (pSeeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) == S_OK) {
        *pValue = time;
        return S_OK;
    }
    GUID format;
    const HRESULT hr = pSeeking->GetTimeFormat(&format);
    return FAILED(hr) ? hr : pSeeking->ConvertTimeFormat(pValue, &format, time, &TIME_FORMAT_MEDIA_TIME);
}

}  // namespace

// Found afresh for every call: pins connect and disconnect between calls,
// and the reference held here keeps the peer alive through one call even
// when its pin disconnects meanwhile.
class CPositionPassThrough::Upstream {
public:
    explicit Upstream(IPositionSource* pSource)
    {
        const int count = pSource->PositionPinCount();
        for (int i = 0; i < count && !m_pSeeking; ++i) {
            IPin* pPin = pSource->UpstreamPin(i);
            if (!pPin) {
                continue;
            }
            void* pv = nullptr;
            if (SUCCEEDED(pPin->QueryInterface(IID_IMediaSeeking, &pv)) && pv) {
                m_pSeeking = static_cast<IMediaSeeking*>(pv);
                m_index = i;
            }
            pPin->Release();
        }
    }
    ~Upstream()
    {
        if (m_pSeeking) {
            m_pSeeking->Release();
        }
    }
    Upstream(const Upstream&) = delete;
    Upstream& operator=(const Upstream&) = delete;

    explicit operator bool() const { return m_pSeeking != nullptr; }
    IMediaSeeking* operator->() const { return m_pSeeking; }
    IMediaSeeking* Get() const { return m_pSeeking; }
    int Index() const { return m_index; }

private:
    IMediaSeeking* m_pSeeking = nullptr;
    int m_index = -1;
};

CPositionPassThrough::CPositionPassThrough(IUnknown* pOwner, IPositionSource* pSource)
    : m_pOwner(pOwner), m_pSource(pSource)
{
}

HRESULT CPositionPassThrough::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IMediaSeeking)) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    if (IsEqualGUID(riid, IID_IMediaPosition) || IsEqualGUID(riid, IID_IDispatch)) {
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CPositionPassThrough::QueryInterface(REFIID riid, void** ppv)
{
    return m_pOwner->QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CPositionPassThrough::AddRef() { return m_pOwner->AddRef(); }

STDMETHODIMP_(ULONG) CPositionPassThrough::Release() { return m_pOwner->Release(); }

template <typename Call>
HRESULT CPositionPassThrough::WithUpstream(Call call)
{
    const Upstream upstream(m_pSource);
    return upstream ? call(upstream) : E_NOTIMPL;
}

HRESULT CPositionPassThrough::RenderedPosition(const Upstream& upstream, LONGLONG* pPosition)
{
    // A stream that has ended has played up to where it was to stop.
    if (m_pSource->HasEnded(upstream.Index())) {
        const HRESULT hr = upstream->GetStopPosition(pPosition);
        return FAILED(hr) ? hr : S_OK;
    }
    // While paused or stopped the upstream knows best where the next unit
    // starts; while running, the last delivered unit is what has been shown.
    REFERENCE_TIME delivered = 0;
    if (!m_pSource->IsRunning() || !m_pSource->LastDeliveredPosition(upstream.Index(), &delivered)) {
        return S_FALSE;
    }
    const HRESULT hr = FromMediaTime(upstream.Get(), delivered, pPosition);
    return FAILED(hr) ? hr : S_OK;
}

// IMediaSeeking

STDMETHODIMP CPositionPassThrough::GetCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->GetCapabilities(pCapabilities); });
}

STDMETHODIMP CPositionPassThrough::CheckCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->CheckCapabilities(pCapabilities); });
}

STDMETHODIMP CPositionPassThrough::IsFormatSupported(const GUID* pFormat)
{
    if (!pFormat) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->IsFormatSupported(pFormat); });
}

STDMETHODIMP CPositionPassThrough::QueryPreferredFormat(GUID* pFormat)
{
    if (!pFormat) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->QueryPreferredFormat(pFormat); });
}

STDMETHODIMP CPositionPassThrough::GetTimeFormat(GUID* pFormat)
{
    if (!pFormat) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->GetTimeFormat(pFormat); });
}

STDMETHODIMP CPositionPassThrough::IsUsingTimeFormat(const GUID* pFormat)
{
    if (!pFormat) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->IsUsingTimeFormat(pFormat); });
}

STDMETHODIMP CPositionPassThrough::SetTimeFormat(const GUID* pFormat)
{
    if (!pFormat) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->SetTimeFormat(pFormat); });
}

STDMETHODIMP CPositionPassThrough::GetDuration(LONGLONG* pDuration)
{
    if (!pDuration) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->GetDuration(pDuration); });
}

STDMETHODIMP CPositionPassThrough::GetStopPosition(LONGLONG* pStop)
{
    if (!pStop) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->GetStopPosition(pStop); });
}

STDMETHODIMP CPositionPassThrough::GetCurrentPosition(LONGLONG* pCurrent)
{
    if (!pCurrent) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) {
        const HRESULT hr = RenderedPosition(up, pCurrent);
        return hr == S_FALSE ? up->GetCurrentPosition(pCurrent) : hr;
    });
}

// Either format pointer may be null, meaning the current format: the
// upstream reads them.
STDMETHODIMP CPositionPassThrough::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                     const GUID* pSourceFormat)
{
    if (!pTarget) {
        return E_POINTER;
    }
    return WithUpstream(
        [&](const Upstream& up) { return up->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat); });
}

// A position may be null where its flags say it is not set: the upstream
// judges the combination.
STDMETHODIMP CPositionPassThrough::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                                DWORD dwStopFlags)
{
    return WithUpstream(
        [&](const Upstream& up) { return up->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags); });
}

STDMETHODIMP CPositionPassThrough::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    if (!pCurrent || !pStop) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) {
        const HRESULT hr = up->GetPositions(pCurrent, pStop);
        if (FAILED(hr)) {
            return hr;
        }
        LONGLONG rendered = 0;
        const HRESULT hrRendered = RenderedPosition(up, &rendered);
        if (FAILED(hrRendered)) {
            return hrRendered;
        }
        if (hrRendered == S_OK) {
            *pCurrent = rendered;
        }
        return hr;
    });
}

STDMETHODIMP CPositionPassThrough::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    if (!pEarliest || !pLatest) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->GetAvailable(pEarliest, pLatest); });
}

STDMETHODIMP CPositionPassThrough::SetRate(double dRate)
{
    return WithUpstream([&](const Upstream& up) { return up->SetRate(dRate); });
}

STDMETHODIMP CPositionPassThrough::GetRate(double* pdRate)
{
    if (!pdRate) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->GetRate(pdRate); });
}

STDMETHODIMP CPositionPassThrough::GetPreroll(LONGLONG* pllPreroll)
{
    if (!pllPreroll) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) { return up->GetPreroll(pllPreroll); });
}

// IDispatch

STDMETHODIMP CPositionPassThrough::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo) {
        return E_POINTER;
    }
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CPositionPassThrough::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

STDMETHODIMP CPositionPassThrough::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP CPositionPassThrough::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return E_NOTIMPL;
}

// IMediaPosition

template <typename Get>
HRESULT CPositionPassThrough::GetSeconds(REFTIME* pSeconds, Get get)
{
    if (!pSeconds) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) {
        LONGLONG value = 0;
        const HRESULT hr = get(up, &value);
        if (FAILED(hr)) {
            return hr;
        }
        REFERENCE_TIME time = 0;
        const HRESULT hrConvert = ToMediaTime(up.Get(), value, &time);
        if (FAILED(hrConvert)) {
            return hrConvert;
        }
        *pSeconds = ToSeconds(time);
        return hr;
    });
}

HRESULT CPositionPassThrough::SetSeconds(bool bCurrent, REFTIME seconds)
{
    REFERENCE_TIME time = 0;
    if (!ToReferenceTime(seconds, &time)) {
        return E_INVALIDARG;
    }
    return WithUpstream([&](const Upstream& up) {
        LONGLONG value = 0;
        const HRESULT hr = FromMediaTime(up.Get(), time, &value);
        if (FAILED(hr)) {
            return hr;
        }
        return bCurrent ? up->SetPositions(&value, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)
                        : up->SetPositions(nullptr, AM_SEEKING_NoPositioning, &value, AM_SEEKING_AbsolutePositioning);
    });
}

HRESULT CPositionPassThrough::HasCapability(DWORD capability, LONG* pAnswer)
{
    if (!pAnswer) {
        return E_POINTER;
    }
    return WithUpstream([&](const Upstream& up) {
        DWORD capabilities = 0;
        const HRESULT hr = up->GetCapabilities(&capabilities);
        if (FAILED(hr)) {
            return hr;
        }
        *pAnswer = (capabilities & capability) ? kOaTrue : kOaFalse;
        return S_OK;
    });
}

STDMETHODIMP CPositionPassThrough::get_Duration(REFTIME* plength)
{
    return GetSeconds(plength, [](const Upstream& up, LONGLONG* p) { return up->GetDuration(p); });
}

STDMETHODIMP CPositionPassThrough::put_CurrentPosition(REFTIME llTime) { return SetSeconds(true, llTime); }

STDMETHODIMP CPositionPassThrough::get_CurrentPosition(REFTIME* pllTime)
{
    return GetSeconds(pllTime, [this](const Upstream& up, LONGLONG* p) {
        const HRESULT hr = RenderedPosition(up, p);
        return hr == S_FALSE ? up->GetCurrentPosition(p) : hr;
    });
}

STDMETHODIMP CPositionPassThrough::get_StopTime(REFTIME* pllTime)
{
    return GetSeconds(pllTime, [](const Upstream& up, LONGLONG* p) { return up->GetStopPosition(p); });
}

STDMETHODIMP CPositionPassThrough::put_StopTime(REFTIME llTime) { return SetSeconds(false, llTime); }

STDMETHODIMP CPositionPassThrough::get_PrerollTime(REFTIME* pllTime)
{
    return GetSeconds(pllTime, [](const Upstream& up, LONGLONG* p) { return up->GetPreroll(p); });
}

STDMETHODIMP CPositionPassThrough::put_PrerollTime(REFTIME) { return E_NOTIMPL; }

STDMETHODIMP CPositionPassThrough::put_Rate(double dRate) { return SetRate(dRate); }

STDMETHODIMP CPositionPassThrough::get_Rate(double* pdRate) { return GetRate(pdRate); }

STDMETHODIMP CPositionPassThrough::CanSeekForward(LONG* pCanSeekForward)
{
    return HasCapability(AM_SEEKING_CanSeekForwards, pCanSeekForward);
}

STDMETHODIMP CPositionPassThrough::CanSeekBackward(LONG* pCanSeekBackward)
{
    return HasCapability(AM_SEEKING_CanSeekBackwards, pCanSeekBackward);
}
