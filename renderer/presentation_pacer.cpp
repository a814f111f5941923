#include "renderer/presentation_pacer.h"

CPresentationPacer::~CPresentationPacer() { SetClock(nullptr); }

void CPresentationPacer::SetPacing(bool bPace)
{
    CAutoLock lock_it(&m_Lock);
    m_bPacing.store(bPace, std::memory_order_relaxed);
    m_Changed.WakeAll();
}

void CPresentationPacer::SetClock(IReferenceClock* pClock)
{
    if (pClock) {
        pClock->AddRef();
    }
    if (m_pClock) {
        m_pClock->Release();
    }
    m_pClock = pClock;
}

void CPresentationPacer::Running(IReferenceClock* pClock, REFERENCE_TIME tStart)
{
    CAutoLock lock_it(&m_Lock);
    SetClock(pClock);
    m_tStart = tStart;
    m_State = State_Running;
    m_Changed.WakeAll();
}

void CPresentationPacer::Paused()
{
    CAutoLock lock_it(&m_Lock);
    m_State = State_Paused;
    m_Changed.WakeAll();
}

void CPresentationPacer::Stopped()
{
    CAutoLock lock_it(&m_Lock);
    m_State = State_Stopped;
    ++m_Stops;
    SetClock(nullptr);
    m_Changed.WakeAll();
}

void CPresentationPacer::Cancel(std::atomic<ULONG>* pPinCancels)
{
    pPinCancels->fetch_add(1);
    CAutoLock lock_it(&m_Lock);
    m_Changed.WakeAll();
}

CPresentationPacer::Outcome CPresentationPacer::Wait(const std::atomic<ULONG>& pinCancels, REFERENCE_TIME start,
                                                     REFERENCE_TIME* pLateness)
{
    CAutoLock lock_it(&m_Lock);
    const ULONGLONG stops = m_Stops;
    const ULONG cancels = pinCancels.load();
    bool bWaited = false;
    for (;;) {
        if (m_Stops != stops || pinCancels.load() != cancels || m_State == State_Stopped) {
            return Outcome::Cancelled;
        }
        if (!m_bPacing.load(std::memory_order_relaxed)) {
            return Outcome::OnTime;
        }
        if (m_State == State_Paused) {
            m_Changed.Wait(&m_Lock);
            bWaited = true;
            continue;
        }
        REFERENCE_TIME now = 0;
        if (!m_pClock || FAILED(m_pClock->GetTime(&now))) {
            return Outcome::OnTime;
        }
        const REFERENCE_TIME due = m_tStart + start;
        if (now >= due) {
            if (!bWaited && now - due > kLateTolerance) {
                *pLateness = now - due;
                return Outcome::Late;
            }
            return Outcome::OnTime;
        }
        // Rounded up, so that the clock has reached the time when it ends;
        // a change of state wakes it earlier.
        const REFERENCE_TIME milliseconds = (due - now + 9999) / 10000;
        m_Changed.WaitFor(&m_Lock, static_cast<unsigned long>(milliseconds > 1000 ? 1000 : milliseconds));
        bWaited = true;
    }
}
