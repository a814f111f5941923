// Object accounting and the COM identity of the module's objects.
#pragma once

#include "platform/dshow.h"

#include <atomic>
#include <new>

// Every module object counts in one module-wide live-object count, which
// decides whether the module may be unloaded. Objects are created with
// new (std::nothrow) and their memory comes from rt::Allocate.
class CBaseObject {
public:
    explicit CBaseObject(const WCHAR* pName);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    static LONG ObjectsActive();

    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

private:
    static std::atomic<LONG> s_cActiveObjects;
};

// The non-delegating IUnknown that aggregation needs, as virtual methods of
// the object.
class CUnknown : public CBaseObject {
public:
    CUnknown(const WCHAR* pName, IUnknown* pOuter);

    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv);
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef();
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease();

    // The unknown that every interface of the object delegates to: the outer
    // object when aggregated, else the object's own non-delegating unknown.
    IUnknown* GetOwner() const { return m_pOwner; }
    // The object's own non-delegating unknown, as an aggregating object needs it.
    IUnknown* GetInnerUnknown() { return &m_Inner; }

    // The owner's AddRef and Release, straight to the object's own count
    // when it is not aggregated: for the streaming path, which takes a
    // reference for each sample that calls the host.
    ULONG AddRefOwner() { return m_pOwner == &m_Inner ? NonDelegatingAddRef() : m_pOwner->AddRef(); }
    ULONG ReleaseOwner() { return m_pOwner == &m_Inner ? NonDelegatingRelease() : m_pOwner->Release(); }

protected:
    std::atomic<LONG> m_cRef;

private:
    // Routes the IUnknown methods to the non-delegating ones.
    class CInner final : public IUnknown {
    public:
        explicit CInner(CUnknown* pObject) : m_pObject(pObject) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            return m_pObject->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_pObject->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_pObject->NonDelegatingRelease(); }

    private:
        CUnknown* m_pObject;
    };

    CInner m_Inner;
    IUnknown* const m_pOwner;
};

// Stores an interface pointer in *ppv with one reference added through it.
HRESULT GetInterface(IUnknown* pUnk, void** ppv);

// The IUnknown methods of an interface that an object implements, delegating
// to its owner.
#define DECLARE_IUNKNOWN                                                                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                                         \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
