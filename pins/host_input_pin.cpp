/*
 * Carries media samples from the upstream filter to the host callback. Receive serialises the pin,
 * asks the streaming tracker for admission, runs the base checks and passes the bounded data to
 * the derived pin's ReceiveUnit, which hands finished units back through DeliverSample. End of
 * stream and the start of a flush bypass that path and go straight to the owning filter.
 */
#include "pins/host_input_pin.h"

#include "pins/pin_owner.h"

// Members initialise in declaration order, so m_Lane must stay declared ahead of m_SampleCallback,
// which is built from it.
CHostInputPin::CHostInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName, HRESULT hrWhileStopped)
    : CBaseInputPin(nullptr, pFilter, pFilter->FilterLock(), phr, pName),
      m_pOwner(pFilter),
      m_hrWhileStopped(hrWhileStopped),
      m_Lane(pFilter->Streaming()->AssignLane()),
      m_SampleCallback(pFilter->Streaming(), m_Lane)
{
}

void CHostInputPin::SetSampleCallback(SampleCallback pfnCallback, void* pContext)
{
    m_SampleCallback.Set(pfnCallback, pContext);
}

STDMETHODIMP CHostInputPin::Receive(IMediaSample* pSample)
{
    CAutoLock lock_it(&m_ReceiveLock);
    CStreamingTracker::CReceiveScope receiving(m_pOwner->Streaming(), m_Lane);
    if (!receiving.Admitted()) {
        // A null sample while stopped yields E_POINTER only on a pin built with VFW_E_WRONG_STATE;
        // one built with E_FAIL answers E_FAIL.
        return pSample || m_hrWhileStopped != VFW_E_WRONG_STATE ? m_hrWhileStopped : E_POINTER;
    }
    if (!pSample) {
        return E_POINTER;
    }
    // Connections change only while no Receive is in progress, so this holds
    // for the whole call.
    if (!IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (FAILED(hr)) {
        return hr;
    }
    // An upstream filter with samples of its own may claim more data than
    // the buffer holds; nothing beyond the buffer is read.
    BYTE* pData = nullptr;
    const LONG size = pSample->GetSize();
    LONG length = pSample->GetActualDataLength();
    if (length > size) {
        length = size;
    }
    // An empty sample, or one without a pointer, delivers nothing yet still returns the base
    // class's success code.
    if (length > 0 && SUCCEEDED(pSample->GetPointer(&pData)) && pData) {
        ReceiveUnit(pSample, pData, length);
    }
    return hr;
}

void CHostInputPin::DeliverSample(BYTE* pData, LONG length)
{
    if (length > 0) {
        m_SampleCallback.Call(true, pData, length);
    }
}

HRESULT CHostInputPin::Active()
{
    CAutoLock lock_it(m_pLock);
    if (IsConnected()) {
        CBaseInputPin::Active();
    }
    return S_OK;
}

HRESULT CHostInputPin::Inactive()
{
    CAutoLock lock_it(m_pLock);
    CBaseInputPin::Inactive();
    return S_OK;
}

STDMETHODIMP CHostInputPin::EndOfStream()
{
    m_pOwner->EndOfStreamReceived(this);
    return S_OK;
}

STDMETHODIMP CHostInputPin::BeginFlush()
{
    m_pOwner->EndOfStreamCleared(this);
    return S_OK;
}

STDMETHODIMP CHostInputPin::EndFlush() { return S_OK; }
