#include "unit_monitor.h"

#include <algorithm>

namespace demo {

namespace {

class Locked {
public:
    explicit Locked(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~Locked() { LeaveCriticalSection(&cs_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CRITICAL_SECTION& cs_;
};

}  // namespace

UnitMonitor::UnitMonitor()
{
    InitializeCriticalSection(&lock_);
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    frequency_ = f.QuadPart;
}

UnitMonitor::~UnitMonitor() { DeleteCriticalSection(&lock_); }

void __cdecl UnitMonitor::OnUnit(void* context, const TarvelinUnit* unit)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    auto* self = static_cast<UnitMonitor*>(context);
    if (!self || !unit)
        return;
    Locked lock(self->lock_);
    UnitSummary& s = self->summary_;
    switch (unit->kind) {
        case TARVELIN_UNIT_END_OF_STREAM:
            ++s.endOfStreams;
            return;
        case TARVELIN_UNIT_FLUSH:
            ++s.flushes;
            s.afterFlush = false;
            return;
        case TARVELIN_UNIT_SAMPLE:
            break;
        default:
            return;
    }
    if (unit->sequence != (ULONG)s.units)
        ++s.outOfSequence;
    ++s.units;
    s.bytes += unit->length;
    if (unit->flags & TARVELIN_LATE)
        ++s.late;
    if (unit->flags & TARVELIN_TIME_VALID) {
        if (s.timed == 0)
            s.firstStart = unit->start;
        s.lastStart = unit->start;
        ++s.timed;
    }
    s.subtype = unit->subtype;
    s.width = unit->width;
    s.height = unit->height;
    if (s.flushes > 0 && !s.afterFlush) {
        s.afterFlush = true;
        s.afterFlushFlags = unit->flags;
        s.afterFlushStart = unit->start;
    }
    self->arrivals_.push_back(now.QuadPart);
}

void __cdecl UnitMonitor::OnRelease(void* context)
{
    auto* self = static_cast<UnitMonitor*>(context);
    Locked lock(self->lock_);
    ++self->releases_;
}

UnitSummary UnitMonitor::Summary() const
{
    Locked lock(lock_);
    return summary_;
}

IntervalSummary UnitMonitor::Intervals() const
{
    std::vector<double> ms;
    {
        Locked lock(lock_);
        for (size_t i = 1; i < arrivals_.size(); ++i)
            ms.push_back((double)(arrivals_[i] - arrivals_[i - 1]) * 1000.0 / (double)frequency_);
    }
    IntervalSummary r;
    if (ms.empty())
        return r;
    std::sort(ms.begin(), ms.end());
    r.count = (LONG)ms.size();
    r.minMs = ms.front();
    r.maxMs = ms.back();
    const size_t mid = ms.size() / 2;
    r.medianMs = ms.size() % 2 ? ms[mid] : (ms[mid - 1] + ms[mid]) / 2;
    return r;
}

LONG UnitMonitor::Releases() const
{
    Locked lock(lock_);
    return releases_;
}

bool UnitMonitor::WaitForUnit(bool afterFlush, DWORD timeoutMs) const
{
    const DWORD t0 = GetTickCount();
    for (;;) {
        {
            Locked lock(lock_);
            if (afterFlush ? summary_.afterFlush : summary_.units > 0)
                return true;
        }
        const DWORD spent = GetTickCount() - t0;
        if (spent >= timeoutMs)
            return false;
        Sleep(10);
    }
}

}  // namespace demo
