// The filter as the graph's renderer, under Wine's filter graph manager: our
// test source pushes YUY2 1280x720 frames (the capture pin's default size)
// into "Capture In" of the registered module and calls BeginFlush,
// EndOfStream, EndFlush and NewSegment on it; the host reads the graph's
// events with IMediaEvent::WaitForCompletion and GetEvent.
//
//   renderer_contract_host                  runs every case, each in a child process
//   renderer_contract_host PREFIX...        runs the cases whose names start with a PREFIX
//   renderer_contract_host case NAME        runs case NAME in this process
//
// Cases:
//   flush-mid-stream/*        a sample during a flush answers S_FALSE and is not delivered; an
//                             end of stream during it does not count; the samples after the
//                             flush are delivered, and the real end of stream gives exactly one
//                             EC_COMPLETE, after them
//   sample-after-eos/*        after EndOfStream a sample is refused with
//                             VFW_E_SAMPLE_REJECTED_EOS until a stop or a flush, not after a
//                             pause; after those the count starts again
//   no-connected-pin/*        the filter alone in a graph completes it at each Run
//   unconnected-pin-flush/*   only connected pins take part: a flush of an unconnected pin and
//                             a later Run give no second EC_COMPLETE
//   stop-in-callback          IMediaFilter::Stop on the filter from its own capture callback
//                             returns, stops the filter, and no callback follows
//   cross-reregister          two filters whose callbacks, at once, re-register each other's
//                             capture callback; neither thread may hang
//
// Events come in two ways, a column of the tables below. "graph": the graph
// manager's own handling, which queues one EC_COMPLETE once every renderer
// has sent one and lets WaitForCompletion return. Wine's manager keeps the
// graph completed after a later Run (WaitForCompletion then answers S_OK at
// once) and, within one run, drops a renderer's second EC_COMPLETE; so only
// the first completion of a graph is waited for with WaitForCompletion, later
// ones are read with GetEvent. "filter": CancelDefaultHandling(EC_COMPLETE),
// after which every EC_COMPLETE the filter sends is queued as it was sent,
// with the filter as its second parameter, so a repeated one is seen.
//
// Each case runs in a child process whose steps are timed by a watchdog: a
// call that does not return within its limit is reported as a deadlock, the
// child ends itself, and the parent goes on with the next case.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/adopt.h"
#include "support/case_runner.h"
#include "support/check.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/process_figures.h"
#include "support/test_source.h"
#include "support/threads.h"
#include "support/watchdog.h"

// Defines the module's identifiers in this file.
#include <initguid.h>
#include "tarvelin.h"

using namespace tvtest;

// Checks under a name of their own rather than the expression's text.
#define CHECK_HR_AS(what, expr, expected) tvcheck::checkHr((expr), (expected), __FILE__, __LINE__, (what))
#define CHECK_EQ_AS(what, expr, expected) \
    tvcheck::checkEq((long long)(expr), (long long)(expected), __FILE__, __LINE__, (what))
#define CHECK_AS(what, cond) tvcheck::check(!!(cond), __FILE__, __LINE__, (what))

namespace {

const LONG kWidth = TARVELIN_DEFAULT_WIDTH;
const LONG kHeight = TARVELIN_DEFAULT_HEIGHT;
const REFERENCE_TIME kFrame30 = 333333;
const LONG kFrameBytes = FrameBytes(VideoFormat::YUY2, kWidth, kHeight);

// How long the host waits for a call or a thread that may be deadlocked.
const DWORD kStepMs = 10000;
// How long one step of a case may take before the watchdog ends the process;
// longer than kStepMs, so that a step that waits itself reports first.
const DWORD kWatchdogMs = kStepMs + 2000;
// How long a child process may take in all.
const DWORD kChildMs = 30000;
// How long an expected EC_COMPLETE may take to come.
const DWORD kCompletionMs = 2000;
// How long the host watches for an EC_COMPLETE that must not come.
const DWORD kQuietMs = 300;
// How long the host watches for a second EC_COMPLETE after the first.
const DWORD kRepeatMs = 500;
// How long a callback waits for the callback of the other filter to begin.
const DWORD kGateMs = 5000;

const HRESULT kRejectedEos = VFW_E_SAMPLE_REJECTED_EOS;  // 0x8004022C

#define STEP(what) CASE_STEP(what)

// ---------------------------------------------------------------------------
// What a capture callback saw: the first byte of each unit (the seed it was
// pushed with), in order.

struct Tally {
    CRITICAL_SECTION lock;
    std::vector<int> seeds;
    volatile LONG calls = 0;
    volatile LONG badLength = 0;  // units not of one whole frame

    Tally() { InitializeCriticalSection(&lock); }
    ~Tally() { DeleteCriticalSection(&lock); }
    std::vector<int> Seeds()
    {
        EnterCriticalSection(&lock);
        std::vector<int> copy = seeds;
        LeaveCriticalSection(&lock);
        return copy;
    }
};

void __cdecl OnTally(void* context, BYTE* data, LONG length)
{
    Tally* t = static_cast<Tally*>(context);
    if (length != kFrameBytes)
        InterlockedIncrement(&t->badLength);
    EnterCriticalSection(&t->lock);
    t->seeds.push_back(length > 0 ? data[0] : -1);
    LeaveCriticalSection(&t->lock);
    InterlockedIncrement(&t->calls);
}

std::string SeedList(const std::vector<int>& seeds)
{
    std::string text;
    for (int s : seeds) {
        char item[8];
        std::snprintf(item, sizeof item, "%s%d", text.empty() ? "" : " ", s);
        text += item;
    }
    return text.empty() ? "(none)" : text;
}

// The units delivered are exactly the frames pushed with these seeds, in this order.
void CheckDelivered(const char* what, Tally& tally, const std::vector<int>& expected)
{
    const std::vector<int> seen = tally.Seeds();
    if (!CHECK_AS(what, seen == expected))
        std::printf("     delivered: %s\n     expected:  %s\n", SeedList(seen).c_str(), SeedList(expected).c_str());
    CHECK_EQ_AS("delivered units of another length than one frame", tally.badLength, 0);
}

// ---------------------------------------------------------------------------
// The graph's EC_COMPLETE events.

enum class Handling {
    Graph,   // the graph manager's own handling
    Filter,  // CancelDefaultHandling(EC_COMPLETE): each of the filter's notifications is queued
};

class Completions {
public:
    Completions(IMediaEvent* events, Handling handling, IBaseFilter* filter)
        : events_(events), handling_(handling), filter_(filter)
    {
    }

    // No EC_COMPLETE comes within `ms`. Before the graph's first completion,
    // while it runs, WaitForCompletion must also still wait.
    void ExpectNone(const char* when, DWORD ms, bool running = true)
    {
        tvcheck::Scope scope("%s", when);
        int n = 0;
        if (handling_ == Handling::Graph && !completed_ && running) {
            LONG code = 0;
            const HRESULT hr = events_->WaitForCompletion(ms, &code);
            CHECK_HR_AS("IMediaEvent::WaitForCompletion still waits (E_ABORT)", hr, E_ABORT);
            if (hr == S_OK)
                completed_ = true;
            n = Read(0, false, nullptr, nullptr);
        } else {
            n = Read(ms, false, nullptr, nullptr);
        }
        CHECK_EQ_AS("EC_COMPLETE events", n, 0);
    }

    // One EC_COMPLETE comes within `ms`, and no second one soon after; gives
    // the tally's count of calls at the moment the first one was read.
    LONG ExpectOne(const char* when, DWORD ms, const Tally* tally)
    {
        tvcheck::Scope scope("%s", when);
        LONG atEvent = -1;
        if (handling_ == Handling::Graph && !completed_) {
            LONG code = 0;
            const HRESULT hr = events_->WaitForCompletion(ms, &code);
            if (tally)
                atEvent = tally->calls;
            if (CHECK_HR_AS("IMediaEvent::WaitForCompletion", hr, S_OK)) {
                completed_ = true;
                CHECK_EQ_AS("the code WaitForCompletion gave", code, EC_COMPLETE);
                CHECK_EQ_AS("EC_COMPLETE events queued", Read(kRepeatMs, false, nullptr, nullptr), 1);
            }
        } else {
            const int first = Read(ms, true, tally, &atEvent);
            CHECK_EQ_AS("EC_COMPLETE events read with GetEvent", first, 1);
            CHECK_EQ_AS("further EC_COMPLETE events", Read(kRepeatMs, false, nullptr, nullptr), 0);
        }
        return atEvent;
    }

    // Drops what is queued.
    void Discard() { Read(0, false, nullptr, nullptr); }

private:
    // Reads events for up to `ms` and counts the EC_COMPLETE among them; stops
    // after the first when `untilFirst`.
    int Read(DWORD ms, bool untilFirst, const Tally* tally, LONG* atFirst)
    {
        const DWORD start = GetTickCount();
        int n = 0;
        for (;;) {
            const DWORD spent = GetTickCount() - start;
            const DWORD left = spent >= ms ? 0 : ms - spent;
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (events_->GetEvent(&code, &p1, &p2, left) != S_OK)
                break;
            if (code == EC_COMPLETE) {
                if (n == 0 && tally && atFirst)
                    *atFirst = tally->calls;
                ++n;
                if (handling_ == Handling::Filter)
                    CHECK_AS("EC_COMPLETE names the filter as its second parameter",
                             p2 == reinterpret_cast<LONG_PTR>(filter_));
            }
            events_->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE && untilFirst)
                break;
        }
        return n;
    }

    IMediaEvent* events_;
    Handling handling_;
    IBaseFilter* filter_;
    bool completed_ = false;  // the graph's WaitForCompletion has answered S_OK
};

// ---------------------------------------------------------------------------
// The graph: our filter, and optionally a test source connected to "Capture In".

struct Rig {
    Graph g;
    ComPtr<IMediaEvent> events;
    ComPtr<IBaseFilter> filter;
    ComPtr<ITarvelin> control;
    ComPtr<IPin> capture;
    ComPtr<TestSource> src;
    SampleToPush frame;
    bool ownsGraph = true;  // Finish stops the graph

    Rig() = default;
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig() { Finish(); }

    bool Create(const wchar_t* name = TARVELIN_FILTER_NAME)
    {
        STEP("creating the graph and the filter");
        if (!g.graph) {
            if (!CHECK_HR(g.Create(), S_OK) ||
                !CHECK_HR(g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf())),
                          S_OK))
                return false;
        }
        if (!CHECK_HR(g.AddNew(CLSID_Tarvelin, name, &filter), S_OK) ||
            !CHECK_HR(filter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control.GetAddressOf())), S_OK) ||
            !CHECK_HR(filter->FindPin(TARVELIN_PIN_CAPTURE, &capture), S_OK))
            return false;
        frame.bytes = PatternBytes(kFrameBytes, 0);
        return true;
    }

    // A second filter joins the graph of `other`.
    bool CreateBeside(Rig& other, const wchar_t* name)
    {
        g.graph = other.g.graph;
        g.control = other.g.control;
        events = other.events;
        ownsGraph = false;
        return Create(name);
    }

    // The test source, connected to "Capture In" with YUY2 1280x720. With
    // `ownAllocator` it brings its own allocator, so that what the filter
    // does with its allocator at Stop does not decide what a push answers.
    bool ConnectSource(const wchar_t* name, bool ownAllocator)
    {
        STEP("connecting the test source to \"Capture In\"");
        src = Adopt(TestSource::Create(*VideoInfoType(VideoFormat::YUY2, kWidth, kHeight, kFrame30)));
        src->SetAllocatorRequest({3, kFrameBytes, 1, 0});
        src->SetPreferOwnAllocator(ownAllocator);
        return CHECK_HR(g.graph->AddFilter(src.Get(), name), S_OK) &&
               CHECK_HR(g.graph->ConnectDirect(src->OutputPin(), capture.Get(), nullptr), S_OK);
    }

    // A frame whose first byte is `seed`, pushed on this thread.
    HRESULT Push(BYTE seed)
    {
        STEP("IMemInputPin::Receive on \"Capture In\"");
        frame.bytes[0] = seed;
        return src->PushOne(frame);
    }

    void Run(const char* what = "IMediaControl::Run")
    {
        STEP(what);
        const HRESULT hr = g.control->Run();
        CHECK_AS(what, SUCCEEDED(hr));  // S_FALSE while the graph still pauses
    }
    void Pause(const char* what = "IMediaControl::Pause")
    {
        STEP(what);
        const HRESULT hr = g.control->Pause();
        CHECK_AS(what, SUCCEEDED(hr));
    }
    void Stop(const char* what = "IMediaControl::Stop")
    {
        STEP(what);
        CHECK_HR_AS(what, g.control->Stop(), S_OK);
    }

    // Stops the graph and lets everything go.
    void Finish()
    {
        if (!g.graph)
            return;
        if (ownsGraph)
            Stop("IMediaControl::Stop at the end");
        STEP("the source's pushing thread ends");
        if (src && src->PushThreadId() != 0)
            src->WaitPush(kStepMs, nullptr);
        STEP("releasing the graph");
        src.Reset();
        capture.Reset();
        control.Reset();
        filter.Reset();
        events.Reset();
        g.control.Reset();
        g.graph.Reset();
        tvtest::CaseWatchdog()->End();
    }
};

struct Params {
    Handling handling = Handling::Graph;
    const wchar_t* pin = nullptr;  // the unconnected pin that is flushed
    enum Lift { PauseRun, Flush, StopRun } lift = PauseRun;
};

// ---------------------------------------------------------------------------
// flush-mid-stream

void FlushMidStream(const Params& p)
{
    Tally tally;
    Rig rig;
    if (!rig.Create() || !rig.ConnectSource(L"Source", false))
        return;
    CHECK_HR(rig.control->SetCaptureCallback(OnTally, &tally), S_OK);
    if (p.handling == Handling::Filter)
        CHECK_HR(rig.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
    Completions completions(rig.events.Get(), p.handling, rig.filter.Get());
    rig.Run();

    for (BYTE seed : {1, 2, 3})
        CHECK_HR_AS("a sample before the flush", rig.Push(seed), S_OK);
    CheckDelivered("the samples before the flush were delivered", tally, {1, 2, 3});

    STEP("BeginFlush on \"Capture In\"");
    CHECK_HR_AS("BeginFlush", rig.src->DeliverBeginFlush(), S_OK);
    CHECK_HR_AS("a sample during the flush answers S_FALSE", rig.Push(0xF0), S_FALSE);
    STEP("EndOfStream on \"Capture In\" during the flush");
    const HRESULT eosInFlush = rig.src->DeliverEndOfStream();
    if (!CHECK_AS("EndOfStream during the flush succeeds", SUCCEEDED(eosInFlush)))
        std::printf("     EndOfStream during the flush: 0x%08lX\n", (unsigned long)eosInFlush);
    else if (eosInFlush != S_FALSE)
        std::printf("     EndOfStream during the flush answered 0x%08lX (S_FALSE is usual)\n",
                    (unsigned long)eosInFlush);
    STEP("watching for an EC_COMPLETE during the flush");
    completions.ExpectNone("after EndOfStream during the flush", kQuietMs);
    CheckDelivered("nothing was delivered during the flush", tally, {1, 2, 3});

    STEP("EndFlush and NewSegment on \"Capture In\"");
    CHECK_HR_AS("EndFlush", rig.src->DeliverEndFlush(), S_OK);
    CHECK_HR_AS("NewSegment", rig.capture->NewSegment(0, 10 * kFrame30, 1.0), S_OK);
    for (BYTE seed : {4, 5, 6, 7})
        CHECK_HR_AS("a sample after the flush", rig.Push(seed), S_OK);
    CheckDelivered("the samples after the flush were delivered", tally, {1, 2, 3, 4, 5, 6, 7});
    STEP("watching for an EC_COMPLETE before the end of the stream");
    completions.ExpectNone("after the samples that followed the flush", kQuietMs);

    STEP("EndOfStream on \"Capture In\"");
    CHECK_HR_AS("EndOfStream after the flush", rig.src->DeliverEndOfStream(), S_OK);
    STEP("waiting for EC_COMPLETE");
    const LONG atEvent = completions.ExpectOne("after the end of the stream", kCompletionMs, &tally);
    CHECK_EQ_AS("units delivered when EC_COMPLETE was read", atEvent, 7);

    rig.Stop();
    STEP("watching for an EC_COMPLETE after Stop");
    completions.ExpectNone("after Stop", kQuietMs, false);
    CheckDelivered("nothing more was delivered", tally, {1, 2, 3, 4, 5, 6, 7});
    rig.Finish();
}

// ---------------------------------------------------------------------------
// sample-after-eos

void SampleAfterEos(const Params& p)
{
    Tally tally;
    Rig rig;
    if (!rig.Create() || !rig.ConnectSource(L"Source", false))
        return;
    CHECK_HR(rig.control->SetCaptureCallback(OnTally, &tally), S_OK);
    // Each EC_COMPLETE of the filter is seen, also a second one within a run.
    CHECK_HR(rig.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
    Completions completions(rig.events.Get(), Handling::Filter, rig.filter.Get());
    rig.Run();

    CHECK_HR_AS("a sample before EndOfStream", rig.Push(1), S_OK);
    CHECK_HR_AS("a sample before EndOfStream", rig.Push(2), S_OK);
    STEP("EndOfStream on \"Capture In\"");
    CHECK_HR_AS("EndOfStream", rig.src->DeliverEndOfStream(), S_OK);
    STEP("waiting for EC_COMPLETE");
    completions.ExpectOne("after EndOfStream", kCompletionMs, &tally);
    CHECK_HR_AS("a sample after EndOfStream", rig.Push(0xE0), kRejectedEos);
    CHECK_HR_AS("a second sample after EndOfStream", rig.Push(0xE1), kRejectedEos);
    CheckDelivered("the samples after EndOfStream were not delivered", tally, {1, 2});

    bool accepted = true;
    switch (p.lift) {
        case Params::PauseRun:
            rig.Pause();
            rig.Run();
            accepted = false;
            break;
        case Params::Flush:
            STEP("BeginFlush and EndFlush on \"Capture In\"");
            CHECK_HR_AS("BeginFlush", rig.src->DeliverBeginFlush(), S_OK);
            CHECK_HR_AS("EndFlush", rig.src->DeliverEndFlush(), S_OK);
            break;
        case Params::StopRun:
            rig.Stop();
            rig.Run();
            break;
    }
    if (accepted) {
        CHECK_HR_AS("a sample after the stream was started again", rig.Push(3), S_OK);
        CheckDelivered("it was delivered", tally, {1, 2, 3});
        // The count of ends of stream started again.
        STEP("EndOfStream on \"Capture In\" again");
        CHECK_HR_AS("EndOfStream again", rig.src->DeliverEndOfStream(), S_OK);
        STEP("waiting for the second EC_COMPLETE");
        completions.ExpectOne("after the second EndOfStream", kCompletionMs, &tally);
        CHECK_HR_AS("a sample after the second EndOfStream", rig.Push(0xE2), kRejectedEos);
        CheckDelivered("it was not delivered", tally, {1, 2, 3});
    } else {
        CHECK_HR_AS("a sample after Pause and Run", rig.Push(0xE2), kRejectedEos);
        CheckDelivered("it was not delivered", tally, {1, 2});
    }
    rig.Finish();
}

// ---------------------------------------------------------------------------
// no-connected-pin

void NoConnectedPin(const Params& p)
{
    Rig rig;
    if (!rig.Create())
        return;
    for (const wchar_t* name : {TARVELIN_PIN_CAPTURE, TARVELIN_PIN_PREVIEW, TARVELIN_PIN_RECV}) {
        ComPtr<IPin> pin, peer;
        if (CHECK_HR(rig.filter->FindPin(name, &pin), S_OK))
            CHECK_HR(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    }
    if (p.handling == Handling::Filter)
        CHECK_HR(rig.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
    Completions completions(rig.events.Get(), p.handling, rig.filter.Get());

    struct Round {
        const char* name;
        bool pause, stop;  // before the Run
    };
    const Round kRounds[] = {
        {"Run", false, false},
        {"Pause, Stop, Run", true, true},
        {"Pause, Run", true, false},
    };
    for (const Round& round : kRounds) {
        tvcheck::Scope scope("%s", round.name);
        if (round.pause)
            rig.Pause();
        if (round.stop)
            rig.Stop();
        completions.Discard();
        rig.Run();
        STEP("waiting for EC_COMPLETE");
        completions.ExpectOne("after Run", kCompletionMs, nullptr);
    }
    rig.Stop();
    STEP("watching for an EC_COMPLETE after Stop");
    completions.ExpectNone("after Stop", kQuietMs, false);
    rig.Finish();
}

// ---------------------------------------------------------------------------
// unconnected-pin-flush

void UnconnectedPinFlush(const Params& p)
{
    Tally tally;
    Rig rig;
    if (!rig.Create() || !rig.ConnectSource(L"Source", false))
        return;
    CHECK_HR(rig.control->SetCaptureCallback(OnTally, &tally), S_OK);
    ComPtr<IPin> idle, peer;
    if (!CHECK_HR(rig.filter->FindPin(p.pin, &idle), S_OK))
        return;
    CHECK_HR(idle->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    if (p.handling == Handling::Filter)
        CHECK_HR(rig.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
    Completions completions(rig.events.Get(), p.handling, rig.filter.Get());

    rig.Run();
    STEP("watching for an EC_COMPLETE while \"Capture In\" streams");
    completions.ExpectNone("after Run, before the end of the stream", kQuietMs);
    CHECK_HR_AS("a sample", rig.Push(1), S_OK);
    CHECK_HR_AS("a sample", rig.Push(2), S_OK);
    CheckDelivered("the samples were delivered", tally, {1, 2});
    STEP("EndOfStream on \"Capture In\"");
    CHECK_HR_AS("EndOfStream on \"Capture In\"", rig.src->DeliverEndOfStream(), S_OK);
    STEP("waiting for EC_COMPLETE");
    completions.ExpectOne("after the end of the stream", kCompletionMs, &tally);

    STEP("BeginFlush and EndFlush on the unconnected pin");
    const HRESULT begin = idle->BeginFlush();
    const HRESULT end = idle->EndFlush();
    std::printf("     unconnected \"%ls\": BeginFlush 0x%08lX, EndFlush 0x%08lX\n", p.pin, (unsigned long)begin,
                (unsigned long)end);
    rig.Pause();
    rig.Run("IMediaControl::Run after Pause");
    STEP("watching for a second EC_COMPLETE");
    completions.ExpectNone("after the flush of the unconnected pin, Pause and Run", 3 * kQuietMs);
    rig.Finish();
}

// ---------------------------------------------------------------------------
// stop-in-callback

// The host's "enough frames" rule: the callback that receives unit `limit`
// stops the filter.
struct StopRule {
    IBaseFilter* filter = nullptr;
    LONG limit = 0;
    volatile LONG calls = 0;
    HRESULT stopHr = E_FAIL;
    HRESULT stateHr = E_FAIL;
    FILTER_STATE state = State_Running;
    HANDLE stopping = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

void __cdecl StopAtLimit(void* context, BYTE*, LONG)
{
    StopRule* r = static_cast<StopRule*>(context);
    if (InterlockedIncrement(&r->calls) != r->limit)
        return;
    SetEvent(r->stopping);
    r->stopHr = r->filter->Stop();
    r->stateHr = r->filter->GetState(0, &r->state);
    SetEvent(r->stopped);
}

void StopInCallback(const Params&)
{
    const int kLimit = 3, kFrames = 30;
    // Lives until the process ends: a callback that is still running may use it.
    StopRule* rule = new StopRule;
    Rig rig;
    if (!rig.Create() || !rig.ConnectSource(L"Source", true))
        return;
    rule->filter = rig.filter.Get();
    rule->limit = kLimit;
    CHECK_HR(rig.control->SetCaptureCallback(StopAtLimit, rule), S_OK);
    rig.Run();

    SampleToPush frames;
    frames.bytes = PatternBytes(kFrameBytes, 9);
    frames.repeat = kFrames;
    if (!CHECK(rig.src->StartPush({frames})))
        return;
    STEP("the callback that calls IMediaFilter::Stop begins");
    if (!CHECK_AS("a callback called IMediaFilter::Stop on the filter",
                  WaitForSingleObject(rule->stopping, kStepMs) == WAIT_OBJECT_0))
        return;
    STEP("IMediaFilter::Stop from inside the capture callback");
    if (WaitForSingleObject(rule->stopped, kStepMs) != WAIT_OBJECT_0) {
        std::printf("     IMediaFilter::Stop, called from the callback of unit %d, has not returned\n", kLimit);
        ABANDON("IMediaFilter::Stop from inside the capture callback (it waits for the callback that calls it)");
    }
    CHECK_HR_AS("IMediaFilter::Stop from inside the callback", rule->stopHr, S_OK);
    CHECK_HR_AS("GetState from inside the callback", rule->stateHr, S_OK);
    CHECK_EQ_AS("the filter's state after its Stop", rule->state, State_Stopped);

    STEP("the source pushes its remaining frames");
    std::vector<HRESULT> results;
    CHECK_AS("the source's pushing thread ended", rig.src->WaitPush(kStepMs, &results));
    CHECK_EQ_AS("frames the source pushed", results.size(), kFrames);
    int acceptedAfter = 0;
    HRESULT firstRefusal = S_OK;
    for (size_t i = 0; i < results.size(); ++i) {
        if (i + 1 < (size_t)kLimit)
            CHECK_HR_AS("a frame before the limit", results[i], S_OK);
        if (i + 1 > (size_t)kLimit) {
            if (results[i] == S_OK)
                ++acceptedAfter;
            else if (firstRefusal == S_OK)
                firstRefusal = results[i];
        }
    }
    CHECK_EQ_AS("frames accepted after the filter stopped itself", acceptedAfter, 0);
    std::printf("     the source's frames after the stop were answered 0x%08lX\n", (unsigned long)firstRefusal);

    // Its Stop decommitted the allocator the source was given, so those frames
    // may not have reached the pin: one from an allocator of the host's own
    // is handed to Receive.
    STEP("IMemInputPin::Receive of a sample from another allocator after the filter stopped itself");
    ComPtr<IMemAllocator> aside;
    ComPtr<IMemInputPin> input;
    ComPtr<IMediaSample> sample;
    ALLOCATOR_PROPERTIES want = {1, kFrameBytes, 1, 0}, got = {};
    BYTE* data = nullptr;
    if (CHECK_HR(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(aside.GetAddressOf())),
                 S_OK) &&
        CHECK_HR(rig.capture->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.GetAddressOf())), S_OK) &&
        CHECK_HR(aside->SetProperties(&want, &got), S_OK) && CHECK_HR(aside->Commit(), S_OK) &&
        CHECK_HR(aside->GetBuffer(&sample, nullptr, nullptr, 0), S_OK) && CHECK_HR(sample->GetPointer(&data), S_OK)) {
        std::memset(data, 0x5A, kFrameBytes);
        sample->SetActualDataLength(kFrameBytes);
        const HRESULT hr = input->Receive(sample.Get());
        CHECK_AS("Receive after the filter stopped itself refuses the sample", hr != S_OK);
        std::printf("     Receive of the host's sample answered 0x%08lX\n", (unsigned long)hr);
        sample.Reset();
        aside->Decommit();
    }
    CHECK_EQ_AS("callbacks in all", rule->calls, kLimit);

    FILTER_STATE state = State_Running;
    CHECK_HR_AS("GetState from the main thread", rig.filter->GetState(0, &state), S_OK);
    CHECK_EQ_AS("the filter's state seen from the main thread", state, State_Stopped);
    rig.Stop("IMediaControl::Stop from the main thread after the filter stopped itself");
    CHECK_EQ_AS("callbacks after the graph stopped", rule->calls, kLimit);
    rig.Finish();
}

// ---------------------------------------------------------------------------
// cross-reregister

// One filter's side: its callback re-registers the other filter's capture
// callback, with that filter's own function and context, on every unit.
struct Cross {
    ITarvelin* peer = nullptr;
    Cross* peerSide = nullptr;
    volatile LONG calls = 0;
    volatile LONG inSetter = 0;  // the callback waits in the peer's SetCaptureCallback
    volatile LONG setFailures = 0;
    volatile LONG gateTimeouts = 0;
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

void __cdecl OnCross(void* context, BYTE*, LONG)
{
    Cross* c = static_cast<Cross*>(context);
    if (InterlockedIncrement(&c->calls) == 1) {
        // The first callbacks of both filters run at the same time.
        SetEvent(c->entered);
        if (WaitForSingleObject(c->peerSide->entered, kGateMs) != WAIT_OBJECT_0)
            InterlockedIncrement(&c->gateTimeouts);
    }
    InterlockedExchange(&c->inSetter, 1);
    const HRESULT hr = c->peer->SetCaptureCallback(OnCross, c->peerSide);
    InterlockedExchange(&c->inSetter, 0);
    if (hr != S_OK)
        InterlockedIncrement(&c->setFailures);
}

void CrossReregister(const Params&)
{
    const int kFrames = 20;
    // Live until the process ends: a callback that is still running may use them.
    Cross* side = new Cross[2];
    Rig rigs[2];
    const wchar_t* const kNames[2] = {L"Vellox Video Transfer 1", L"Vellox Video Transfer 2"};
    const wchar_t* const kSources[2] = {L"Source 1", L"Source 2"};
    if (!rigs[0].Create(kNames[0]) || !rigs[1].CreateBeside(rigs[0], kNames[1]))
        return;
    for (int i = 0; i < 2; ++i) {
        if (!rigs[i].ConnectSource(kSources[i], false))
            return;
        side[i].peer = rigs[1 - i].control.Get();
        side[i].peerSide = &side[1 - i];
    }
    for (int i = 0; i < 2; ++i)
        CHECK_HR(rigs[i].control->SetCaptureCallback(OnCross, &side[i]), S_OK);
    rigs[0].Run();

    SampleToPush frames;
    frames.bytes = PatternBytes(kFrameBytes, 5);
    frames.repeat = kFrames;
    for (int i = 0; i < 2; ++i)
        if (!CHECK(rigs[i].src->StartPush({frames})))
            return;
    STEP("both streaming threads end");
    std::vector<HRESULT> results[2];
    const DWORD start = GetTickCount();
    bool ended[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        const DWORD spent = GetTickCount() - start;
        ended[i] = rigs[i].src->WaitPush(spent >= kStepMs ? 0 : kStepMs - spent, &results[i]);
    }
    if (!ended[0] || !ended[1]) {
        for (int i = 0; i < 2; ++i)
            std::printf("     filter %d's streaming thread: %s, %ld callbacks, %s\n", i + 1,
                        ended[i] ? "ended" : "still running", side[i].calls,
                        side[i].inSetter ? "waiting in the other filter's SetCaptureCallback" : "not in a setter");
        ABANDON("two callbacks re-registering each other's capture callback at once (deadlock)");
    }
    for (int i = 0; i < 2; ++i) {
        tvcheck::Scope scope("filter %d", i + 1);
        int refused = 0;
        for (HRESULT hr : results[i])
            refused += hr != S_OK;
        CHECK_EQ_AS("frames pushed", results[i].size(), kFrames);
        CHECK_EQ_AS("frames not accepted", refused, 0);
        CHECK_EQ_AS("callbacks", side[i].calls, kFrames);
        CHECK_EQ_AS("SetCaptureCallback answers other than S_OK", side[i].setFailures, 0);
        CHECK_EQ_AS("first callbacks that waited in vain for the other filter's", side[i].gateTimeouts, 0);
    }
    rigs[0].Finish();
    rigs[1].Finish();
}

// ---------------------------------------------------------------------------

Params WithHandling(Handling h)
{
    Params p;
    p.handling = h;
    return p;
}
Params Lifted(Params::Lift lift)
{
    Params p;
    p.lift = lift;
    return p;
}
Params IdlePin(const wchar_t* pin, Handling h)
{
    Params p = WithHandling(h);
    p.pin = pin;
    return p;
}

// The parameters of each case, by its row.
const Params kCaseParams[] = {
    WithHandling(Handling::Graph),
    WithHandling(Handling::Filter),
    Lifted(Params::PauseRun),
    Lifted(Params::Flush),
    Lifted(Params::StopRun),
    WithHandling(Handling::Graph),
    WithHandling(Handling::Filter),
    IdlePin(TARVELIN_PIN_PREVIEW, Handling::Graph),
    IdlePin(TARVELIN_PIN_PREVIEW, Handling::Filter),
    IdlePin(TARVELIN_PIN_RECV, Handling::Graph),
    IdlePin(TARVELIN_PIN_RECV, Handling::Filter),
    Params(),
    Params(),
};

template <void (*Run)(const Params&)>
void WithParams(int row)
{
    Run(kCaseParams[row]);
}

const tvtest::HostCase kCases[] = {
    {"flush-mid-stream/graph", "flush in the middle of a stream, the graph's EC_COMPLETE handling",
     WithParams<FlushMidStream>, 0},
    {"flush-mid-stream/filter", "flush in the middle of a stream, each EC_COMPLETE of the filter",
     WithParams<FlushMidStream>, 1},
    {"sample-after-eos/pause-run", "a sample after EndOfStream, still refused after Pause and Run",
     WithParams<SampleAfterEos>, 2},
    {"sample-after-eos/flush", "a sample after EndOfStream, accepted after BeginFlush and EndFlush",
     WithParams<SampleAfterEos>, 3},
    {"sample-after-eos/stop-run", "a sample after EndOfStream, accepted after Stop and Run", WithParams<SampleAfterEos>,
     4},
    {"no-connected-pin/graph", "no connected pin: EC_COMPLETE at each Run, the graph's handling",
     WithParams<NoConnectedPin>, 5},
    {"no-connected-pin/filter", "no connected pin: EC_COMPLETE at each Run, each of the filter's",
     WithParams<NoConnectedPin>, 6},
    {"unconnected-pin-flush/preview-graph", "flush of unconnected \"Preview In\", the graph's handling",
     WithParams<UnconnectedPinFlush>, 7},
    {"unconnected-pin-flush/preview-filter", "flush of unconnected \"Preview In\", each of the filter's",
     WithParams<UnconnectedPinFlush>, 8},
    {"unconnected-pin-flush/recv-graph", "flush of unconnected \"Recv In\", the graph's handling",
     WithParams<UnconnectedPinFlush>, 9},
    {"unconnected-pin-flush/recv-filter", "flush of unconnected \"Recv In\", each of the filter's",
     WithParams<UnconnectedPinFlush>, 10},
    {"stop-in-callback", "IMediaFilter::Stop from inside the capture callback", WithParams<StopInCallback>, 11},
    {"cross-reregister", "two filters' callbacks re-register each other's pins at once", WithParams<CrossReregister>,
     12},
};

}  // namespace

int main(int argc, char** argv)
{
    return tvtest::RunHostCases(kCases, sizeof(kCases) / sizeof(kCases[0]), argc, argv, kWatchdogMs, kChildMs);
}
