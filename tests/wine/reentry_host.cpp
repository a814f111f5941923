// Host callbacks that call back into the filter while other threads stop,
// pause or disconnect it, under Wine: our test source pushes YUY2 1280x720
// frames on its own thread into "Capture In" of the registered module, in a
// graph of Wine's filter graph manager. The capture callback queries its own
// pin's media type and sleeps; meanwhile other threads change the filter's
// state or connection. No call may hang, and once Stop (or the replacement of
// a callback) has returned, no callback of the old state may be running.
//
//   reentry_host                 runs each scenario in a child process
//   reentry_host scenario N      runs scenario N (1-4) in this process
//
// A scenario waits for each of its threads with a time limit; when one does
// not return, the child reports a deadlock and ends itself, and the parent
// goes on with the next scenario.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/check.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/process_figures.h"
#include "support/test_source.h"
#include "support/threads.h"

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

const LONG kWidth = 1280;
const LONG kHeight = 720;
const REFERENCE_TIME kFrame30 = 333333;
// How long any one step may take before it counts as a deadlock.
const DWORD kStepMs = 10000;
// How long the first callback waits for the threads it is meant to overlap.
const DWORD kGateMs = 5000;
const DWORD kChildMs = 60000;

const LONG kFirst = 0x51A7E001;
const LONG kSecond = 0x51A7E002;
const LONG kPoisoned = (LONG)0xDEADBEEF;

// Counted across contexts: a context may be the wrong one.
volatile LONG g_wrongContext = 0;  // a callback got a context not of its registration
volatile LONG g_sawPoison = 0;     // a context was released while its callback used it

// The context of one callback registration. Contexts live until the process
// ends, so that a callback that outlives its registration touches poisoned
// memory rather than freed memory.
struct Probe {
    volatile LONG magic;
    IPin* pin = nullptr;       // the capture pin, queried when queryType is set
    bool queryType = false;    // ConnectionMediaType before and after the sleep
    DWORD sleepMs = 0;         // how long each callback lasts
    std::vector<HANDLE> gate;  // the first callback waits for all of these before sleeping
    volatile LONG inProgress = 0;
    volatile LONG calls = 0;
    volatile LONG badType = 0;  // ConnectionMediaType did not give the connection's YUY2 type
    volatile LONG lastTypeHr = S_OK;
    volatile LONG gateTimeouts = 0;
    HANDLE entered;  // manual reset: a callback has begun
    HANDLE ended;    // manual reset: a callback has ended

    explicit Probe(LONG m) : magic(m)
    {
        entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
};

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

void QueryType(Probe* p)
{
    AM_MEDIA_TYPE mt = {};
    const HRESULT hr = p->pin->ConnectionMediaType(&mt);
    if (hr != S_OK || !IsEqualGUID(mt.subtype, MEDIASUBTYPE_YUY2)) {
        InterlockedIncrement(&p->badType);
        InterlockedExchange(&p->lastTypeHr, hr);
    }
    if (hr == S_OK)
        FreeMediaTypeBlock(mt);
}

template <LONG kExpected>
void OnCapture(void* context, BYTE*, LONG)
{
    Probe* p = static_cast<Probe*>(context);
    if (p->magic != kExpected) {
        InterlockedIncrement(&g_wrongContext);
        return;
    }
    InterlockedIncrement(&p->inProgress);
    InterlockedIncrement(&p->calls);
    SetEvent(p->entered);
    if (!p->gate.empty() &&
        WaitForMultipleObjects((DWORD)p->gate.size(), p->gate.data(), TRUE, kGateMs) >= WAIT_OBJECT_0 + p->gate.size())
        InterlockedIncrement(&p->gateTimeouts);
    if (p->queryType)
        QueryType(p);
    Sleep(p->sleepMs);
    if (p->queryType)
        QueryType(p);
    if (p->magic != kExpected)
        InterlockedIncrement(&g_sawPoison);
    InterlockedDecrement(&p->inProgress);
    SetEvent(p->ended);
}

// The graph: test source -> "Capture In" of our filter.
struct Rig {
    Graph g;
    ComPtr<IBaseFilter> filter;
    ComPtr<ITarvelin> control;
    ComPtr<IPin> capture;
    ComPtr<TestSource> src;

    bool Build(SampleCallback callback, Probe* probe)
    {
        if (!CHECK_HR(g.Create(), S_OK))
            return false;
        if (!CHECK_HR(g.AddNew(CLSID_Tarvelin, L"Vellox Video Transfer", &filter), S_OK))
            return false;
        if (!CHECK_HR(filter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control.GetAddressOf())), S_OK) ||
            !CHECK_HR(filter->FindPin(L"Capture In", &capture), S_OK))
            return false;
        probe->pin = capture.Get();
        CHECK_HR(control->SetCaptureCallback(callback, probe), S_OK);
        src.Attach(TestSource::Create(*VideoInfoType(VideoFormat::YUY2, kWidth, kHeight, kFrame30)));
        src->SetAllocatorRequest({3, FrameBytes(VideoFormat::YUY2, kWidth, kHeight), 1, 0});
        if (!CHECK_HR(g.graph->AddFilter(src.Get(), L"Source"), S_OK))
            return false;
        return CHECK_HR(g.graph->ConnectDirect(src->OutputPin(), capture.Get(), nullptr), S_OK);
    }

    // Runs the graph and pushes `count` frames from the source's thread.
    bool Start(int count)
    {
        HRESULT hr = E_FAIL;
        BOUNDED(kStepMs, "IMediaControl::Run", [&] { hr = g.control->Run(); });
        if (!CHECK_AS("IMediaControl::Run succeeded", SUCCEEDED(hr)))
            return false;
        SampleToPush frame;
        frame.bytes = PatternBytes(FrameBytes(VideoFormat::YUY2, kWidth, kHeight), 7);
        frame.repeat = count;
        return CHECK(src->StartPush({frame}));
    }

    // Waits for the first callback; false (reported) when none comes.
    static bool WaitEntered(Probe* p)
    {
        return tvcheck::report(WaitForSingleObject(p->entered, kStepMs) == WAIT_OBJECT_0, __FILE__, __LINE__,
                               "a capture callback began", "");
    }

    ~Rig() { Finish(); }

    // Stops the graph and lets everything go, each step bounded.
    void Finish()
    {
        if (!g.graph)
            return;
        HRESULT hr = E_FAIL;
        BOUNDED(kStepMs, "IMediaControl::Stop at the end", [&] { hr = g.control->Stop(); });
        CHECK_HR_AS("IMediaControl::Stop at the end", hr, S_OK);
        if (src && !src->WaitPush(kStepMs, nullptr) && src->PushThreadId() != 0)
            ABANDON("the source's pushing thread");
        BOUNDED(kStepMs, "releasing the graph", [&] {
            capture.Reset();
            control.Reset();
            filter.Reset();
            src.Reset();
            g.control.Reset();
            g.graph.Reset();
        });
    }
};

Probe* NewProbe(LONG magic) { return new Probe(magic); }

// Reports the threads still running, then ends the process.
[[noreturn]] void Deadlock(const char* what, const std::vector<std::pair<const char*, Worker*>>& actors, Probe* p)
{
    for (const auto& actor : actors)
        std::printf("     %s: %s\n", actor.first, actor.second->Finished() ? "returned" : "still waiting");
    std::printf("     callbacks in progress: %ld, begun: %ld\n", p->inProgress, p->calls);
    ABANDON(what);
}

// 1. Stop on one thread, Disconnect of the capture pin on another (repeated
// while it answers VFW_E_NOT_STOPPED), while the callback queries its pin.
void StopAndDisconnect()
{
    Probe* p = NewProbe(kFirst);
    HANDLE stopCalling = NewEvent(), disconnectCalling = NewEvent();
    p->queryType = true;
    p->sleepMs = 50;
    p->gate = {stopCalling, disconnectCalling};
    Rig rig;
    if (!rig.Build(OnCapture<kFirst>, p) || !rig.Start(40) || !Rig::WaitEntered(p))
        return;

    volatile LONG stopReturned = 0;
    HRESULT stopHr = E_FAIL;
    LONG runningAfterStop = -1;
    Worker stopper([&] {
        SetEvent(stopCalling);
        stopHr = rig.filter->Stop();
        runningAfterStop = p->inProgress;
        InterlockedExchange(&stopReturned, 1);
    });

    HRESULT lastHr = E_FAIL, firstAfterStop = S_OK;
    bool sawAfterStop = false;
    int answers = 0, unexpected = 0;
    LONG runningAtDisconnect = -1;
    Worker disconnecter([&] {
        SetEvent(disconnectCalling);
        const DWORD deadline = GetTickCount() + kStepMs - 2000;
        for (;;) {
            const bool afterStop = stopReturned != 0;
            const HRESULT hr = rig.capture->Disconnect();
            const LONG running = p->inProgress;
            ++answers;
            lastHr = hr;
            if (afterStop && !sawAfterStop) {
                sawAfterStop = true;
                firstAfterStop = hr;
            }
            if (hr == S_OK) {
                runningAtDisconnect = running;
                break;
            }
            if (hr != VFW_E_NOT_STOPPED)
                ++unexpected;
            if ((LONG)(GetTickCount() - deadline) > 0)
                break;
            Sleep(1);
        }
    });
    if (!JoinAll({&stopper, &disconnecter}, kStepMs))
        Deadlock("IMediaFilter::Stop and IPin::Disconnect against a callback calling ConnectionMediaType",
                 {{"Stop", &stopper}, {"Disconnect", &disconnecter}}, p);

    CHECK_HR_AS("Stop", stopHr, S_OK);
    CHECK_EQ_AS("callbacks running when Stop returned", runningAfterStop, 0);
    CHECK_HR_AS("Disconnect in the end", lastHr, S_OK);
    CHECK_EQ_AS("callbacks running when Disconnect succeeded", runningAtDisconnect, 0);
    CHECK_HR_AS("first Disconnect asked after Stop returned", firstAfterStop, S_OK);
    CHECK_EQ_AS("Disconnect answers other than S_OK and VFW_E_NOT_STOPPED", unexpected, 0);
    CHECK_EQ_AS("callbacks that waited in vain for the other threads", p->gateTimeouts, 0);
    if (!CHECK_EQ_AS("failed ConnectionMediaType calls in callbacks", p->badType, 0))
        std::printf("     last failed ConnectionMediaType: 0x%08lX\n", (unsigned long)p->lastTypeHr);
    ComPtr<IPin> peer;
    CHECK_HR(rig.capture->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    std::printf("     %d Disconnect calls, %ld callbacks\n", answers, p->calls);
    rig.Finish();
}

// 2. Stop on one thread; on a second, Pause and Stop again while the first Stop may still wait.
void StopPauseStop()
{
    Probe* p = NewProbe(kFirst);
    HANDLE aCalling = NewEvent(), bCalling = NewEvent();
    p->queryType = true;
    p->sleepMs = 50;
    p->gate = {aCalling, bCalling};
    Rig rig;
    if (!rig.Build(OnCapture<kFirst>, p) || !rig.Start(40) || !Rig::WaitEntered(p))
        return;

    HRESULT hrA = E_FAIL, hrPause = E_FAIL, hrB = E_FAIL;
    LONG runningA = -1, runningB = -1;
    Worker a([&] {
        SetEvent(aCalling);
        hrA = rig.filter->Stop();
        runningA = p->inProgress;
    });
    Worker b([&] {
        WaitForSingleObject(aCalling, kGateMs);
        Sleep(10);  // lets the first Stop begin to wait
        SetEvent(bCalling);
        hrPause = rig.filter->Pause();
        hrB = rig.filter->Stop();
        runningB = p->inProgress;
    });
    if (!JoinAll({&a, &b}, kStepMs))
        Deadlock("IMediaFilter::Stop against Pause and Stop with a callback calling ConnectionMediaType",
                 {{"Stop", &a}, {"Pause, Stop", &b}}, p);

    CHECK_HR_AS("first thread's Stop", hrA, S_OK);
    CHECK_EQ_AS("callbacks running when the first thread's Stop returned", runningA, 0);
    CHECK_AS("second thread's Pause succeeded", SUCCEEDED(hrPause));
    CHECK_HR_AS("second thread's Stop", hrB, S_OK);
    CHECK_EQ_AS("callbacks running when the second thread's Stop returned", runningB, 0);
    FILTER_STATE state = State_Running;
    CHECK_HR(rig.filter->GetState(0, &state), S_OK);
    CHECK_EQ(state, State_Stopped);
    CHECK_EQ_AS("callbacks that waited in vain for the other threads", p->gateTimeouts, 0);
    if (!CHECK_EQ_AS("failed ConnectionMediaType calls in callbacks", p->badType, 0))
        std::printf("     last failed ConnectionMediaType: 0x%08lX\n", (unsigned long)p->lastTypeHr);
    rig.Finish();
}

// 3. Two threads stop the filter at once while a callback runs: neither returns before it ends.
void TwoStops()
{
    Probe* p = NewProbe(kFirst);
    HANDLE aCalling = NewEvent(), bCalling = NewEvent();
    p->sleepMs = 100;
    p->gate = {aCalling, bCalling};
    Rig rig;
    if (!rig.Build(OnCapture<kFirst>, p) || !rig.Start(40) || !Rig::WaitEntered(p))
        return;

    struct Stopper {
        HANDLE calling;
        bool endedBefore = true, endedAtReturn = false;
        LONG running = -1;
        HRESULT hr = E_FAIL;
    };
    Stopper s[2];
    s[0].calling = aCalling;
    s[1].calling = bCalling;
    auto stop = [&](Stopper& me) {
        SetEvent(me.calling);
        me.endedBefore = IsSet(p->ended);
        me.hr = rig.filter->Stop();
        me.endedAtReturn = IsSet(p->ended);
        me.running = p->inProgress;
    };
    Worker a([&] { stop(s[0]); });
    Worker b([&] { stop(s[1]); });
    if (!JoinAll({&a, &b}, kStepMs))
        Deadlock("two IMediaFilter::Stop calls against a running callback", {{"Stop 1", &a}, {"Stop 2", &b}}, p);

    for (int i = 0; i < 2; ++i) {
        tvcheck::Scope scope("Stop %d", i + 1);
        CHECK_AS("Stop was called while the first callback ran", !s[i].endedBefore);
        CHECK_HR_AS("Stop", s[i].hr, S_OK);
        CHECK_AS("the callback had ended when Stop returned", s[i].endedAtReturn);
        CHECK_EQ_AS("callbacks running when Stop returned", s[i].running, 0);
    }
    CHECK_EQ_AS("callbacks that waited in vain for the other threads", p->gateTimeouts, 0);
    rig.Finish();
}

// 4. The callback is replaced while it runs: when the setter returns, the old
// one has ended and the old context may be released.
void Reregister()
{
    Probe* old = NewProbe(kFirst);
    Probe* fresh = NewProbe(kSecond);
    HANDLE setterCalling = NewEvent();
    old->sleepMs = 100;
    old->gate = {setterCalling};
    Rig rig;
    if (!rig.Build(OnCapture<kFirst>, old) || !rig.Start(40) || !Rig::WaitEntered(old))
        return;

    HRESULT hr = E_FAIL;
    LONG oldRunning = -1;
    Worker setter([&] {
        SetEvent(setterCalling);
        hr = rig.control->SetCaptureCallback(OnCapture<kSecond>, fresh);
        oldRunning = old->inProgress;
    });
    if (!setter.Join(kStepMs))
        Deadlock("ITarvelin::SetCaptureCallback against the running callback", {{"SetCaptureCallback", &setter}}, old);
    CHECK_HR_AS("SetCaptureCallback(new callback, new context)", hr, S_OK);
    CHECK_EQ_AS("old callbacks running when the setter returned", oldRunning, 0);
    // The host releases the old context.
    InterlockedExchange(&old->magic, kPoisoned);

    // The same thread delivers in order: once the new callback has begun, the old one has returned.
    CHECK_AS("the new callback was called", WaitForSingleObject(fresh->entered, kStepMs) == WAIT_OBJECT_0);
    CHECK_EQ_AS("old callbacks that used their context after it was released", g_sawPoison, 0);
    CHECK_EQ_AS("callbacks called with another registration's context", g_wrongContext, 0);
    CHECK_EQ_AS("callbacks that waited in vain for the setter", old->gateTimeouts, 0);
    rig.Finish();
    std::printf("     %ld callbacks of the first registration, %ld of the second\n", old->calls, fresh->calls);
}

struct Scenario {
    const char* name;
    void (*run)();
};
const Scenario kScenarios[] = {
    {"Stop and Disconnect while the callback queries its pin", StopAndDisconnect},
    {"Stop, and Pause then Stop from another thread", StopPauseStop},
    {"two Stops at once while a callback runs", TwoStops},
    {"the callback replaced while it runs", Reregister},
};
const int kScenarioCount = sizeof kScenarios / sizeof kScenarios[0];

int RunScenario(int n)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("== scenario %d: %s\n", n, kScenarios[n - 1].name);
    {
        tvcheck::Scope scope("scenario %d", n);
        kScenarios[n - 1].run();

        // Everything is released: the module may be unloaded.
        const tvtest::DllCanUnloadNowFn canUnload = tvtest::CanUnloadNowExport(tvtest::LoadedTarvelinModule());
        if (CHECK(canUnload))
            CHECK_HR(canUnload(), S_OK);
    }
    CoUninitialize();
    return tvcheck::finish();
}

}  // namespace

int main(int argc, char** argv)
{
    tvcheck::init();
    if (argc == 3 && std::strcmp(argv[1], "scenario") == 0) {
        const int n = std::atoi(argv[2]);
        if (n < 1 || n > kScenarioCount) {
            std::printf("no scenario %s\n", argv[2]);
            return 2;
        }
        return RunScenario(n);
    }

    const std::wstring module = tvtest::TarvelinModulePath();
    std::printf("module: %ls\n", module.empty() ? L"(TARVELIN_MODULE not set)" : module.c_str());
    for (int n = 1; n <= kScenarioCount; ++n) {
        wchar_t args[] = L"scenario 0";
        args[9] = (wchar_t)(L'0' + n);
        const long code = RunSelf(args, kChildMs);
        tvcheck::Scope scope("scenario %d: %s", n, kScenarios[n - 1].name);
        const char* meaning = code == 0    ? ""
                              : code == 3  ? "  (a call did not return: deadlock)"
                              : code == -2 ? "  (the child did not end)"
                              : code == -1 ? "  (the child did not start)"
                                           : "  (checks failed)";
        if (!CHECK_EQ_AS("exit code of the scenario's process", code, 0))
            std::printf("     %s\n", meaning);
    }
    return tvcheck::finish();
}
