// Which threads are inside a pin's Receive, and which host registration each
// is calling, so that stopping, connection changes and re-registration can
// wait for the deliveries that concern them without holding a lock that a
// delivery may ask for.
//
//   CStreamingTracker::CReceiveScope receiving(tracker, pin);
//   if (!receiving.Admitted()) return E_FAIL;      // the filter is stopped
//   ...
//   CStreamingTracker::CCallScope call(tracker, registration, &pfn, &context);
//   pfn(context, ...);                              // outside every lock
#pragma once

#include "platform/condition.h"
#include "platform/dshow.h"

#include <atomic>

class CStreamingTracker {
public:
    // A host callback and its context, replaced as one pair.
    struct Registration {
        void (*pfn)() = nullptr;
        void* pContext = nullptr;
        ULONGLONG generation = 0;
    };

    // One thread's stay inside a Receive or a host call; lives on its stack.
    struct Entry {
        uintptr_t thread = 0;
        ULONGLONG sequence = 0;                 // order of admission
        bool bReceive = false;                  // a Receive, not only a host call
        bool bWaiting = false;                  // its thread waits in Replace
        const Registration* pCalling = nullptr;  // the registration it calls
        ULONGLONG generation = 0;               // ... as it was read
        Entry* pNext = nullptr;
    };

    // Admits a Receive while the filter is not stopped.
    class CReceiveScope {
    public:
        CReceiveScope(CStreamingTracker* pTracker) : m_pTracker(pTracker), m_bAdmitted(pTracker->Admit(&m_Entry)) {}
        ~CReceiveScope()
        {
            if (m_bAdmitted) {
                m_pTracker->Leave(&m_Entry);
            }
        }
        CReceiveScope(const CReceiveScope&) = delete;
        CReceiveScope& operator=(const CReceiveScope&) = delete;
        bool Admitted() const { return m_bAdmitted; }

    private:
        CStreamingTracker* m_pTracker;
        Entry m_Entry;
        bool m_bAdmitted;
    };

    // Reads a registration for one call and marks the call as running with
    // it until the scope ends.
    class CCallScope {
    public:
        template <class Callback>
        CCallScope(CStreamingTracker* pTracker, const Registration& reg, Callback* ppfn, void** ppContext)
            : m_pTracker(pTracker)
        {
            void (*pfn)() = nullptr;
            pTracker->BeginCall(&m_Entry, reg, &pfn, ppContext);
            *ppfn = reinterpret_cast<Callback>(pfn);
        }
        ~CCallScope() { m_pTracker->Leave(&m_Entry); }
        CCallScope(const CCallScope&) = delete;
        CCallScope& operator=(const CCallScope&) = delete;

    private:
        CStreamingTracker* m_pTracker;
        Entry m_Entry;
    };

    explicit CStreamingTracker(const std::atomic<FILTER_STATE>* pState) : m_pState(pState) {}
    CStreamingTracker(const CStreamingTracker&) = delete;
    CStreamingTracker& operator=(const CStreamingTracker&) = delete;

    // Stores a new pair, then returns once no call reads the old one, except
    // calls on this thread and calls whose thread is itself waiting here
    // (two callbacks re-registering each other's pins would otherwise wait
    // for each other for ever).
    void Replace(Registration* pReg, void (*pfn)(), void* pContext);

    // Whether the calling thread is inside a Receive.
    bool IsInsideReceive();
    // Whether no Receive is in progress.
    bool IsIdle();
    // Returns once every Receive admitted before the call has left; for Stop,
    // after the state is set, so that no new one is admitted meanwhile.
    void WaitForAdmitted();

private:
    bool Admit(Entry* pEntry);
    void BeginCall(Entry* pEntry, const Registration& reg, void (**ppfn)(), void** ppContext);
    void Leave(Entry* pEntry);

    void Insert(Entry* pEntry);
    bool AnyReceiveBefore(ULONGLONG sequence) const;
    bool AnyOtherCall(const Registration* pReg, ULONGLONG generation, uintptr_t thread) const;
    void MarkWaiting(uintptr_t thread, bool bWaiting);
    void WaitLocked();

    const std::atomic<FILTER_STATE>* const m_pState;
    CCritSec m_Lock;
    CCondition m_Changed;
    Entry* m_pEntries = nullptr;
    ULONGLONG m_nextSequence = 1;
    LONG m_cWaiters = 0;
};
