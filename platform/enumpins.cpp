/*
 * Hands out a filter's pins by index and refuses to go on once the filter's pin version differs
 * from the one stored here. Next, Skip and Clone make that comparison before they touch the index,
 * and Reset recovers by storing the current version along with index zero. Pins go out with a
 * reference of their own, while the enumerator holds one on the filter.
 */
#include "platform/enumpins.h"

#include "platform/basefilter.h"
#include "platform/basepin.h"

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pOther)
    : CUnknown(nullptr, nullptr),
      m_pFilter(pFilter),
      m_Position(pOther ? pOther->m_Position : 0),
      m_Version(pOther ? pOther->m_Version : pFilter->GetPinVersion())
{
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

HRESULT STDMETHODCALLTYPE CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IEnumPins)) {
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched)
{
    if (!ppPins) {
        return E_POINTER;
    }
    if (cPins != 1 && !pcFetched) {
        return E_INVALIDARG;
    }
    if (m_Version != m_pFilter->GetPinVersion()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    ULONG fetched = 0;
    const int count = m_pFilter->GetPinCount();
    while (fetched < cPins && m_Position < count) {
        // The index advances for a null pin too, so a gap is passed over without counting as
        // fetched and the loop still ends.
        CBasePin* pPin = m_pFilter->GetPin(m_Position++);
        if (!pPin) {
            continue;
        }
        ppPins[fetched] = pPin;
        pPin->AddRef();
        ++fetched;
    }
    if (pcFetched) {
        *pcFetched = fetched;
    }
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins)
{
    if (m_Version != m_pFilter->GetPinVersion()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    const int remaining = m_pFilter->GetPinCount() - m_Position;
    // With 5 pins and position 3, two remain: Skip(4) moves to 5 and returns S_FALSE, while
    // Skip(2) also reaches 5 but returns S_OK. The clamp to zero keeps a negative difference from
    // turning into a huge ULONG.
    if (static_cast<ULONG>(remaining > 0 ? remaining : 0) < cPins) {
        m_Position = m_pFilter->GetPinCount();
        return S_FALSE;
    }
    m_Position += static_cast<int>(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset()
{
    m_Position = 0;
    m_Version = m_pFilter->GetPinVersion();
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum)
{
    if (!ppEnum) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    if (m_Version != m_pFilter->GetPinVersion()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    auto* pClone = new (std::nothrow) CEnumPins(m_pFilter, this);
    if (!pClone) {
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumPins*>(pClone), reinterpret_cast<void**>(ppEnum));
}
