#include "renderer/filter_change_lock.h"

CFilterChangeLock::CFilterChangeLock(CRendererFilter* pFilter) : m_pLock(pFilter->pStateLock()), m_hr(S_OK)
{
    CDeliveryGate* pGate = pFilter->Gate();
    for (;;) {
        m_pLock->Lock();
        // A host callback made while a pin connects runs on this thread with
        // the lock held: a change from there would pull the connection away
        // under it, or start Receives that its next call might wait for.
        if (pFilter->IsConnecting()) {
            m_pLock->Unlock();
            m_hr = VFW_E_WRONG_STATE;
            return;
        }
        // A running filter needs no wait (what must not overlap a Receive
        // also needs the stopped state); a stopped one with no streaming call
        // in progress admits none until the lock is released, since the state
        // changes only under it.
        if (!pFilter->IsStopped() || pGate->IsIdle()) {
            return;
        }
        m_pLock->Unlock();
        if (pGate->IsInsideStreaming()) {
            m_hr = VFW_E_WRONG_STATE;
            return;
        }
        // Only for the calls that began before: if the filter runs again
        // meanwhile, the check above lets the change through at once. A call
        // left because it waits for this thread would be waited for for ever.
        if (!pGate->WaitForAdmitted()) {
            m_hr = VFW_E_WRONG_STATE;
            return;
        }
    }
}

CFilterChangeLock::~CFilterChangeLock()
{
    if (m_hr == S_OK) {
        m_pLock->Unlock();
    }
}
