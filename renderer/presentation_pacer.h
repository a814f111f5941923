// Delivery paced by the graph's clock, as a renderer presents its samples: a
// unit with a start time waits until the clock reaches it in stream time,
// and while the filter is paused it waits for Run. Stop and a flush or
// disconnection of its pin end a wait at once.
//
// A wait sleeps on a condition variable with a timeout that reaches the
// unit's time, never spinning, and holds no lock but the pacer's own, which
// only the filter's state changes take, for a moment.
#pragma once

#include "platform/condition.h"
#include "platform/dshow.h"

#include <atomic>

class CPresentationPacer {
public:
    // A unit this far past its time when it first could be delivered counts
    // as late: a live source stamps its samples with the time it captured
    // them, which has always just passed.
    static constexpr REFERENCE_TIME kLateTolerance = 100000;  // 10 ms

    enum class Outcome { OnTime, Late, Cancelled };

    CPresentationPacer() = default;
    ~CPresentationPacer();
    CPresentationPacer(const CPresentationPacer&) = delete;
    CPresentationPacer& operator=(const CPresentationPacer&) = delete;

    void SetPacing(bool bPace);
    bool IsPacing() const { return m_bPacing.load(std::memory_order_relaxed); }

    // The filter's state changes. Running takes a reference to the clock (or
    // none, and then nothing waits).
    void Running(IReferenceClock* pClock, REFERENCE_TIME tStart);
    void Paused();
    void Stopped();
    // A pin's flush or disconnection: its waits in progress end.
    void Cancel(std::atomic<ULONG>* pPinCancels);

    // Waits until the unit may be delivered: at once when pacing is off;
    // Cancelled when a Stop or the pin's cancel ended the wait. For Late,
    // *pLateness is how far past its time the unit was.
    Outcome Wait(const std::atomic<ULONG>& pinCancels, REFERENCE_TIME start, REFERENCE_TIME* pLateness);

private:
    void SetClock(IReferenceClock* pClock);

    std::atomic<bool> m_bPacing{false};
    CCritSec m_Lock;
    CCondition m_Changed;
    FILTER_STATE m_State = State_Stopped;
    IReferenceClock* m_pClock = nullptr;
    REFERENCE_TIME m_tStart = 0;
    ULONGLONG m_Stops = 0;
};
