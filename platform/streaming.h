// Which threads are inside a pin's Receive, and which host registration each
// is calling, so that stopping, connection changes and re-registration can
// wait for the deliveries that concern them without holding a lock that a
// delivery may ask for.
//
// Each pin keeps its records in a lane of its own, with its own lock, so that
// pins streaming on different threads never wait for each other; what
// concerns the whole filter looks at every lane in turn.
//
//   const int lane = tracker.AssignLane();          // once, for a pin
//   CStreamingTracker::CReceiveScope receiving(&tracker, lane);
//   if (!receiving.Admitted()) return E_FAIL;       // the filter is stopped
//   ...
//   CStreamingTracker::CCallScope call(&tracker, registration, &pfn, &context);
//   pfn(context, ...);                               // outside every lock
#pragma once

#include "platform/condition.h"
#include "platform/dshow.h"

#include <atomic>

class CStreamingTracker {
public:
    // A host callback and its context, replaced as one pair; recorded in the
    // lane of the pin that calls it.
    struct Registration {
        explicit Registration(int lane) : lane(lane) {}
        void (*pfn)() = nullptr;
        void* pContext = nullptr;
        ULONGLONG generation = 0;
        const int lane;
    };

    // One thread's stay inside a Receive or a host call; lives on its stack.
    struct Entry {
        uintptr_t thread = 0;
        ULONGLONG sequence = 0;                 // order of admission in its lane
        bool bReceive = false;                  // a Receive, not only a host call
        bool bWaiting = false;                  // its thread waits in Replace
        const Registration* pCalling = nullptr;  // the registration it calls
        ULONGLONG generation = 0;               // ... as it was read
        int lane = 0;
        Entry* pNext = nullptr;
    };

    // Admits a Receive on the pin of `lane` while the filter is not stopped.
    class CReceiveScope {
    public:
        CReceiveScope(CStreamingTracker* pTracker, int lane)
            : m_pTracker(pTracker), m_bAdmitted(pTracker->Admit(&m_Entry, lane))
        {
        }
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

    // A lane for one more pin. Pins beyond the lanes there are share them.
    int AssignLane();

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
    static constexpr int kLanes = 4;

    // A cache line's worth of bytes after each lane keeps any two lanes off
    // a common line, wherever the filter's memory begins, so that pins on
    // different threads share nothing they write.
    struct Lane {
        CCritSec lock;
        CCondition changed;
        Entry* pEntries = nullptr;
        ULONGLONG nextSequence = 1;
        LONG cWaiters = 0;
        char separation[64];
    };

    bool Admit(Entry* pEntry, int lane);
    void BeginCall(Entry* pEntry, const Registration& reg, void (**ppfn)(), void** ppContext);
    void Leave(Entry* pEntry);
    static void Insert(Lane& lane, Entry* pEntry, int index);
    static bool AnyReceiveBefore(const Lane& lane, ULONGLONG sequence);
    static bool AnyOtherCall(const Lane& lane, const Registration* pReg, ULONGLONG generation, uintptr_t thread);
    void MarkWaiting(uintptr_t thread, bool bWaiting);
    static void WaitLocked(Lane& lane);

    const std::atomic<FILTER_STATE>* const m_pState;
    char m_separation[64];
    Lane m_Lanes[kLanes];
    std::atomic<int> m_nextLane{0};
};
