// Class objects of the module: the factory template table, the class factory,
// the module's entry point and its unload accounting.
#pragma once

#include "platform/object.h"

class CUnknown;

typedef CUnknown* (*LPFNNewCOMObject)(IUnknown* pUnkOuter, HRESULT* phr);
typedef void (*LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

typedef REGFILTERPINS AMOVIESETUP_PIN;

// What registration tells the filter mapper about a filter.
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// One creatable class of the module.
struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID rclsid) const { return IsEqualGUID(*m_ClsID, rclsid); }
    CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// The module defines its template table.
extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;

// The module handle kept at process attach.
HMODULE ModuleHandle();

// IClassFactory over one template entry. Counts as a live object.
class CClassFactory : public CBaseObject, public IClassFactory {
public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    // True while a LockServer(TRUE) is outstanding.
    static bool IsLocked();

private:
    const CFactoryTemplate* const m_pTemplate;
    std::atomic<LONG> m_cRef;
    static std::atomic<LONG> s_cLocks;
};

// Module entry point: keeps the handle and runs the init routines.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pReserved);

// The module's class-object lookup and unload test over g_Templates.
HRESULT GetClassObjectFromTemplates(REFCLSID rClsID, REFIID riid, void** ppv);
HRESULT CanUnloadModule();
