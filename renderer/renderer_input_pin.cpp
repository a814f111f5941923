#include "renderer/renderer_input_pin.h"

#include "renderer/filter_change_lock.h"

#include <thread>

CRendererInputPin::CRendererInputPin(CRendererFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                                     HRESULT hrWhileStopped)
    : CBaseInputPin(nullptr, pFilter, pLock, phr, pName),
      m_pRenderer(pFilter),
      m_hrWhileStopped(hrWhileStopped),
      m_Lane(pFilter->Gate()->AssignLane())
{
}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample)
{
    bool bHeld = false;
    HRESULT hr = S_OK;
    {
        CAutoLock lock_it(&m_ReceiveLock);
        // Read under the lock, which StopQuietSamples takes after clearing it.
        if (m_bQuietSamples.load(std::memory_order_relaxed) && pSample && !m_pRenderer->IsStopped() &&
            TakeQuietly(pSample)) {
            m_Counters.CountSample(S_OK, true, 0, 0, 0);
            return S_OK;
        }
        m_bSampleUsed = false;
        m_ThisSample = {};
        hr = ReceiveAdmitted(pSample, &bHeld);
        m_Counters.CountSample(hr, m_bSampleUsed, m_ThisSample.units, m_ThisSample.bytes, m_ThisSample.late);
    }
    // After every scope of the call has ended: this may delete the filter.
    if (bHeld) {
        m_pRenderer->ReleaseOwner();
    }
    return hr;
}

bool CRendererInputPin::StopQuietSamples()
{
    const bool bWere = m_bQuietSamples.exchange(false);
    // A quiet sample holds the receive lock from before it reads the flag to
    // its end: taking the lock once waits for the one in progress, and any
    // later one finds the flag cleared. Called only while the filter is
    // stopped with no admitted call in progress (CFilterChangeLock), when
    // whoever holds the lock is a quiet or a refused sample, which takes no
    // other lock and calls no one: the wait is short. It polls rather than
    // blocks: it waits for such a sample only, so it puts this lock in no
    // order with the filter lock.
    while (!m_ReceiveLock.TryLock()) {
        std::this_thread::yield();
    }
    m_ReceiveLock.Unlock();
    return bWere;
}

void CRendererInputPin::HoldFilterForThisReceive()
{
    if (m_bInReceive && !m_bHolding) {
        m_pRenderer->AddRefOwner();
        m_bHolding = true;
    }
}

HRESULT CRendererInputPin::ReceiveAdmitted(IMediaSample* pSample, bool* pbHeld)
{
    CDeliveryGate::CStreamScope receiving(m_pRenderer->Gate(), m_Lane, m_pStreamRegistration);
    if (!receiving.Admitted()) {
        return pSample || m_hrWhileStopped != VFW_E_WRONG_STATE ? m_hrWhileStopped : E_POINTER;
    }
    m_pfnStream = receiving.Function();
    m_pStreamContext = receiving.Context();
    // Handed back while the lock is held, so that the next Receive starts clean.
    struct CHoldHandOver {
        CRendererInputPin* pPin;
        bool* pbHeld;
        ~CHoldHandOver()
        {
            *pbHeld = pPin->m_bHolding;
            pPin->m_bHolding = false;
            pPin->m_bInReceive = false;
            pPin->m_pReceiving = nullptr;
        }
    } handOver{this, pbHeld};
    m_bInReceive = true;
    m_pReceiving = &receiving;
    // Before the flushing check: a flush counted after this finds the flag set.
    m_FlushesAtAdmission = m_FlushesBegun.load();
    if (!pSample) {
        return E_POINTER;
    }
    // Connections change only while no Receive is in progress, so this holds
    // for the whole call.
    if (!IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    if (IsFlushing()) {
        return S_FALSE;
    }
    if (HasEnded()) {
        return VFW_E_SAMPLE_REJECTED_EOS;
    }
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* pData = nullptr;
    LONG length = 0;
    if (ReadSampleBytes(pSample, &pData, &length)) {
        RenderSample(pSample, pData, length);
    }
    return hr;
}

// An upstream filter with samples of its own may claim more data than the
// buffer holds; nothing beyond the buffer is read.
bool CRendererInputPin::ReadSampleBytes(IMediaSample* pSample, BYTE** ppData, LONG* pLength)
{
    const LONG size = pSample->GetSize();
    LONG length = pSample->GetActualDataLength();
    if (length > size) {
        length = size;
    }
    BYTE* pData = nullptr;
    if (length <= 0 || FAILED(pSample->GetPointer(&pData)) || !pData) {
        return false;
    }
    *ppData = pData;
    *pLength = length;
    return true;
}

CPresentationPacer::Outcome CRendererInputPin::WaitForPresentation(REFERENCE_TIME start, REFERENCE_TIME* pLateness)
{
    CPresentationPacer* pPacer = m_pRenderer->Pacer();
    if (!pPacer->IsPacing() || !m_pReceiving) {
        return CPresentationPacer::Outcome::OnTime;
    }
    m_pReceiving->SetAside();
    const CPresentationPacer::Outcome outcome = pPacer->Wait(m_PaceCancels, start, pLateness);
    m_pReceiving->ReadAgain(m_pStreamRegistration);
    m_pfnStream = m_pReceiving->Function();
    m_pStreamContext = m_pReceiving->Context();
    return outcome;
}

void CRendererInputPin::SendLateness(REFERENCE_TIME lateness, REFERENCE_TIME start)
{
    Quality q;
    q.Type = Famine;
    q.Proportion = 1000;
    q.Late = lateness;
    q.TimeStamp = start;
    IBaseFilter* pSelf = static_cast<IBaseFilter*>(m_pRenderer);
    if (m_pQSink) {
        m_pQSink->Notify(pSelf, q);
        return;
    }
    IQualityControl* pUpstream = nullptr;
    if (m_Connected &&
        SUCCEEDED(m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&pUpstream))) &&
        pUpstream) {
        pUpstream->Notify(pSelf, q);
        pUpstream->Release();
    }
}

STDMETHODIMP CRendererInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    m_tSegmentStart.store(tStart, std::memory_order_relaxed);
    return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

STDMETHODIMP CRendererInputPin::EndOfStream()
{
    CFilterHold hold(m_pRenderer);
    CDeliveryGate::CStreamScope notice(m_pRenderer->Gate(), m_Lane);
    if (!notice.Admitted()) {
        return S_OK;
    }
    return m_pRenderer->EndOfStreamReceived(this);
}

STDMETHODIMP CRendererInputPin::BeginFlush()
{
    {
        CAutoLock lock_it(m_pLock);
        CBaseInputPin::BeginFlush();
        m_FlushesBegun.fetch_add(1);
        m_pRenderer->FlushStarted(this);
    }
    // A unit waiting for its time is stale.
    m_pRenderer->Pacer()->Cancel(&m_PaceCancels);
    return S_OK;
}

STDMETHODIMP CRendererInputPin::EndFlush()
{
    CAutoLock lock_it(m_pLock);
    CBaseInputPin::EndFlush();
    m_pRenderer->FlushEnded(this);
    return S_OK;
}

STDMETHODIMP CRendererInputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    if (!pConnector || !pmt) {
        return E_POINTER;
    }
    CFilterChangeLock lock_it(m_pRenderer);
    if (FAILED(lock_it.Result())) {
        return lock_it.Result();
    }
    m_pRenderer->EnterConnection();
    // The figures start again with the connection, also for its own format
    // report; a connection refused leaves them as they were. A pin already
    // connected keeps them: the base class refuses.
    const bool bFresh = !IsConnected();
    const CPinCounters::Origin before = m_Counters.CurrentOrigin();
    if (bFresh) {
        m_Counters.StartAgain();
    }
    const HRESULT hr = CBaseInputPin::ReceiveConnection(pConnector, pmt);
    if (bFresh && FAILED(hr)) {
        m_Counters.ReturnTo(before);
    }
    m_pRenderer->LeaveConnection();
    return hr;
}

STDMETHODIMP CRendererInputPin::Disconnect()
{
    CFilterChangeLock lock_it(m_pRenderer);
    if (FAILED(lock_it.Result())) {
        return lock_it.Result();
    }
    return CBaseInputPin::Disconnect();
}

HRESULT CRendererInputPin::Active()
{
    CAutoLock lock_it(m_pLock);
    if (IsConnected()) {
        CBaseInputPin::Active();
    }
    return S_OK;
}

HRESULT CRendererInputPin::Inactive()
{
    CAutoLock lock_it(m_pLock);
    CBaseInputPin::Inactive();
    return S_OK;
}

HRESULT CRendererInputPin::BreakConnect()
{
    m_bEndOfStream.store(false);
    m_pRenderer->Pacer()->Cancel(&m_PaceCancels);
    return CBaseInputPin::BreakConnect();
}
