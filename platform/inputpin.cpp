#include "platform/inputpin.h"

#include "platform/basefilter.h"
#include "platform/runtime.h"

CBaseInputPin::CBaseInputPin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_pAllocator(nullptr),
      m_bReadOnly(FALSE),
      m_bFlushing(false),
      m_bRunTimeError(false)
{
}

CBaseInputPin::~CBaseInputPin()
{
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IMemInputPin)) {
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    if (!ppAllocator) {
        return E_POINTER;
    }
    CAutoLock lock_it(m_pLock);
    *ppAllocator = nullptr;
    // The allocator is created on first request and then kept, so repeated calls return the same
    // one until it is replaced or the connection is broken.
    if (!m_pAllocator) {
        const HRESULT hr = rt::CreateMemoryAllocator(&m_pAllocator);
        if (FAILED(hr)) {
            m_pAllocator = nullptr;
            return hr;
        }
    }
    m_pAllocator->AddRef();
    *ppAllocator = m_pAllocator;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    if (!pAllocator) {
        return E_POINTER;
    }
    CAutoLock lock_it(m_pLock);
    // The new allocator is referenced before the old one is released. If both are the same object
    // and the pin held its last reference, the opposite order would destroy it.
    pAllocator->AddRef();
    if (m_pAllocator) {
        m_pAllocator->Release();
    }
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CBaseInputPin::CheckStreaming()
{
    // The order decides which answer wins: a stopped pin reports the wrong state even while
    // flushing, and a flush hides an earlier run-time error. The flags are atomic because they are
    // read here without taking m_pLock.
    if (IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    if (m_bFlushing.load()) {
        return S_FALSE;
    }
    if (m_bRunTimeError.load()) {
        return VFW_E_RUNTIME_ERROR;
    }
    return S_OK;
}

bool CBaseInputPin::IsStreamingMediaType(const AM_MEDIA_TYPE& mt) { return IsSameMediaType(mt, m_mt); }

HRESULT CBaseInputPin::ChangeStreamMediaType(const CMediaType*) { return S_OK; }

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample)
{
    if (!pSample) {
        return E_POINTER;
    }
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }
    AM_MEDIA_TYPE* pmt = nullptr;
    hr = pSample->GetMediaType(&pmt);
    if (hr == S_FALSE || (hr == S_OK && !pmt)) {
        return S_OK;
    }
    // A sample that announces a type it cannot hand over may be announcing
    // a change: streaming on as before would describe its bytes wrongly.
    HRESULT hrEvent = S_OK;
    const CMediaType* pType = static_cast<const CMediaType*>(pmt);
    if (hr != S_OK) {
        // Whatever such an answer left in pmt is not ours to free.
        pmt = nullptr;
        hr = FAILED(hr) ? hr : VFW_E_INVALIDMEDIATYPE;
        hrEvent = hr;
    } else if (!IsStreamingMediaType(*pType) && CheckMediaType(pType) != S_OK) {
        // A type the pin already streams is not judged again: the required
        // size it was accepted for may have changed since.
        hr = VFW_E_INVALIDMEDIATYPE;
        hrEvent = VFW_E_TYPE_NOT_ACCEPTED;
    } else {
        hr = ChangeStreamMediaType(pType);
        hrEvent = hr;
    }
    if (pmt) {
        DeleteMediaType(pmt);
    }
    if (FAILED(hr)) {
        m_bRunTimeError.store(true);
        m_pFilter->NotifyEvent(EC_ERRORABORT, static_cast<LONG_PTR>(hrEvent), 0);
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed)
{
    if (!pSamples || !nSamplesProcessed) {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    while (nSamples-- > 0) {
        // The processed count doubles as the index. If the second of three samples is refused, the
        // count stays 1 and that sample's result is returned; S_FALSE during a flush ends the loop
        // too.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) {
            break;
        }
        ++*nSamplesProcessed;
    }
    return hr;
}

// The host's callbacks run inside Receive and may take their time.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::BeginFlush()
{
    CAutoLock lock_it(m_pLock);
    m_bFlushing.store(true);
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    CAutoLock lock_it(m_pLock);
    // Ending a flush also clears the run-time error, so samples are judged afresh afterwards.
    m_bFlushing.store(false);
    m_bRunTimeError.store(false);
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) { return S_OK; }

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Active()
{
    m_bRunTimeError.store(false);
    return CBasePin::Active();
}

HRESULT CBaseInputPin::Inactive()
{
    m_bRunTimeError.store(false);
    // The error is cleared even when there is no allocator to decommit and the call fails.
    if (!m_pAllocator) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Decommit();
}
