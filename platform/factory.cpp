/*
 * Serves COM class objects for the classes listed in g_Templates. A lookup by class identifier
 * creates a factory over the matching entry, and that factory calls the entry's creation function
 * and then asks the new object for the wanted interface. Whether the module may be unloaded
 * follows from the count of server locks and the count of live objects, and a factory is itself
 * one of those objects.
 */
#include "platform/factory.h"

namespace {
HMODULE g_hModule = nullptr;
}

std::atomic<LONG> CClassFactory::s_cLocks{0};

HMODULE ModuleHandle() { return g_hModule; }

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(L"Class factory"), m_pTemplate(pTemplate), m_cRef(0)
{
}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
        return GetInterface(static_cast<IClassFactory*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1) + 1); }

STDMETHODIMP_(ULONG) CClassFactory::Release()
{
    // The result is kept in a local because m_cRef is gone once the object has deleted itself.
    const LONG remaining = m_cRef.fetch_sub(1) - 1;
    if (remaining == 0) {
        delete this;
    }
    return static_cast<ULONG>(remaining > 0 ? remaining : 0);
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // An aggregating object may only ask for the inner unknown.
    if (pUnkOuter && !IsEqualGUID(riid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    HRESULT hr = S_OK;
    CUnknown* pObject = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    if (!pObject) {
        // A creation function that returns null without setting a failure is reported as out of
        // memory, so the caller never sees success with a null pointer.
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        delete pObject;
        return hr;
    }
    // This temporary reference spans the query. If riid is refused, the release below drops the
    // last reference and destroys the object; if it is granted, the caller's reference keeps it.
    pObject->NonDelegatingAddRef();
    hr = pObject->NonDelegatingQueryInterface(riid, ppv);
    pObject->NonDelegatingRelease();
    return hr;
}

// Locks are counted, so two calls with TRUE and one with FALSE leave the module locked.
STDMETHODIMP CClassFactory::LockServer(BOOL fLock)
{
    if (fLock) {
        s_cLocks.fetch_add(1);
    } else {
        s_cLocks.fetch_sub(1);
    }
    return S_OK;
}

bool CClassFactory::IsLocked() { return s_cLocks.load() > 0; }

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID)
{
    switch (ulReason) {
        case DLL_PROCESS_ATTACH:
#ifdef _WIN32
            DisableThreadLibraryCalls(hInstance);
#endif
            g_hModule = hInstance;
            // The init routine is optional, so entries with a null m_lpfnInit are passed over here
            // and at detach.
            for (int i = 0; i < g_cTemplates; ++i) {
                if (g_Templates[i].m_lpfnInit) {
                    g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
                }
            }
            break;
        case DLL_PROCESS_DETACH:
            for (int i = 0; i < g_cTemplates; ++i) {
                if (g_Templates[i].m_lpfnInit) {
                    g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
                }
            }
            break;
        default:
            break;
    }
    return TRUE;
}

HRESULT GetClassObjectFromTemplates(REFCLSID rClsID, REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].IsClassID(rClsID)) {
            auto* pFactory = new (std::nothrow) CClassFactory(&g_Templates[i]);
            if (!pFactory) {
                return E_OUTOFMEMORY;
            }
            // The factory starts with a count of zero, so this reference is the one the caller
            // receives and must release.
            pFactory->AddRef();
            *ppv = static_cast<IClassFactory*>(pFactory);
            return S_OK;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadModule() { return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0) ? S_FALSE : S_OK; }
