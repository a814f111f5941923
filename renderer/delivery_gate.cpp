#include "renderer/delivery_gate.h"

#include "renderer/wait_registry.h"

int CDeliveryGate::AssignLane() { return m_nextLane.fetch_add(1) % kLanes; }

bool CDeliveryGate::Admit(Entry* pEntry, int lane, const Registration* pCalls, void (**ppfn)(), void** ppContext)
{
    Lane& own = m_Lanes[lane];
    CSpinHold lock_it(&own.lock);
    // Read under the lane's lock: a Stop that has stored the state and then
    // looks at the lane finds every call admitted before it.
    if (m_pState->load() == State_Stopped) {
        return false;
    }
    pEntry->bStreaming = true;
    if (pCalls) {
        *ppfn = pCalls->pfn;
        *ppContext = pCalls->pContext;
        pEntry->pCalling = pCalls;
        pEntry->generation = pCalls->generation;
    }
    Insert(own, pEntry, lane);
    return true;
}

void CDeliveryGate::BeginCall(Entry* pEntry, const Registration& reg, void (**ppfn)(), void** ppContext)
{
    Lane& own = m_Lanes[reg.lane];
    CSpinHold lock_it(&own.lock);
    *ppfn = reg.pfn;
    *ppContext = reg.pContext;
    pEntry->pCalling = &reg;
    pEntry->generation = reg.generation;
    Insert(own, pEntry, reg.lane);
}

void CDeliveryGate::SetAside(Entry* pEntry)
{
    {
        CSpinHold lock_it(&m_Lanes[pEntry->lane].lock);
        pEntry->pCalling = nullptr;
    }
    wait_registry::NotifyLeft();
}

// The entry stays where it is in its lane: only what it calls changes. The
// registration is the pin's own, in the same lane.
void CDeliveryGate::ReadAgain(Entry* pEntry, const Registration* pCalls, void (**ppfn)(), void** ppContext)
{
    CSpinHold lock_it(&m_Lanes[pEntry->lane].lock);
    *ppfn = nullptr;
    *ppContext = nullptr;
    if (pCalls) {
        *ppfn = pCalls->pfn;
        *ppContext = pCalls->pContext;
        pEntry->pCalling = pCalls;
        pEntry->generation = pCalls->generation;
    }
}

void CDeliveryGate::Insert(Lane& lane, Entry* pEntry, int index)
{
    pEntry->thread = CurrentThreadKey();
    pEntry->sequence = lane.nextSequence++;
    pEntry->lane = index;
    pEntry->pNext = lane.pEntries;
    lane.pEntries = pEntry;
}

void CDeliveryGate::Leave(Entry* pEntry)
{
    {
        Lane& own = m_Lanes[pEntry->lane];
        CSpinHold lock_it(&own.lock);
        for (Entry** ppLink = &own.pEntries; *ppLink; ppLink = &(*ppLink)->pNext) {
            if (*ppLink == pEntry) {
                *ppLink = pEntry->pNext;
                break;
            }
        }
    }
    wait_registry::NotifyLeft();
}

void CDeliveryGate::Replace(Registration* pReg, void (*pfn)(), void* pContext)
{
    Target target;
    target.pGate = this;
    target.pReplaced = pReg;
    {
        CSpinHold lock_it(&m_Lanes[pReg->lane].lock);
        pReg->pfn = pfn;
        pReg->pContext = pContext;
        target.generation = ++pReg->generation;
    }
    uintptr_t awaited[1];
    if (CollectAwaited(target, CurrentThreadKey(), awaited, 0) == 0) {
        return;
    }
    wait_registry::Wait(target);
}

bool CDeliveryGate::IsAwaited(const Target& target, const Entry& entry)
{
    if (target.pReplaced) {
        return entry.pCalling == target.pReplaced && entry.generation < target.generation;
    }
    return entry.bStreaming && entry.sequence < target.before[entry.lane];
}

int CDeliveryGate::CollectAwaited(const Target& target, uintptr_t self, uintptr_t* pThreads, int capacity) const
{
    int count = 0;
    for (const Lane& lane : m_Lanes) {
        CSpinHold lock_it(&lane.lock);
        for (const Entry* pEntry = lane.pEntries; pEntry; pEntry = pEntry->pNext) {
            if (pEntry->thread == self || !IsAwaited(target, *pEntry)) {
                continue;
            }
            bool bKnown = false;
            for (int i = 0; i < count && !bKnown; ++i) {
                bKnown = pThreads[i] == pEntry->thread;
            }
            if (bKnown) {
                continue;
            }
            if (count == capacity) {
                return -1;
            }
            pThreads[count++] = pEntry->thread;
        }
    }
    return count;
}

bool CDeliveryGate::IsInsideStreaming() const
{
    const uintptr_t self = CurrentThreadKey();
    for (const Lane& lane : m_Lanes) {
        CSpinHold lock_it(&lane.lock);
        for (const Entry* pEntry = lane.pEntries; pEntry; pEntry = pEntry->pNext) {
            if (pEntry->bStreaming && pEntry->thread == self) {
                return true;
            }
        }
    }
    return false;
}

bool CDeliveryGate::IsIdle() const
{
    for (const Lane& lane : m_Lanes) {
        CSpinHold lock_it(&lane.lock);
        for (const Entry* pEntry = lane.pEntries; pEntry; pEntry = pEntry->pNext) {
            if (pEntry->bStreaming) {
                return false;
            }
        }
    }
    return true;
}

bool CDeliveryGate::WaitForAdmitted()
{
    // Every lane's position first, so that only the calls admitted before
    // this one are waited for, in whichever lane they are.
    Target target;
    target.pGate = this;
    for (int i = 0; i < kLanes; ++i) {
        CSpinHold lock_it(&m_Lanes[i].lock);
        target.before[i] = m_Lanes[i].nextSequence;
    }
    uintptr_t awaited[1];
    if (CollectAwaited(target, CurrentThreadKey(), awaited, 0) == 0) {
        return true;
    }
    return wait_registry::Wait(target);
}
