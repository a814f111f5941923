// An input pin of a renderer: every streaming call passes the filter's
// delivery gate, a flush refuses samples and ignores the end of the stream
// until it ends, and after the end of the stream samples are refused until
// Stop or a flush. Connection changes wait for the streaming calls of a stop.
#pragma once

#include "platform/inputpin.h"
#include "renderer/renderer_filter.h"

#include <atomic>

class CRendererInputPin : public CBaseInputPin {
public:
    // hrWhileStopped: what a sample gets while the filter is stopped.
    CRendererInputPin(CRendererFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, HRESULT hrWhileStopped);

    // Every sample takes the same road, holding a reference to the filter
    // from its first host call to its end: one at a time on the pin, admitted only while the
    // filter is not stopped, refused while flushing (S_FALSE) and after the
    // end of the stream (VFW_E_SAMPLE_REJECTED_EOS), the base class's checks,
    // then the pin's RenderSample with at most GetSize() bytes.
    STDMETHODIMP Receive(IMediaSample* pSample) final;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT BreakConnect() override;

    bool HasEnded() const { return m_bEndOfStream.load(); }
    bool IsFlushing() const { return m_bFlushing.load(); }

protected:
    // Renders one accepted sample whose data are length (> 0) bytes at pData.
    // Runs inside Receive.
    virtual void RenderSample(IMediaSample* pSample, BYTE* pData, LONG length) = 0;

    // This pin's lane in the filter's delivery gate, for its host registrations.
    int Lane() const { return m_Lane; }

    // The host registration that this pin's samples go to: each Receive
    // reads it once, at admission, and RenderSample finds it here.
    void SetStreamRegistration(const CDeliveryGate::Registration* pRegistration)
    {
        m_pStreamRegistration = pRegistration;
    }
    void (*StreamFunction() const)() { return m_pfnStream; }
    void* StreamContext() const { return m_pStreamContext; }

    // Before a host call inside a Receive: the filter keeps a reference until
    // the Receive returns, since the host may release the last one. Taken
    // once per Receive and only when the host is called; outside a Receive
    // (a connection's format report, whose caller holds the filter) nothing.
    void HoldFilterForThisReceive();

    CRendererFilter* const m_pRenderer;

private:
    friend class CRendererFilter;

    HRESULT ReceiveAdmitted(IMediaSample* pSample, bool* pbHeld);

    const HRESULT m_hrWhileStopped;
    // Keeps two upstream threads from streaming on one pin at once. Never
    // waited for under the filter lock.
    CCritSec m_ReceiveLock;
    const int m_Lane;
    std::atomic<bool> m_bEndOfStream{false};  // written under the filter lock
    const CDeliveryGate::Registration* m_pStreamRegistration = nullptr;
    // As the Receive in progress read it; written under m_ReceiveLock.
    void (*m_pfnStream)() = nullptr;
    void* m_pStreamContext = nullptr;
    bool m_bInReceive = false;  // written under m_ReceiveLock
    bool m_bHolding = false;    // a reference taken for the Receive in progress
};
