#include "platform/streaming.h"

int CStreamingTracker::AssignLane() { return m_nextLane.fetch_add(1) % kLanes; }

bool CStreamingTracker::Admit(Entry* pEntry, int lane)
{
    Lane& own = m_Lanes[lane];
    CAutoLock lock_it(&own.lock);
    // Read under the lane's lock: a Stop that has stored the state and then
    // looks at the lane finds every Receive admitted before it.
    if (m_pState->load() == State_Stopped) {
        return false;
    }
    pEntry->bReceive = true;
    Insert(own, pEntry, lane);
    return true;
}

void CStreamingTracker::BeginCall(Entry* pEntry, const Registration& reg, void (**ppfn)(), void** ppContext)
{
    Lane& own = m_Lanes[reg.lane];
    CAutoLock lock_it(&own.lock);
    *ppfn = reg.pfn;
    *ppContext = reg.pContext;
    pEntry->pCalling = &reg;
    pEntry->generation = reg.generation;
    Insert(own, pEntry, reg.lane);
}

void CStreamingTracker::Insert(Lane& lane, Entry* pEntry, int index)
{
    pEntry->thread = CurrentThreadKey();
    pEntry->sequence = lane.nextSequence++;
    pEntry->lane = index;
    pEntry->pNext = lane.pEntries;
    lane.pEntries = pEntry;
}

void CStreamingTracker::Leave(Entry* pEntry)
{
    Lane& own = m_Lanes[pEntry->lane];
    CAutoLock lock_it(&own.lock);
    for (Entry** ppLink = &own.pEntries; *ppLink; ppLink = &(*ppLink)->pNext) {
        if (*ppLink == pEntry) {
            *ppLink = pEntry->pNext;
            break;
        }
    }
    if (own.cWaiters > 0) {
        own.changed.WakeAll();
    }
}

void CStreamingTracker::Replace(Registration* pReg, void (*pfn)(), void* pContext)
{
    Lane& own = m_Lanes[pReg->lane];
    const uintptr_t self = CurrentThreadKey();
    ULONGLONG generation = 0;
    {
        CAutoLock lock_it(&own.lock);
        pReg->pfn = pfn;
        pReg->pContext = pContext;
        generation = ++pReg->generation;
        if (!AnyOtherCall(own, pReg, generation, self)) {
            return;
        }
    }
    // Marked in every lane, one lock at a time: this thread's own calls may
    // be in any of them, and a setter waiting in another lane may be waiting
    // for exactly those.
    MarkWaiting(self, true);
    {
        CAutoLock lock_it(&own.lock);
        while (AnyOtherCall(own, pReg, generation, self)) {
            WaitLocked(own);
        }
    }
    MarkWaiting(self, false);
}

bool CStreamingTracker::AnyOtherCall(const Lane& lane, const Registration* pReg, ULONGLONG generation,
                                     uintptr_t thread)
{
    for (const Entry* pEntry = lane.pEntries; pEntry; pEntry = pEntry->pNext) {
        if (pEntry->pCalling == pReg && pEntry->generation < generation && pEntry->thread != thread &&
            !pEntry->bWaiting) {
            return true;
        }
    }
    return false;
}

// A thread that starts waiting may release others that wait for its calls.
void CStreamingTracker::MarkWaiting(uintptr_t thread, bool bWaiting)
{
    for (Lane& lane : m_Lanes) {
        CAutoLock lock_it(&lane.lock);
        for (Entry* pEntry = lane.pEntries; pEntry; pEntry = pEntry->pNext) {
            if (pEntry->thread == thread) {
                pEntry->bWaiting = bWaiting;
            }
        }
        if (bWaiting && lane.cWaiters > 0) {
            lane.changed.WakeAll();
        }
    }
}

void CStreamingTracker::WaitLocked(Lane& lane)
{
    ++lane.cWaiters;
    lane.changed.Wait(&lane.lock);
    --lane.cWaiters;
}

bool CStreamingTracker::IsInsideReceive()
{
    const uintptr_t self = CurrentThreadKey();
    for (Lane& lane : m_Lanes) {
        CAutoLock lock_it(&lane.lock);
        for (const Entry* pEntry = lane.pEntries; pEntry; pEntry = pEntry->pNext) {
            if (pEntry->bReceive && pEntry->thread == self) {
                return true;
            }
        }
    }
    return false;
}

bool CStreamingTracker::AnyReceiveBefore(const Lane& lane, ULONGLONG sequence)
{
    for (const Entry* pEntry = lane.pEntries; pEntry; pEntry = pEntry->pNext) {
        if (pEntry->bReceive && pEntry->sequence < sequence) {
            return true;
        }
    }
    return false;
}

bool CStreamingTracker::IsIdle()
{
    for (Lane& lane : m_Lanes) {
        CAutoLock lock_it(&lane.lock);
        if (AnyReceiveBefore(lane, lane.nextSequence)) {
            return false;
        }
    }
    return true;
}

void CStreamingTracker::WaitForAdmitted()
{
    // Every lane's position first, so that only the Receives admitted before
    // this call are waited for, in whichever lane they are.
    ULONGLONG before[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        CAutoLock lock_it(&m_Lanes[i].lock);
        before[i] = m_Lanes[i].nextSequence;
    }
    for (int i = 0; i < kLanes; ++i) {
        Lane& lane = m_Lanes[i];
        CAutoLock lock_it(&lane.lock);
        while (AnyReceiveBefore(lane, before[i])) {
            WaitLocked(lane);
        }
    }
}
