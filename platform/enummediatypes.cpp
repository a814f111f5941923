/*
 * Walks the media types of a pin by asking it for the type at a running index and handing out
 * task-memory copies. The list is not counted: the first index for which GetMediaType returns
 * something other than S_OK is taken as its end. Next, Skip and Reset share that index, and a
 * clone starts from it and then moves on its own.
 */
#include "platform/enummediatypes.h"

#include "platform/basepin.h"

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pOther)
    : CUnknown(nullptr, nullptr), m_pPin(pPin), m_Position(pOther ? pOther->m_Position : 0)
{
    static_cast<IPin*>(m_pPin)->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { static_cast<IPin*>(m_pPin)->Release(); }

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IEnumMediaTypes)) {
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched)
{
    if (!ppMediaTypes) {
        return E_POINTER;
    }
    if (cMediaTypes != 1 && !pcFetched) {
        return E_INVALIDARG;
    }
    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) {
            break;
        }
        // The caller needs its own record, because mt frees its contents at the end of the pass.
        // DeleteMediaType releases the copy.
        AM_MEDIA_TYPE* pCopy = CreateMediaType(&mt);
        if (!pCopy) {
            break;
        }
        ppMediaTypes[fetched++] = pCopy;
        // Moves only after the copy succeeded, so a type lost to a failed allocation is offered
        // again by the next call.
        ++m_Position;
    }
    if (pcFetched) {
        *pcFetched = fetched;
    }
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes)
{
    // Probes index by index: Skip(3) with two types left passes both and returns S_FALSE.
    while (cMediaTypes > 0) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) {
            return S_FALSE;
        }
        ++m_Position;
        --cMediaTypes;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset()
{
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum)
{
    if (!ppEnum) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    auto* pClone = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    if (!pClone) {
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumMediaTypes*>(pClone), reinterpret_cast<void**>(ppEnum));
}
