// What the three input pins share: the host's sample callback, the unit
// callback with its records, the copy of the latest unit, the clock's pacing,
// and the renderer's receive protocol beneath them.
#pragma once

#include "pins/host_call.h"
#include "pins/latest_unit.h"
#include "pins/unit_description.h"
#include "pins/unit_registration.h"
#include "renderer/renderer_input_pin.h"
#include "tarvelin.h"

class CPinOwner;

class CHostInputPin : public CRendererInputPin {
public:
    // index: TARVELIN_CAPTURE, _PREVIEW or _RECV, as records name the pin.
    // hrWhileStopped: what a sample gets while the filter is stopped.
    CHostInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName, ULONG index, HRESULT hrWhileStopped);

    // Registers the receiver of every unit this pin delivers; waits for the
    // deliveries that use the one it replaces.
    void SetSampleCallback(SampleCallback pfnCallback, void* pContext);
    // The same for unit records, without waiting.
    HRESULT SetUnitCallback(TarvelinUnitCallback pfn, void* pContext, TarvelinReleaseCallback pfnRelease);
    CLatestUnit* LatestUnit() { return &m_Latest; }

    // The start time of the last unit delivered since the connection or the
    // latest flush, plus the segment start.
    bool LastDeliveredPosition(REFERENCE_TIME* pPosition) const;

    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;

protected:
    // The sample's times when pacing, a record or the position needs them,
    // with the flags when a record may.
    SampleStamp StampOf(IMediaSample* pSample) const
    {
        if (!NeedsStamp()) {
            return SampleStamp();
        }
        return ReadSampleStamp(pSample, NeedsRecord());
    }
    bool NeedsRecord() const { return !m_UnitCallback.IsEmpty() || m_Latest.IsKeeping(); }
    bool NeedsStamp() const
    {
        return NeedsRecord() || m_pRenderer->Pacer()->IsPacing() || m_pRenderer->PositionsWanted();
    }

    // Hands one unit on: waits for its time when the filter paces, counts
    // it, keeps its copy, and calls the sample callback (with a callback and
    // a context registered) and then the unit callback.
    void DeliverSample(const SampleStamp& stamp, BYTE* pData, LONG length);
    // The same for the sample's own bytes, reading its times only when they
    // are needed.
    void DeliverSample(IMediaSample* pSample, BYTE* pData, LONG length);

    // The format that the units from here on have; the next unit is marked
    // as the first of it.
    void SetDeliveredFormat(const DeliveredFormat& format);

    CPinOwner* const m_pOwner;

private:
    void EndOfStreamTaken() override;
    // DeliverSample with the times and flags in hand.
    void DeliverStamped(const SampleStamp& stamp, BYTE* pData, LONG length);
    // A record of a kind without data, to the unit callback.
    void DeliverNotice(ULONG kind);
    // Around a data unit's unit callback: false when the unit is stale; then
    // true when a flush's record is owed.
    bool BeginUnitCallback();
    bool EndUnitCallback();
    TarvelinUnit Record(ULONG kind, const SampleStamp& stamp, ULONG extraFlags, ULONGLONG sequence);
    void CountIfThrew(bool bReturned);
    // The sample callback read at admission, if any, with the filter held.
    void CallSampleCallback(BYTE* pData, LONG length)
    {
        if (StreamFunction()) {
            HoldFilterForThisReceive();
            CountIfThrew(
                CHostRegistration<SampleCallback>::CallRead(StreamFunction(), StreamContext(), true, pData, length));
        }
    }

    const ULONG m_Index;
    CHostRegistration<SampleCallback> m_SampleCallback;
    CUnitRegistration m_UnitCallback;
    CLatestUnit m_Latest;
    // m_Format is written at connection and by the streaming thread; a flush's
    // record reads it on its own thread.
    mutable CSpinLock m_FormatLock;
    DeliveredFormat m_Format;
    std::atomic<bool> m_bFormatChanged{false};
    // Orders a flush's record after a unit record in progress.
    CSpinLock m_OrderLock;
    bool m_bUnitInCallback = false;
    bool m_bFlushOwed = false;
    std::atomic<REFERENCE_TIME> m_tLastStart{0};
    std::atomic<bool> m_bHasLastStart{false};
};
