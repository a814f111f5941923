// A pin's unit callback with its context and release, replaced without
// waiting: each delivery holds a reference to the registration it read, and
// whoever drops the last reference (the replacing call when no delivery uses
// the old one, otherwise the delivery that used it last) calls its release,
// exactly once.
#pragma once

#include "renderer/pin_counters.h"
#include "renderer/spin_lock.h"
#include "tarvelin.h"

#include <atomic>

class CUnitRegistration {
    struct Entry;

public:
    explicit CUnitRegistration(CPinCounters* pCounters) : m_pCounters(pCounters) {}
    // Releases the registration still held.
    ~CUnitRegistration();
    CUnitRegistration(const CUnitRegistration&) = delete;
    CUnitRegistration& operator=(const CUnitRegistration&) = delete;

    // Every call replaces the registration, also with the same values; a
    // null callback and release leave none. E_OUTOFMEMORY keeps the old one.
    HRESULT Replace(TarvelinUnitCallback pfn, void* pContext, TarvelinReleaseCallback pfnRelease);

    bool IsEmpty() const { return m_pCurrent.load(std::memory_order_relaxed) == nullptr; }

    // The registration one delivery uses, from its start to its end.
    class CUse {
    public:
        explicit CUse(CUnitRegistration* pOwner);
        ~CUse();
        CUse(const CUse&) = delete;
        CUse& operator=(const CUse&) = delete;

        // Calls the callback, if there is one; false when it threw.
        bool Deliver(const TarvelinUnit& unit) const;

    private:
        CUnitRegistration* m_pOwner;
        Entry* m_pEntry;
    };

private:
    void Drop(Entry* pEntry);

    CPinCounters* const m_pCounters;
    CSpinLock m_Lock;
    std::atomic<Entry*> m_pCurrent{nullptr};
};
