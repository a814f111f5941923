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
//  4. No unit callback (ITarvelin2) runs with a context whose registration
//     was released; no registration is released twice, or while one of its
//     unit callbacks runs; once the filters are destroyed, every one made
//     with a release was released exactly once (concurrency_contexts.h).
//  5. No unit record and no copy of the latest unit is torn: every sample
//     is filled with one tag byte that its start time also carries, so a
//     record's bytes must all be that tag (the YUY2 of that grey where the
//     preview pin converts RGB24), and its times, length and fields must
//     agree. The first unit after a connection says FORMAT_CHANGED.
//  6. The statistics agree: at once, no callback exceptions and a last
//     error that is a failure or S_OK; once the threads are done, refused
//     plus dropped at most received, units at most the samples used, late
//     units only with a clock and pacing, the last error set exactly when
//     a sample was refused, and on a pin whose connection no thread
//     changes and that no sample reaches from the source's allocator:
//     samples received equal to the Receive calls that reached it, the
//     callbacks' units, sequences increasing, and ends of stream bounded by
//     the calls made.
// Stop called inside a callback must succeed and leave the filter stopped;
// the ITarvelin methods must answer S_OK; a sample must keep no reference;
// and a watchdog aborts when any thread has been inside one operation for
// more than 10 s (a deadlock). Once the filters are gone, no clock reference
// is left. This file is the driver: the input's script, the threads that
// play it, the callbacks and the watchdog.
//
// Input:
//   u8 config: bit 0 two filters; bits 1-3 the pins of filter 0 connected
//      before the threads start (bit per pin: capture, preview, recv), bits
//      4-6 those of filter 1; bit 7 both filters run before the threads start
//   u8 hold: bits 0-1 the nap of each EC_COMPLETE notification before the
//      test graph records it; bit 2 each filter gets a test clock
//      (SetSyncSource) and every Run starts stream time at the clock's now
//      plus bits 6-7 (0, 5 ms, -30 ms, 50 ms); bit 3 clock pacing on
//      before the threads start; bit 4 every pin keeps its latest unit;
//      bit 5 every pin has a unit callback with a release
//   6 u8: the action of the first context of each pin (filter 0 capture,
//      preview, recv, then filter 1's)
//   with hold bit 5, 6 u8: the unit action of each pin's first unit context
//   records until the input is used up (at most 48; at most 10 per thread):
//      u8 thread (% 8), u8 a, u8 b, and for the registration thread u8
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
//   6 units: a bits 3-5 (a unit callback with a fresh context and a
//      release, a release with no callback, a unit callback without a
//      release, no unit callback; SetKeepLatest on, off; SetClockPacing
//      on, off, for the whole filter), bits 6-7 nap after; b the fresh
//      context's unit action
//   7 reader: a bits 3-4 (GetLatestUnit and its check, GetLatestUnit's size
//      query only, GetPinStatistics, GetLatestUnit of every pin), bits 5-6
//      nap after; b bits 0-2 repeat - 1, bits 3-4 nap between
// Every sample pushed from a script has the next serial number n: all its
// bytes are n % 256, and (except from the source's allocator) its times are
// n * 200 us and (n + 1) * 200 us.
// A context's action (its first byte; contexts it registers get the rest):
//   bits 0-2: nothing, re-register pin t of this filter, pin t of the other
//   filter, this callback's own pin, Stop this filter, Stop the other filter,
//   set the required format of this filter's pin t % 2, only nap; bits 3-4
//   the pin t; bits 5-6 nap after; bit 7 nap 200 us before. Each context acts
//   on its first three deliveries only.
// A unit context's action (on its first three records of any kind):
//   bits 0-2: nothing, a unit callback with a release for pin t of this
//   filter, for pin t of the other filter, for this callback's own pin,
//   GetLatestUnit of pin t and its check, SetKeepLatest of pin t (on when
//   bit 5), Stop this filter, a sample callback for pin t of this filter;
//   bits 3-4 the pin t; bits 6-7 nap after. The contexts it registers take
//   no action.
#include "platform/dshow.h"
#include "platform/native/native_runtime.h"
#include "server/exports.h"
#include "tarvelin.h"
#include "tests/fuzz/concurrency_completions.h"
#include "tests/fuzz/concurrency_contexts.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/yuy2_model.h"
#include "tests/support/media_types.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_graph.h"
#include "tests/support/test_sample.h"
#include "tests/support/test_source.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace concurrency {
namespace {

constexpr size_t kMaxRecords = 48;
constexpr size_t kOpsPerThread = 10;
constexpr int kActionsPerContext = 3;
constexpr int64_t kStuckMs = 10000;
// A sample's serial number in 100 ns units: its start time.
constexpr REFERENCE_TIME kTick = 2000;
// Where a Run with the test clock puts stream time 0, from the clock's now.
constexpr REFERENCE_TIME kRunOffsets[4] = {0, 50000, -300000, 500000};

enum Worker { kSampler0, kSampler1, kStateThread, kRegistrar, kConnector, kFlusher, kUnitThread, kReader, kWorkers };
const char* const kWorkerNames[kWorkers + 1] = {"sampler 0", "sampler 1", "state",  "registration", "connection",
                                                "flush",     "units",     "reader", "main"};

// FUZZ_TRACE set in the environment: each pin's figures at the end, on
// stderr, for reading what an input does.
bool Tracing()
{
    static const bool tracing = std::getenv("FUZZ_TRACE") != nullptr;
    return tracing;
}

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
    bool clocked = false;
    bool paced = false;
    bool keepLatest = false;
    bool unitCallbacks = false;
    int runOffset = 0;
    uint8_t initial[2][kPins] = {};
    uint8_t initialUnits[2][kPins] = {};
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
    const uint8_t hold = in.U8();
    s.hold = hold & 3;
    s.clocked = (hold & 4) != 0;
    s.paced = (hold & 8) != 0;
    s.keepLatest = (hold & 0x10) != 0;
    s.unitCallbacks = (hold & 0x20) != 0;
    s.runOffset = hold >> 6;
    for (auto& filter : s.initial) {
        for (uint8_t& action : filter) {
            action = in.U8();
        }
    }
    if (s.unitCallbacks) {
        for (auto& filter : s.initialUnits) {
            for (uint8_t& action : filter) {
                action = in.U8();
            }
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
    // From the script: no thread changes the pin's connection, and no sample
    // comes from the source's allocator, so every figure is known exactly.
    bool exact = true;
    std::atomic<unsigned long long> pushed{0};  // Receive calls that reached the pin
    std::atomic<unsigned long long> endsCalled{0};
    std::atomic<unsigned long long> sampleCalls{0};  // sample callbacks
    std::atomic<unsigned long long> unitRecords{0};  // unit callbacks with a data unit
    std::atomic<unsigned long long> endRecords{0};   // unit callbacks with an end of stream
    // The last data record's sequence: records of one pin come one at a time.
    long long lastSequence = -1;
};

struct FilterState {
    testsupport::TestClock clock;  // outlives the filter, which may hold it
    bool clocked = false;
    std::atomic<bool> everPaced{false};   // SetClockPacing(TRUE) was called
    std::atomic<bool> deviceSeen{false};  // the capture pin may assemble fragments
    ITarvelin2* control2 = nullptr;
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

template <int F, int P>
void OnUnit(void* context, const TarvelinUnit* unit);
void OnRelease(void* context);

const TarvelinUnitCallback kUnitCallbacks[2][kPins] = {{OnUnit<0, 0>, OnUnit<0, 1>, OnUnit<0, 2>},
                                                       {OnUnit<1, 0>, OnUnit<1, 1>, OnUnit<1, 2>}};

// Whether a unit's bytes are those of samples filled with `tag` (-1: some
// one tag): all of them that byte, or, on the preview pin, the YUY2 of that
// grey (one four-byte pattern over and over).
FUZZ_NO_COVERAGE bool BytesOfTag(int p, const BYTE* data, LONG length, int tag)
{
    const BYTE first = tag >= 0 ? static_cast<BYTE>(tag) : data[0];
    LONG i = 0;
    while (i < length && data[i] == first) {
        ++i;
    }
    if (i == length) {
        return true;
    }
    if (p != kPreview || length % 4 != 0) {
        return false;
    }
    uint8_t pattern[4];
    if (tag >= 0) {
        uint8_t grey[6];
        std::memset(grey, tag, sizeof(grey));
        model::Yuy2Row(grey, pattern, 2);
    } else {
        std::memcpy(pattern, data, 4);
    }
    for (i = 0; i < length; ++i) {
        if (data[i] != pattern[i & 3]) {
            return false;
        }
    }
    return true;
}

class Harness {
public:
    explicit Harness(const Script& script) : m_script(script), m_filterCount(script.twoFilters ? 2 : 1)
    {
        g_harness = this;
        for (const Op& op : script.ops[kConnector]) {
            m_f[Filter(op.a)].pin[PinOf(op.a)].exact = false;
        }
        for (int w : {kSampler0, kSampler1}) {
            for (const Op& op : script.ops[w]) {
                if (((op.a >> 3) & 3) == 2) {
                    m_f[Filter(op.a)].pin[PinOf(op.a)].exact = false;
                }
            }
        }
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

    // The samplers are joined last: a unit with a time waits for Run while
    // its filter is paused, so once every other thread is done, pacing is
    // switched off, which ends such waits.
    void Go()
    {
        std::vector<std::thread> samplers;
        std::vector<std::thread> others;
        for (int w = 0; w < kWorkers; ++w) {
            if (!m_script.ops[w].empty()) {
                (w == kSampler0 || w == kSampler1 ? samplers : others).emplace_back([this, w] { Work(w); });
            }
        }
        m_go.store(true);
        for (std::thread& t : others) {
            t.join();
        }
        for (int f = 0; f < m_filterCount; ++f) {
            Busy busy("SetClockPacing(FALSE) after the threads", f);
            FUZZ_CHECK(m_f[f].control2->SetClockPacing(FALSE) == S_OK, "SetClockPacing");
        }
        for (std::thread& t : samplers) {
            t.join();
        }
    }

    void TearDown()
    {
        for (int f = 0; f < m_filterCount; ++f) {
            for (int p = 0; p < kPins; ++p) {
                CheckSettledStatistics(f, p);
            }
        }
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
            fs.control2->Release();
            fs.graph.RemoveFilter(fs.filter);
            fs.filter->Release();
        }
        // The filters are destroyed: their registrations with them.
        m_units.CheckAllReleased();
        for (int f = 0; f < m_filterCount; ++f) {
            FUZZ_CHECK(m_f[f].clock.RefCount() == 0, "filter %d: %d clock references left once it was destroyed", f,
                       static_cast<int>(m_f[f].clock.RefCount()));
        }
        m_contexts.FreeAll();
        m_units.FreeAll();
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
        m_f[f].pin[p].sampleCalls.fetch_add(1);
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

    // --- Unit callbacks ----------------------------------------------------

    void UnitDelivered(int f, int p, UnitContext* u, const TarvelinUnit* unit)
    {
        Busy busy("a unit callback", f, p);
        FUZZ_CHECK(u && unit, "filter %d %ls: a unit callback with context %p and record %p", f, PinName(p),
                   static_cast<void*>(u), static_cast<const void*>(unit));
        m_units.Enter(f, p, u);
        CheckRecord(f, p, *unit, "a unit callback's record");
        PinState& ps = m_f[f].pin[p];
        if (unit->kind == TARVELIN_UNIT_SAMPLE) {
            ps.unitRecords.fetch_add(1);
            if (ps.exact) {
                FUZZ_CHECK(static_cast<long long>(unit->sequence) > ps.lastSequence,
                           "filter %d %ls: a unit numbered %u after one numbered %lld, with no new connection", f,
                           PinName(p), static_cast<unsigned>(unit->sequence), ps.lastSequence);
                ps.lastSequence = unit->sequence;
            }
        } else if (unit->kind == TARVELIN_UNIT_END_OF_STREAM) {
            ps.endRecords.fetch_add(1);
        }
        if (u->action != 0 && u->acted.fetch_add(1) < kActionsPerContext) {
            UnitAction(f, p, u->action);
            m_units.Leave(f, p, u);
            return;
        }
        m_units.Leave(f, p, u);
    }

    void UnitAction(int f, int p, uint8_t action)
    {
        const int target = ((action >> 3) & 3) % kPins;
        switch (action & 7) {
            case 1:
                RegisterUnit(f, target, true, true, 0);
                break;
            case 2:
                RegisterUnit(Other(f), target, true, true, 0);
                break;
            case 3:
                RegisterUnit(f, p, true, true, 0);
                break;
            case 4:
                CheckLatest(f, target, false);
                break;
            case 5:
                KeepLatest(f, target, (action & 0x20) != 0);
                break;
            case 6:
                StopFromCallback(f);
                break;
            case 7:
                RegisterFromCallback(nullptr, 0, f, target);
                break;
            default:
                break;
        }
        Nap(action >> 6);
    }

    void Released(UnitContext* u)
    {
        Busy busy("a release callback");
        FUZZ_CHECK(u, "a release callback with a null context");
        m_units.Released(u);
    }

    // Oracle 5 over one record, of a callback or of the latest unit.
    void CheckRecord(int f, int p, const TarvelinUnit& unit, const char* what)
    {
        FUZZ_CHECK(unit.cbSize == sizeof(TarvelinUnit) && unit.pin == static_cast<ULONG>(p) && unit.reserved == 0,
                   "filter %d %ls: %s has size %u, pin %u, reserved %u", f, PinName(p), what,
                   static_cast<unsigned>(unit.cbSize), static_cast<unsigned>(unit.pin),
                   static_cast<unsigned>(unit.reserved));
        FUZZ_CHECK(unit.kind <= TARVELIN_UNIT_FLUSH, "filter %d %ls: %s of kind %u", f, PinName(p), what,
                   static_cast<unsigned>(unit.kind));
        if (unit.kind != TARVELIN_UNIT_SAMPLE) {
            FUZZ_CHECK(!unit.data && unit.length == 0 && unit.flags == 0 && unit.start == 0 && unit.stop == 0,
                       "filter %d %ls: %s of kind %u has data %p, length %d, flags %x", f, PinName(p), what,
                       static_cast<unsigned>(unit.kind), static_cast<const void*>(unit.data),
                       static_cast<int>(unit.length), static_cast<unsigned>(unit.flags));
            return;
        }
        FUZZ_CHECK(unit.data && unit.length > 0, "filter %d %ls: %s with data %p and length %d", f, PinName(p), what,
                   static_cast<const void*>(unit.data), static_cast<int>(unit.length));
        const ULONG known = TARVELIN_TIME_VALID | TARVELIN_STOP_VALID | TARVELIN_SYNC_POINT | TARVELIN_DISCONTINUITY |
                            TARVELIN_FORMAT_CHANGED | TARVELIN_LATE;
        FUZZ_CHECK((unit.flags & ~known) == 0, "filter %d %ls: %s with flags %x", f, PinName(p), what,
                   static_cast<unsigned>(unit.flags));
        const bool timed = (unit.flags & TARVELIN_TIME_VALID) != 0;
        FUZZ_CHECK(timed || (unit.flags & (TARVELIN_STOP_VALID | TARVELIN_LATE)) == 0,
                   "filter %d %ls: %s with flags %x: a stop time or lateness without a start time", f, PinName(p), what,
                   static_cast<unsigned>(unit.flags));
        FUZZ_CHECK(!(unit.flags & TARVELIN_LATE) || (m_f[f].clocked && m_f[f].everPaced.load()),
                   "filter %d %ls: %s flagged late with no clock or no pacing", f, PinName(p), what);
        FUZZ_CHECK(unit.sequence != 0 || (unit.flags & TARVELIN_FORMAT_CHANGED) != 0,
                   "filter %d %ls: %s is the first unit of its connection without FORMAT_CHANGED (flags %x)", f,
                   PinName(p), what, static_cast<unsigned>(unit.flags));
        FUZZ_CHECK(unit.width >= 0 && unit.height >= 0 && unit.stride >= 0, "filter %d %ls: %s of %d x %d, stride %d",
                   f, PinName(p), what, static_cast<int>(unit.width), static_cast<int>(unit.height),
                   static_cast<int>(unit.stride));
        int tag = -1;
        if (timed) {
            FUZZ_CHECK(unit.start > 0 && unit.start % kTick == 0,
                       "filter %d %ls: %s starts at %lld, which no sample has", f, PinName(p), what,
                       static_cast<long long>(unit.start));
            FUZZ_CHECK(!(unit.flags & TARVELIN_STOP_VALID) || unit.stop == unit.start + kTick,
                       "filter %d %ls: %s from %lld to %lld, not the times of one sample", f, PinName(p), what,
                       static_cast<long long>(unit.start), static_cast<long long>(unit.stop));
            tag = static_cast<int>((unit.start / kTick) & 0xFF);
        }
        // A unit the encoder device's fragments make up holds several tags.
        if (p == kCapture && m_f[f].deviceSeen.load()) {
            return;
        }
        FUZZ_CHECK(BytesOfTag(p, unit.data, unit.length, tag),
                   "filter %d %ls: %s of %d bytes is torn: its bytes are not those of one sample (tag %d, first "
                   "byte %u, subtype %08x)",
                   f, PinName(p), what, static_cast<int>(unit.length), tag, unit.data[0],
                   static_cast<unsigned>(unit.subtype.Data1));
    }

    // GetLatestUnit of filter f's pin p: its size, then (unless sizeOnly)
    // the copy into a buffer of exactly that size, again with more room
    // when a larger unit came meanwhile.
    void CheckLatest(int f, int p, bool sizeOnly)
    {
        ITarvelin2* control = m_f[f].control2;
        Busy busy("GetLatestUnit", f, p);
        TarvelinUnit unit;
        std::memset(&unit, 0xCD, sizeof(unit));
        LONG cb = -7;
        HRESULT hr = control->GetLatestUnit(p, nullptr, 0, &cb, &unit);
        const HRESULT kShort = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        if (hr == S_FALSE) {
            FUZZ_CHECK(cb == 0, "filter %d %ls: no latest unit, but a size of %d", f, PinName(p), static_cast<int>(cb));
            return;
        }
        FUZZ_CHECK(hr == kShort && cb > 0, "filter %d %ls: GetLatestUnit without a buffer answered %08x, size %d", f,
                   PinName(p), static_cast<unsigned>(hr), static_cast<int>(cb));
        if (sizeOnly) {
            return;
        }
        for (int attempt = 0; attempt < 4; ++attempt) {
            const LONG capacity = attempt == 0 ? cb : 2 * cb + 64;
            std::unique_ptr<BYTE[]> buffer(new BYTE[static_cast<size_t>(capacity)]);
            std::memset(&unit, 0xCD, sizeof(unit));
            LONG got = -7;
            hr = control->GetLatestUnit(p, buffer.get(), capacity, &got, &unit);
            if (hr == S_FALSE) {
                FUZZ_CHECK(got == 0, "filter %d %ls: no latest unit, but a size of %d", f, PinName(p),
                           static_cast<int>(got));
                return;
            }
            if (hr == kShort) {
                FUZZ_CHECK(got > capacity, "filter %d %ls: a unit of %d bytes does not fit %d bytes", f, PinName(p),
                           static_cast<int>(got), static_cast<int>(capacity));
                cb = got;
                continue;
            }
            FUZZ_CHECK(hr == S_OK, "filter %d %ls: GetLatestUnit answered %08x", f, PinName(p),
                       static_cast<unsigned>(hr));
            FUZZ_CHECK(got > 0 && got <= capacity && unit.length == got && unit.data == buffer.get(),
                       "filter %d %ls: the latest unit of %d bytes (record: %d bytes at %p, buffer %p of %d)", f,
                       PinName(p), static_cast<int>(got), static_cast<int>(unit.length),
                       static_cast<const void*>(unit.data), static_cast<void*>(buffer.get()),
                       static_cast<int>(capacity));
            CheckRecord(f, p, unit, "the latest unit");
            return;
        }
    }

    // What holds of a pin's figures however the threads interleave.
    void ReadStatistics(int f, int p)
    {
        ITarvelin2* control = m_f[f].control2;
        Busy busy("GetPinStatistics", f, p);
        TarvelinPinStatistics stats;
        std::memset(&stats, 0xAB, sizeof(stats));
        stats.cbSize = sizeof(stats) - 1;
        FUZZ_CHECK(control->GetPinStatistics(p, &stats) == E_INVALIDARG, "GetPinStatistics with a short record");
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&stats);
        for (size_t i = sizeof(stats.cbSize); i < sizeof(stats); ++i) {
            FUZZ_CHECK(bytes[i] == 0xAB, "filter %d %ls: GetPinStatistics wrote byte %zu of a short record", f,
                       PinName(p), i);
        }
        stats.cbSize = sizeof(stats);
        const HRESULT hr = control->GetPinStatistics(p, &stats);
        FUZZ_CHECK(hr == S_OK && stats.cbSize == sizeof(stats) && stats.reserved == 0,
                   "filter %d %ls: GetPinStatistics %08x, size %u, reserved %u", f, PinName(p),
                   static_cast<unsigned>(hr), static_cast<unsigned>(stats.cbSize),
                   static_cast<unsigned>(stats.reserved));
        FUZZ_CHECK(stats.callbackExceptions == 0, "filter %d %ls: %llu callback exceptions, and none threw", f,
                   PinName(p), static_cast<unsigned long long>(stats.callbackExceptions));
        FUZZ_CHECK(stats.lastError == S_OK || FAILED(stats.lastError), "filter %d %ls: last error %08x", f, PinName(p),
                   static_cast<unsigned>(stats.lastError));
    }

    // Oracle 6 once nothing streams: after the threads, before the final Stop.
    void CheckSettledStatistics(int f, int p)
    {
        ReadStatistics(f, p);
        TarvelinPinStatistics s;
        std::memset(&s, 0, sizeof(s));
        s.cbSize = sizeof(s);
        FUZZ_CHECK(m_f[f].control2->GetPinStatistics(p, &s) == S_OK, "GetPinStatistics");
        const PinState& ps = m_f[f].pin[p];
        const auto n = [](ULONGLONG v) { return static_cast<unsigned long long>(v); };
        if (Tracing()) {
            std::fprintf(stderr,
                         "filter %d %ls: %llu received (%llu pushed), %llu refused, %llu dropped, %llu units of %llu "
                         "bytes, %llu late, %llu ends; %llu sample callbacks, %llu unit records\n",
                         f, PinName(p), n(s.samplesReceived), ps.pushed.load(), n(s.samplesRefused),
                         n(s.samplesDropped), n(s.unitsDelivered), n(s.bytesDelivered), n(s.unitsLate),
                         n(s.endOfStreams), ps.sampleCalls.load(), ps.unitRecords.load());
        }
        FUZZ_CHECK(s.samplesRefused + s.samplesDropped <= s.samplesReceived,
                   "filter %d %ls: %llu samples refused and %llu dropped of %llu received", f, PinName(p),
                   n(s.samplesRefused), n(s.samplesDropped), n(s.samplesReceived));
        const ULONGLONG used = s.samplesReceived - s.samplesRefused - s.samplesDropped;
        FUZZ_CHECK(s.unitsDelivered <= used, "filter %d %ls: %llu units delivered from %llu samples used", f,
                   PinName(p), n(s.unitsDelivered), n(used));
        FUZZ_CHECK(s.bytesDelivered >= s.unitsDelivered && (s.unitsDelivered == 0) == (s.bytesDelivered == 0),
                   "filter %d %ls: %llu units of %llu bytes", f, PinName(p), n(s.unitsDelivered), n(s.bytesDelivered));
        FUZZ_CHECK(s.unitsLate <= s.unitsDelivered, "filter %d %ls: %llu late units of %llu", f, PinName(p),
                   n(s.unitsLate), n(s.unitsDelivered));
        FUZZ_CHECK(s.unitsLate == 0 || (m_f[f].clocked && m_f[f].everPaced.load()),
                   "filter %d %ls: %llu late units with no clock or no pacing", f, PinName(p), n(s.unitsLate));
        FUZZ_CHECK((s.lastError == S_OK) == (s.samplesRefused == 0),
                   "filter %d %ls: last error %08x with %llu samples refused", f, PinName(p),
                   static_cast<unsigned>(s.lastError), n(s.samplesRefused));
        if (!ps.exact) {
            return;
        }
        FUZZ_CHECK(s.samplesReceived == ps.pushed.load(),
                   "filter %d %ls: %llu samples received, %llu Receive calls reached the pin", f, PinName(p),
                   n(s.samplesReceived), ps.pushed.load());
        FUZZ_CHECK(ps.sampleCalls.load() <= s.unitsDelivered && ps.unitRecords.load() <= s.unitsDelivered,
                   "filter %d %ls: %llu sample callbacks and %llu unit records, %llu units delivered", f, PinName(p),
                   ps.sampleCalls.load(), ps.unitRecords.load(), n(s.unitsDelivered));
        FUZZ_CHECK(ps.lastSequence < static_cast<long long>(s.unitsDelivered),
                   "filter %d %ls: a unit numbered %lld of %llu delivered", f, PinName(p), ps.lastSequence,
                   n(s.unitsDelivered));
        FUZZ_CHECK(ps.endRecords.load() <= s.endOfStreams && s.endOfStreams <= ps.endsCalled.load(),
                   "filter %d %ls: %llu end-of-stream records, %llu taken, %llu EndOfStream calls", f, PinName(p),
                   ps.endRecords.load(), n(s.endOfStreams), ps.endsCalled.load());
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
        FUZZ_CHECK(fs.filter->QueryInterface(IID_ITarvelin2, reinterpret_cast<void**>(&fs.control2)) == S_OK,
                   "ITarvelin2");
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
        // A pin index beyond the three is refused.
        LONG cb = 0;
        TarvelinUnit unit = {};
        TarvelinPinStatistics stats = {};
        stats.cbSize = sizeof(stats);
        FUZZ_CHECK(fs.control2->SetUnitCallback(kPins, kUnitCallbacks[f][0], nullptr, nullptr) == E_INVALIDARG &&
                       fs.control2->SetKeepLatest(kPins, TRUE) == E_INVALIDARG &&
                       fs.control2->GetLatestUnit(kPins, nullptr, 0, &cb, &unit) == E_INVALIDARG &&
                       fs.control2->GetPinStatistics(kPins, &stats) == E_INVALIDARG,
                   "ITarvelin2 with pin %d", kPins);
        if (m_script.clocked) {
            fs.clocked = true;
            FUZZ_CHECK(fs.filter->SetSyncSource(&fs.clock) == S_OK, "SetSyncSource");
        }
        if (m_script.paced) {
            fs.everPaced.store(true);
            FUZZ_CHECK(fs.control2->SetClockPacing(TRUE) == S_OK, "SetClockPacing");
        }
        for (int p = 0; p < kPins; ++p) {
            if (m_script.keepLatest) {
                KeepLatest(f, p, true);
            }
            if (m_script.unitCallbacks) {
                RegisterUnit(f, p, true, true, m_script.initialUnits[f][p]);
            }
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
                case kFlusher:
                    Flush(op);
                    break;
                case kUnitThread:
                    Units(op);
                    break;
                default:
                    Read(op);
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
        PinState& ps = fs.pin[p];
        if (route == 3) {
            Busy busy("Receive of a null sample", f, p);
            ps.pushed.fetch_add(1);
            fs.inputs[p]->Receive(nullptr);
            return;
        }
        // Self-describing: every byte is the serial's low byte, and the start
        // time is the serial.
        const unsigned serial = m_serial.fetch_add(1) + 1;
        std::unique_ptr<BYTE[]> block(new BYTE[size > 0 ? size : 1]);
        std::memset(block.get(), static_cast<int>(serial & 0xFF), static_cast<size_t>(size > 0 ? size : 1));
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
        REFERENCE_TIME start = static_cast<REFERENCE_TIME>(serial) * kTick;
        REFERENCE_TIME stop = start + kTick;
        sample.SetTime(&start, &stop);
        // A pin whose connection no thread changes: the source's Deliver
        // reaches it exactly when the source is connected.
        if (route == 1 || fs.sources[p].Pin().IsConnected()) {
            ps.pushed.fetch_add(1);
        }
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
            hr = run ? fs.filter->Run(RunStart(f)) : fs.filter->Pause();
        }
        fs.completions.TransitionEnded();
        FUZZ_CHECK(SUCCEEDED(hr), "filter %d: %s on the state thread answered %08x", f, run ? "Run" : "Pause",
                   static_cast<unsigned>(hr));
    }

    // With the test clock, stream time 0 a little before or after now.
    REFERENCE_TIME RunStart(int f) const
    {
        return m_f[f].clocked ? m_f[f].clock.Now() + kRunOffsets[m_script.runOffset] : 0;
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
        RegisterFromCallback(c->program + 1, c->programLength - 1, f, p);
    }

    // The fresh context gets the first `length` actions of `program`.
    void RegisterFromCallback(const uint8_t* program, int length, int f, int p)
    {
        PinState& ps = m_f[f].pin[p];
        std::unique_lock<std::mutex> lock(ps.registration, std::try_to_lock);
        if (!lock.owns_lock()) {
            return;
        }
        Context* fresh = m_contexts.New(f, p, program, length);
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
            if (device) {
                fs.deviceSeen.store(true);
            }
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
        m_f[f].pin[p].endsCalled.fetch_add(1);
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

    // --- ITarvelin2 ---------------------------------------------------------

    // A fresh context when there is a callback or a release to hand it to.
    void RegisterUnit(int f, int p, bool callback, bool release, uint8_t action)
    {
        UnitContext* u = callback || release ? m_units.New(f, p, release, action) : nullptr;
        HRESULT hr = S_OK;
        {
            Busy busy("SetUnitCallback", f, p);
            hr = m_f[f].control2->SetUnitCallback(static_cast<ULONG>(p), callback ? kUnitCallbacks[f][p] : nullptr, u,
                                                  release ? OnRelease : nullptr);
        }
        FUZZ_CHECK(hr == S_OK, "filter %d %ls: SetUnitCallback answered %08x", f, PinName(p),
                   static_cast<unsigned>(hr));
    }

    void KeepLatest(int f, int p, bool keep)
    {
        Busy busy("SetKeepLatest", f, p);
        const HRESULT hr = m_f[f].control2->SetKeepLatest(static_cast<ULONG>(p), keep ? TRUE : FALSE);
        FUZZ_CHECK(hr == S_OK, "filter %d %ls: SetKeepLatest answered %08x", f, PinName(p), static_cast<unsigned>(hr));
    }

    void Pacing(int f, bool pace)
    {
        if (pace) {
            m_f[f].everPaced.store(true);
        }
        Busy busy("SetClockPacing", f);
        const HRESULT hr = m_f[f].control2->SetClockPacing(pace ? TRUE : FALSE);
        FUZZ_CHECK(hr == S_OK, "filter %d: SetClockPacing answered %08x", f, static_cast<unsigned>(hr));
    }

    void Units(const Op& op)
    {
        const int f = Filter(op.a);
        const int p = PinOf(op.a);
        switch ((op.a >> 3) & 7) {
            case 0:
                RegisterUnit(f, p, true, true, op.b);
                break;
            case 1:
                RegisterUnit(f, p, false, true, op.b);
                break;
            case 2:
                RegisterUnit(f, p, true, false, op.b);
                break;
            case 3:
                RegisterUnit(f, p, false, false, 0);
                break;
            case 4:
                KeepLatest(f, p, true);
                break;
            case 5:
                KeepLatest(f, p, false);
                break;
            case 6:
                Pacing(f, true);
                break;
            default:
                Pacing(f, false);
                break;
        }
        Nap(op.a >> 6);
    }

    void Read(const Op& op)
    {
        const int f = Filter(op.a);
        const int p = PinOf(op.a);
        const int repeat = (op.b & 7) + 1;
        for (int i = 0; i < repeat; ++i) {
            switch ((op.a >> 3) & 3) {
                case 0:
                    CheckLatest(f, p, false);
                    break;
                case 1:
                    CheckLatest(f, p, true);
                    break;
                case 2:
                    ReadStatistics(f, p);
                    break;
                default:
                    for (int q = 0; q < kPins; ++q) {
                        CheckLatest(f, q, false);
                    }
                    break;
            }
            Nap(op.b >> 3);
        }
        Nap(op.a >> 5);
    }

    const Script& m_script;
    const int m_filterCount;
    FilterState m_f[2];
    std::atomic<bool> m_go{false};
    std::atomic<unsigned> m_serial{0};
    ContextRegistry m_contexts;
    UnitContextRegistry m_units;
};

template <int F, int P>
void OnSample(void* context, BYTE* data, LONG length)
{
    g_harness->Delivered(F, P, static_cast<Context*>(context), data, length);
}

template <int F, int P>
void OnUnit(void* context, const TarvelinUnit* unit)
{
    g_harness->UnitDelivered(F, P, static_cast<UnitContext*>(context), unit);
}

void OnRelease(void* context) { g_harness->Released(static_cast<UnitContext*>(context)); }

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
