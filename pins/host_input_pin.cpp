#include "pins/host_input_pin.h"

#include "pins/pin_owner.h"

CHostInputPin::CHostInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName, HRESULT hrWhileStopped)
    : CRendererInputPin(pFilter, pFilter->FilterLock(), phr, pName, hrWhileStopped),
      m_pOwner(pFilter),
      m_SampleCallback(pFilter->Gate(), Lane())
{
    SetStreamRegistration(m_SampleCallback.Registration());
}

void CHostInputPin::SetSampleCallback(SampleCallback pfnCallback, void* pContext)
{
    m_SampleCallback.Set(pfnCallback, pContext);
}

void CHostInputPin::DeliverSample(BYTE* pData, LONG length)
{
    if (length > 0 && StreamFunction()) {
        HoldFilterForThisReceive();
        CHostRegistration<SampleCallback>::CallRead(StreamFunction(), StreamContext(), true, pData, length);
    }
}
