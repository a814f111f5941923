// The renderer's delivery gate: which threads are inside a pin's Receive (or
// another streaming call), which host registration each is calling, and the
// waits of Stop, of connection changes, of leaving the graph and of the
// callback setters for the deliveries that concern them.
//
// Each pin keeps its records in a lane of its own, with its own lock, so that
// pins streaming on different threads never wait for each other; what
// concerns the whole filter looks at every lane in turn. The waits share one
// process-wide registry (see wait_registry.h), so that the rule below holds
// across every filter in the process:
//
//   A wait skips a delivery only when waiting for it would close a cycle back
//   to the waiting thread: a delivery on that thread itself, or on a thread
//   that waits, directly or through other waits, for it. Every other
//   delivery is waited for.
//
//   const int lane = gate.AssignLane();             // once, for a pin
//   CDeliveryGate::CStreamScope receiving(&gate, lane);
//   if (!receiving.Admitted()) return E_FAIL;       // the filter is stopped
//   ...
//   CDeliveryGate::CCallScope call(&gate, registration, &pfn, &context);
//   pfn(context, ...);                               // outside every lock
#pragma once

#include "platform/condition.h"
#include "platform/dshow.h"
#include "renderer/spin_lock.h"

#include <atomic>

class CDeliveryGate {
public:
    static constexpr int kLanes = 4;

    // A host callback and its context, replaced as one pair; recorded in the
    // lane of the pin that calls it.
    struct Registration {
        explicit Registration(int lane) : lane(lane) {}
        void (*pfn)() = nullptr;
        void* pContext = nullptr;
        ULONGLONG generation = 0;
        const int lane;
    };

    // One thread's stay inside a streaming call or a host call; lives on its
    // stack.
    struct Entry {
        uintptr_t thread = 0;
        ULONGLONG sequence = 0;                  // order of admission in its lane
        bool bStreaming = false;                 // a streaming call, not only a host call
        const Registration* pCalling = nullptr;  // the registration it calls
        ULONGLONG generation = 0;                // ... as it was read
        int lane = 0;
        Entry* pNext = nullptr;
    };

    // What one waiting thread waits for: the calls that still use a replaced
    // registration, or the streaming calls admitted before a point.
    struct Target {
        const CDeliveryGate* pGate = nullptr;
        const Registration* pReplaced = nullptr;  // calls of it older than generation
        ULONGLONG generation = 0;
        ULONGLONG before[kLanes] = {};  // otherwise streaming calls before these
    };

    // Admits a streaming call (Receive, EndOfStream, a completion notice) on
    // the lane while the filter is not stopped. A call that may deliver to a
    // host registration reads it at admission, as one pair, and counts as
    // calling it until it leaves: a setter that replaces it waits for the
    // whole call (by the cycle rule), and the call needs no scope of its own.
    class CStreamScope {
    public:
        CStreamScope(CDeliveryGate* pGate, int lane, const Registration* pCalls = nullptr)
            : m_pGate(pGate), m_bAdmitted(pGate->Admit(&m_Entry, lane, pCalls, &m_pfn, &m_pContext))
        {
        }
        ~CStreamScope()
        {
            if (m_bAdmitted) {
                m_pGate->Leave(&m_Entry);
            }
        }
        CStreamScope(const CStreamScope&) = delete;
        CStreamScope& operator=(const CStreamScope&) = delete;

        bool Admitted() const { return m_bAdmitted; }
        // The registration read at admission.
        void (*Function() const)() { return m_pfn; }
        void* Context() const { return m_pContext; }

        // For a call that waits before it delivers (a unit paced by the
        // clock): the registration read at admission stops counting as in
        // use, so that setters do not wait for the wait; ReadAgain then reads
        // the registration anew and counts as calling it.
        void SetAside() { m_pGate->SetAside(&m_Entry); }
        void ReadAgain(const Registration* pCalls) { m_pGate->ReadAgain(&m_Entry, pCalls, &m_pfn, &m_pContext); }

    private:
        CDeliveryGate* m_pGate;
        Entry m_Entry;
        void (*m_pfn)() = nullptr;
        void* m_pContext = nullptr;
        bool m_bAdmitted;
    };

    // Reads a registration for one call and marks the call as running with
    // it until the scope ends.
    class CCallScope {
    public:
        template <class Callback>
        CCallScope(CDeliveryGate* pGate, const Registration& reg, Callback* ppfn, void** ppContext) : m_pGate(pGate)
        {
            void (*pfn)() = nullptr;
            pGate->BeginCall(&m_Entry, reg, &pfn, ppContext);
            *ppfn = reinterpret_cast<Callback>(pfn);
        }
        ~CCallScope() { m_pGate->Leave(&m_Entry); }
        CCallScope(const CCallScope&) = delete;
        CCallScope& operator=(const CCallScope&) = delete;

    private:
        CDeliveryGate* m_pGate;
        Entry m_Entry;
    };

    explicit CDeliveryGate(const std::atomic<FILTER_STATE>* pState) : m_pState(pState) {}
    CDeliveryGate(const CDeliveryGate&) = delete;
    CDeliveryGate& operator=(const CDeliveryGate&) = delete;

    // A lane for one more pin. Pins beyond the lanes there are share them.
    int AssignLane();

    // Stores a new pair, then returns once no call reads the old one, by the
    // cycle rule.
    void Replace(Registration* pReg, void (*pfn)(), void* pContext);

    // Whether the calling thread is inside a streaming call.
    bool IsInsideStreaming() const;
    // Whether no streaming call is in progress.
    bool IsIdle() const;
    // Returns once every streaming call admitted before it has left, by the
    // cycle rule; for Stop after the state is set, so that none is admitted
    // meanwhile. Answers false when calls that wait for the caller are left.
    bool WaitForAdmitted();

    // For the wait registry: the distinct threads, other than `self`, of the
    // entries that a target waits for, at most `capacity`; -1 when there are
    // more.
    int CollectAwaited(const Target& target, uintptr_t self, uintptr_t* pThreads, int capacity) const;

private:
    // A cache line's worth of bytes after each lane keeps any two lanes off
    // a common line, wherever the filter's memory begins, so that pins on
    // different threads share nothing they write.
    struct Lane {
        mutable CSpinLock lock;
        Entry* pEntries = nullptr;
        ULONGLONG nextSequence = 1;
        char separation[64];
    };

    bool Admit(Entry* pEntry, int lane, const Registration* pCalls, void (**ppfn)(), void** ppContext);
    void BeginCall(Entry* pEntry, const Registration& reg, void (**ppfn)(), void** ppContext);
    void SetAside(Entry* pEntry);
    void ReadAgain(Entry* pEntry, const Registration* pCalls, void (**ppfn)(), void** ppContext);
    void Leave(Entry* pEntry);
    static void Insert(Lane& lane, Entry* pEntry, int index);
    static bool IsAwaited(const Target& target, const Entry& entry);

    const std::atomic<FILTER_STATE>* const m_pState;
    char m_separation[64];
    Lane m_Lanes[kLanes];
    std::atomic<int> m_nextLane{0};
};
