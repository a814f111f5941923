// What the three input pins share: the receive protocol, the host's sample
// callback, end of stream, the flush no-ops and activation.
#pragma once

#include "platform/inputpin.h"
#include "platform/streaming.h"
#include "tarvelin.h"

class CPinOwner;

// A host callback and its context, replaced as one pair: a call never mixes
// two registrations, and Set returns only once no call on another thread
// still runs with the old pair (see CStreamingTracker::Replace).
template <class Callback>
class CHostRegistration {
public:
    // lane: the tracker's lane of the pin that makes the calls.
    CHostRegistration(CStreamingTracker* pTracker, int lane) : m_pTracker(pTracker), m_Registration(lane) {}

    void Set(Callback pfn, void* pContext)
    {
        m_pTracker->Replace(&m_Registration, reinterpret_cast<void (*)()>(pfn), pContext);
    }

    // Calls the registered function with the context and the arguments, if
    // a function is registered and, when bNeedContext, a context too.
    template <class... Args>
    void Call(bool bNeedContext, Args... args)
    {
        Callback pfn = nullptr;
        void* pContext = nullptr;
        CStreamingTracker::CCallScope call(m_pTracker, m_Registration, &pfn, &pContext);
        if (pfn && (pContext || !bNeedContext)) {
            pfn(pContext, args...);
        }
    }

private:
    CStreamingTracker* const m_pTracker;
    CStreamingTracker::Registration m_Registration;
};

class CHostInputPin : public CBaseInputPin {
public:
    // hrWhileStopped: what a sample gets while the filter is stopped.
    CHostInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName, HRESULT hrWhileStopped);

    // Registers the receiver of every unit this pin delivers.
    void SetSampleCallback(SampleCallback pfnCallback, void* pContext);

    HRESULT Active() override;
    HRESULT Inactive() override;

    // Every sample takes the same road: one at a time on the pin, admitted
    // only while the filter is not stopped (so that Stop, connection changes
    // and re-registration know who is delivering), the base class's checks,
    // then the pin's ReceiveUnit with at most GetSize() bytes.
    STDMETHODIMP Receive(IMediaSample* pSample) final;

    STDMETHODIMP EndOfStream() override;
    // Samples keep flowing during a flush; the end of the stream is forgotten.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

protected:
    // Forms the unit of one accepted sample whose data are length (> 0)
    // bytes at pData, and delivers it. Runs inside Receive.
    virtual void ReceiveUnit(IMediaSample* pSample, BYTE* pData, LONG length) = 0;

    // Hands one unit to the host, if a callback and a context are registered.
    void DeliverSample(BYTE* pData, LONG length);

    // This pin's lane in the filter's streaming tracker, for the pin's other
    // host registrations.
    int Lane() const { return m_Lane; }

    CPinOwner* const m_pOwner;

private:
    const HRESULT m_hrWhileStopped;
    // Keeps two upstream threads from receiving on one pin at once. Never
    // waited for under the filter lock.
    CCritSec m_ReceiveLock;
    const int m_Lane;
    // m_pfnSampleCallback and m_pSampleContext.
    CHostRegistration<SampleCallback> m_SampleCallback;
};
