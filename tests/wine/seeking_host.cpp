// Seeking a file played into the registered module under Wine: the host writes
// an uncompressed 320x240 YUY2 AVI file (30 frames at 30 fps, each frame
// different), lets Wine's file source and AVI splitter feed "Recv In"
// (AddSourceFilter, then IGraphBuilder::Connect) and drives the graph's
// position. ITarvelin2 records every unit of the pin with the graph clock's
// time at its delivery.
//
// Each case checks:
// - the duration: the graph's IMediaSeeking, the filter's own IMediaSeeking
//   and the graph's IMediaPosition (in seconds) all give the file's;
// - a seek to the middle of the file (5000000, frame 15) while paused or
//   while running: after it the pin reports a flush, and the first unit
//   delivered is frame 15, byte for byte, at time 0 of the new segment and
//   marked as a discontinuity; then frames 16 to 29 follow in order with
//   their times in that segment, and the end of the stream;
// - IMediaEvent::WaitForCompletion gives EC_COMPLETE after the seek;
// - with clock pacing, no unit before Run, each unit no earlier than its
//   time on the graph's clock, and the filter's IMediaSeeking current
//   position following the units delivered while running;
// - after the end of the stream, the filter's current position is the stop
//   position.
//
// Unpaced, the splitter passes the whole file while the graph pauses, so the
// paused case seeks after the pin's end of stream and the running case holds
// the unit callback of frame 3 until the seek's flush has reached the pin.
//
//   seeking_host [paused] [paused-paced] [running] [running-paced]   (default: all)
//
// Wine's file source and AVI splitter sit on GStreamer: without its base and
// good plug-ins for the prefix's architecture the connection fails.
#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/avi_file.h"
#include "support/check.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/process_figures.h"
#include "support/threads.h"

// Defines the module's identifiers in this file.
#include <initguid.h>
#include "tarvelin.h"

using namespace tvtest;

namespace {

const LONG kWidth = 320;
const LONG kHeight = 240;
const DWORD kRate = 30;
const int kFrames = 30;
const REFERENCE_TIME kSecond = 10000000;
const REFERENCE_TIME kDuration = kFrames * kSecond / kRate;  // 10000000
const REFERENCE_TIME kMiddle = kDuration / 2;
const int kMiddleFrame = kFrames / 2;  // starts at kMiddle
const int kRemaining = kFrames - kMiddleFrame;
const DWORD kCompletionMs = 10000;
// Bounds of the graph's own calls, which would otherwise hang the host.
const DWORD kCallMs = 30000;
// The splitter's times are whole 100 ns units of i / 30 s; either rounding is accepted.
const REFERENCE_TIME kTimeSlack = 1;
// The pacer waits until the graph clock has reached a unit's time and the
// callback reads the same clock afterwards, so a delivery is never earlier;
// 1 ms covers the millisecond steps of a clock read on another thread.
const REFERENCE_TIME kClockTolerance = 10000;
// How late a paced unit may come after a seek while running, when the test
// cannot know the Run's start: the bound the pacing tests hold units to.
const REFERENCE_TIME kFirstUnitLateness = 1000000;
// The longest a callback is held for a seek while running; far more than the seek needs.
const DWORD kHoldMs = 5000;
// The frame whose callback holds the splitter's streaming thread while the graph seeks.
const int kHeldFrame = 3;
// The paced run after the seek starts this far after the moment Run is called.
const REFERENCE_TIME kStartDelay = 1000000;  // 100 ms

REFERENCE_TIME FrameStart(int index) { return index * kSecond / kRate; }

// One record of the pin's unit callback.
struct Record {
    ULONG kind = 0;
    ULONG flags = 0;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    int frame = -1;                  // which frame of the file the bytes are, or -1
    REFERENCE_TIME deliveredAt = 0;  // graph clock at the callback; 0 without a clock
};

// What the unit callback saw, under a lock (it runs on the splitter's thread,
// the flush records on the seeking thread).
class UnitLog {
public:
    UnitLog(const std::vector<std::vector<BYTE>>* frames) : frames_(frames)
    {
        InitializeCriticalSection(&lock_);
        held_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~UnitLog()
    {
        if (clock_)
            clock_->Release();
        CloseHandle(held_);
        CloseHandle(release_);
        DeleteCriticalSection(&lock_);
    }
    UnitLog(const UnitLog&) = delete;
    UnitLog& operator=(const UnitLog&) = delete;

    // The clock that each record's delivery time is read from (null: none).
    void SetClock(IReferenceClock* clock)
    {
        if (clock)
            clock->AddRef();
        EnterCriticalSection(&lock_);
        IReferenceClock* old = clock_;
        clock_ = clock;
        LeaveCriticalSection(&lock_);
        if (old)
            old->Release();
    }

    // The sample callback of frame `frame` waits (at most kHoldMs) until Unhold, before that
    // unit reaches the unit callback.
    void HoldAt(int frame) { holdFrame_ = frame; }
    bool WaitHeld(DWORD timeoutMs) { return WaitForSingleObject(held_, timeoutMs) == WAIT_OBJECT_0; }
    void Unhold() { SetEvent(release_); }
    // Whether a held callback was let go by Unhold rather than by its time limit.
    bool HoldEndedByUnhold() const { return holdEndedByUnhold_; }

    static void __cdecl OnUnit(void* context, const TarvelinUnit* unit) { static_cast<UnitLog*>(context)->Add(*unit); }
    static void __cdecl OnSample(void* context, BYTE* data, LONG length)
    {
        static_cast<UnitLog*>(context)->Hold(data, length);
    }

    std::vector<Record> Snapshot()
    {
        EnterCriticalSection(&lock_);
        std::vector<Record> copy = records_;
        LeaveCriticalSection(&lock_);
        return copy;
    }
    size_t Size()
    {
        EnterCriticalSection(&lock_);
        const size_t n = records_.size();
        LeaveCriticalSection(&lock_);
        return n;
    }

private:
    // The frame whose bytes these are, or -1.
    int FrameOf(const BYTE* data, LONG length) const
    {
        for (size_t i = 0; data && length > 0 && i < frames_->size(); ++i) {
            const std::vector<BYTE>& f = (*frames_)[i];
            if (f.size() == (size_t)length && std::memcmp(f.data(), data, f.size()) == 0)
                return (int)i;
        }
        return -1;
    }

    void Add(const TarvelinUnit& unit)
    {
        Record r;
        r.kind = unit.kind;
        r.flags = unit.flags;
        r.start = unit.start;
        r.stop = unit.stop;
        if (unit.kind == TARVELIN_UNIT_SAMPLE)
            r.frame = FrameOf(unit.data, unit.length);
        EnterCriticalSection(&lock_);
        if (clock_)
            clock_->GetTime(&r.deliveredAt);
        records_.push_back(r);
        LeaveCriticalSection(&lock_);
    }

    void Hold(const BYTE* data, LONG length)
    {
        const int frame = FrameOf(data, length);
        if (frame >= 0 && frame == holdFrame_) {
            holdFrame_ = -1;
            SetEvent(held_);
            holdEndedByUnhold_ = WaitForSingleObject(release_, kHoldMs) == WAIT_OBJECT_0;
        }
    }

    const std::vector<std::vector<BYTE>>* frames_;
    CRITICAL_SECTION lock_;
    IReferenceClock* clock_ = nullptr;
    std::vector<Record> records_;
    HANDLE held_;
    HANDLE release_;
    volatile int holdFrame_ = -1;
    volatile bool holdEndedByUnhold_ = false;
};

// The records from `from` on, split at the first flush.
struct AfterSeek {
    bool flushed = false;
    std::vector<Record> samples;  // data units after that flush
    int endsOfStream = 0;         // end-of-stream records after that flush
    int samplesAfterEnd = 0;      // data units after the first of them
};

AfterSeek SplitAtFlush(const std::vector<Record>& records, size_t from)
{
    AfterSeek a;
    for (size_t i = from; i < records.size(); ++i) {
        const Record& r = records[i];
        if (!a.flushed) {
            a.flushed = r.kind == TARVELIN_UNIT_FLUSH;
            continue;
        }
        if (r.kind == TARVELIN_UNIT_SAMPLE) {
            a.samples.push_back(r);
            if (a.endsOfStream)
                ++a.samplesAfterEnd;
        } else if (r.kind == TARVELIN_UNIT_END_OF_STREAM) {
            ++a.endsOfStream;
        }
    }
    return a;
}

std::vector<Record> SamplesOf(const std::vector<Record>& records, size_t from, size_t to)
{
    std::vector<Record> samples;
    for (size_t i = from; i < to && i < records.size(); ++i)
        if (records[i].kind == TARVELIN_UNIT_SAMPLE)
            samples.push_back(records[i]);
    return samples;
}

// Frames 15 to 29 after the seek's flush, in order, with their times in the new segment.
void CheckRemainingUnits(const AfterSeek& a)
{
    if (!CHECK(a.flushed))
        return;
    if (!CHECK_EQ(a.samples.size(), kRemaining)) {
        for (size_t i = 0; i < a.samples.size(); ++i)
            std::printf("     unit %u after the flush: frame %d, start %lld, flags 0x%lX\n", (unsigned)i,
                        a.samples[i].frame, (long long)a.samples[i].start, (unsigned long)a.samples[i].flags);
    }
    if (!a.samples.empty()) {
        tvcheck::Scope scope("first unit after the seek");
        const Record& first = a.samples[0];
        CHECK_EQ(first.frame, kMiddleFrame);
        CHECK(first.flags & TARVELIN_TIME_VALID);
        CHECK_EQ(first.start, 0);
        CHECK(first.flags & TARVELIN_DISCONTINUITY);
    }
    for (size_t i = 1; i < a.samples.size(); ++i) {
        const Record& r = a.samples[i];
        const int frame = kMiddleFrame + (int)i;
        tvcheck::Scope scope("unit %u after the seek", (unsigned)i);
        CHECK_EQ(r.frame, frame);
        const REFERENCE_TIME expected = FrameStart(frame) - kMiddle;
        const bool timed = (r.flags & TARVELIN_TIME_VALID) != 0;
        char detail[96] = "";
        if (timed && std::llabs(r.start - expected) > kTimeSlack)
            std::snprintf(detail, sizeof detail, "start %lld, expected %lld", (long long)r.start, (long long)expected);
        tvcheck::report(timed && !detail[0], __FILE__, __LINE__, "start is the frame's time in the new segment",
                        detail);
        CHECK(!(r.flags & TARVELIN_DISCONTINUITY));
    }
    CHECK_EQ(a.endsOfStream, 1);
    CHECK_EQ(a.samplesAfterEnd, 0);
}

// Paced units after a Run at `runStart` (0: unknown): each no earlier than its
// time, and all of them spread over at least their stream times, less what
// the first was late by (at most kFirstUnitLateness when the start is unknown).
void CheckPacedDeliveries(const std::vector<Record>& samples, REFERENCE_TIME runStart)
{
    if (samples.size() < 2)
        return;
    if (runStart) {
        for (size_t i = 0; i < samples.size(); ++i) {
            const Record& r = samples[i];
            const REFERENCE_TIME due = runStart + r.start;
            char detail[96] = "";
            if (r.deliveredAt < due - kClockTolerance)
                std::snprintf(detail, sizeof detail, "unit %u delivered %lld before its time", (unsigned)i,
                              (long long)(due - r.deliveredAt));
            tvcheck::report(!detail[0], __FILE__, __LINE__, "paced unit delivered no earlier than its time", detail);
        }
    }
    const REFERENCE_TIME spread = samples.back().deliveredAt - samples.front().deliveredAt;
    const REFERENCE_TIME streamSpread = samples.back().start - samples.front().start;
    const REFERENCE_TIME firstLate =
        runStart ? std::max<REFERENCE_TIME>(0, samples.front().deliveredAt - (runStart + samples.front().start))
                 : kFirstUnitLateness;
    const bool bPaced = spread >= streamSpread - firstLate - kClockTolerance;
    char detail[128];
    std::snprintf(detail, sizeof detail, "first to last delivery %lld, their stream times %lld apart, the first late by %lld",
                  (long long)spread, (long long)streamSpread, (long long)firstLate);
    tvcheck::report(bPaced, __FILE__, __LINE__, "paced deliveries take their stream time", bPaced ? "" : detail);
    std::printf("     %u paced units over %.3f s\n", (unsigned)samples.size(), (double)spread / kSecond);
}

// The filter's IMediaSeeking::GetCurrentPosition, asked over and over while the
// graph runs after the seek, until the pin's stream has ended. Each answer made
// after a unit of the new segment was delivered is the position of a unit no
// older than the latest one the log held before the call (start plus the
// segment's start) or, once the stream ended, the stop position.
struct PositionPoll {
    std::vector<LONGLONG> answers;
    std::vector<REFERENCE_TIME> floors;  // position of the latest logged unit before each answer
    int failures = 0;
};

PositionPoll PollPositions(UnitLog& log, size_t mark, IMediaSeeking* filterSeeking)
{
    PositionPoll poll;
    const DWORD begin = GetTickCount();
    while (GetTickCount() - begin < kCompletionMs) {
        const AfterSeek before = SplitAtFlush(log.Snapshot(), mark);
        if (before.endsOfStream)
            break;
        if (!before.samples.empty()) {
            LONGLONG position = -1;
            if (filterSeeking->GetCurrentPosition(&position) == S_OK) {
                poll.answers.push_back(position);
                poll.floors.push_back(before.samples.back().start + kMiddle);
            } else {
                ++poll.failures;
            }
        }
        Sleep(7);
    }
    return poll;
}

void CheckPositions(const PositionPoll& poll, const AfterSeek& a, LONGLONG stop)
{
    tvcheck::Scope scope("current position while running");
    CHECK_EQ(poll.failures, 0);
    int between = 0;
    bool allKnown = true, allAbove = true, allInRange = true;
    for (size_t i = 0; i < poll.answers.size(); ++i) {
        const LONGLONG p = poll.answers[i];
        bool known = p == stop;
        for (const Record& r : a.samples)
            known = known || p == r.start + kMiddle;
        if (!known || p < poll.floors[i] || p < kMiddle || p > kDuration)
            std::printf("     answer %lld after a unit at %lld\n", (long long)p, (long long)poll.floors[i]);
        allKnown = allKnown && known;
        allAbove = allAbove && p >= poll.floors[i];
        allInRange = allInRange && p >= kMiddle && p <= kDuration;
        if (p > kMiddle && p < stop)
            ++between;
    }
    std::printf("     %u answers, %d inside the second half\n", (unsigned)poll.answers.size(), between);
    CHECK(allKnown);
    CHECK(allAbove);
    CHECK(allInRange);
    // The stream took about half a second: some answers came while it was on its way.
    CHECK(between > 0);
}

// Graph, filter and position interfaces of one playback.
struct Playback {
    Graph g;
    ComPtr<IBaseFilter> filter;
    ComPtr<ITarvelin2> control;
    ComPtr<IMediaEvent> events;
    ComPtr<IMediaFilter> graphFilter;
    ComPtr<IMediaSeeking> graphSeeking;
    ComPtr<IMediaPosition> graphPosition;
    ComPtr<IMediaSeeking> filterSeeking;
    ComPtr<IReferenceClock> clock;
    ComPtr<IBaseFilter> source;

    void Release()
    {
        BOUNDED(kCallMs, "releasing the graph", [&] {
            source.Reset();
            clock.Reset();
            filterSeeking.Reset();
            graphPosition.Reset();
            graphSeeking.Reset();
            graphFilter.Reset();
            events.Reset();
            control.Reset();
            g.control.Reset();
            g.graph.Reset();
        });
    }
};

template <class T>
HRESULT Query(IUnknown* object, REFIID iid, ComPtr<T>& out)
{
    return object->QueryInterface(iid, reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
}

// Builds the graph with the file into "Recv In"; sets *noSplitter when no
// filter could be found between the file source and the pin.
bool Build(Playback* p, const std::wstring& path, UnitLog* log, bool paced, bool* noSplitter)
{
    if (!CHECK_HR(p->g.Create(), S_OK))
        return false;
    IGraphBuilder* graph = p->g.graph.Get();
    if (!CHECK_HR(Query(graph, IID_IMediaEvent, p->events), S_OK) ||
        !CHECK_HR(Query(graph, IID_IMediaFilter, p->graphFilter), S_OK) ||
        !CHECK_HR(Query(graph, IID_IMediaSeeking, p->graphSeeking), S_OK) ||
        !CHECK_HR(Query(graph, IID_IMediaPosition, p->graphPosition), S_OK))
        return false;
    if (!CHECK_HR(p->g.AddNew(CLSID_Tarvelin, TARVELIN_FILTER_NAME, &p->filter), S_OK))
        return false;
    if (!CHECK_HR(Query(p->filter.Get(), IID_ITarvelin2, p->control), S_OK) ||
        !CHECK_HR(Query(p->filter.Get(), IID_IMediaSeeking, p->filterSeeking), S_OK))
        return false;
    CHECK_HR(p->control->SetUnitCallback(TARVELIN_RECV, UnitLog::OnUnit, log, nullptr), S_OK);
    CHECK_HR(p->control->SetRecvCallback(UnitLog::OnSample, log), S_OK);
    CHECK_HR(p->control->SetClockPacing(paced ? TRUE : FALSE), S_OK);

    // The graph's own clock, which the filter paces by and the records are timed with.
    ComPtr<IFilterGraph> fg;
    if (!CHECK_HR(Query(graph, IID_IFilterGraph, fg), S_OK) || !CHECK_HR(fg->SetDefaultSyncSource(), S_OK) ||
        !CHECK_HR(p->graphFilter->GetSyncSource(p->clock.GetAddressOf()), S_OK) || !CHECK(p->clock))
        return false;
    log->SetClock(p->clock.Get());

    ComPtr<IPin> in;
    if (!CHECK_HR(p->filter->FindPin(TARVELIN_PIN_RECV, &in), S_OK))
        return false;
    if (!CHECK_HR(graph->AddSourceFilter(path.c_str(), L"Source", &p->source), S_OK))
        return false;
    ComPtr<IPin> out = NthPin(p->source.Get(), PINDIR_OUTPUT, 0);
    if (!CHECK(out))
        return false;
    HRESULT hr = E_FAIL;
    BOUNDED(kCallMs, "IGraphBuilder::Connect", [&] { hr = graph->Connect(out.Get(), in.Get()); });
    if (!tvcheck::checkHr(hr, S_OK, __FILE__, __LINE__, "IGraphBuilder::Connect(file source output, \"Recv In\")")) {
        if (hr == VFW_E_CANNOT_CONNECT) {
            std::printf(
                "     no path from the file source to \"Recv In\": Wine's AVI splitter needs GStreamer's "
                "base and good plug-ins for this prefix's architecture (Debian: "
                "gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386; "
                "scripts/install-deps.sh installs them)\n");
            *noSplitter = true;
        }
        return false;
    }
    return true;
}

// The file's duration from the graph's and the filter's IMediaSeeking and the graph's IMediaPosition.
void CheckDuration(Playback& p)
{
    tvcheck::Scope scope("duration");
    LONGLONG duration = -1;
    if (CHECK_HR(p.graphSeeking->GetDuration(&duration), S_OK))
        CHECK_EQ(duration, kDuration);
    duration = -1;
    if (CHECK_HR(p.filterSeeking->GetDuration(&duration), S_OK))
        CHECK_EQ(duration, kDuration);
    REFTIME seconds = -1;
    if (CHECK_HR(p.graphPosition->get_Duration(&seconds), S_OK)) {
        char detail[64] = "";
        const bool ok = std::fabs(seconds - (double)kDuration / kSecond) < 1e-6;
        if (!ok)
            std::snprintf(detail, sizeof detail, "got %.9f s", seconds);
        tvcheck::report(ok, __FILE__, __LINE__, "IMediaPosition::get_Duration is the file's in seconds", detail);
    }
}

bool WaitUntil(UnitLog& log, size_t records, DWORD timeoutMs)
{
    const DWORD begin = GetTickCount();
    while (log.Size() < records) {
        if (GetTickCount() - begin > timeoutMs)
            return false;
        Sleep(5);
    }
    return true;
}

HRESULT SeekToMiddle(Playback& p)
{
    HRESULT hr = E_FAIL;
    LONGLONG position = kMiddle;
    BOUNDED(kCallMs, "IMediaSeeking::SetPositions", [&] {
        hr = p.graphSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    });
    return hr;
}

FILTER_STATE StateOf(Playback& p)
{
    OAFilterState state = -1;
    HRESULT hr = E_FAIL;
    BOUNDED(kCallMs, "IMediaControl::GetState", [&] { hr = p.g.control->GetState(5000, &state); });
    CHECK(SUCCEEDED(hr));
    return (FILTER_STATE)state;
}

struct SeekCase {
    const char* arg;
    bool paced;
    bool whileRunning;  // seek while the graph runs, else while it is paused
};

const SeekCase kCases[] = {
    {"paused", false, false},
    {"paused-paced", true, false},
    {"running", false, true},
    {"running-paced", true, true},
};

// Whether a record of `kind` is logged at `from` or later within `timeoutMs`.
bool WaitForRecord(UnitLog& log, size_t from, ULONG kind, DWORD timeoutMs)
{
    const DWORD begin = GetTickCount();
    for (;;) {
        const std::vector<Record> records = log.Snapshot();
        for (size_t i = from; i < records.size(); ++i)
            if (records[i].kind == kind)
                return true;
        if (GetTickCount() - begin > timeoutMs)
            return false;
        Sleep(5);
    }
}

void PlayAndSeek(const SeekCase& c, const std::wstring& path, const std::vector<std::vector<BYTE>>& frames,
                 bool* noSplitter)
{
    UnitLog log(&frames);  // outlives the filter, which holds its address
    ComPtr<IBaseFilter> filter;
    {
        Playback p;
        if (!Build(&p, path, &log, c.paced, noSplitter))
            return;
        filter = p.filter;
        CheckDuration(p);

        HRESULT hr = E_FAIL;
        size_t mark = 0;
        REFERENCE_TIME runStart = 0;
        if (!c.whileRunning) {
            BOUNDED(kCallMs, "IMediaControl::Pause", [&] { hr = p.g.control->Pause(); });
            tvcheck::check(SUCCEEDED(hr), __FILE__, __LINE__, "IMediaControl::Pause succeeded");
            CHECK_EQ(StateOf(p), State_Paused);
            if (c.paced) {
                // Paced units wait for Run: the splitter's first frames are held, not delivered.
                Sleep(100);
                CHECK_EQ(SamplesOf(log.Snapshot(), 0, (size_t)-1).size(), 0);
            } else {
                // Unpaced, the splitter's units flow while paused: the whole file reaches the pin, and
                // the seek comes after its end of stream. (A seek while a unit is in flight would race
                // that unit's record against the flush record.)
                if (CHECK(WaitForRecord(log, 0, TARVELIN_UNIT_END_OF_STREAM, 5000)))
                    CHECK_EQ(SamplesOf(log.Snapshot(), 0, (size_t)-1).size(), kFrames);
            }
            mark = log.Size();
            CHECK_HR(SeekToMiddle(p), S_OK);
            if (c.paced) {
                // A start time of our own, so that each unit's due time is known.
                REFERENCE_TIME now = 0;
                // S_FALSE: the same time as the clock's previous answer.
                CHECK(SUCCEEDED(p.clock->GetTime(&now)));
                runStart = now + kStartDelay;
                BOUNDED(kCallMs, "IMediaFilter::Run", [&] { hr = p.graphFilter->Run(runStart); });
                tvcheck::check(SUCCEEDED(hr), __FILE__, __LINE__, "graph's IMediaFilter::Run(now + 100 ms) succeeded");
            } else {
                BOUNDED(kCallMs, "IMediaControl::Run", [&] { hr = p.g.control->Run(); });
                tvcheck::check(SUCCEEDED(hr), __FILE__, __LINE__, "IMediaControl::Run succeeded");
            }
        } else {
            if (!c.paced)
                log.HoldAt(kHeldFrame);
            BOUNDED(kCallMs, "IMediaControl::Run", [&] { hr = p.g.control->Run(); });
            tvcheck::check(SUCCEEDED(hr), __FILE__, __LINE__, "IMediaControl::Run succeeded");
            if (c.paced) {
                // Three paced frames from the start, then the seek in the middle of the stream.
                CHECK(WaitUntil(log, 3, 5000));
                mark = log.Size();
                CHECK_EQ(StateOf(p), State_Running);
                CHECK_HR(SeekToMiddle(p), S_OK);
            } else {
                // Unpaced, the whole file would pass before a seek could come: the sample callback of
                // frame 3 holds the streaming thread until the seek's flush record has come (the
                // splitter flushes downstream before it waits for its thread). Frame 3 was on its
                // way to the unit callback when the flush began: it is stale and has no record.
                CHECK(log.WaitHeld(kHoldMs));
                mark = log.Size();
                HRESULT seekHr = E_FAIL;
                Worker seeker([&] { seekHr = SeekToMiddle(p); });
                CHECK(WaitForRecord(log, mark, TARVELIN_UNIT_FLUSH, kHoldMs));
                log.Unhold();
                if (!seeker.Join(kCallMs))
                    ABANDON("IMediaSeeking::SetPositions while a callback held the stream");
                CHECK_HR(seekHr, S_OK);
                CHECK(log.HoldEndedByUnhold());
            }
            const std::vector<Record> before = SamplesOf(log.Snapshot(), 0, mark);
            tvcheck::Scope scope("units before the seek");
            // Paced: some of the first frames; held: frames 0 to 2.
            bool inOrder =
                c.paced ? !before.empty() && before.size() < (size_t)kMiddleFrame : before.size() == (size_t)kHeldFrame;
            for (size_t i = 0; i < before.size(); ++i)
                inOrder = inOrder && before[i].frame == (int)i;
            CHECK(inOrder);
        }
        CHECK_EQ(StateOf(p), State_Running);

        PositionPoll poll;
        if (c.paced)
            poll = PollPositions(log, mark, p.filterSeeking.Get());

        LONG code = 0;
        BOUNDED(kCompletionMs + kCallMs, "IMediaEvent::WaitForCompletion",
                [&] { hr = p.events->WaitForCompletion(kCompletionMs, &code); });
        tvcheck::checkHr(hr, S_OK, __FILE__, __LINE__, "IMediaEvent::WaitForCompletion(10000, &code)");
        tvcheck::checkEq(code, EC_COMPLETE, __FILE__, __LINE__, "code == EC_COMPLETE");

        const AfterSeek after = SplitAtFlush(log.Snapshot(), mark);
        CheckRemainingUnits(after);

        // After the end of the stream the filter has played up to the stop position.
        LONGLONG stop = -1;
        {
            tvcheck::Scope scope("after the end of the stream");
            LONGLONG graphStop = -1, current = -1;
            CHECK_HR(p.filterSeeking->GetStopPosition(&stop), S_OK);
            CHECK_HR(p.graphSeeking->GetStopPosition(&graphStop), S_OK);
            CHECK_EQ(stop, kDuration);
            CHECK_EQ(graphStop, stop);
            if (CHECK_HR(p.filterSeeking->GetCurrentPosition(&current), S_OK))
                CHECK_EQ(current, stop);
        }
        if (c.paced) {
            tvcheck::Scope scope("paced");
            CheckPacedDeliveries(after.samples, runStart);
            CheckPositions(poll, after, stop);
        }

        BOUNDED(kCallMs, "IMediaControl::Stop", [&] { hr = p.g.control->Stop(); });
        tvcheck::checkHr(hr, S_OK, __FILE__, __LINE__, "IMediaControl::Stop");
        const size_t stopped = log.Size();
        std::printf("     %u records, %u units after the seek\n", (unsigned)stopped, (unsigned)after.samples.size());
        p.Release();
        {
            tvcheck::Scope scope("after Stop");
            CHECK_EQ(log.Size(), stopped);
        }
    }
    // The graph let go of the filter: ours is the last reference.
    tvcheck::checkEq(filter.Detach()->Release(), 0, __FILE__, __LINE__, "final IBaseFilter::Release");
}

}  // namespace

int main(int argc, char** argv)
{
    tvcheck::init();
    const std::wstring module = tvtest::TarvelinModulePath();
    std::printf("module: %ls\n", module.empty() ? L"(TARVELIN_MODULE not set)" : module.c_str());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"tarvelin-seeking.avi";
    AviVideo video = {VideoFormat::YUY2, kWidth, kHeight, kRate, {}};
    for (int i = 0; i < kFrames; ++i)
        video.frames.push_back(RandomBytes(FrameBytes(video.format, kWidth, kHeight), 900 + i));
    if (!CHECK(WriteAviFile(path.c_str(), video)))
        return tvcheck::finish();

    bool noSplitter = false;
    for (const SeekCase& c : kCases) {
        if (noSplitter)
            break;  // the other cases would fail alike
        bool chosen = argc < 2;
        for (int i = 1; i < argc; ++i)
            chosen = chosen || std::strcmp(argv[i], c.arg) == 0;
        if (!chosen)
            continue;
        tvcheck::Scope scope("%s", c.arg);
        std::printf("== seek %s\n", c.arg);
        PlayAndSeek(c, path, video.frames, &noSplitter);
    }
    DeleteFileW(path.c_str());

    // Everything is released: the module may be unloaded.
    const tvtest::DllCanUnloadNowFn canUnload = tvtest::CanUnloadNowExport(tvtest::LoadedTarvelinModule());
    if (CHECK(canUnload))
        CHECK_HR(canUnload(), S_OK);
    CoUninitialize();
    return tvcheck::finish();
}
