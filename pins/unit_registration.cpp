#include "pins/unit_registration.h"

#include "pins/host_call.h"

#include <new>

struct CUnitRegistration::Entry {
    TarvelinUnitCallback pfn;
    void* pContext;
    TarvelinReleaseCallback pfnRelease;
    std::atomic<long> refs;  // the pin's own, and one per delivery using it
};

CUnitRegistration::~CUnitRegistration() { Replace(nullptr, nullptr, nullptr); }

HRESULT CUnitRegistration::Replace(TarvelinUnitCallback pfn, void* pContext, TarvelinReleaseCallback pfnRelease)
{
    Entry* pNew = nullptr;
    if (pfn || pfnRelease) {
        pNew = new (std::nothrow) Entry{pfn, pContext, pfnRelease, {1}};
        if (!pNew) {
            return E_OUTOFMEMORY;
        }
    }
    Entry* pOld = nullptr;
    {
        CSpinHold lock_it(&m_Lock);
        pOld = m_pCurrent.load(std::memory_order_relaxed);
        m_pCurrent.store(pNew, std::memory_order_relaxed);
    }
    if (pOld) {
        Drop(pOld);
    }
    return S_OK;
}

void CUnitRegistration::Drop(Entry* pEntry)
{
    if (pEntry->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (pEntry->pfnRelease && !CHostRegistration<TarvelinReleaseCallback>::CallRead(
                                  reinterpret_cast<void (*)()>(pEntry->pfnRelease), pEntry->pContext, false)) {
        m_pCounters->CountCallbackException();
    }
    delete pEntry;
}

CUnitRegistration::CUse::CUse(CUnitRegistration* pOwner) : m_pOwner(pOwner), m_pEntry(nullptr)
{
    if (pOwner->IsEmpty()) {
        return;
    }
    CSpinHold lock_it(&pOwner->m_Lock);
    m_pEntry = pOwner->m_pCurrent.load(std::memory_order_relaxed);
    if (m_pEntry) {
        m_pEntry->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

CUnitRegistration::CUse::~CUse()
{
    if (m_pEntry) {
        m_pOwner->Drop(m_pEntry);
    }
}

bool CUnitRegistration::CUse::Deliver(const TarvelinUnit& unit) const
{
    if (!m_pEntry || !m_pEntry->pfn) {
        return true;
    }
    return CHostRegistration<TarvelinUnitCallback>::CallRead(reinterpret_cast<void (*)()>(m_pEntry->pfn),
                                                             m_pEntry->pContext, false, &unit);
}
