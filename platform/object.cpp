/*
 * Counts the module's live objects, takes their memory from rt::Allocate and gives them a
 * reference count behind a non-delegating unknown. The count starts at zero, so a creator must
 * take a reference before releasing one. When the last reference goes, the object deletes itself
 * and leaves the live count.
 */
#include "platform/object.h"

#include "platform/runtime.h"

std::atomic<LONG> CBaseObject::s_cActiveObjects{0};

CBaseObject::CBaseObject(const WCHAR*) { s_cActiveObjects.fetch_add(1); }

CBaseObject::~CBaseObject() { s_cActiveObjects.fetch_sub(1); }

LONG CBaseObject::ObjectsActive() { return s_cActiveObjects.load(); }

void* CBaseObject::operator new(size_t size, const std::nothrow_t&) noexcept { return rt::Allocate(size); }

void CBaseObject::operator delete(void* p) noexcept { rt::Free(p); }

void CBaseObject::operator delete(void* p, const std::nothrow_t&) noexcept { rt::Free(p); }

CUnknown::CUnknown(const WCHAR* pName, IUnknown* pOuter)
    : CBaseObject(pName), m_cRef(0), m_Inner(this), m_pOwner(pOuter ? pOuter : &m_Inner)
{
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown)) {
        // Hands out the inner unknown, not the owner: an aggregating object needs a pointer that
        // controls this object's own count and does not lead back to itself.
        return GetInterface(&m_Inner, ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1) + 1); }

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease()
{
    const LONG remaining = m_cRef.fetch_sub(1) - 1;
    if (remaining == 0) {
        // Guard against re-entrant releases during destruction.
        m_cRef.store(1);
        delete this;
        return 0;
    }
    return static_cast<ULONG>(remaining > 0 ? remaining : 0);
}

HRESULT GetInterface(IUnknown* pUnk, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}
