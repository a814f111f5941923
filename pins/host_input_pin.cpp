#include "pins/host_input_pin.h"

#include "pins/pin_owner.h"

CHostInputPin::CHostInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(nullptr, pFilter, pFilter->FilterLock(), phr, pName), m_pOwner(pFilter)
{
}

void CHostInputPin::SetSampleCallback(SampleCallback pfnCallback, void* pContext)
{
    m_SampleCallback.Set(pfnCallback, pContext);
}

HRESULT CHostInputPin::AcceptSample(IMediaSample* pSample, bool bRefuseWhileStopped, BYTE** ppData, LONG* pLength)
{
    *ppData = nullptr;
    *pLength = 0;
    if (bRefuseWhileStopped && m_pOwner->IsStopped()) {
        return E_FAIL;
    }
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* pData = nullptr;
    const LONG length = pSample->GetActualDataLength();
    if (SUCCEEDED(pSample->GetPointer(&pData)) && pData && length > 0) {
        *ppData = pData;
        *pLength = length;
    }
    return hr;
}

void CHostInputPin::DeliverSample(BYTE* pData, LONG length)
{
    SampleCallback pfnSampleCallback = nullptr;
    void* pSampleContext = nullptr;
    m_SampleCallback.Get(&pfnSampleCallback, &pSampleContext);
    if (length > 0 && pfnSampleCallback && pSampleContext) {
        pfnSampleCallback(pSampleContext, pData, length);
    }
}

HRESULT CHostInputPin::Active()
{
    CAutoLock lock_it(m_pLock);
    if (IsConnected()) {
        CBasePin::Active();
    }
    return S_OK;
}

HRESULT CHostInputPin::Inactive()
{
    CAutoLock lock_it(m_pLock);
    CBaseInputPin::Inactive();
    return S_OK;
}

STDMETHODIMP CHostInputPin::BeginFlush() { return S_OK; }

STDMETHODIMP CHostInputPin::EndFlush() { return S_OK; }
