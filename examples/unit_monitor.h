// What one pin's ITarvelin2 unit callback saw: the records with their times,
// formats and numbers, when each data unit arrived, and the release notice of
// the registration.
//
// UnitMonitor::OnUnit is the pin's TarvelinUnitCallback and OnRelease its
// TarvelinReleaseCallback; both run on the pin's streaming thread (OnRelease
// also inside SetUnitCallback when no delivery uses the registration). The
// main thread reads the summary meanwhile.
#pragma once

#include <windows.h>

#include <vector>

#include "tarvelin.h"

namespace demo {

struct UnitSummary {
    LONG units = 0;                                // data records
    LONGLONG bytes = 0;                            // their lengths
    LONG endOfStreams = 0;                         // end-of-stream records
    LONG flushes = 0;                              // flush records
    LONG late = 0;                                 // data records flagged TARVELIN_LATE
    LONG outOfSequence = 0;                        // data records whose sequence was not the count before them
    LONG timed = 0;                                // data records with a start time
    REFERENCE_TIME firstStart = 0, lastStart = 0;  // of the timed ones, in arrival order
    GUID subtype = {};                             // of the last data record
    LONG width = 0, height = 0;
    // The first data record after the latest flush record, when one came.
    bool afterFlush = false;
    ULONG afterFlushFlags = 0;
    REFERENCE_TIME afterFlushStart = 0;
};

// Milliseconds between consecutive arrivals: the shortest, the median, the longest.
struct IntervalSummary {
    LONG count = 0;  // intervals (data units - 1)
    double minMs = 0, medianMs = 0, maxMs = 0;
};

class UnitMonitor {
public:
    UnitMonitor();
    ~UnitMonitor();
    UnitMonitor(const UnitMonitor&) = delete;
    UnitMonitor& operator=(const UnitMonitor&) = delete;

    static void __cdecl OnUnit(void* context, const TarvelinUnit* unit);
    static void __cdecl OnRelease(void* context);

    UnitSummary Summary() const;
    IntervalSummary Intervals() const;
    // Release notices received (1 once the registration was replaced and is unused).
    LONG Releases() const;
    // Waits until a data record has come (after the latest flush, with
    // `afterFlush`); false on time-out.
    bool WaitForUnit(bool afterFlush, DWORD timeoutMs) const;

private:
    mutable CRITICAL_SECTION lock_;
    UnitSummary summary_;
    std::vector<LONGLONG> arrivals_;  // performance counter at each data record
    LONGLONG frequency_ = 1;
    LONG releases_ = 0;
};

}  // namespace demo
