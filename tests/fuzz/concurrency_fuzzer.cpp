// One or two filters driven from several threads at once, each thread with a
// script of operations from the input, and three oracles over what the
// filters do meanwhile:
//  1. No sample callback runs with a context whose registration was replaced
//     by a Set...Callback call of the registration thread that has returned
//     (a canary in every context; concurrency_contexts.h).
//  2. At most one EC_COMPLETE per run: between a Stop of the state thread and
//     the next, no more EC_COMPLETE than Run calls plus completed flush
//     cycles (BeginFlush, then EndFlush) of a connected pin.
//  3. No EC_COMPLETE while a filter is stopped: after its Stop returned (on
//     the state thread, or inside a callback), or before its first Pause or
//     Run, until the state thread's next Pause or Run.
//  (2 and 3 are checked by the book of concurrency_completions.h.)
// Stop called inside a callback must succeed and leave the filter stopped;
// the ITarvelin methods must answer S_OK; a sample must keep no reference;
// and a watchdog aborts when any thread has been inside one operation for
// more than 10 s (a deadlock). This file is the driver: the input's script,
// the threads that play it, the sample callbacks and the watchdog.
//
// Input:
//   u8 config: bit 0 two filters; bits 1-3 the pins of filter 0 connected
//      before the threads start (bit per pin: capture, preview, recv), bits
//      4-6 those of filter 1; bit 7 both filters run before the threads start
//   u8 hold: bits 0-1 the nap of each EC_COMPLETE notification before the
//      test graph records it
//   6 u8: the action of the first context of each pin (filter 0 capture,
//      preview, recv, then filter 1's)
//   records until the input is used up (at most 48; at most 10 per thread):
//      u8 thread (% 6), u8 a, u8 b, and for the registration thread u8
//      program length (% 4) and that many action bytes
// Threads and their operations (f: filter, a bit 0 when there are two;
// p: pin, a bits 1-2 % 3; nap: 0 nothing, 1 yield, 2 30 us, 3 200 us):
//   0, 1 samplers: a bits 3-4 route (source pin's Deliver, IMemInputPin::
//      Receive, the source's DeliverBuffer from the allocator, Receive of a
//      null sample); bits 5-7 size (0 bytes, 1 byte, the connection's frame,
//      frame - 1, frame + 5, 100 bytes, frame with an actual length 1000
//      beyond, frame with an actual length of -1). b bits 0-1 repeat - 1,
//      bit 2 preroll, bits 3-4 nap between, bits 5-6 nap after
//   2 state: a bits 1-2 (Pause, Run, Stop, Stop then Run), bits 3-4 nap after
//   3 registration: a bits 3-4 mode (a fresh context twice, a null context,
//      a null function with a fresh context), bit 5 also the required format
//      of pin p % 2 (b bit 0: 32 x 24, else 64 x 48), bits 6-7 nap after;
//      the fresh context's actions are the record's program
//   4 connection: a bits 3-4 (connect, disconnect, disconnect then connect,
//      connect, nap, disconnect), bits 5-6 the media type (a list per pin);
//      b bit 0 the capture source calls itself the encoder device, bits 1-2
//      nap after
//   5 flush: a bits 3-5 (EndOfStream, BeginFlush, EndFlush, BeginFlush and
//      EndFlush, the same with EndOfStream between, the same with EndOfStream
//      after, EndOfStream on every pin, a flush cycle then EndOfStream on
//      every pin), bits 6-7 nap inside; b bits 0-1 nap after
// A context's action (its first byte; contexts it registers get the rest):
//   bits 0-2: nothing, re-register pin t of this filter, pin t of the other
//   filter, this callback's own pin, Stop this filter, Stop the other filter,
//   set the required format of this filter's pin t % 2, only nap; bits 3-4
//   the pin t; bits 5-6 nap after; bit 7 nap 200 us before. Each context acts
//   on its first three deliveries only.
#include "platform/dshow.h"
#include "platform/native/native_runtime.h"
#include "server/exports.h"
#include "tarvelin.h"
#include "tests/fuzz/concurrency_completions.h"
#include "tests/fuzz/concurrency_contexts.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/media_types.h"
#include "tests/support/test_graph.h"
#include "tests/support/test_sample.h"
#include "tests/support/test_source.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace concurrency {
namespace {

constexpr size_t kMaxRecords = 48;
constexpr size_t kOpsPerThread = 10;
constexpr int kActionsPerContext = 3;
constexpr int64_t kStuckMs = 10000;

enum Worker { kSampler0, kSampler1, kStateThread, kRegistrar, kConnector, kFlusher, kWorkers };
const char* const kWorkerNames[kWorkers + 1] = {"sampler 0",  "sampler 1", "state", "registration",
                                                "connection", "flush",     "main"};

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Nap(int kind)
{
    switch (kind & 3) {
        case 1:
            std::this_thread::yield();
            break;
        case 2:
            std::this_thread::sleep_for(std::chrono::microseconds(30));
            break;
        case 3:
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            break;
        default:
            break;
    }
}

// --- Watchdog ----------------------------------------------------------------

// What one thread is inside: a stack of operations (name, filter and pin,
// -1 where none) and when its outermost one began.
struct Slot {
    static constexpr int kDepth = 6;
    std::atomic<int> depth{0};
    std::atomic<int64_t> since{0};
    std::atomic<const char*> what[kDepth]{};
    std::atomic<int> filter[kDepth]{};
    std::atomic<int> pin[kDepth]{};
};

Slot g_slots[kWorkers + 1];
thread_local Slot* t_slot = nullptr;

class Busy {
public:
    explicit Busy(const char* what, int filter = -1, int pin = -1) : m_slot(t_slot)
    {
        if (!m_slot) {
            return;
        }
        const int depth = m_slot->depth.load();
        if (depth < Slot::kDepth) {
            m_slot->what[depth].store(what);
            m_slot->filter[depth].store(filter);
            m_slot->pin[depth].store(pin);
        }
        if (depth == 0) {
            m_slot->since.store(NowMs());
        }
        m_slot->depth.store(depth + 1);
    }
    ~Busy()
    {
        if (m_slot) {
            m_slot->depth.store(m_slot->depth.load() - 1);
        }
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    Slot* m_slot;
};

[[noreturn]] void Watch()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int64_t now = NowMs();
        for (int i = 0; i <= kWorkers; ++i) {
            const int depth = g_slots[i].depth.load();
            const int64_t since = g_slots[i].since.load();
            if (depth == 0 || now - since <= kStuckMs) {
                continue;
            }
            for (int j = 0; j <= kWorkers; ++j) {
                const int d = g_slots[j].depth.load();
                if (d == 0) {
                    continue;
                }
                std::fprintf(stderr, "*** %s thread for %lld ms inside:", kWorkerNames[j],
                             static_cast<long long>(now - g_slots[j].since.load()));
                for (int k = 0; k < d && k < Slot::kDepth; ++k) {
                    const char* what = g_slots[j].what[k].load();
                    const int filter = g_slots[j].filter[k].load();
                    const int pin = g_slots[j].pin[k].load();
                    std::fprintf(stderr, "%s %s", k ? " >" : "", what ? what : "?");
                    if (filter >= 0) {
                        std::fprintf(stderr, " (filter %d%s%ls)", filter, pin >= 0 ? " " : "",
                                     pin >= 0 ? PinName(pin) : L"");
                    }
                }
                std::fprintf(stderr, "\n");
            }
            char detail[256];
            std::snprintf(detail, sizeof(detail), "deadlock: the %s thread has been inside %s for %lld ms",
                          kWorkerNames[i], g_slots[i].what[0].load() ? g_slots[i].what[0].load() : "?",
                          static_cast<long long>(now - since));
            fuzz::Fail(__FILE__, __LINE__, "every call returns within 10 s", detail);
        }
    }
}

// --- Script ------------------------------------------------------------------

struct Op {
    uint8_t a = 0;
    uint8_t b = 0;
    uint8_t program[3] = {};
    int programLength = 0;
};

struct Script {
    bool twoFilters = false;
    uint8_t preconnected[2] = {};
    bool startRunning = false;
    int hold = 0;
    uint8_t initial[2][kPins] = {};
    std::vector<Op> ops[kWorkers];
};

Script Decode(const uint8_t* data, size_t size)
{
    fuzz::Reader in(data, size);
    Script s;
    const uint8_t config = in.U8();
    s.twoFilters = (config & 1) != 0;
    s.preconnected[0] = (config >> 1) & 7;
    s.preconnected[1] = (config >> 4) & 7;
    s.startRunning = (config & 0x80) != 0;
    s.hold = in.U8() & 3;
    for (auto& filter : s.initial) {
        for (uint8_t& action : filter) {
            action = in.U8();
        }
    }
    for (size_t records = 0; records < kMaxRecords && !in.Empty(); ++records) {
        const int worker = in.U8() % kWorkers;
        Op op;
        op.a = in.U8();
        op.b = in.U8();
        if (worker == kRegistrar) {
            op.programLength = in.U8() % 4;
            for (int i = 0; i < op.programLength; ++i) {
                op.program[i] = in.U8();
            }
        }
        if (s.ops[worker].size() < kOpsPerThread) {
            s.ops[worker].push_back(op);
        }
    }
    return s;
}

// --- Media types -------------------------------------------------------------

struct ConnectionType {
    const GUID* subtype;
    int kind;  // 0 VideoInfo, 1 VideoInfo2, 2 no format
    LONG width;
    LONG height;
    LONG frameBytes;  // what the samplers call a frame
};

const ConnectionType kTypes[kPins][4] = {
    {{&MEDIASUBTYPE_I420, 0, 64, 48, 4608},
     {&MEDIASUBTYPE_YV12, 0, 64, 48, 4608},
     {&MEDIASUBTYPE_TarvelinEncoded, 2, 0, 0, 4096},
     {&MEDIASUBTYPE_I420, 1, 32, 24, 1152}},
    {{&MEDIASUBTYPE_YUY2, 0, 64, 48, 6144},
     {&MEDIASUBTYPE_RGB24, 0, 64, 48, 9216},
     {&MEDIASUBTYPE_I420, 1, 64, 48, 4608},
     {&MEDIASUBTYPE_RGB24, 0, 32, 24, 2304}},
    {{&MEDIASUBTYPE_I420, 0, 64, 48, 4608},
     {&MEDIASUBTYPE_YUY2, 1, 64, 48, 6144},
     {&MEDIASUBTYPE_YV12, 0, 32, 24, 1152},
     {&MEDIASUBTYPE_I420, 0, 16, 16, 384}},
};

testsupport::TestMediaType MakeType(const ConnectionType& t)
{
    switch (t.kind) {
        case 0:
            return testsupport::VideoInfo(*t.subtype, t.width, t.height);
        case 1:
            return testsupport::VideoInfo2(*t.subtype, t.width, t.height);
        default:
            return testsupport::NoFormat(*t.subtype);
    }
}

// --- Harness -----------------------------------------------------------------

struct PinState {
    // Held around every Set...Callback call of the pin (tried only, from
    // callbacks), so that `current` is the context of the registration in force.
    std::mutex registration;
    Context* current = nullptr;
    std::atomic<unsigned> connectionEpoch{0};  // odd while the connection thread changes the connection
    std::atomic<LONG> frameBytes{4608};
    // The flush thread's cycle in progress.
    bool flushing = false;
    size_t flushPeriod = 0;
    bool flushConnected = false;
    unsigned flushEpoch = 0;
};

struct FilterState {
    testsupport::TestGraph graph;
    testsupport::TestSourceFilter sources[kPins];
    IBaseFilter* filter = nullptr;
    ITarvelin* control = nullptr;
    IPin* pins[kPins] = {};
    IMemInputPin* inputs[kPins] = {};
    PinState pin[kPins];
    CompletionBook completions{graph};  // oracles 2 and 3, over the events `graph` records
};

class Harness;
Harness* g_harness = nullptr;

template <int F, int P>
void OnSample(void* context, BYTE* data, LONG length);

const SampleCallback kCallbacks[2][kPins] = {{OnSample<0, 0>, OnSample<0, 1>, OnSample<0, 2>},
                                             {OnSample<1, 0>, OnSample<1, 1>, OnSample<1, 2>}};

class Harness {
public:
    explicit Harness(const Script& script) : m_script(script), m_filterCount(script.twoFilters ? 2 : 1)
    {
        g_harness = this;
        for (int f = 0; f < m_filterCount; ++f) {
            Create(f);
        }
        for (int f = 0; f < m_filterCount; ++f) {
            for (int p = 0; p < kPins; ++p) {
                if (script.preconnected[f] & (1u << p)) {
                    Connect(f, p, 0, false);
                }
            }
        }
        if (script.startRunning) {
            for (int f = 0; f < m_filterCount; ++f) {
                Transition(f, true);
            }
        }
    }

    void Go()
    {
        std::vector<std::thread> threads;
        for (int w = 0; w < kWorkers; ++w) {
            if (!m_script.ops[w].empty()) {
                threads.emplace_back([this, w] { Work(w); });
            }
        }
        m_go.store(true);
        for (std::thread& t : threads) {
            t.join();
        }
    }

    void TearDown()
    {
        for (int f = 0; f < m_filterCount; ++f) {
            FilterState& fs = m_f[f];
            fs.completions.CheckBeforeFinalStop(f);
            HRESULT hr = S_OK;
            {
                Busy busy("the final Stop", f);
                hr = fs.filter->Stop();
            }
            FUZZ_CHECK(SUCCEEDED(hr), "filter %d: the final Stop answered %08x", f, static_cast<unsigned>(hr));
            fs.completions.StopReturned(f);
            for (int p = 0; p < kPins; ++p) {
                Busy busy("a disconnection after the input", f, p);
                if (fs.sources[p].Pin().IsConnected()) {
                    fs.sources[p].Pin().DisconnectBoth();
                }
                IPin* peer = nullptr;
                if (fs.pins[p]->ConnectedTo(&peer) == S_OK) {
                    peer->Release();
                    fs.pins[p]->Disconnect();
                }
            }
            fs.completions.CheckAfterFinalStop(f);
        }
        for (int f = 0; f < m_filterCount; ++f) {
            FilterState& fs = m_f[f];
            for (int p = 0; p < kPins; ++p) {
                fs.inputs[p]->Release();
                fs.pins[p]->Release();
            }
            fs.control->Release();
            fs.graph.RemoveFilter(fs.filter);
            fs.filter->Release();
        }
        m_contexts.FreeAll();
    }

    // --- Sample callbacks --------------------------------------------------

    void Delivered(int f, int p, Context* c, BYTE* data, LONG length)
    {
        Busy busy("a sample callback", f, p);
        FUZZ_CHECK(c, "filter %d %ls: a callback with a null context", f, PinName(p));
        FUZZ_CHECK(data && length > 0, "filter %d %ls: a callback with %p and length %d", f, PinName(p),
                   static_cast<void*>(data), static_cast<int>(length));
        const volatile BYTE edge = static_cast<BYTE>(data[0] ^ data[length - 1]);
        (void)edge;
        m_contexts.Check(f, p, c, "on entry");
        if (c->programLength == 0 || c->acted.fetch_add(1) >= kActionsPerContext) {
            return;
        }
        const uint8_t action = c->program[0];
        const int target = ((action >> 3) & 3) % kPins;
        if (action & 0x80) {
            Nap(3);
        }
        switch (action & 7) {
            case 1:
                RegisterFromCallback(c, f, target);
                break;
            case 2:
                RegisterFromCallback(c, Other(f), target);
                break;
            case 3:
                RegisterFromCallback(c, f, p);
                break;
            case 4:
                StopFromCallback(f);
                break;
            case 5:
                StopFromCallback(Other(f));
                break;
            case 6:
                SetRequired(f, target % 2, (action & 0x40) != 0);
                break;
            default:
                break;
        }
        m_contexts.Check(f, p, c, "after the callback's own call returned");
        Nap(action >> 5);
        m_contexts.Check(f, p, c, "before the callback returns");
    }

private:
    int Filter(uint8_t a) const { return m_filterCount == 2 ? (a & 1) : 0; }
    static int PinOf(uint8_t a) { return ((a >> 1) & 3) % kPins; }
    int Other(int f) const { return m_filterCount == 2 ? 1 - f : f; }

    void Create(int f)
    {
        FilterState& fs = m_f[f];
        // Each EC_COMPLETE held in flight for a nap before the graph records
        // it, so that a notification overlaps a Stop more often.
        if (m_script.hold) {
            const int nap = m_script.hold;
            fs.graph.OnNotify([nap](LONG code) {
                if (code == EC_COMPLETE) {
                    Nap(nap);
                }
            });
        }
        IClassFactory* factory = nullptr;
        FUZZ_CHECK(DllGetClassObject(CLSID_Tarvelin, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK,
                   "DllGetClassObject");
        const HRESULT hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&fs.filter));
        factory->Release();
        FUZZ_CHECK(hr == S_OK && fs.filter, "filter creation %08x", static_cast<unsigned>(hr));
        FUZZ_CHECK(fs.filter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(&fs.control)) == S_OK,
                   "ITarvelin");
        FUZZ_CHECK(fs.graph.AddFilter(fs.filter, f ? L"Sink 1" : L"Sink 0") == S_OK, "AddFilter");
        for (int p = 0; p < kPins; ++p) {
            FUZZ_CHECK(fs.filter->FindPin(PinName(p), &fs.pins[p]) == S_OK, "FindPin %ls", PinName(p));
            FUZZ_CHECK(fs.pins[p]->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&fs.inputs[p])) == S_OK,
                       "IMemInputPin");
            fs.sources[p].SetName(p == kCapture   ? L"Capture Source"
                                  : p == kPreview ? L"Preview Source"
                                                  : L"Recv Source");
            fs.sources[p].Pin().SetAllocatorRequest(2, 16384);
        }
        FUZZ_CHECK(fs.control->SetCaptureFormat(64, 48, 30) == S_OK, "SetCaptureFormat");
        FUZZ_CHECK(fs.control->SetPreviewFormat(64, 48, 30) == S_OK, "SetPreviewFormat");
        for (int p = 0; p < kPins; ++p) {
            Context* c = m_contexts.New(f, p, &m_script.initial[f][p], 1);
            FUZZ_CHECK(SetSample(f, p, kCallbacks[f][p], c) == S_OK, "the first registration");
            fs.pin[p].current = c;
        }
    }

    // --- Threads -----------------------------------------------------------

    void Work(int w)
    {
        t_slot = &g_slots[w];
        while (!m_go.load()) {
            std::this_thread::yield();
        }
        for (const Op& op : m_script.ops[w]) {
            switch (w) {
                case kSampler0:
                case kSampler1:
                    Samples(op);
                    break;
                case kStateThread:
                    State(op);
                    break;
                case kRegistrar:
                    Register(op);
                    break;
                case kConnector:
                    Connection(op);
                    break;
                default:
                    Flush(op);
                    break;
            }
        }
        t_slot = nullptr;
    }

    // --- Samples -----------------------------------------------------------

    void Samples(const Op& op)
    {
        const int f = Filter(op.a);
        const int p = PinOf(op.a);
        const int repeat = (op.b & 3) + 1;
        for (int i = 0; i < repeat; ++i) {
            SendOne(f, p, (op.a >> 3) & 3, op.a >> 5, (op.b & 4) != 0);
            Nap(op.b >> 3);
        }
        Nap(op.b >> 5);
    }

    void SendOne(int f, int p, int route, int sizeKind, bool preroll)
    {
        FilterState& fs = m_f[f];
        const LONG frame = fs.pin[p].frameBytes.load();
        LONG size = 0;
        LONG actual = -2;  // -2: the size
        switch (sizeKind) {
            case 0:
                size = 0;
                break;
            case 1:
                size = 1;
                break;
            case 2:
                size = frame;
                break;
            case 3:
                size = frame - 1;
                break;
            case 4:
                size = frame + 5;
                break;
            case 5:
                size = 100;
                break;
            case 6:
                size = frame;
                actual = frame + 1000;
                break;
            default:
                size = frame;
                actual = -1;
                break;
        }
        if (route == 3) {
            Busy busy("Receive of a null sample", f, p);
            fs.inputs[p]->Receive(nullptr);
            return;
        }
        std::unique_ptr<BYTE[]> block(new BYTE[size > 0 ? size : 1]);
        std::memset(block.get(), 0x5A ^ p, static_cast<size_t>(size > 0 ? size : 1));
        if (route == 2) {
            Busy busy("DeliverBuffer", f, p);
            fs.sources[p].Pin().DeliverBuffer(block.get(), size, preroll);
            return;
        }
        testsupport::TestSample sample(block.get(), size);
        if (actual != -2) {
            sample.ForceLength(actual);
        }
        sample.SetPreroll(preroll ? TRUE : FALSE);
        {
            Busy busy(route == 0 ? "Deliver" : "Receive", f, p);
            if (route == 0) {
                fs.sources[p].Pin().Deliver(&sample);
            } else {
                fs.inputs[p]->Receive(&sample);
            }
        }
        FUZZ_CHECK(sample.RefCount() == 0, "filter %d %ls: %d sample references kept after Receive", f, PinName(p),
                   static_cast<int>(sample.RefCount()));
    }

    // --- State -------------------------------------------------------------

    void Transition(int f, bool run)
    {
        FilterState& fs = m_f[f];
        fs.completions.TransitionBegins(f, run);
        HRESULT hr = S_OK;
        {
            Busy busy(run ? "Run" : "Pause", f);
            hr = run ? fs.filter->Run(0) : fs.filter->Pause();
        }
        fs.completions.TransitionEnded();
        FUZZ_CHECK(SUCCEEDED(hr), "filter %d: %s on the state thread answered %08x", f, run ? "Run" : "Pause",
                   static_cast<unsigned>(hr));
    }

    void Stop(int f)
    {
        HRESULT hr = S_OK;
        {
            Busy busy("Stop", f);
            hr = m_f[f].filter->Stop();
        }
        FUZZ_CHECK(SUCCEEDED(hr), "filter %d: Stop on the state thread answered %08x", f, static_cast<unsigned>(hr));
        m_f[f].completions.StopReturned(f);
    }

    void State(const Op& op)
    {
        const int f = Filter(op.a);
        switch ((op.a >> 1) & 3) {
            case 0:
                Transition(f, false);
                break;
            case 1:
                Transition(f, true);
                break;
            case 2:
                Stop(f);
                break;
            default:
                Stop(f);
                Transition(f, true);
                break;
        }
        Nap(op.a >> 3);
    }

    void StopFromCallback(int f)
    {
        FilterState& fs = m_f[f];
        const unsigned before = fs.completions.Transitions();
        HRESULT hr = S_OK;
        {
            Busy busy("Stop (inside a callback)", f);
            hr = fs.filter->Stop();
        }
        FUZZ_CHECK(SUCCEEDED(hr), "filter %d: Stop inside a sample callback answered %08x", f,
                   static_cast<unsigned>(hr));
        FILTER_STATE state = State_Running;
        fs.filter->GetState(0, &state);
        // Only when no Pause or Run of the state thread overlapped.
        if (fs.completions.StopInsideCallbackReturned(before)) {
            FUZZ_CHECK(state == State_Stopped, "filter %d: state %d after Stop inside a sample callback returned", f,
                       static_cast<int>(state));
        }
    }

    // --- Registrations -----------------------------------------------------

    HRESULT SetSample(int f, int p, SampleCallback callback, void* context)
    {
        ITarvelin* control = m_f[f].control;
        Busy busy(p == kCapture ? "SetCaptureCallback" : p == kPreview ? "SetPreviewCallback" : "SetRecvCallback", f);
        return p == kCapture   ? control->SetCaptureCallback(callback, context)
               : p == kPreview ? control->SetPreviewCallback(callback, context)
                               : control->SetRecvCallback(callback, context);
    }

    void SetRequired(int f, int p, bool small)
    {
        ITarvelin* control = m_f[f].control;
        const int width = small ? 32 : 64;
        const int height = small ? 24 : 48;
        Busy busy(p == kCapture ? "SetCaptureFormat" : "SetPreviewFormat", f);
        const HRESULT hr =
            p == kCapture ? control->SetCaptureFormat(width, height, 30) : control->SetPreviewFormat(width, height, 30);
        FUZZ_CHECK(hr == S_OK, "filter %d: Set%sFormat answered %08x", f, p == kCapture ? "Capture" : "Preview",
                   static_cast<unsigned>(hr));
    }

    void Register(const Op& op)
    {
        const int f = Filter(op.a);
        const int p = PinOf(op.a);
        const int mode = (op.a >> 3) & 3;
        PinState& ps = m_f[f].pin[p];
        {
            std::lock_guard<std::mutex> lock(ps.registration);
            Context* fresh = mode == 2 ? nullptr : m_contexts.New(f, p, op.program, op.programLength);
            const HRESULT hr = SetSample(f, p, mode == 3 ? nullptr : kCallbacks[f][p], fresh);
            FUZZ_CHECK(hr == S_OK, "filter %d %ls: the sample callback's registration answered %08x", f, PinName(p),
                       static_cast<unsigned>(hr));
            Context* old = ps.current;
            ps.current = fresh;
            m_contexts.Poison(old);
        }
        if (op.a & 0x20) {
            SetRequired(f, p % 2, (op.b & 1) != 0);
        }
        Nap(op.a >> 6);
    }

    // A setter called inside a callback may return while the registration it
    // replaced is still in use (on this thread, or on one that waits for
    // it): the old context is only retired.
    void RegisterFromCallback(Context* c, int f, int p)
    {
        PinState& ps = m_f[f].pin[p];
        std::unique_lock<std::mutex> lock(ps.registration, std::try_to_lock);
        if (!lock.owns_lock()) {
            return;
        }
        Context* fresh = m_contexts.New(f, p, c->program + 1, c->programLength - 1);
        const HRESULT hr = SetSample(f, p, kCallbacks[f][p], fresh);
        FUZZ_CHECK(hr == S_OK, "filter %d %ls: the sample callback's registration inside a callback answered %08x", f,
                   PinName(p), static_cast<unsigned>(hr));
        Context* old = ps.current;
        ps.current = fresh;
        lock.unlock();
        m_contexts.Retire(old);
    }

    // --- Connections -------------------------------------------------------

    bool IsConnected(int f, int p)
    {
        IPin* peer = nullptr;
        if (m_f[f].pins[p]->ConnectedTo(&peer) != S_OK) {
            return false;
        }
        peer->Release();
        return true;
    }

    void Connect(int f, int p, int type, bool device)
    {
        FilterState& fs = m_f[f];
        testsupport::TestOutputPin& source = fs.sources[p].Pin();
        if (source.IsConnected()) {
            return;
        }
        if (p == kCapture) {
            fs.sources[p].SetName(device ? L"Nubrix AVStream Device" : L"Capture Source");
        }
        const ConnectionType& t = kTypes[p][type & 3];
        const testsupport::TestMediaType mt = MakeType(t);
        Busy busy("a connection", f, p);
        if (source.ConnectTo(fs.pins[p], mt.get()) == S_OK) {
            fs.pin[p].frameBytes.store(t.frameBytes);
        }
    }

    void Disconnect(int f, int p)
    {
        testsupport::TestOutputPin& source = m_f[f].sources[p].Pin();
        if (source.IsConnected()) {
            Busy busy("a disconnection", f, p);
            source.DisconnectBoth();
        }
    }

    void Connection(const Op& op)
    {
        const int f = Filter(op.a);
        const int p = PinOf(op.a);
        const int type = (op.a >> 5) & 3;
        const bool device = (op.b & 1) != 0;
        PinState& ps = m_f[f].pin[p];
        ps.connectionEpoch.fetch_add(1);
        switch ((op.a >> 3) & 3) {
            case 0:
                Connect(f, p, type, device);
                break;
            case 1:
                Disconnect(f, p);
                break;
            case 2:
                Disconnect(f, p);
                Connect(f, p, type, device);
                break;
            default:
                Connect(f, p, type, device);
                Nap(3);
                Disconnect(f, p);
                break;
        }
        ps.connectionEpoch.fetch_add(1);
        Nap(op.b >> 1);
    }

    // --- End of stream and flushes -----------------------------------------

    void EndOfStream(int f, int p)
    {
        Busy busy("EndOfStream", f, p);
        m_f[f].pins[p]->EndOfStream();
    }

    void BeginFlush(int f, int p)
    {
        FilterState& fs = m_f[f];
        PinState& ps = fs.pin[p];
        if (!ps.flushing) {
            ps.flushing = true;
            ps.flushEpoch = ps.connectionEpoch.load();
            ps.flushConnected = IsConnected(f, p);
            ps.flushPeriod = fs.completions.CurrentPeriod();
        }
        Busy busy("BeginFlush", f, p);
        fs.pins[p]->BeginFlush();
    }

    // A cycle ends: one more EC_COMPLETE is allowed in each run it spans, if
    // the pin was connected during it (as far as can be told).
    void EndFlush(int f, int p)
    {
        FilterState& fs = m_f[f];
        PinState& ps = fs.pin[p];
        {
            Busy busy("EndFlush", f, p);
            fs.pins[p]->EndFlush();
        }
        if (!ps.flushing) {
            return;
        }
        ps.flushing = false;
        const unsigned epoch = ps.connectionEpoch.load();
        const bool connected =
            ps.flushConnected || IsConnected(f, p) || epoch != ps.flushEpoch || (ps.flushEpoch & 1) != 0;
        if (!connected) {
            return;
        }
        fs.completions.CreditFlushCycle(ps.flushPeriod);
    }

    void Flush(const Op& op)
    {
        const int f = Filter(op.a);
        const int p = PinOf(op.a);
        const int inside = op.a >> 6;
        switch ((op.a >> 3) & 7) {
            case 0:
                EndOfStream(f, p);
                break;
            case 1:
                BeginFlush(f, p);
                break;
            case 2:
                EndFlush(f, p);
                break;
            case 3:
                BeginFlush(f, p);
                Nap(inside);
                EndFlush(f, p);
                break;
            case 4:
                BeginFlush(f, p);
                Nap(inside);
                EndOfStream(f, p);
                EndFlush(f, p);
                break;
            case 5:
                BeginFlush(f, p);
                Nap(inside);
                EndFlush(f, p);
                EndOfStream(f, p);
                break;
            case 6:
                for (int q = 0; q < kPins; ++q) {
                    EndOfStream(f, q);
                    Nap(inside);
                }
                break;
            default:
                BeginFlush(f, p);
                EndFlush(f, p);
                Nap(inside);
                for (int q = 0; q < kPins; ++q) {
                    EndOfStream(f, q);
                }
                break;
        }
        Nap(op.b);
    }

    const Script& m_script;
    const int m_filterCount;
    FilterState m_f[2];
    std::atomic<bool> m_go{false};
    ContextRegistry m_contexts;
};

template <int F, int P>
void OnSample(void* context, BYTE* data, LONG length)
{
    g_harness->Delivered(F, P, static_cast<Context*>(context), data, length);
}

}  // namespace
}  // namespace concurrency

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool watching = [] {
        std::thread(concurrency::Watch).detach();
        return true;
    }();
    (void)watching;
    rt::native::ResetAll();
    const concurrency::Script script = concurrency::Decode(data, size);
    concurrency::t_slot = &concurrency::g_slots[concurrency::kWorkers];
    {
        concurrency::Harness harness(script);
        harness.Go();
        harness.TearDown();
        concurrency::g_harness = nullptr;
    }
    concurrency::t_slot = nullptr;
    return 0;
}
