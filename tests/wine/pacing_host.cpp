// ITarvelin2's clock pacing under Wine's filter graph manager: the test
// source connects to "Recv In" of the registered module, and the host pushes
// time-stamped samples on a thread of its own, faster than real time.
//
//   pacing_host                  runs every case, each in a child process
//   pacing_host PREFIX...        runs the cases whose names start with a PREFIX
//   pacing_host case NAME        runs case NAME in this process
//
// How the checks know the time. The host gives the graph a clock of its own
// (a CLSID_SystemClock object, through the graph's IMediaFilter::SetSyncSource),
// so the filter and the host read one and the same IReferenceClock. Beside our
// filter the graph holds a probe of the host's: a filter without pins that
// records each tStart its IMediaFilter::Run is given. The graph manager hands
// every filter of a run the same tStart (about 200 ms past the clock when Run
// was called), so the probe knows our filter's tStart exactly, whenever and on
// whichever thread the graph makes that call. The unit callback reads the
// clock as it begins; a unit with start time S is due at tStart + S, and the
// callback's reading must be no earlier than that (1 ms allowed for the
// clock's granularity) and, on a machine that may be loaded, no later than
// kLateMs after it.
//
// Cases:
//   on-time            pacing on: each unit delivered at its time, none flagged late
//   late               pacing on: a unit whose time has long passed is delivered at once,
//                      flagged TARVELIN_LATE and counted in unitsLate
//   off                pacing off (the default): units of any time are delivered at once
//   stop-ends-wait     Stop while a unit waits for its time: the wait ends at once, Receive
//                      answers S_OK, the unit is not delivered
//   flush-ends-wait    BeginFlush while a unit waits: the same, and the flush record follows
//   pause-keeps-waiting  Pause while a unit waits: it is not delivered while paused, also
//                      past its time, and is delivered at its time after the next Run
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstring>
#include <vector>

// Defines the module's identifiers in this file, before support/unit_rig.h includes the header.
#include <initguid.h>
#include "tarvelin.h"

#include "support/check.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/threads.h"
#include "support/unit_rig.h"
#include "support/watchdog.h"

using namespace tvtest;

namespace {

const REFERENCE_TIME kMs = 10000;  // 100 ns units per millisecond
const REFERENCE_TIME kFrame = 100 * kMs;
const DWORD kStepMs = 10000;
const DWORD kWatchdogMs = kStepMs + 5000;
const DWORD kChildMs = 60000;
// A clock reading may lag the time the filter read by the clock's granularity.
const REFERENCE_TIME kGranularity = 1 * kMs;
// How late a paced delivery may be on a loaded machine.
const REFERENCE_TIME kLateMs = 100 * kMs;
// How long a wait that a state change ends, or a delivery that needs no
// wait, may take on a loaded machine.
const DWORD kPromptMs = 1000;

const LONG kW = 64, kH = 48;
const LONG kBytes = kW * kH * 3 / 2;

// {0B4C7A11-6E2F-4D3A-9C58-1F7E2D6B8A90}
const CLSID kClsidClockProbe = {0x0b4c7a11, 0x6e2f, 0x4d3a, {0x9c, 0x58, 0x1f, 0x7e, 0x2d, 0x6b, 0x8a, 0x90}};

class NoPins final : public IEnumPins {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumPins)) {
            *ppv = static_cast<IEnumPins*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        return n;
    }
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override
    {
        if (!pins || (count > 1 && !fetched))
            return E_POINTER;
        if (fetched)
            *fetched = 0;
        return count == 0 ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP Clone(IEnumPins** out) override
    {
        if (!out)
            return E_POINTER;
        *out = new NoPins;
        return S_OK;
    }

private:
    LONG refs_ = 1;
};

// A filter without pins that records the tStart of each Run.
class ClockProbe final : public IBaseFilter {
public:
    ClockProbe() : ran_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) { InitializeCriticalSection(&lock_); }

    // The tStart of Run number `run` (1, 2, ...) once it has come within `timeoutMs`.
    bool WaitForRun(LONG run, DWORD timeoutMs, REFERENCE_TIME* start)
    {
        const DWORD begin = GetTickCount();
        for (;;) {
            EnterCriticalSection(&lock_);
            const bool done = (LONG)starts_.size() >= run;
            if (done)
                *start = starts_[run - 1];
            LeaveCriticalSection(&lock_);
            if (done)
                return true;
            const DWORD spent = GetTickCount() - begin;
            if (spent >= timeoutMs)
                return false;
            WaitForSingleObject(ran_, timeoutMs - spent);
        }
    }
    LONG Runs()
    {
        EnterCriticalSection(&lock_);
        const LONG n = (LONG)starts_.size();
        LeaveCriticalSection(&lock_);
        return n;
    }
    IReferenceClock* Clock() { return clock_; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IMediaFilter) ||
            IsEqualIID(riid, IID_IBaseFilter)) {
            *ppv = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        return n;
    }
    STDMETHODIMP GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = kClsidClockProbe;
        return S_OK;
    }
    STDMETHODIMP Stop() override
    {
        state_ = State_Stopped;
        return S_OK;
    }
    STDMETHODIMP Pause() override
    {
        state_ = State_Paused;
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME start) override
    {
        EnterCriticalSection(&lock_);
        starts_.push_back(start);
        state_ = State_Running;
        LeaveCriticalSection(&lock_);
        SetEvent(ran_);
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override
    {
        if (!state)
            return E_POINTER;
        *state = state_;
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override
    {
        if (clock)
            clock->AddRef();
        if (clock_)
            clock_->Release();
        clock_ = clock;
        return S_OK;
    }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override
    {
        if (!clock)
            return E_POINTER;
        *clock = clock_;
        if (clock_)
            clock_->AddRef();
        return S_OK;
    }
    STDMETHODIMP EnumPins(IEnumPins** pins) override
    {
        if (!pins)
            return E_POINTER;
        *pins = new NoPins;
        return S_OK;
    }
    STDMETHODIMP FindPin(LPCWSTR, IPin** pin) override
    {
        if (!pin)
            return E_POINTER;
        *pin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override
    {
        if (!info)
            return E_POINTER;
        lstrcpynW(info->achName, name_, MAX_FILTER_NAME);
        info->pGraph = graph_;
        if (graph_)
            graph_->AddRef();
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override
    {
        graph_ = graph;  // not counted: the graph holds the filter
        lstrcpynW(name_, name ? name : L"", MAX_FILTER_NAME);
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

private:
    ~ClockProbe()
    {
        SetSyncSource(nullptr);
        CloseHandle(ran_);
        DeleteCriticalSection(&lock_);
    }

    LONG refs_ = 1;
    CRITICAL_SECTION lock_;
    HANDLE ran_;
    std::vector<REFERENCE_TIME> starts_;
    volatile FILTER_STATE state_ = State_Stopped;
    IReferenceClock* clock_ = nullptr;
    IFilterGraph* graph_ = nullptr;
    WCHAR name_[MAX_FILTER_NAME] = {};
};

// The rig of support/unit_rig.h with the host's clock and the probe.
struct PacedRig {
    PinRig rig;
    ComPtr<IReferenceClock> clock;
    ComPtr<ClockProbe> probe;
    UnitLog log;
    ITarvelin2* control = nullptr;

    bool Create(bool pace)
    {
        if (!rig.Create())
            return false;
        control = rig.control.Get();
        *probe.GetAddressOf() = new ClockProbe;
        ComPtr<IMediaFilter> graphFilter;
        if (!CHECK_HR(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                       reinterpret_cast<void**>(clock.GetAddressOf())),
                      S_OK) ||
            !CHECK_HR(rig.g.graph->AddFilter(probe.Get(), L"Clock probe"), S_OK) ||
            !CHECK_HR(
                rig.g.graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(graphFilter.GetAddressOf())),
                S_OK) ||
            !CHECK_HR_AS("the graph's SetSyncSource with the host's clock", graphFilter->SetSyncSource(clock.Get()),
                         S_OK))
            return false;
        ComPtr<IMediaFilter> ours;
        ComPtr<IReferenceClock> given;
        if (CHECK_HR(rig.filter->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(ours.GetAddressOf())), S_OK))
            CHECK_HR(ours->GetSyncSource(given.GetAddressOf()), S_OK);
        CHECK_AS("our filter got the host's clock", given && SameObject(given.Get(), clock.Get()));
        log.SetClock(clock.Get());
        CHECK_HR(control->SetUnitCallback(TARVELIN_RECV, UnitLog::OnUnit, &log, nullptr), S_OK);
        if (pace)
            CHECK_HR(control->SetClockPacing(TRUE), S_OK);
        return rig.Connect(TARVELIN_PIN_RECV, VideoInfoType(VideoFormat::I420, kW, kH, kFrame), kBytes);
    }

    REFERENCE_TIME Now()
    {
        REFERENCE_TIME now = 0;
        clock->GetTime(&now);
        return now;
    }

    // Runs the graph and gives the tStart of Run number `run`, once our filter runs.
    bool Run(LONG run, REFERENCE_TIME* start)
    {
        const REFERENCE_TIME before = Now();
        rig.Run();
        CASE_STEP("the graph's Run reaches the filters");
        if (!CHECK_AS("the probe's Run came", probe->WaitForRun(run, kStepMs, start)))
            return false;
        const DWORD begin = GetTickCount();
        FILTER_STATE state = State_Stopped;
        while (SUCCEEDED(rig.filter->GetState(0, &state)) && state != State_Running && GetTickCount() - begin < kStepMs)
            Sleep(1);
        std::printf("     Run %ld: tStart %+.1f ms from the clock when IMediaControl::Run was called\n", (long)run,
                    (double)(*start - before) / kMs);
        return CHECK_EQ_AS("our filter runs", state, State_Running);
    }

    TarvelinPinStatistics Figures() { return ReadStatistics(control, TARVELIN_RECV); }
};

Stamped At(REFERENCE_TIME start)
{
    Stamped s;
    s.time = SampleTime::StartStop;
    s.start = start;
    s.stop = start + kFrame;
    return s;
}

// Pushes samples on a thread of its own, recording each Receive's answer.
struct Pusher {
    std::vector<Stamped> stamps;
    std::vector<HRESULT> answers;
    Worker* worker = nullptr;

    void Start(PinRig& rig, const std::vector<Stamped>& list)
    {
        stamps = list;
        IMemAllocator* allocator = rig.allocator.Get();
        IMemInputPin* input = rig.input.Get();
        worker = new Worker([this, allocator, input] {
            std::vector<BYTE> bytes(kBytes);
            for (size_t i = 0; i < stamps.size(); ++i) {
                std::memset(bytes.data(), (BYTE)(i + 1), bytes.size());
                answers.push_back(PushStamped(allocator, input, bytes.data(), kBytes, stamps[i]));
            }
        });
    }
    bool Join(DWORD ms) { return worker->Join(ms); }
    // Left to the process's end when the thread is stuck.
    ~Pusher()
    {
        if (worker && worker->Finished())
            delete worker;
    }
};

std::vector<SeenUnit> DataUnits(UnitLog& log)
{
    std::vector<SeenUnit> data;
    for (const SeenUnit& u : log.Units())
        if (u.unit.kind == TARVELIN_UNIT_SAMPLE)
            data.push_back(u);
    return data;
}

// The unit's callback began within [due - granularity, latest].
void CheckDeliveredAt(const SeenUnit& u, REFERENCE_TIME due, REFERENCE_TIME latest)
{
    const double after = (double)(u.clockTime - due) / kMs;
    char what[160];
    std::snprintf(what, sizeof what, "delivered no earlier than its time (at %+.2f ms)", after);
    CHECK_AS(what, u.clockTime >= due - kGranularity);
    std::snprintf(what, sizeof what, "delivered no later than %lld ms after its time (at %+.2f ms)",
                  (long long)((latest - due) / kMs), after);
    CHECK_AS(what, u.clockTime <= latest);
}

// ---------------------------------------------------------------------------

void OnTime(int)
{
    PacedRig p;
    REFERENCE_TIME tStart = 0;
    if (!p.Create(true) || !p.Run(1, &tStart))
        return;
    std::vector<Stamped> stamps;
    for (int i = 0; i < 6; ++i)
        stamps.push_back(At(i * kFrame));
    Pusher pusher;
    pusher.Start(p.rig, stamps);
    CASE_STEP("six paced units, 100 ms apart");
    if (!pusher.Join(kStepMs))
        ABANDON("the paced pushes did not end");
    const std::vector<SeenUnit> units = DataUnits(p.log);
    if (!CHECK_EQ_AS("units delivered", units.size(), stamps.size()))
        return;
    for (size_t i = 0; i < units.size(); ++i) {
        tvcheck::Scope scope("unit %u at %lld ms", (unsigned)i, (long long)(stamps[i].start / kMs));
        CHECK_HR_AS("Receive", pusher.answers[i], S_OK);
        CHECK_EQ_AS("start", units[i].unit.start, stamps[i].start);
        CHECK_EQ_AS("not flagged late", units[i].unit.flags & TARVELIN_LATE, 0);
        const REFERENCE_TIME due = tStart + stamps[i].start;
        CheckDeliveredAt(units[i], due, due + kLateMs);
    }
    CHECK_EQ_AS("unitsLate", p.Figures().unitsLate, 0);
    CHECK_EQ_AS("unitsDelivered", p.Figures().unitsDelivered, stamps.size());
    p.rig.Finish();
}

// A unit whose time passed 10 s ago; then one on time, which is not late.
void Late(int)
{
    PacedRig p;
    REFERENCE_TIME tStart = 0;
    if (!p.Create(true) || !p.Run(1, &tStart))
        return;
    const REFERENCE_TIME pushed = p.Now();
    CHECK_HR_AS("Receive of a unit 10 s late", p.rig.Push(std::vector<BYTE>(kBytes, 1), At(-10000 * kMs)), S_OK);
    const REFERENCE_TIME returned = p.Now();
    std::vector<SeenUnit> units = DataUnits(p.log);
    if (!CHECK_EQ_AS("units delivered", units.size(), 1))
        return;
    CHECK_EQ_AS("flagged TARVELIN_LATE", units[0].unit.flags & TARVELIN_LATE, TARVELIN_LATE);
    CHECK_AS("delivered at once (Receive returned within kPromptMs)", returned - pushed <= kPromptMs * kMs);
    CHECK_EQ_AS("unitsLate", p.Figures().unitsLate, 1);

    const REFERENCE_TIME start = p.Now() - tStart + 300 * kMs;
    CHECK_HR_AS("Receive of a unit 300 ms ahead", p.rig.Push(std::vector<BYTE>(kBytes, 2), At(start)), S_OK);
    units = DataUnits(p.log);
    if (!CHECK_EQ_AS("units delivered", units.size(), 2))
        return;
    CHECK_EQ_AS("the unit on time is not flagged late", units[1].unit.flags & TARVELIN_LATE, 0);
    CheckDeliveredAt(units[1], tStart + start, tStart + start + kLateMs);
    CHECK_EQ_AS("unitsLate", p.Figures().unitsLate, 1);
    p.rig.Finish();
}

// Pacing off: units due in 5 and 10 s, and one 10 s late, go at once, unflagged.
void Off(int)
{
    PacedRig p;
    REFERENCE_TIME tStart = 0;
    if (!p.Create(false) || !p.Run(1, &tStart))
        return;
    const REFERENCE_TIME starts[] = {5000 * kMs, 10000 * kMs, -10000 * kMs};
    const REFERENCE_TIME begin = p.Now();
    for (REFERENCE_TIME start : starts)
        CHECK_HR_AS("Receive", p.rig.Push(std::vector<BYTE>(kBytes, 3), At(start)), S_OK);
    const REFERENCE_TIME end = p.Now();
    CHECK_AS("all three delivered at once", end - begin <= kPromptMs * kMs);
    const std::vector<SeenUnit> units = DataUnits(p.log);
    if (CHECK_EQ_AS("units delivered", units.size(), 3))
        for (const SeenUnit& u : units)
            CHECK_EQ_AS("not flagged late", u.unit.flags & TARVELIN_LATE, 0);
    CHECK_EQ_AS("unitsLate", p.Figures().unitsLate, 0);
    p.rig.Finish();
}

// Stop or BeginFlush while a unit waits for a time 20 s ahead.
void EndsWait(int byFlush)
{
    PacedRig p;
    REFERENCE_TIME tStart = 0;
    if (!p.Create(true) || !p.Run(1, &tStart))
        return;
    Pusher pusher;
    pusher.Start(p.rig, {At(20000 * kMs)});
    CASE_STEP("the unit waits for its time");
    CHECK_AS("Receive still waits after 300 ms", !pusher.Join(300));
    CHECK_EQ_AS("units delivered while it waits", DataUnits(p.log).size(), 0);

    const DWORD begin = GetTickCount();
    if (byFlush) {
        CASE_STEP("BeginFlush while the unit waits");
        CHECK_HR_AS("BeginFlush", p.rig.src->DeliverBeginFlush(), S_OK);
    } else {
        p.rig.Stop("IMediaControl::Stop while the unit waits");
    }
    CASE_STEP("the waiting Receive returns");
    const bool ended = pusher.Join(kPromptMs);
    std::printf("     the waiting Receive returned %lu ms after the %s began\n",
                (unsigned long)(GetTickCount() - begin), byFlush ? "flush" : "stop");
    if (!CHECK_AS("the waiting Receive returned at once", ended) && !pusher.Join(kStepMs))
        ABANDON("the waiting Receive did not return");
    CHECK_HR_AS("its answer", pusher.answers.empty() ? E_FAIL : pusher.answers[0], S_OK);
    CHECK_EQ_AS("units delivered", DataUnits(p.log).size(), 0);
    if (byFlush) {
        const std::vector<SeenUnit> all = p.log.Units();
        CHECK_AS("the flush record was delivered",
                 all.size() == 1 && all[0].unit.kind == TARVELIN_UNIT_FLUSH && all[0].unit.sequence == 0);
        CHECK_HR_AS("EndFlush", p.rig.src->DeliverEndFlush(), S_OK);
    }
    const TarvelinPinStatistics s = p.Figures();
    CHECK_EQ_AS("samplesReceived", s.samplesReceived, 1);
    CHECK_EQ_AS("unitsDelivered", s.unitsDelivered, 0);
    CHECK_EQ_AS("samplesDropped (answered S_OK, not delivered)", s.samplesDropped, 1);
    CHECK_EQ_AS("unitsLate", s.unitsLate, 0);
    p.rig.Finish();
}

// Pause while a unit due 1 s after tStart waits; stay paused until well past
// that time; then Run: it is delivered at its time under the new tStart.
void PauseKeepsWaiting(int)
{
    const REFERENCE_TIME start = 1000 * kMs;
    PacedRig p;
    REFERENCE_TIME tStart = 0;
    if (!p.Create(true) || !p.Run(1, &tStart))
        return;
    Pusher pusher;
    pusher.Start(p.rig, {At(start)});
    CHECK_AS("Receive still waits after 300 ms", !pusher.Join(300));
    p.rig.Pause("IMediaControl::Pause while the unit waits");
    CASE_STEP("paused past the unit's time");
    while (p.Now() < tStart + start + 500 * kMs)
        Sleep(20);
    CHECK_AS("Receive still waits while paused, past the unit's time", !pusher.Join(0));
    CHECK_EQ_AS("units delivered while paused", DataUnits(p.log).size(), 0);

    const REFERENCE_TIME runCalled = p.Now();
    REFERENCE_TIME tStart2 = 0;
    if (!p.Run(2, &tStart2))
        return;
    CASE_STEP("the unit is delivered after Run");
    if (!CHECK_AS("Receive returned after Run", pusher.Join(kStepMs)))
        ABANDON("the waiting Receive did not return after Run");
    CHECK_HR_AS("its answer", pusher.answers[0], S_OK);
    const std::vector<SeenUnit> units = DataUnits(p.log);
    if (!CHECK_EQ_AS("units delivered", units.size(), 1))
        return;
    const REFERENCE_TIME due = tStart2 + start;
    CHECK_AS("delivered after the next Run was called", units[0].clockTime >= runCalled);
    CheckDeliveredAt(units[0], due, (due > runCalled ? due : runCalled) + kLateMs);
    CHECK_EQ_AS("not flagged late", units[0].unit.flags & TARVELIN_LATE, 0);
    CHECK_EQ_AS("unitsLate", p.Figures().unitsLate, 0);
    p.rig.Finish();
}

const HostCase kCases[] = {
    {"on-time", "paced units delivered at their times", OnTime, 0},
    {"late", "a unit long past its time delivered at once, flagged and counted", Late, 0},
    {"off", "without pacing nothing waits", Off, 0},
    {"stop-ends-wait", "Stop ends a unit's wait; it is not delivered", EndsWait, 0},
    {"flush-ends-wait", "BeginFlush ends a unit's wait; it is not delivered", EndsWait, 1},
    {"pause-keeps-waiting", "a unit waiting at Pause is delivered after the next Run", PauseKeepsWaiting, 0},
};

}  // namespace

int main(int argc, char** argv)
{
    return RunHostCases(kCases, sizeof kCases / sizeof kCases[0], argc, argv, kWatchdogMs, kChildMs);
}
