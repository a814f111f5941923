#include "pins/host_input_pin.h"

#include "pins/pin_owner.h"

CHostInputPin::CHostInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName, ULONG index, HRESULT hrWhileStopped)
    : CRendererInputPin(pFilter, pFilter->FilterLock(), phr, pName, hrWhileStopped),
      m_pOwner(pFilter),
      m_Index(index),
      m_SampleCallback(pFilter->Gate(), Lane()),
      m_UnitCallback(Counters())
{
    SetStreamRegistration(m_SampleCallback.Registration());
}

void CHostInputPin::SetSampleCallback(SampleCallback pfnCallback, void* pContext)
{
    m_SampleCallback.Set(pfnCallback, pContext);
}

HRESULT CHostInputPin::SetUnitCallback(TarvelinUnitCallback pfn, void* pContext, TarvelinReleaseCallback pfnRelease)
{
    return m_UnitCallback.Replace(pfn, pContext, pfnRelease);
}

bool CHostInputPin::LastDeliveredPosition(REFERENCE_TIME* pPosition) const
{
    if (!m_bHasLastStart.load(std::memory_order_acquire)) {
        return false;
    }
    *pPosition = m_tLastStart.load(std::memory_order_relaxed) + SegmentStart();
    return true;
}

void CHostInputPin::SetDeliveredFormat(const DeliveredFormat& format)
{
    CSpinHold lock_it(&m_FormatLock);
    m_Format = format;
    m_bFormatChanged.store(true, std::memory_order_relaxed);
}

TarvelinUnit CHostInputPin::Record(ULONG kind, const SampleStamp& stamp, ULONG extraFlags, ULONGLONG sequence)
{
    TarvelinUnit unit = {};
    unit.cbSize = sizeof(unit);
    unit.pin = m_Index;
    unit.kind = kind;
    unit.flags = stamp.flags | extraFlags;
    unit.sequence = static_cast<ULONG>(sequence);
    unit.start = stamp.start;
    unit.stop = stamp.stop;
    CSpinHold lock_it(&m_FormatLock);
    unit.subtype = m_Format.subtype;
    unit.width = m_Format.width;
    unit.height = m_Format.height;
    unit.stride = m_Format.stride;
    return unit;
}

void CHostInputPin::CountIfThrew(bool bReturned)
{
    if (!bReturned) {
        Counters()->CountCallbackException();
    }
}

void CHostInputPin::DeliverSample(const SampleStamp& stamp, BYTE* pData, LONG length)
{
    if (length > 0) {
        DeliverStamped(stamp, pData, length);
    }
}

// The plain unit (no times to act on, no record to make) takes the short
// road; everything else is in DeliverStamped.
void CHostInputPin::DeliverSample(IMediaSample* pSample, BYTE* pData, LONG length)
{
    if (length <= 0) {
        return;
    }
    if (NeedsStamp()) {
        DeliverStamped(ReadSampleStamp(pSample, NeedsRecord()), pData, length);
        return;
    }
    MarkSampleUsed();
    if (m_bFormatChanged.load(std::memory_order_relaxed)) {
        m_bFormatChanged.store(false, std::memory_order_relaxed);
    }
    CountUnit(length, false);
    CallSampleCallback(pData, length);
}

// A flush that begins while a unit's record is with the unit callback leaves
// its own record to that delivery, to follow it; a unit whose sample was
// admitted before a flush began is stale, and its record is not delivered.
bool CHostInputPin::BeginUnitCallback()
{
    CSpinHold lock_it(&m_OrderLock);
    if (FlushBeganDuringReceive()) {
        return false;
    }
    m_bUnitInCallback = true;
    return true;
}

bool CHostInputPin::EndUnitCallback()
{
    CSpinHold lock_it(&m_OrderLock);
    m_bUnitInCallback = false;
    const bool bFlushOwed = m_bFlushOwed;
    m_bFlushOwed = false;
    return bFlushOwed;
}

void CHostInputPin::DeliverNotice(ULONG kind)
{
    if (m_UnitCallback.IsEmpty()) {
        return;
    }
    const TarvelinUnit unit = Record(kind, SampleStamp(), 0, Counters()->UnitsDelivered());
    CUnitRegistration::CUse use(&m_UnitCallback);
    CountIfThrew(use.Deliver(unit));
}

void CHostInputPin::EndOfStreamTaken()
{
    Counters()->CountEndOfStream();
    DeliverNotice(TARVELIN_UNIT_END_OF_STREAM);
}

// The record goes out inside a streaming call of the pin, so that Stop waits
// for it, and not while the filter is stopped; after a unit's record still
// with the unit callback, by that delivery.
STDMETHODIMP CHostInputPin::BeginFlush()
{
    const HRESULT hr = CRendererInputPin::BeginFlush();
    m_bHasLastStart.store(false, std::memory_order_relaxed);
    bool bConnected = false;
    {
        CAutoLock lock_it(m_pLock);
        bConnected = IsConnected();
    }
    if (m_UnitCallback.IsEmpty() || !bConnected) {
        return hr;
    }
    {
        CSpinHold lock_it(&m_OrderLock);
        if (m_bUnitInCallback) {
            m_bFlushOwed = true;
            return hr;
        }
    }
    CFilterHold hold(m_pRenderer);
    CDeliveryGate::CStreamScope notice(m_pOwner->Gate(), Lane());
    if (notice.Admitted()) {
        DeliverNotice(TARVELIN_UNIT_FLUSH);
    }
    return hr;
}

STDMETHODIMP CHostInputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    const bool bWasConnected = IsConnected();
    const HRESULT hr = CRendererInputPin::ReceiveConnection(pConnector, pmt);
    if (SUCCEEDED(hr) && !bWasConnected) {
        m_bHasLastStart.store(false, std::memory_order_relaxed);
        m_bFormatChanged.store(true, std::memory_order_relaxed);
    }
    return hr;
}
