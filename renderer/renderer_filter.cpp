#include "renderer/renderer_filter.h"

#include "renderer/filter_change_lock.h"
#include "renderer/renderer_input_pin.h"

CRendererFilter::CRendererFilter(const WCHAR* pName, IUnknown* pOuter, CCritSec* pLock, REFCLSID clsid)
    : CBaseFilter(pName, pOuter, pLock, clsid), m_Gate(&m_State), m_NoticeLane(m_Gate.AssignLane())
{
}

CBasePin* CRendererFilter::GetPin(int index) { return GetInputPin(index); }

STDMETHODIMP CRendererFilter::Stop()
{
    HRESULT hr = S_OK;
    {
        CAutoLock lock_it(m_pLock);
        hr = CBaseFilter::Stop();
        ForgetEndsOfStream();
    }
    // A unit waiting for its time is not delivered.
    m_Pacer.Stopped();
    // Outside the filter lock, so that a host callback still running may call
    // into the filter.
    m_Gate.WaitForAdmitted();
    return hr;
}

STDMETHODIMP CRendererFilter::Pause()
{
    CFilterChangeLock lock_it(this);
    if (FAILED(lock_it.Result())) {
        return lock_it.Result();
    }
    if (IsStopped()) {
        ForgetEndsOfStream();
        m_bCompletionSent = false;
    }
    const HRESULT hr = CBaseFilter::Pause();
    // Units with times wait for Run, also those waiting for their time.
    if (SUCCEEDED(hr)) {
        m_Pacer.Paused();
    }
    return hr;
}

STDMETHODIMP CRendererFilter::Run(REFERENCE_TIME tStart)
{
    bool bStarted = false;
    {
        CFilterChangeLock lock_it(this);
        if (FAILED(lock_it.Result())) {
            return lock_it.Result();
        }
        bStarted = State() != State_Running;
        const HRESULT hr = CBaseFilter::Run(tStart);
        if (FAILED(hr)) {
            return hr;
        }
        m_Pacer.Running(m_pClock, m_tStart);
    }
    if (!bStarted) {
        return S_OK;
    }
    // A Stop from another thread from here on waits for the notice, or it
    // is not admitted.
    CDeliveryGate::CStreamScope notice(&m_Gate, m_NoticeLane);
    if (!notice.Admitted()) {
        return S_OK;
    }
    bool bComplete = false;
    {
        CAutoLock lock_it(m_pLock);
        if (State() == State_Running) {
            bool bAnyConnected = false;
            for (int i = 0; i < GetPinCount(); ++i) {
                CRendererInputPin* pPin = GetInputPin(i);
                bAnyConnected = bAnyConnected || (pPin && pPin->IsConnected());
            }
            // A renderer with no input connected has nothing to wait for.
            bComplete = bAnyConnected ? TakeCompletion() : true;
        }
    }
    if (bComplete) {
        SendCompletion();
    }
    return S_OK;
}

STDMETHODIMP CRendererFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    const HRESULT hr = CBaseFilter::JoinFilterGraph(pGraph, pName);
    // A notification that read the old event sink may still be using it.
    if (SUCCEEDED(hr)) {
        m_Gate.WaitForAdmitted();
    }
    return hr;
}

HRESULT CRendererFilter::EndOfStreamReceived(CRendererInputPin* pPin)
{
    bool bComplete = false;
    {
        CAutoLock lock_it(m_pLock);
        if (IsStopped() || !pPin->IsConnected()) {
            return S_OK;
        }
        if (pPin->IsFlushing()) {
            return S_FALSE;
        }
        pPin->m_bEndOfStream.store(true);
    }
    // The host hears of the end before the graph does. Its callback may stop
    // the filter, which then sends nothing more.
    pPin->EndOfStreamTaken();
    {
        CAutoLock lock_it(m_pLock);
        bComplete = TakeCompletion();
    }
    if (bComplete) {
        SendCompletion();
    }
    return S_OK;
}

void CRendererFilter::FlushStarted(CRendererInputPin* pPin)
{
    CAutoLock lock_it(m_pLock);
    if (pPin->IsConnected()) {
        pPin->m_bEndOfStream.store(false);
        m_bCompletionSent = false;
    }
}

void CRendererFilter::FlushEnded(CRendererInputPin* pPin)
{
    CAutoLock lock_it(m_pLock);
    if (pPin->IsConnected()) {
        pPin->m_bEndOfStream.store(false);
    }
}

bool CRendererFilter::TakeCompletion()
{
    if (m_bCompletionSent || State() != State_Running) {
        return false;
    }
    bool bAnyConnected = false;
    for (int i = 0; i < GetPinCount(); ++i) {
        CRendererInputPin* pPin = GetInputPin(i);
        if (pPin && pPin->IsConnected()) {
            bAnyConnected = true;
            if (!pPin->HasEnded()) {
                return false;
            }
        }
    }
    m_bCompletionSent = bAnyConnected;
    return m_bCompletionSent;
}

void CRendererFilter::SendCompletion()
{
    NotifyEvent(EC_COMPLETE, static_cast<LONG_PTR>(S_OK), reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

void CRendererFilter::ForgetEndsOfStream()
{
    for (int i = 0; i < GetPinCount(); ++i) {
        CRendererInputPin* pPin = GetInputPin(i);
        if (pPin) {
            pPin->m_bEndOfStream.store(false);
        }
    }
}
