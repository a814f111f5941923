// What the three input pins share: the host's sample callback, delivery, the
// flush no-ops and activation.
#pragma once

#include "platform/inputpin.h"
#include "tarvelin.h"

class CPinOwner;

// A callback and its context, replaced and read as one pair so that a
// delivery never mixes two registrations. The host is called outside the lock.
template <class Callback>
class CCallbackPair {
public:
    void Set(Callback pfn, void* pContext)
    {
        CAutoLock lock_it(&m_Lock);
        m_pfn = pfn;
        m_pContext = pContext;
    }
    void Get(Callback* ppfn, void** ppContext)
    {
        CAutoLock lock_it(&m_Lock);
        *ppfn = m_pfn;
        *ppContext = m_pContext;
    }

private:
    CCritSec m_Lock;
    Callback m_pfn = nullptr;
    void* m_pContext = nullptr;
};

class CHostInputPin : public CBaseInputPin {
public:
    CHostInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName);

    // Registers the receiver of every unit this pin delivers.
    void SetSampleCallback(SampleCallback pfnCallback, void* pContext);

    HRESULT Active() override;
    HRESULT Inactive() override;

    // Samples keep flowing during a flush.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

protected:
    // The steps every sample takes before the pin forms its unit: the stopped
    // check (where the pin makes it), the base class's checks, the data.
    // Answers what Receive returns upstream; *ppData stays null when there is
    // nothing to deliver. The caller holds m_ReceiveLock.
    HRESULT AcceptSample(IMediaSample* pSample, bool bRefuseWhileStopped, BYTE** ppData, LONG* pLength);

    // Hands one unit to the host, if a callback and a context are registered.
    void DeliverSample(BYTE* pData, LONG length);

    CPinOwner* const m_pOwner;

private:
    // m_pfnSampleCallback and m_pSampleContext.
    CCallbackPair<SampleCallback> m_SampleCallback;
};
