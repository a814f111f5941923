#include "platform/streaming.h"

bool CStreamingTracker::Admit(Entry* pEntry)
{
    CAutoLock lock_it(&m_Lock);
    // Read under the tracker's lock: a Stop that has stored the state and
    // then looks at the entries finds every Receive admitted before it.
    if (m_pState->load() == State_Stopped) {
        return false;
    }
    pEntry->bReceive = true;
    Insert(pEntry);
    return true;
}

void CStreamingTracker::BeginCall(Entry* pEntry, const Registration& reg, void (**ppfn)(), void** ppContext)
{
    CAutoLock lock_it(&m_Lock);
    *ppfn = reg.pfn;
    *ppContext = reg.pContext;
    pEntry->pCalling = &reg;
    pEntry->generation = reg.generation;
    Insert(pEntry);
}

void CStreamingTracker::Insert(Entry* pEntry)
{
    pEntry->thread = CurrentThreadKey();
    pEntry->sequence = m_nextSequence++;
    pEntry->pNext = m_pEntries;
    m_pEntries = pEntry;
}

void CStreamingTracker::Leave(Entry* pEntry)
{
    CAutoLock lock_it(&m_Lock);
    for (Entry** ppLink = &m_pEntries; *ppLink; ppLink = &(*ppLink)->pNext) {
        if (*ppLink == pEntry) {
            *ppLink = pEntry->pNext;
            break;
        }
    }
    if (m_cWaiters > 0) {
        m_Changed.WakeAll();
    }
}

void CStreamingTracker::Replace(Registration* pReg, void (*pfn)(), void* pContext)
{
    CAutoLock lock_it(&m_Lock);
    pReg->pfn = pfn;
    pReg->pContext = pContext;
    const ULONGLONG generation = ++pReg->generation;
    const uintptr_t self = CurrentThreadKey();
    if (!AnyOtherCall(pReg, generation, self)) {
        return;
    }
    MarkWaiting(self, true);
    while (AnyOtherCall(pReg, generation, self)) {
        WaitLocked();
    }
    MarkWaiting(self, false);
}

bool CStreamingTracker::AnyOtherCall(const Registration* pReg, ULONGLONG generation, uintptr_t thread) const
{
    for (const Entry* pEntry = m_pEntries; pEntry; pEntry = pEntry->pNext) {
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
    for (Entry* pEntry = m_pEntries; pEntry; pEntry = pEntry->pNext) {
        if (pEntry->thread == thread) {
            pEntry->bWaiting = bWaiting;
        }
    }
    if (bWaiting && m_cWaiters > 0) {
        m_Changed.WakeAll();
    }
}

void CStreamingTracker::WaitLocked()
{
    ++m_cWaiters;
    m_Changed.Wait(&m_Lock);
    --m_cWaiters;
}

bool CStreamingTracker::IsInsideReceive()
{
    CAutoLock lock_it(&m_Lock);
    const uintptr_t self = CurrentThreadKey();
    for (const Entry* pEntry = m_pEntries; pEntry; pEntry = pEntry->pNext) {
        if (pEntry->bReceive && pEntry->thread == self) {
            return true;
        }
    }
    return false;
}

bool CStreamingTracker::AnyReceiveBefore(ULONGLONG sequence) const
{
    for (const Entry* pEntry = m_pEntries; pEntry; pEntry = pEntry->pNext) {
        if (pEntry->bReceive && pEntry->sequence < sequence) {
            return true;
        }
    }
    return false;
}

bool CStreamingTracker::IsIdle()
{
    CAutoLock lock_it(&m_Lock);
    return !AnyReceiveBefore(m_nextSequence);
}

void CStreamingTracker::WaitForAdmitted()
{
    CAutoLock lock_it(&m_Lock);
    const ULONGLONG sequence = m_nextSequence;
    while (AnyReceiveBefore(sequence)) {
        WaitLocked();
    }
}
