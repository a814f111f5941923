/*
 * Gathers end of stream from the connected pins and tells the graph once when all are done. A pin
 * is known by the bit of its index in m_endOfStreamPins, and TakeCompletion checks those bits
 * against the connected pins under the filter lock. The event goes out from whichever step
 * completes the condition, the last pin's end or Run, after the lock is released.
 */
#include "pins/pin_owner.h"

#include "platform/basepin.h"

ULONG CPinOwner::PinBit(CBasePin* pPin)
{
    const int count = GetPinCount();
    for (int i = 0; i < count && i < 32; ++i) {
        if (GetPin(i) == pPin) {
            return 1u << i;
        }
    }
    return 0;
}

void CPinOwner::EndOfStreamReceived(CBasePin* pPin)
{
    bool bComplete = false;
    {
        CAutoLock lock_it(m_pLock);
        // An end arriving while paused is still recorded; TakeCompletion refuses it then, and Run
        // asks again.
        if (IsStopped() || !pPin->IsConnected()) {
            return;
        }
        m_endOfStreamPins |= PinBit(pPin);
        bComplete = TakeCompletion();
    }
    if (bComplete) {
        SendCompletion();
    }
}

void CPinOwner::EndOfStreamCleared(CBasePin* pPin)
{
    CAutoLock lock_it(m_pLock);
    m_endOfStreamPins &= ~PinBit(pPin);
    // Lets the stream that starts again after the flush earn a completion of its own.
    m_bCompletionSent = false;
}

bool CPinOwner::TakeCompletion()
{
    if (m_bCompletionSent || State() != State_Running) {
        return false;
    }
    int connected = 0;
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pPin = GetPin(i);
        if (pPin && pPin->IsConnected()) {
            ++connected;
            if (!(m_endOfStreamPins & PinBit(pPin))) {
                return false;
            }
        }
    }
    // With no connected pin the loop finds nothing missing, so the count keeps such a filter from
    // completing.
    m_bCompletionSent = connected > 0;
    return m_bCompletionSent;
}

// Sent without the filter lock: the graph may take its own locks.
void CPinOwner::SendCompletion()
{
    NotifyEvent(EC_COMPLETE, static_cast<LONG_PTR>(S_OK), reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

STDMETHODIMP CPinOwner::Pause()
{
    CFilterChangeLock lock_it(this);
    if (FAILED(lock_it.Result())) {
        return lock_it.Result();
    }
    // Pausing from the running state keeps the bits, so an end already received is not lost.
    if (IsStopped()) {
        m_endOfStreamPins = 0;
        m_bCompletionSent = false;
    }
    return CBaseFilter::Pause();
}

STDMETHODIMP CPinOwner::Run(REFERENCE_TIME tStart)
{
    const HRESULT hr = CBaseFilter::Run(tStart);
    bool bComplete = false;
    if (SUCCEEDED(hr)) {
        CAutoLock lock_it(m_pLock);
        bComplete = TakeCompletion();
    }
    if (bComplete) {
        SendCompletion();
    }
    return hr;
}
