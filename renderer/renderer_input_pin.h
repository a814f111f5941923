// An input pin of a renderer: every streaming call passes the filter's
// delivery gate, a flush refuses samples and ignores the end of the stream
// until it ends, and after the end of the stream samples are refused until
// Stop or a flush. Connection changes wait for the streaming calls of a stop.
#pragma once

#include "platform/inputpin.h"
#include "renderer/pin_counters.h"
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
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT BreakConnect() override;

    bool HasEnded() const { return m_bEndOfStream.load(); }
    bool IsFlushing() const { return m_bFlushing.load(); }
    // The start of the segment that the upstream filter's times count from.
    REFERENCE_TIME SegmentStart() const { return m_tSegmentStart.load(std::memory_order_relaxed); }

    PinFigures Figures() const { return m_Counters.Read(); }

protected:
    // Renders one accepted sample whose data are length (> 0) bytes at pData.
    // Runs inside Receive.
    virtual void RenderSample(IMediaSample* pSample, BYTE* pData, LONG length) = 0;
    // An end of stream that counted, inside its streaming call, before the
    // graph may hear of completion.
    virtual void EndOfStreamTaken() {}

    // A sample the pin takes without the delivery gate, under the receive
    // lock while the filter is not stopped: one that calls no one and
    // delivers nothing, such as a fragment of a unit being assembled. Answers
    // false to take the sample the usual way. Only asked while quiet samples
    // are allowed; whatever it changes, code outside Receive changes only
    // while they are stopped (StopQuietSamples).
    virtual bool TakeQuietly(IMediaSample* pSample) { return false; }
    void AllowQuietSamples(bool bAllow) { m_bQuietSamples.store(bAllow); }
    // Stops quiet samples, waiting for the one in progress (a copy into a
    // buffer, soon done); answers whether they were allowed.
    bool StopQuietSamples();

    // The sample's data, at most GetSize() bytes; false when it has none.
    static bool ReadSampleBytes(IMediaSample* pSample, BYTE** ppData, LONG* pLength);
    // Inside Receive: the sample's data reached a unit, or one being built.
    void MarkSampleUsed() { m_bSampleUsed = true; }
    // Inside Receive: a unit handed on, counted with the sample.
    void CountUnit(LONG length, bool bLate)
    {
        ++m_ThisSample.units;
        m_ThisSample.bytes += static_cast<ULONGLONG>(length);
        m_ThisSample.late += bLate ? 1 : 0;
    }
    // Inside Receive: the units handed on since the connection, before the next.
    ULONGLONG UnitsBeforeNext() const { return m_Counters.OwnUnitsDelivered() + m_ThisSample.units; }
    CPinCounters* Counters() { return &m_Counters; }

    // Inside Receive, before delivering a unit with a start time: waits while
    // the filter paces, with the registration read at admission set aside,
    // and reads it again afterwards. Cancelled means the unit is not
    // delivered (a Stop, a flush or a disconnection ended the wait).
    CPresentationPacer::Outcome WaitForPresentation(REFERENCE_TIME start, REFERENCE_TIME* pLateness);
    // Inside Receive: whether a flush began since the sample was admitted,
    // which makes its unit stale.
    bool FlushBeganDuringReceive() const { return m_FlushesBegun.load() != m_FlushesAtAdmission; }

    // Tells the upstream filter (or the quality sink set on the pin) that a
    // unit came late.
    void SendLateness(REFERENCE_TIME lateness, REFERENCE_TIME start);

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
    // waited for under the filter lock, but by StopQuietSamples while no
    // admitted call can hold it.
    CCritSec m_ReceiveLock;
    const int m_Lane;
    std::atomic<bool> m_bEndOfStream{false};  // written under the filter lock
    const CDeliveryGate::Registration* m_pStreamRegistration = nullptr;
    // As the Receive in progress read it; written under m_ReceiveLock.
    void (*m_pfnStream)() = nullptr;
    void* m_pStreamContext = nullptr;
    bool m_bInReceive = false;   // written under m_ReceiveLock
    bool m_bHolding = false;     // a reference taken for the Receive in progress
    bool m_bSampleUsed = false;  // written under m_ReceiveLock
    // What the Receive in progress handed on; written under m_ReceiveLock.
    struct ThisSample {
        ULONG units = 0;
        ULONGLONG bytes = 0;
        ULONG late = 0;
    } m_ThisSample;
    CDeliveryGate::CStreamScope* m_pReceiving = nullptr;  // the Receive in progress
    CPinCounters m_Counters;
    std::atomic<REFERENCE_TIME> m_tSegmentStart{0};
    // Counts the flushes and disconnections, which end a paced wait.
    std::atomic<ULONG> m_PaceCancels{0};
    std::atomic<ULONG> m_FlushesBegun{0};
    // Read by a sample under m_ReceiveLock; StopQuietSamples clears it, then
    // takes the lock.
    std::atomic<bool> m_bQuietSamples{false};
    ULONG m_FlushesAtAdmission = 0;  // written under m_ReceiveLock
};
