// A filter that renders: the graph counts it among the filters whose end of
// stream completes the graph. Above the classic filter base it adds the
// delivery gate's waits to the state changes and to leaving the graph, and
// the end-of-stream and flush state that decides EC_COMPLETE.
#pragma once

#include "platform/basefilter.h"
#include "renderer/delivery_gate.h"
#include "renderer/presentation_pacer.h"

#include <atomic>

class CRendererInputPin;
class CRendererFilter;

// A reference to the filter for the length of a streaming call that may call
// the host: a host callback may release the host's last one, and the pins
// are the filter's.
class CFilterHold {
public:
    explicit CFilterHold(CRendererFilter* pFilter);
    ~CFilterHold();
    CFilterHold(const CFilterHold&) = delete;
    CFilterHold& operator=(const CFilterHold&) = delete;

private:
    CRendererFilter* m_pFilter;
};

class CRendererFilter : public CBaseFilter {
public:
    CRendererFilter(const WCHAR* pName, IUnknown* pOuter, CCritSec* pLock, REFCLSID clsid);

    // The derived filter's input pins, by index; GetPin answers the same.
    virtual CRendererInputPin* GetInputPin(int index) = 0;
    CBasePin* GetPin(int index) override;

    // The streaming calls in progress on the filter's pins and the host calls
    // they make.
    CDeliveryGate* Gate() { return &m_Gate; }
    // Delivery paced by the graph's clock, off until the host turns it on.
    CPresentationPacer* Pacer() { return &m_Pacer; }

    // The pins note the times of what they deliver only once someone has
    // asked the filter for its position.
    void WantPositions() { m_bPositionsWanted.store(true, std::memory_order_relaxed); }
    bool PositionsWanted() const { return m_bPositionsWanted.load(std::memory_order_relaxed); }

    // Stop returns once no streaming call that began before it is still in
    // progress, also when another thread stopped the filter first; only the
    // caller's own and those that wait for the caller are not waited for,
    // so a host callback may stop the filter.
    STDMETHODIMP Stop() override;
    // Leaving the stopped state waits for the streaming calls of the stop and
    // forgets every end of stream (while stopped none is taken).
    STDMETHODIMP Pause() override;
    // Signals an end of the stream that came while paused, and with no pin
    // connected signals one at each Run.
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    // Leaving the graph waits for a notification in flight to its event sink.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;

    // Held around a pin's connection, which reports to the host: while it is
    // above 0, CFilterChangeLock refuses. Changed under the filter lock.
    void EnterConnection() { ++m_cConnecting; }
    void LeaveConnection() { --m_cConnecting; }
    bool IsConnecting() const { return m_cConnecting > 0; }

private:
    friend class CRendererInputPin;

    // A connected pin's upstream filter has sent its last sample: S_OK, or
    // S_FALSE while the pin flushes, which does not count. Once every
    // connected pin has ended while the filter runs, the graph gets one
    // EC_COMPLETE. Called inside the pin's admitted streaming call.
    HRESULT EndOfStreamReceived(CRendererInputPin* pPin);
    // A flush of a connected pin starts its stream again.
    void FlushStarted(CRendererInputPin* pPin);
    void FlushEnded(CRendererInputPin* pPin);

    // With the filter lock held: whether EC_COMPLETE is due now; it is then
    // taken as sent.
    bool TakeCompletion();
    // Sent without the filter lock (the graph takes locks of its own), inside
    // an admitted streaming call, so that Stop and leaving the graph wait for it.
    void SendCompletion();
    void ForgetEndsOfStream();

    CDeliveryGate m_Gate;
    CPresentationPacer m_Pacer;
    std::atomic<bool> m_bPositionsWanted{false};
    const int m_NoticeLane;  // for the completion that Run sends
    bool m_bCompletionSent = false;
    int m_cConnecting = 0;
};

inline CFilterHold::CFilterHold(CRendererFilter* pFilter) : m_pFilter(pFilter) { m_pFilter->AddRefOwner(); }
inline CFilterHold::~CFilterHold() { m_pFilter->ReleaseOwner(); }
