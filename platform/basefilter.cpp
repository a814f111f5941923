#include "platform/basefilter.h"

#include "platform/basepin.h"
#include "platform/enumpins.h"
#include "platform/runtime.h"

#include <cstring>
#include <cwchar>

CBaseFilter::CBaseFilter(const WCHAR* pName, IUnknown* pOuter, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pOuter),
      m_State(State_Stopped),
      m_pClock(nullptr),
      m_tStart(0),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pName(nullptr),
      m_pGraph(nullptr),
      m_pSink(nullptr)
{
}

CBaseFilter::~CBaseFilter()
{
    rt::Free(m_pName);
    if (m_pClock) {
        m_pClock->Release();
    }
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IBaseFilter)) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    if (IsEqualGUID(riid, IID_IMediaFilter)) {
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    }
    if (IsEqualGUID(riid, IID_IPersist)) {
        return GetInterface(static_cast<IPersist*>(this), ppv);
    }
    if (IsEqualGUID(riid, IID_IAMovieSetup)) {
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* pTime)
{
    if (!pTime) {
        return E_POINTER;
    }
    CAutoLock lock_it(m_pLock);
    if (!m_pClock) {
        return VFW_E_NO_CLOCK;
    }
    const HRESULT hr = m_pClock->GetTime(pTime);
    if (SUCCEEDED(hr)) {
        *pTime -= m_tStart;
    }
    return hr;
}

LONG CBaseFilter::GetPinVersion() { return 1; }

const AMOVIESETUP_FILTER* CBaseFilter::GetSetupData() { return nullptr; }

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID)
{
    if (!pClsID) {
        return E_POINTER;
    }
    *pClsID = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop()
{
    CAutoLock lock_it(m_pLock);
    HRESULT hr = S_OK;
    if (m_State.load() != State_Stopped) {
        // Stopped first, so that no new sample is admitted.
        m_State.store(State_Stopped);
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pPin = GetPin(i);
            if (pPin && pPin->IsConnected()) {
                const HRESULT hrPin = pPin->Inactive();
                if (FAILED(hrPin) && SUCCEEDED(hr)) {
                    hr = hrPin;
                }
            }
        }
    }
    return hr;
}

STDMETHODIMP CBaseFilter::Pause()
{
    CAutoLock lock_it(m_pLock);
    HRESULT hr = S_OK;
    if (m_State.load() == State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pPin = GetPin(i);
            if (pPin && pPin->IsConnected()) {
                hr = pPin->Active();
                if (FAILED(hr)) {
                    // Leave no pin active in a filter that stays stopped.
                    for (int j = 0; j < i; ++j) {
                        CBasePin* pActive = GetPin(j);
                        if (pActive && pActive->IsConnected()) {
                            pActive->Inactive();
                        }
                    }
                    return hr;
                }
            }
        }
    }
    m_State.store(State_Paused);
    return hr;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock_it(m_pLock);
    m_tStart = tStart;
    if (m_State.load() == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (m_State.load() != State_Running) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pPin = GetPin(i);
            if (pPin && pPin->IsConnected()) {
                const HRESULT hr = pPin->Run(tStart);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    m_State.store(State_Running);
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* pState)
{
    if (!pState) {
        return E_POINTER;
    }
    *pState = m_State.load();
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock)
{
    CAutoLock lock_it(m_pLock);
    if (pClock) {
        pClock->AddRef();
    }
    if (m_pClock) {
        m_pClock->Release();
    }
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock)
{
    if (!pClock) {
        return E_POINTER;
    }
    CAutoLock lock_it(m_pLock);
    *pClock = m_pClock;
    if (m_pClock) {
        m_pClock->AddRef();
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum)
{
    if (!ppEnum) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    auto* pEnum = new (std::nothrow) CEnumPins(this, nullptr);
    if (!pEnum) {
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumPins*>(pEnum), reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    if (!Id || !ppPin) {
        return E_POINTER;
    }
    CAutoLock lock_it(m_pLock);
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pPin = GetPin(i);
        if (pPin && pPin->Name() && std::wcscmp(pPin->Name(), Id) == 0) {
            return GetInterface(static_cast<IPin*>(pPin), reinterpret_cast<void**>(ppPin));
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo)
{
    if (!pInfo) {
        return E_POINTER;
    }
    CAutoLock lock_it(m_pLock);
    const size_t capacity = sizeof(pInfo->achName) / sizeof(pInfo->achName[0]);
    pInfo->achName[0] = 0;
    if (m_pName) {
        std::wcsncpy(pInfo->achName, m_pName, capacity - 1);
        pInfo->achName[capacity - 1] = 0;
    }
    pInfo->pGraph = m_pGraph;
    if (m_pGraph) {
        m_pGraph->AddRef();
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    CAutoLock lock_it(m_pLock);
    // The name first: a join that fails changes nothing.
    WCHAR* pCopy = nullptr;
    if (pName) {
        const size_t bytes = (std::wcslen(pName) + 1) * sizeof(WCHAR);
        pCopy = static_cast<WCHAR*>(rt::Allocate(bytes));
        if (!pCopy) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(pCopy, pName, bytes);
    }
    rt::Free(m_pName);
    m_pName = pCopy;
    // The graph holds the filter, so the filter keeps weak references to it.
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (pGraph) {
        IMediaEventSink* pSink = nullptr;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pSink))) && pSink) {
            m_pSink = pSink;
            pSink->Release();
        }
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo)
{
    if (pVendorInfo) {
        *pVendorInfo = nullptr;
    }
    return E_NOTIMPL;
}

// Registration belongs to the module's exports; a filter without setup data
// has nothing to register here.
STDMETHODIMP CBaseFilter::Register() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }

STDMETHODIMP CBaseFilter::Unregister() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }

HRESULT CBaseFilter::NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2)
{
    IMediaEventSink* pSink = m_pSink.load();
    return pSink ? pSink->Notify(eventCode, param1, param2) : E_NOTIMPL;
}
