// The road of a unit with its times and flags in hand: one whose times
// matter (pacing, the position), that makes a record (a unit callback, the
// copy of the latest unit), or that a pin converted or assembled. Kept out
// of the plain pass-through road, so that a plain Receive pays nothing for it.
#include "pins/host_input_pin.h"

void CHostInputPin::DeliverStamped(const SampleStamp& stamp, BYTE* pData, LONG length)
{
    ULONG flags = 0;
    if (stamp.HasStart()) {
        if (m_pRenderer->Pacer()->IsPacing()) {
            REFERENCE_TIME lateness = 0;
            const CPresentationPacer::Outcome outcome = WaitForPresentation(stamp.start, &lateness);
            if (outcome == CPresentationPacer::Outcome::Cancelled) {
                return;
            }
            if (outcome == CPresentationPacer::Outcome::Late) {
                flags |= TARVELIN_LATE;
                SendLateness(lateness, stamp.start);
            }
        }
        m_tLastStart.store(stamp.start, std::memory_order_relaxed);
        m_bHasLastStart.store(true, std::memory_order_release);
    }
    MarkSampleUsed();
    if (m_bFormatChanged.load(std::memory_order_relaxed) && m_bFormatChanged.exchange(false)) {
        flags |= TARVELIN_FORMAT_CHANGED;
    }
    if (NeedsRecord()) {
        TarvelinUnit unit = Record(TARVELIN_UNIT_SAMPLE, stamp, flags, UnitsBeforeNext());
        unit.length = length;
        unit.data = pData;
        CountUnit(length, (flags & TARVELIN_LATE) != 0);
        m_Latest.Keep(unit, pData, length);
        CUnitRegistration::CUse use(&m_UnitCallback);
        CallSampleCallback(pData, length);
        if (BeginUnitCallback()) {
            HoldFilterForThisReceive();
            CountIfThrew(use.Deliver(unit));
            if (EndUnitCallback()) {
                DeliverNotice(TARVELIN_UNIT_FLUSH);
            }
        }
        return;
    }
    CountUnit(length, (flags & TARVELIN_LATE) != 0);
    CallSampleCallback(pData, length);
}
