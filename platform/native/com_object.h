// Reference counting and interface lookup for the stand-ins' heap objects
// that offer a single interface. The object starts with one reference and
// deletes itself when the last one goes.
#pragma once

#include "platform/dshow.h"

#include <atomic>

namespace rt::native {

template <class Interface>
class CNativeComObject : public Interface {
public:
    explicit CNativeComObject(const IID& iid) : m_iid(iid) {}
    virtual ~CNativeComObject() = default;
    CNativeComObject(const CNativeComObject&) = delete;
    CNativeComObject& operator=(const CNativeComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, m_iid)) {
            *ppv = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_cRef.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = m_cRef.fetch_sub(1) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    const IID& m_iid;
    std::atomic<ULONG> m_cRef{1};
};

}  // namespace rt::native
