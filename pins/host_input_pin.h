// What the three input pins share: the host's sample callback, and the
// renderer's receive protocol beneath it.
#pragma once

#include "renderer/renderer_input_pin.h"
#include "pins/host_call.h"
#include "tarvelin.h"

class CPinOwner;

class CHostInputPin : public CRendererInputPin {
public:
    // hrWhileStopped: what a sample gets while the filter is stopped.
    CHostInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName, HRESULT hrWhileStopped);

    // Registers the receiver of every unit this pin delivers.
    void SetSampleCallback(SampleCallback pfnCallback, void* pContext);

protected:
    // Hands one unit to the host, if a callback and a context are registered.
    void DeliverSample(BYTE* pData, LONG length);

    CPinOwner* const m_pOwner;

private:
    // m_pfnSampleCallback and m_pSampleContext.
    CHostRegistration<SampleCallback> m_SampleCallback;
};
