#include "platform/basepin.h"

#include "platform/basefilter.h"
#include "platform/enummediatypes.h"
#include "platform/runtime.h"

#include <cstring>
#include <cwchar>

namespace {

// A copy of a wide string in module memory, or null.
WCHAR* CopyName(LPCWSTR pName)
{
    if (!pName) {
        return nullptr;
    }
    // Includes the terminator, so "abc" gives 4 and the memcpy needs no separate write to end the
    // copy.
    const size_t count = std::wcslen(pName) + 1;
    auto* pCopy = static_cast<WCHAR*>(rt::Allocate(count * sizeof(WCHAR)));
    if (pCopy) {
        std::memcpy(pCopy, pName, count * sizeof(WCHAR));
    }
    return pCopy;
}

}  // namespace

CBasePin::CBasePin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_pName(CopyName(pName)),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(pLock),
      m_pFilter(pFilter),
      m_tStart(0),
      m_tStop(0x7FFFFFFFFFFFFFFFLL),
      m_dRate(1.0),
      m_pQSink(nullptr)
{
    // A null copy of a non-null name means that the allocation failed; a pin without a name is no
    // error. Otherwise phr is left untouched, so the caller must initialise it.
    if (pName && !m_pName && phr) {
        *phr = E_OUTOFMEMORY;
    }
}

CBasePin::~CBasePin()
{
    // Releases the peer without calling BreakConnect, since a virtual call made here would no
    // longer reach a derived class's override.
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    rt::Free(m_pName);
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IPin)) {
        return GetInterface(static_cast<IPin*>(this), ppv);
    }
    if (IsEqualGUID(riid, IID_IQualityControl)) {
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin lives exactly as long as its filter, so its references are the filter's.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

// The last release can destroy the filter and the pin with it, so nothing may touch the pin
// afterwards.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt)
{
    if (!pmt) {
        return E_POINTER;
    }
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

HRESULT CBasePin::CheckConnect(IPin* pPin)
{
    PIN_DIRECTION peerDirection;
    const HRESULT hr = pPin->QueryDirection(&peerDirection);
    if (FAILED(hr)) {
        return hr;
    }
    return peerDirection == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() { return S_OK; }

HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

bool CBasePin::IsStopped() const { return m_pFilter->IsStopped(); }

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE*)
{
    if (!pReceivePin) {
        return E_POINTER;
    }
    CAutoLock lock_it(m_pLock);
    if (m_Connected) {
        return VFW_E_ALREADY_CONNECTED;
    }
    // Only output pins start a connection.
    return m_dir == PINDIR_INPUT ? VFW_E_INVALID_DIRECTION : E_NOTIMPL;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    if (!pConnector || !pmt) {
        return E_POINTER;
    }
    CAutoLock lock_it(m_pLock);
    if (m_Connected) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType* pType = static_cast<const CMediaType*>(pmt);
    hr = CheckMediaType(pType);
    if (hr != S_OK) {
        BreakConnect();
        if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return hr;
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(pType);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
    }
    if (SUCCEEDED(hr)) {
        return S_OK;
    }
    DisconnectInternal();
    return hr;
}

HRESULT CBasePin::DisconnectInternal()
{
    if (!m_Connected) {
        return S_FALSE;
    }
    // Comes before the release, so that an override can still reach the peer through m_Connected.
    BreakConnect();
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePin::Disconnect()
{
    CAutoLock lock_it(m_pLock);
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    return DisconnectInternal();
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin)
{
    if (!pPin) {
        return E_POINTER;
    }
    CAutoLock lock_it(m_pLock);
    *pPin = m_Connected;
    if (!m_Connected) {
        return VFW_E_NOT_CONNECTED;
    }
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt) {
        return E_POINTER;
    }
    CAutoLock lock_it(m_pLock);
    // Tests m_Connected because m_mt may still hold an earlier connection's type. Clearing the
    // result leaves the caller no stray format pointer to free.
    if (!m_Connected) {
        std::memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo)
{
    if (!pInfo) {
        return E_POINTER;
    }
    pInfo->pFilter = m_pFilter;
    // The caller owns this reference and must release it.
    m_pFilter->AddRef();
    pInfo->dir = m_dir;
    pInfo->achName[0] = 0;
    if (m_pName) {
        const size_t capacity = sizeof(pInfo->achName) / sizeof(pInfo->achName[0]);
        // wcsncpy adds no terminator when the name fills the space, so the last element is set
        // separately: with 128 elements, at most 127 characters survive.
        std::wcsncpy(pInfo->achName, m_pName, capacity - 1);
        pInfo->achName[capacity - 1] = 0;
    }
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    if (!pPinDir) {
        return E_POINTER;
    }
    *pPinDir = m_dir;
    return S_OK;
}

// The id is the pin's name, which CBaseFilter::FindPin compares, so two pins of a filter with the
// same name would both lead to the first. The copy is in task memory because the caller frees it.
STDMETHODIMP CBasePin::QueryId(LPWSTR* Id)
{
    if (!Id) {
        return E_POINTER;
    }
    const WCHAR* pName = m_pName ? m_pName : L"";
    const size_t bytes = (std::wcslen(pName) + 1) * sizeof(WCHAR);
    *Id = static_cast<LPWSTR>(rt::TaskMemAlloc(bytes));
    if (!*Id) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*Id, pName, bytes);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    if (!pmt) {
        return E_POINTER;
    }
    const HRESULT hr = CheckMediaType(static_cast<const CMediaType*>(pmt));
    // A refused type is an answer here, not an error, so the reason for the failure is dropped.
    return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    if (!ppEnum) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    auto* pEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    if (!pEnum) {
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumMediaTypes*>(pEnum), reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return S_OK; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc)
{
    CAutoLock lock_it(m_pLock);
    m_pQSink = piqc;  // a weak reference, as the quality sink protocol has it
    return S_OK;
}
