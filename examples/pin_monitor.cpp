/*
 * Collects what a pin's callbacks report, for other threads to read while the graph runs. The
 * static callbacks get their monitor through the context pointer and update it under its lock; the
 * readers take the same lock and return copies. PinMonitor keeps two running CRCs, one over
 * delivered bytes and one over the units a source announced through Expect, so the two streams can
 * be compared without storing them.
 */
#include "pin_monitor.h"

#include <dshow.h>

#include "video_subtypes.h"

namespace demo {

namespace {

// Holds the critical section for the life of the object, so each return path releases it.
class Locked {
public:
    explicit Locked(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~Locked() { LeaveCriticalSection(&cs_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CRITICAL_SECTION& cs_;
};

LONGLONG Counter()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

}  // namespace

PinMonitor::PinMonitor(const wchar_t* pin, int keepIndex) : pin_(pin), keepIndex_(keepIndex)
{
    InitializeCriticalSection(&lock_);
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    frequency_ = f.QuadPart;
}

PinMonitor::~PinMonitor() { DeleteCriticalSection(&lock_); }

void PinMonitor::OnSample(void* context, BYTE* data, LONG length)
{
    // Taken before the lock, so that waiting for a reader does not count as a late callback.
    const LONGLONG now = Counter();
    auto* self = static_cast<PinMonitor*>(context);
    Locked lock(self->lock_);
    PinStats& s = self->stats_;
    // The first unit has no interval before it and sets both size bounds; starting from 0 would
    // leave the minimum at 0.
    if (s.units == 0) {
        self->first_ = now;
        s.minBytes = s.maxBytes = length;
    } else {
        if (now - self->last_ > self->worst_)
            self->worst_ = now - self->last_;
        if (length < s.minBytes)
            s.minBytes = length;
        if (length > s.maxBytes)
            s.maxBytes = length;
    }
    self->last_ = now;
    self->crc_.Update(data, (size_t)length);
    // With keepIndex 2, units 0, 1 and 2 each overwrite the copy and unit 3 leaves it alone.
    if (s.units <= self->keepIndex_) {
        self->kept_.assign(data, data + length);
        self->keptIndex_ = s.units;
    }
    ++s.units;
    s.bytes += length;
}

PinStats PinMonitor::Stats() const
{
    Locked lock(lock_);
    PinStats s = stats_;
    s.crc = crc_.Value();
    // n units have n - 1 intervals between them: 31 units whose first and last are 1.5 s apart
    // give a mean of 50 ms. With one unit the mean stays 0.
    if (s.units > 1)
        s.meanMs = (double)(last_ - first_) * 1000.0 / frequency_ / (s.units - 1);
    s.worstMs = (double)worst_ * 1000.0 / frequency_;
    return s;
}

std::vector<BYTE> PinMonitor::KeptUnit(int* index) const
{
    Locked lock(lock_);
    *index = keptIndex_;
    return kept_;
}

void PinMonitor::Expect(const BYTE* data, size_t length)
{
    Locked lock(lock_);
    ++expectedUnits_;
    expectedCrc_.Update(data, length);
}

LONG PinMonitor::ExpectedUnits() const
{
    Locked lock(lock_);
    return expectedUnits_;
}

uint32_t PinMonitor::ExpectedCrc() const
{
    Locked lock(lock_);
    return expectedCrc_.Value();
}

// Has to be constructed on the thread that connects the pins, because OnFormat takes a report from
// a different thread as one that came with a sample.
FormatMonitor::FormatMonitor(const wchar_t* pin, Console* console)
    : pin_(pin), console_(console), mainThread_(GetCurrentThreadId())
{
    InitializeCriticalSection(&lock_);
}

FormatMonitor::~FormatMonitor() { DeleteCriticalSection(&lock_); }

void FormatMonitor::OnFormat(void* context, VideoFormatInfo* format, int size)
{
    auto* self = static_cast<FormatMonitor*>(context);
    if (!self || !format)
        return;
    {
        // The lock covers just the stored report and is released before printing, so slow console
        // output does not hold up readers.
        Locked lock(self->lock_);
        ++self->count_;
        self->last_ = *format;
    }
    const bool connecting = GetCurrentThreadId() == self->mainThread_;
    self->console_->Print("    %ls reports %ld x %ld, %ld fps, %s / %s (%d bytes%s)", self->pin_, format->width,
                          format->height, format->frameRate,
                          IsEqualGUID(format->majortype, MEDIATYPE_Video) ? "Video" : "other",
                          SubtypeName(format->subtype).c_str(), size, connecting ? "" : ", from a sample");
}

int FormatMonitor::Count() const
{
    Locked lock(lock_);
    return count_;
}

bool FormatMonitor::Last(VideoFormatInfo* info) const
{
    Locked lock(lock_);
    *info = last_;
    // With no report yet, info has been filled with zeros.
    return count_ > 0;
}

}  // namespace demo
