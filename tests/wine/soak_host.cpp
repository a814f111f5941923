// Soak on the real run time under Wine. Round after round a graph of Wine's
// filter graph manager is built around a new filter (CoCreateInstance of the
// registered module) and our test sources:
//   - most rounds: a camera into Wine's Smart Tee, whose two outputs feed
//     "Capture In" and "Preview In";
//   - every few rounds: a source added as "Nubrix AVStream Device" sending
//     encoded units of 1 to 4 fragments (all but the last marked preroll)
//     straight into "Capture In", and the camera straight into "Preview In";
//   - always: a receiver into "Recv In".
// Each round streams in cycles of run, pause and stop while samples flow,
// reconnects at other frame sizes between cycles (ITarvelin::SetCaptureFormat
// and SetPreviewFormat before connecting), and re-registers the sample
// callbacks from another thread throughout. Every unit carries its stream,
// round, cycle, sequence number, length and a checksum of its bytes; each
// delivery is verified and logged, and after each cycle the units each pin
// delivered must be exactly the units whose pushes its upstream filter saw
// answered S_OK (for the encoder device: the units all of whose fragments
// were accepted, delivered as their concatenation). Then the graph and the
// filter are released, CoFreeUnusedLibraries runs, and the module's own
// DllCanUnloadNow must answer S_OK. The process's private bytes and handle
// count are sampled after each round; after a warm-up, the last quarter's
// mean must not exceed the first quarter's by more than a generous margin.
//
//   soak_host --rounds N | --seconds S [--seed N] [--verbose]
//
// The driver registers the module first; its Windows path comes from
// %TARVELIN_MODULE%.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/adopt.h"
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

namespace {

enum PinIndex { kCapture, kPreview, kRecv, kPins };
const wchar_t* const kPinNames[kPins] = {TARVELIN_PIN_CAPTURE, TARVELIN_PIN_PREVIEW, TARVELIN_PIN_RECV};
const wchar_t kDeviceName[] = L"Nubrix AVStream Device";
const REFERENCE_TIME kFrame30 = 333333;

const DWORD kStepLimitMs = 30000;      // any one call into the graph or a join
const DWORD kProgressLimitMs = 20000;  // waiting for deliveries before a transition
const int kCyclesPerRound = 3;
const int kFramesPerCycle = 60;
const int kDeviceUnitsPerCycle = 40;
const LONG kDeviceBuffer = 16384;  // bytes per fragment at most
const int kRecvBuffers = 3;
const int kCameraBuffers = 4;  // the Smart Tee copies into its input allocator for both outputs: 4 at least

// ---------------------------------------------------------------------------
// Checks that are counted like any but printed only when they fail: a soak
// makes thousands.

bool Quiet(bool ok, const char* file, int line, const char* what, const std::string& detail = "")
{
    if (ok)
        ++tvcheck::counts().passed;
    else
        tvcheck::report(false, file, line, what, detail.c_str());
    return ok;
}

std::string Hex(long long v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", (unsigned long long)(v & 0xFFFFFFFFull));
    return text;
}

#define MUST(cond) Quiet(!!(cond), __FILE__, __LINE__, #cond)
#define MUST_HR(expr, expected)                                                                           \
    [&](HRESULT actual_) {                                                                                \
        return Quiet(actual_ == (expected), __FILE__, __LINE__, #expr,                                    \
                     actual_ == (expected) ? "" : "got " + Hex(actual_) + ", expected " + Hex(expected)); \
    }(expr)
#define MUST_SUCCEED(expr)                                                                                            \
    [&](HRESULT actual_) {                                                                                            \
        return Quiet(SUCCEEDED(actual_), __FILE__, __LINE__, #expr, SUCCEEDED(actual_) ? "" : "got " + Hex(actual_)); \
    }(expr)

// ---------------------------------------------------------------------------
// Deterministic choices.

struct Rng {
    uint32_t x;
    explicit Rng(uint32_t seed) : x(seed * 2654435761u + 0x9E3779B9u) { Next(); }
    uint32_t Next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

struct Size {
    LONG width;
    LONG height;
};
// Sizes for the capture and preview pins (through the tee both take one), and for "Recv In".
const Size kPinSizes[] = {{64, 48}, {96, 72}, {128, 96}, {160, 120}, {176, 144}, {320, 240}, {352, 288}};
const Size kRecvSizes[] = {{80, 60}, {200, 150}, {320, 240}, {360, 240}, {640, 360}};
// Raw formats that every pin delivers unchanged, so that their bytes can be checked as pushed.
const VideoFormat kCameraFormats[] = {VideoFormat::I420, VideoFormat::YUY2};
const VideoFormat kRecvFormats[] = {VideoFormat::I420, VideoFormat::YUY2, VideoFormat::YV12};

template <class T, size_t N>
const T& Pick(Rng& rng, const T (&items)[N])
{
    return items[rng.Below(N)];
}

// ---------------------------------------------------------------------------
// Stamped units: a 32-byte header, then bytes that follow from it.

enum Stream : uint32_t { kTeeStream = 1, kRecvStream = 2, kDeviceStream = 3, kPreviewStream = 4 };
const uint32_t kMagic = 0x4B535654;  // "TVSK"

struct UnitHeader {
    uint32_t magic;
    uint32_t stream;
    uint32_t round;
    uint32_t cycle;
    uint32_t sequence;
    uint32_t length;    // of the whole unit
    uint32_t checksum;  // of the bytes after the header
    uint32_t spare;
};
static_assert(sizeof(UnitHeader) == 32, "unit header");

uint32_t Checksum(const BYTE* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

void StampUnit(std::vector<BYTE>* unit, uint32_t stream, uint32_t round, uint32_t cycle, uint32_t sequence,
               size_t length)
{
    unit->resize(length < sizeof(UnitHeader) ? sizeof(UnitHeader) : length);
    uint32_t x = (stream * 0x01000193u) ^ (round * 0x9E3779B1u) ^ (cycle * 0x85EBCA77u) ^ (sequence * 0xC2B2AE3Du) ^ 1u;
    BYTE* payload = unit->data() + sizeof(UnitHeader);
    const size_t bytes = unit->size() - sizeof(UnitHeader);
    for (size_t i = 0; i < bytes; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const size_t n = bytes - i < 4 ? bytes - i : 4;
        std::memcpy(payload + i, &x, n);
    }
    UnitHeader h = {kMagic, stream, round, cycle, sequence, (uint32_t)unit->size(), Checksum(payload, bytes), 0};
    std::memcpy(unit->data(), &h, sizeof h);
}

// ---------------------------------------------------------------------------
// What each pin delivered, verified as it arrived.

struct PinLog {
    CRITICAL_SECTION lock;
    std::vector<uint32_t> sequences;  // this cycle's verified units, in delivery order
    uint32_t stream = 0;              // the stream this pin carries this cycle
    uint32_t round = 0, cycle = 0;
    LONG bad = 0;  // deliveries that failed verification
    std::string firstBad;
};
PinLog g_logs[kPins];
volatile LONG g_deliveries = 0;  // this cycle, all pins
volatile LONG g_wrongPairs = 0;  // a callback called with another registration's context
HANDLE g_progress = nullptr;     // auto-reset: a delivery, for the main thread
HANDLE g_delivered = nullptr;    // auto-reset: a delivery, for the re-registering thread

void Verify(int pin, const BYTE* data, LONG length)
{
    PinLog& log = g_logs[pin];
    UnitHeader h = {};
    char why[160] = "";
    if (!data || length < (LONG)sizeof h) {
        std::snprintf(why, sizeof why, "a unit of %ld bytes", (long)length);
    } else {
        std::memcpy(&h, data, sizeof h);
        if (h.magic != kMagic)
            std::snprintf(why, sizeof why, "no unit header (first word 0x%08lX)", (unsigned long)h.magic);
        else if (h.length != (uint32_t)length)
            std::snprintf(why, sizeof why, "unit %lu of %lu bytes delivered with %ld", (unsigned long)h.sequence,
                          (unsigned long)h.length, (long)length);
        else if (Checksum(data + sizeof h, length - sizeof h) != h.checksum)
            std::snprintf(why, sizeof why, "unit %lu: checksum differs", (unsigned long)h.sequence);
    }
    EnterCriticalSection(&log.lock);
    if (!why[0] && (h.stream != log.stream || h.round != log.round || h.cycle != log.cycle))
        std::snprintf(why, sizeof why,
                      "unit of stream %lu round %lu cycle %lu, expected stream %lu round %lu cycle %lu",
                      (unsigned long)h.stream, (unsigned long)h.round, (unsigned long)h.cycle,
                      (unsigned long)log.stream, (unsigned long)log.round, (unsigned long)log.cycle);
    if (why[0]) {
        if (log.bad++ == 0)
            log.firstBad = why;
    } else {
        log.sequences.push_back(h.sequence);
    }
    LeaveCriticalSection(&log.lock);
    InterlockedIncrement(&g_deliveries);
    SetEvent(g_progress);
    SetEvent(g_delivered);
}

// Two registrations per pin, each with its own function: a delivery must
// never pair one's function with the other's context.
struct Registration {
    char tag;
    int pin;
};
Registration g_registrations[kPins][2] = {
    {{'A', kCapture}, {'B', kCapture}}, {{'A', kPreview}, {'B', kPreview}}, {{'A', kRecv}, {'B', kRecv}}};

template <char kTag>
void __cdecl OnUnit(void* context, BYTE* data, LONG length)
{
    const Registration* r = static_cast<const Registration*>(context);
    if (r->tag != kTag)
        InterlockedIncrement(&g_wrongPairs);
    Verify(r->pin, data, length);
}

const SampleCallback kCallbacks[2] = {OnUnit<'A'>, OnUnit<'B'>};

HRESULT Register(ITarvelin* control, int pin, int which)
{
    Registration* r = &g_registrations[pin][which];
    switch (pin) {
        case kCapture:
            return control->SetCaptureCallback(kCallbacks[which], r);
        case kPreview:
            return control->SetPreviewCallback(kCallbacks[which], r);
        default:
            return control->SetRecvCallback(kCallbacks[which], r);
    }
}

// Format reports of the capture and preview pins.
struct FormatLog {
    volatile LONG reports = 0;
    VideoFormatInfo last = {};
};
FormatLog g_formats[2];

void __cdecl OnFormat(void* context, VideoFormatInfo* format, int size)
{
    FormatLog* log = static_cast<FormatLog*>(context);
    if (format && size == (int)sizeof(VideoFormatInfo))
        log->last = *format;
    InterlockedIncrement(&log->reports);
}

// ---------------------------------------------------------------------------
// Figures of the whole run.

struct PinTotals {
    long long pushed = 0;     // units pushed toward the pin
    long long accepted = 0;   // ... whose pushes were answered S_OK: what the pin must deliver
    long long delivered = 0;  // verified deliveries
    long long cut = 0;        // Smart Tee preview: the unit in flight at a stop, taken by capture only
};

struct Totals {
    PinTotals pins[kPins];
    int rounds = 0;
    int deviceRounds = 0;
    int cycles = 0;
    int reconnections = 0;
    int stopsWhileFlowing = 0;
    long long reregistrations = 0;
    long long unexpectedRefusals = 0;
    int unloadChecks = 0;
    int unloadedByCom = 0;
    std::vector<ProcessFigures> figures;  // one per round, after its release
    ProcessFigures start;
    // What one bare filter graph manager keeps after its release.
    double graphHandleLeak = 0;
    double graphHeapLeak = 0;  // bytes
};
Totals g_totals;
Watchdog* g_watchdog = nullptr;
bool g_verbose = false;

// ---------------------------------------------------------------------------
// Pushing: a worker thread per source, each unit stamped just before its push.

volatile LONG g_stopping = 0;  // the main thread is stopping the graph

struct PushRun {
    // In
    TestSource* source = nullptr;
    uint32_t stream = 0;
    uint32_t round = 0, cycle = 0;
    int units = 0;
    LONG frameBytes = 0;  // raw frames: the size of each
    bool device = false;  // encoder-device units of 1 to 4 fragments
    uint32_t seed = 0;
    // Out
    std::vector<uint32_t> accepted;  // sequences of the units answered S_OK
    int attempted = 0;
    int refusedBeforeStop = 0;
    bool refusedAfterAccept = false;      // a stop landed while this stream flowed
    bool lastAcceptedDuringStop = false;  // the last accepted push returned after the stop had begun
    HRESULT firstRefusal = S_OK;
};

void Push(PushRun* run)
{
    Rng rng(run->seed);
    std::vector<BYTE> unit;
    SampleToPush sample;
    for (int seq = 0; seq < run->units; ++seq) {
        const size_t length = run->device ? 64 + rng.Below(12 * 1024) : (size_t)run->frameBytes;
        StampUnit(&unit, run->stream, run->round, run->cycle, seq, length);
        ++run->attempted;
        HRESULT hr = S_OK;
        if (!run->device) {
            sample.bytes = unit;
            sample.preroll = false;
            hr = run->source->PushOne(sample);
        } else {
            // Cut points: 1 to 4 fragments of at least 1 byte, each within one buffer.
            int pieces = 1 + (int)rng.Below(4);
            while ((size_t)pieces * kDeviceBuffer < unit.size())
                ++pieces;
            if ((size_t)pieces > unit.size())
                pieces = (int)unit.size();
            size_t offset = 0;
            for (int k = 0; k < pieces && hr == S_OK; ++k) {
                const size_t left = unit.size() - offset;
                const int after = pieces - k - 1;
                size_t n = left - after;  // leave at least one byte for each later fragment
                if (after > 0) {
                    const size_t fair = left / (after + 1);
                    n = fair / 2 + rng.Below((uint32_t)fair + 1);
                    if (n < 1)
                        n = 1;
                    if (n > left - after)
                        n = left - after;
                }
                if (n > (size_t)kDeviceBuffer)
                    n = kDeviceBuffer;
                sample.bytes.assign(unit.begin() + offset, unit.begin() + offset + n);
                sample.preroll = after > 0 && offset + n < unit.size();
                hr = run->source->PushOne(sample);
                offset += n;
                if (!sample.preroll)
                    break;
            }
            if (hr == S_OK && offset != unit.size())
                hr = E_UNEXPECTED;  // the plan did not cover the unit: a flaw of this program
        }
        if (hr == S_OK) {
            run->accepted.push_back(seq);
            run->lastAcceptedDuringStop = g_stopping != 0;
            continue;
        }
        if (run->firstRefusal == S_OK)
            run->firstRefusal = hr;
        if (!g_stopping) {
            ++run->refusedBeforeStop;
            continue;
        }
        run->refusedAfterAccept = !run->accepted.empty();
        break;  // the graph is stopping: every later push would be refused too
    }
}

// ---------------------------------------------------------------------------
// One round's graph.

struct RoundPlan {
    bool device;               // the encoder device into "Capture In", the camera straight into "Preview In"
    VideoFormat cameraFormat;  // through the tee, or into "Preview In"
    Size pinSize;              // capture and preview (through the tee both take the camera's size)
    Size previewSize;          // device rounds: the camera's own size into "Preview In"
    bool encodedVih2;          // device rounds: the encoded stream with VIDEOINFOHEADER2, else FORMAT_None
    VideoFormat recvFormat;
    Size recvSize;
};

RoundPlan PlanConnections(Rng& rng, bool device)
{
    RoundPlan p;
    p.device = device;
    p.cameraFormat = Pick(rng, kCameraFormats);
    p.pinSize = Pick(rng, kPinSizes);
    p.previewSize = Pick(rng, kPinSizes);
    p.encodedVih2 = rng.Below(2) == 0;
    p.recvFormat = Pick(rng, kRecvFormats);
    p.recvSize = Pick(rng, kRecvSizes);
    return p;
}

const char* SizeText(const Size& s)
{
    static char text[4][24];
    static int next = 0;
    char* t = text[next++ % 4];
    std::snprintf(t, sizeof text[0], "%ldx%ld", (long)s.width, (long)s.height);
    return t;
}

struct Rig {
    Graph g;
    ComPtr<IBaseFilter> filter;
    ComPtr<ITarvelin> control;
    ComPtr<IPin> pins[kPins];
    ComPtr<IBaseFilter> tee;
    ComPtr<IPin> teeIn, teeCapture, teePreview;
    ComPtr<TestSource> camera;    // into the tee, or into "Preview In"
    ComPtr<TestSource> device;    // device rounds: into "Capture In"
    ComPtr<TestSource> receiver;  // into "Recv In"
    RoundPlan plan = {};

    bool Build(bool deviceRound)
    {
        WATCH(*g_watchdog, "building the graph");
        if (!MUST_HR(g.Create(), S_OK) || !MUST_HR(g.AddNew(CLSID_Tarvelin, TARVELIN_FILTER_NAME, &filter), S_OK) ||
            !MUST_HR(filter.As(&control), S_OK))
            return false;
        for (int i = 0; i < kPins; ++i)
            if (!MUST_HR(filter->FindPin(kPinNames[i], &pins[i]), S_OK) ||
                !MUST_HR(Register(control.Get(), i, 0), S_OK))
                return false;
        MUST_HR(control->SetCaptureFormatCallback(OnFormat, &g_formats[kCapture]), S_OK);
        MUST_HR(control->SetPreviewFormatCallback(OnFormat, &g_formats[kPreview]), S_OK);
        MediaType none = VideoInfoType(VideoFormat::I420, 64, 48, kFrame30);
        camera = Adopt(TestSource::Create(*none));
        receiver = Adopt(TestSource::Create(*none));
        if (!MUST_HR(g.graph->AddFilter(camera.Get(), L"Camera"), S_OK) ||
            !MUST_HR(g.graph->AddFilter(receiver.Get(), L"Receiver"), S_OK))
            return false;
        if (deviceRound) {
            device = Adopt(TestSource::Create(*none));
            if (!MUST_HR(g.graph->AddFilter(device.Get(), kDeviceName), S_OK))
                return false;
        } else {
            if (!MUST_HR(g.AddNew(CLSID_SmartTee, L"Smart Tee", &tee), S_OK))
                return false;
            teeIn = NthPin(tee.Get(), PINDIR_INPUT, 0);
            teeCapture = NthPin(tee.Get(), PINDIR_OUTPUT, 0);
            teePreview = NthPin(tee.Get(), PINDIR_OUTPUT, 1);
            if (!MUST(teeIn && teeCapture && teePreview))
                return false;
        }
        return true;
    }

    bool Link(IPin* out, IPin* in)
    {
        WATCH(*g_watchdog, "IGraphBuilder::ConnectDirect");
        return MUST_HR(g.graph->ConnectDirect(out, in, nullptr), S_OK);
    }

    void Unlink(IPin* out, IPin* in)
    {
        WATCH(*g_watchdog, "IFilterGraph::Disconnect");
        MUST_HR(g.graph->Disconnect(out), S_OK);
        MUST_HR(g.graph->Disconnect(in), S_OK);
    }

    // The expected report of the last connection of a capture or preview pin.
    void CheckReport(int pin, LONG reportsBefore, const Size& size)
    {
        FormatLog& log = g_formats[pin];
        Quiet(log.reports > reportsBefore, __FILE__, __LINE__, "a format report for the new connection");
        Quiet(log.last.width == size.width && log.last.height == size.height, __FILE__, __LINE__,
              "the report gives the connected size",
              "reported " + std::to_string(log.last.width) + "x" + std::to_string(log.last.height) + " for " +
                  SizeText(size));
    }

    bool Connect(const RoundPlan& p)
    {
        plan = p;
        const LONG captureReports = g_formats[kCapture].reports, previewReports = g_formats[kPreview].reports;
        MediaType recvType = VideoInfoType(p.recvFormat, p.recvSize.width, p.recvSize.height, kFrame30);
        receiver->SetMediaType(*recvType);
        receiver->SetAllocatorRequest(
            {kRecvBuffers, FrameBytes(p.recvFormat, p.recvSize.width, p.recvSize.height), 1, 0});
        if (!Link(receiver->OutputPin(), pins[kRecv].Get()))
            return false;
        if (!p.device) {
            const Size& s = p.pinSize;
            MUST_HR(control->SetCaptureFormat(s.width, s.height, 30), S_OK);
            MUST_HR(control->SetPreviewFormat(s.width, s.height, 30), S_OK);
            MediaType cameraType = VideoInfoType(p.cameraFormat, s.width, s.height, kFrame30);
            camera->SetMediaType(*cameraType);
            camera->SetAllocatorRequest({kCameraBuffers, FrameBytes(p.cameraFormat, s.width, s.height), 1, 0});
            if (!Link(camera->OutputPin(), teeIn.Get()) || !Link(teeCapture.Get(), pins[kCapture].Get()) ||
                !Link(teePreview.Get(), pins[kPreview].Get()))
                return false;
            CheckReport(kCapture, captureReports, s);
            CheckReport(kPreview, previewReports, s);
            return true;
        }
        const Size& c = p.pinSize;
        MUST_HR(control->SetCaptureFormat(c.width, c.height, 25), S_OK);
        MediaType encoded;
        if (p.encodedVih2) {
            encoded = VideoInfo2Type(VideoFormat::I420, c.width, c.height, kFrame30);
            encoded->subtype = MEDIASUBTYPE_TarvelinEncoded;
            encoded->bFixedSizeSamples = FALSE;
            encoded->bTemporalCompression = TRUE;
        } else {
            encoded = CustomType(MEDIATYPE_Video, MEDIASUBTYPE_TarvelinEncoded, FORMAT_None, nullptr, 0);
        }
        device->SetMediaType(*encoded);
        device->SetAllocatorRequest({4, kDeviceBuffer, 1, 0});
        const Size& v = p.previewSize;
        MUST_HR(control->SetPreviewFormat(v.width, v.height, 30), S_OK);
        MediaType cameraType = VideoInfoType(p.cameraFormat, v.width, v.height, kFrame30);
        camera->SetMediaType(*cameraType);
        camera->SetAllocatorRequest({kRecvBuffers, FrameBytes(p.cameraFormat, v.width, v.height), 1, 0});
        if (!Link(device->OutputPin(), pins[kCapture].Get()) || !Link(camera->OutputPin(), pins[kPreview].Get()))
            return false;
        CheckReport(kCapture, captureReports, c);
        CheckReport(kPreview, previewReports, v);
        return true;
    }

    void Disconnect()
    {
        Unlink(receiver->OutputPin(), pins[kRecv].Get());
        if (!plan.device) {
            Unlink(camera->OutputPin(), teeIn.Get());
            Unlink(teeCapture.Get(), pins[kCapture].Get());
            Unlink(teePreview.Get(), pins[kPreview].Get());
        } else {
            Unlink(device->OutputPin(), pins[kCapture].Get());
            Unlink(camera->OutputPin(), pins[kPreview].Get());
        }
    }

    void Release()
    {
        WATCH(*g_watchdog, "releasing the graph");
        if (g.control)
            g.control->Stop();
        teeIn.Reset();
        teeCapture.Reset();
        teePreview.Reset();
        for (ComPtr<IPin>& p : pins)
            p.Reset();
        control.Reset();
        filter.Reset();
        tee.Reset();
        camera.Reset();
        device.Reset();
        receiver.Reset();
        g.control.Reset();
        g.graph.Reset();
    }
};

// ---------------------------------------------------------------------------
// One cycle: run, pause, stop while samples flow; then every pin's deliveries
// against what its upstream filter had accepted.

// Waits until the deliveries of this cycle reach `target` or every pusher has ended.
void WaitForDeliveries(LONG target, const std::vector<Worker*>& pushers)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (g_deliveries >= target)
            return;
        bool anyRunning = false;
        for (Worker* w : pushers)
            anyRunning = anyRunning || !w->Finished();
        if (!anyRunning)
            return;
        if (GetTickCount() - start > kProgressLimitMs) {
            tvcheck::report(false, __FILE__, __LINE__, "deliveries went on while samples were pushed",
                            ("stalled at " + std::to_string(g_deliveries) + " of " + std::to_string(target)).c_str());
            return;
        }
        WaitForSingleObject(g_progress, 100);
    }
}

// Compares one pin's deliveries with the accepted units; `mayLoseLast` admits
// the unit that a stop took from the Smart Tee between its capture and its
// preview delivery: the tee then answers with the capture pin's S_OK. Only the
// last accepted unit can be so, and only when its push returned after the
// stop had begun.
void CheckPin(int pin, const PushRun& run, bool mayLoseLast)
{
    PinLog& log = g_logs[pin];
    EnterCriticalSection(&log.lock);
    const std::vector<uint32_t> got = log.sequences;
    const LONG bad = log.bad;
    const std::string firstBad = log.firstBad;
    LeaveCriticalSection(&log.lock);

    PinTotals& t = g_totals.pins[pin];
    t.pushed += run.attempted;
    t.accepted += run.accepted.size();
    t.delivered += got.size();
    Quiet(bad == 0, __FILE__, __LINE__, "every delivery is a unit as it was pushed",
          std::to_string(bad) + " bad, first: " + firstBad);

    bool same = got == run.accepted;
    if (!same && mayLoseLast && run.lastAcceptedDuringStop && got.size() + 1 == run.accepted.size() &&
        std::equal(got.begin(), got.end(), run.accepted.begin())) {
        same = true;
        ++t.cut;
    }
    std::string detail;
    if (!same) {
        size_t i = 0;
        while (i < got.size() && i < run.accepted.size() && got[i] == run.accepted[i])
            ++i;
        detail = std::to_string(got.size()) + " delivered, " + std::to_string(run.accepted.size()) +
                 " accepted; first difference at " + std::to_string(i) + ": delivered " +
                 (i < got.size() ? std::to_string(got[i]) : "none") + ", accepted " +
                 (i < run.accepted.size() ? std::to_string(run.accepted[i]) : "none");
    }
    tvcheck::Scope scope("\"%ls\"", kPinNames[pin]);
    Quiet(same, __FILE__, __LINE__, "the pin delivered exactly the units whose pushes were accepted", detail);
}

// What the main thread does while samples flow, in order; Stop ends each pattern.
enum Step { kPause, kRun, kStop };
const std::vector<Step> kPatterns[] = {{kStop}, {kPause, kStop}, {kPause, kRun, kStop}, {kPause, kRun, kPause, kStop}};

void RunCycle(Rig& rig, uint32_t round, uint32_t cycle, Rng& rng)
{
    tvcheck::Scope scope("cycle %lu", (unsigned long)cycle);
    const bool device = rig.plan.device;
    const uint32_t captureStream = device ? kDeviceStream : kTeeStream;
    const uint32_t previewStream = device ? kPreviewStream : kTeeStream;
    const uint32_t streams[kPins] = {captureStream, previewStream, kRecvStream};
    for (int i = 0; i < kPins; ++i) {
        EnterCriticalSection(&g_logs[i].lock);
        g_logs[i].sequences.clear();
        g_logs[i].stream = streams[i];
        g_logs[i].round = round;
        g_logs[i].cycle = cycle;
        LeaveCriticalSection(&g_logs[i].lock);
    }
    g_deliveries = 0;
    g_stopping = 0;

    PushRun camera, receiver, encoder;
    camera.source = rig.camera.Get();
    camera.stream = previewStream;
    camera.units = kFramesPerCycle;
    const Size cameraSize = device ? rig.plan.previewSize : rig.plan.pinSize;
    camera.frameBytes = FrameBytes(rig.plan.cameraFormat, cameraSize.width, cameraSize.height);
    receiver.source = rig.receiver.Get();
    receiver.stream = kRecvStream;
    receiver.units = kFramesPerCycle;
    receiver.frameBytes = FrameBytes(rig.plan.recvFormat, rig.plan.recvSize.width, rig.plan.recvSize.height);
    encoder.source = rig.device.Get();
    encoder.stream = kDeviceStream;
    encoder.units = kDeviceUnitsPerCycle;
    encoder.device = true;
    for (PushRun* r : {&camera, &receiver, &encoder}) {
        r->round = round;
        r->cycle = cycle;
        r->seed = rng.Next();
    }
    // Deliveries to expect if nothing were refused: the tee hands each camera frame to two pins.
    const LONG expected = kFramesPerCycle * (device ? 1 : 2) + kFramesPerCycle + (device ? kDeviceUnitsPerCycle : 0);

    HRESULT hr = E_FAIL;
    WATCH(*g_watchdog, "IMediaControl::Run");
    hr = rig.g.control->Run();
    if (!MUST_SUCCEED(hr))
        return;

    std::vector<Worker*> pushers;
    Worker cameraThread([&] { Push(&camera); });
    Worker receiverThread([&] { Push(&receiver); });
    pushers.push_back(&cameraThread);
    pushers.push_back(&receiverThread);
    Worker* encoderThread = nullptr;
    if (device) {
        encoderThread = new Worker([&] { Push(&encoder); });
        pushers.push_back(encoderThread);
    }
    // Callbacks replaced from another thread while deliveries run.
    volatile LONG quitting = 0;
    long long reregistrations = 0;
    Worker reregister([&] {
        int which = 1;
        while (!quitting) {
            for (int pin = 0; pin < kPins; ++pin)
                if (Register(rig.control.Get(), pin, which) == S_OK)
                    ++reregistrations;
            which ^= 1;
            WaitForSingleObject(g_delivered, 5);
        }
    });

    const std::vector<Step>& pattern = kPatterns[rng.Below(sizeof kPatterns / sizeof kPatterns[0])];
    const LONG stepCount = (LONG)pattern.size();
    for (LONG k = 0; k < stepCount; ++k) {
        // The stop lands around two thirds of the way.
        WaitForDeliveries(expected * 2 * (k + 1) / (3 * stepCount), pushers);
        switch (pattern[k]) {
            case kPause:
                WATCH(*g_watchdog, "IMediaControl::Pause while samples flow");
                MUST_SUCCEED(rig.g.control->Pause());
                break;
            case kRun:
                WATCH(*g_watchdog, "IMediaControl::Run while samples flow");
                MUST_SUCCEED(rig.g.control->Run());
                break;
            case kStop:
                InterlockedExchange(&g_stopping, 1);
                WATCH(*g_watchdog, "IMediaControl::Stop while samples flow");
                MUST_HR(rig.g.control->Stop(), S_OK);
                break;
        }
    }
    WATCH(*g_watchdog, "the pushing threads end after the stop");
    if (!JoinAll(pushers, kStepLimitMs))
        ABANDON("a pushing thread after IMediaControl::Stop");
    InterlockedExchange(&quitting, 1);
    SetEvent(g_delivered);
    WATCH(*g_watchdog, "the re-registering thread ends");
    if (!reregister.Join(kStepLimitMs))
        ABANDON("the thread re-registering the callbacks");
    g_watchdog->End();
    delete encoderThread;

    CheckPin(kCapture, device ? encoder : camera, false);
    CheckPin(kPreview, camera, !device);
    CheckPin(kRecv, receiver, false);
    Quiet(g_wrongPairs == 0, __FILE__, __LINE__, "no delivery paired a function with another registration's context");
    const int refusedBeforeStop = camera.refusedBeforeStop + receiver.refusedBeforeStop + encoder.refusedBeforeStop;
    g_totals.unexpectedRefusals += refusedBeforeStop;
    Quiet(refusedBeforeStop == 0, __FILE__, __LINE__, "no push was refused while the graph ran or paused",
          "first refusal " + Hex(camera.firstRefusal) + " / " + Hex(receiver.firstRefusal) + " / " +
              Hex(encoder.firstRefusal));
    for (const PushRun* r : {&camera, &receiver, &encoder}) {
        if (r->refusedAfterAccept || r->lastAcceptedDuringStop) {
            ++g_totals.stopsWhileFlowing;
            break;
        }
    }
    g_totals.reregistrations += reregistrations;
    ++g_totals.cycles;
}

// ---------------------------------------------------------------------------
// A round: build, cycles with a reconnection, release, and the checks after it.

void RunRound(uint32_t seed, uint32_t round)
{
    tvcheck::Scope scope("round %lu", (unsigned long)round);
    Rng rng(seed * 1000003u + round);
    const bool deviceRound = round % 3 == 2;
    int reconnections = 0;
    {
        Rig rig;
        if (rig.Build(deviceRound)) {
            RoundPlan plan = PlanConnections(rng, deviceRound);
            bool connected = rig.Connect(plan);
            for (int cycle = 0; connected && cycle < kCyclesPerRound; ++cycle) {
                if (cycle > 0 && rng.Below(2) == 0) {
                    // Stopped: everything disconnected, new sizes set, connected again.
                    rig.Disconnect();
                    plan = PlanConnections(rng, deviceRound);
                    connected = rig.Connect(plan);
                    ++reconnections;
                    if (!connected)
                        break;
                }
                RunCycle(rig, round, cycle, rng);
            }
            if (g_verbose || round % 25 == 0)
                std::printf("     round %lu: %s, %s %s, recv %s %s, %d reconnections\n", (unsigned long)round,
                            deviceRound ? (plan.encodedVih2 ? "encoder device (VIH2)" : "encoder device (FORMAT_None)")
                                        : "Smart Tee",
                            Name(plan.cameraFormat), SizeText(deviceRound ? plan.previewSize : plan.pinSize),
                            Name(plan.recvFormat), SizeText(plan.recvSize), reconnections);
        }
        rig.Release();
    }
    g_watchdog->End();

    // Released: COM may let the module go, and the module must agree.
    CoFreeUnusedLibraries();
    HMODULE module = LoadedTarvelinModule();
    ++g_totals.unloadChecks;
    if (!module) {
        ++g_totals.unloadedByCom;
    } else {
        DllCanUnloadNowFn canUnload = CanUnloadNowExport(module);
        if (MUST(canUnload))
            MUST_HR(canUnload(), S_OK);
    }
    g_totals.figures.push_back(SampleProcessFigures());
    ++g_totals.rounds;
    if (deviceRound)
        ++g_totals.deviceRounds;
    g_totals.reconnections += reconnections;
}

// Wine's filter graph manager keeps an event handle and a heap block of every
// instance after its release. Measured here on bare graph managers, so that
// the judgement of the figures can tell the platform's share from the rest.
void MeasureGraphLeak()
{
    const int kWarmup = 4, kGraphs = 16;  // the first ones also load the run time's modules
    ProcessFigures before;
    for (int i = 0; i < kWarmup + kGraphs; ++i) {
        if (i == kWarmup) {
            CoFreeUnusedLibraries();
            before = SampleProcessFigures();
        }
        ComPtr<IGraphBuilder> graph;
        MUST_HR(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)), S_OK);
    }
    CoFreeUnusedLibraries();
    const ProcessFigures after = SampleProcessFigures();
    g_totals.graphHandleLeak = ((double)after.handles - before.handles) / kGraphs;
    g_totals.graphHeapLeak = ((double)after.heapBytes - (double)before.heapBytes) / kGraphs;
}

// Each round's figures less what its graph manager kept, as the bare ones did.
std::vector<ProcessFigures> LessGraphLeaks(const std::vector<ProcessFigures>& figures)
{
    std::vector<ProcessFigures> own = figures;
    for (size_t i = 0; i < own.size(); ++i) {
        const double rounds = (double)(i + 1);
        own[i].handles -= (ULONG)std::min<double>(own[i].handles, std::floor(g_totals.graphHandleLeak * rounds + 0.5));
        own[i].heapBytes -=
            (ULONGLONG)std::min<double>((double)own[i].heapBytes, std::floor(g_totals.graphHeapLeak * rounds + 0.5));
    }
    return own;
}

// ---------------------------------------------------------------------------
// Growth of a figure over the rounds.

struct Growth {
    double first = 0, last = 0;  // quarter means after the warm-up
    double slope = 0;            // per round, least squares after the warm-up
    int warmup = 0;
    bool judged = false;
};

template <class Get>
Growth MeasureGrowth(const std::vector<ProcessFigures>& f, Get get)
{
    Growth g;
    const int n = (int)f.size();
    if (n < 8)
        return g;
    g.judged = true;
    g.warmup = n / 8 > 1 ? n / 8 : 1;
    const int rest = n - g.warmup;
    const int quarter = rest / 4 > 1 ? rest / 4 : 1;
    for (int i = 0; i < quarter; ++i) {
        g.first += (double)get(f[g.warmup + i]);
        g.last += (double)get(f[n - quarter + i]);
    }
    g.first /= quarter;
    g.last /= quarter;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = g.warmup; i < n; ++i) {
        const double x = i, y = (double)get(f[i]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double m = rest;
    const double d = m * sxx - sx * sx;
    g.slope = d != 0 ? (m * sxy - sx * sy) / d : 0;
    return g;
}

void PrintFigures(double seconds)
{
    const Totals& t = g_totals;
    std::printf("== figures\n");
    std::printf(
        "rounds %d (%d with the encoder device), cycles %d, reconnections %d, stops while samples flowed %d "
        "of %d, re-registrations %lld, %.1f s\n",
        t.rounds, t.deviceRounds, t.cycles, t.reconnections, t.stopsWhileFlowing, t.cycles, t.reregistrations, seconds);
    std::printf("%-12s %10s %10s %10s %16s\n", "pin", "pushed", "accepted", "delivered", "cut by a stop");
    for (int i = 0; i < kPins; ++i) {
        const PinTotals& p = t.pins[i];
        std::printf("%-12ls %10lld %10lld %10lld %16lld\n", kPinNames[i], p.pushed, p.accepted, p.delivered, p.cut);
    }
    std::printf(
        "(pushed: units sent toward the pin; accepted: those whose Receive answered S_OK upstream of it; "
        "cut by a stop: Smart Tee preview units taken by the capture output only)\n");
    if (t.figures.empty())
        return;
    const ProcessFigures& first = t.figures.front();
    const ProcessFigures& last = t.figures.back();
    std::printf("private bytes (%s): at start %llu, after round 1 %llu, after round %d %llu\n", first.privateSource,
                (unsigned long long)t.start.privateBytes, (unsigned long long)first.privateBytes, t.rounds,
                (unsigned long long)last.privateBytes);
    std::printf(
        "heap blocks in use: at start %llu bytes in %lu blocks, after round 1 %llu in %lu, after round %d %llu "
        "in %lu; Wine's filter graph manager keeps %.1f bytes per instance\n",
        (unsigned long long)t.start.heapBytes, (unsigned long)t.start.heapBlocks, (unsigned long long)first.heapBytes,
        (unsigned long)first.heapBlocks, t.rounds, (unsigned long long)last.heapBytes, (unsigned long)last.heapBlocks,
        t.graphHeapLeak);
    std::printf(
        "handles (%s): at start %lu, after round 1 %lu, after round %d %lu; Wine's filter graph manager "
        "keeps %.2f per instance (one per round)\n",
        first.handleSource, (unsigned long)t.start.handles, (unsigned long)first.handles, t.rounds,
        (unsigned long)last.handles, t.graphHandleLeak);
    std::printf("DllCanUnloadNow: checked after %d rebuilds (module already unloaded by COM after %d)\n",
                t.unloadChecks, t.unloadedByCom);
}

std::string DescribeGrowth(const Growth& g, const char* unit)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "after %d warm-up rounds: first quarter mean %.0f, last quarter mean %.0f (%+.2f%%), slope %+.2f %s "
                  "per round",
                  g.warmup, g.first, g.last, g.first > 0 ? (g.last - g.first) * 100.0 / g.first : 0.0, g.slope, unit);
    return text;
}

// Fails when a figure's last quarter exceeds its first by more than the margin.
void JudgeGrowth(const char* what, const Growth& g, double absoluteMargin, double relativeMargin, const char* unit)
{
    if (!g.judged) {
        std::printf("%s: fewer than 8 rounds, growth not judged\n", what);
        return;
    }
    const double limit = g.first + std::max(absoluteMargin, g.first * relativeMargin);
    char bound[48];
    std::snprintf(bound, sizeof bound, ", limit %.0f", limit);
    tvcheck::report(g.last <= limit, __FILE__, __LINE__, what, (DescribeGrowth(g, unit) + bound).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    tvcheck::init();
    InstallCrashReport();
    long rounds = -1;
    double seconds = -1;
    uint32_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::strtod(argv[++i], nullptr);
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = (uint32_t)std::strtoul(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--verbose") == 0)
            g_verbose = true;
        else {
            std::printf("usage: soak_host --rounds N | --seconds S [--seed N] [--verbose]\n");
            return 2;
        }
    }
    if (rounds < 0 && seconds < 0)
        rounds = 8;
    std::printf("module: %ls\n", TarvelinModulePath().c_str());
    std::printf("soak: %s %s, seed %lu\n", rounds >= 0 ? "rounds" : "seconds",
                rounds >= 0 ? std::to_string(rounds).c_str() : std::to_string((long)seconds).c_str(),
                (unsigned long)seed);

    Watchdog watchdog(kStepLimitMs);
    g_watchdog = &watchdog;
    g_progress = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_delivered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (PinLog& log : g_logs)
        InitializeCriticalSection(&log.lock);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    g_totals.start = SampleProcessFigures();
    MeasureGraphLeak();
    // The figures' own storage, reserved now, so that it does not grow with the heap figure.
    g_totals.figures.reserve(1 << 16);

    const DWORD start = GetTickCount();
    for (uint32_t round = 1;; ++round) {
        const double elapsed = (GetTickCount() - start) / 1000.0;
        if (rounds >= 0 ? (long)round > rounds : elapsed >= seconds)
            break;
        RunRound(seed, round);
    }
    const double elapsed = (GetTickCount() - start) / 1000.0;

    PrintFigures(elapsed);
    for (int i = 0; i < kPins; ++i) {
        tvcheck::Scope scope("\"%ls\"", kPinNames[i]);
        CHECK(g_totals.pins[i].delivered > 0);
        CHECK_EQ(g_totals.pins[i].delivered + g_totals.pins[i].cut, g_totals.pins[i].accepted);
    }
    CHECK(g_totals.stopsWhileFlowing > 0);
    CHECK_EQ(g_totals.unexpectedRefusals, 0);
    CHECK_EQ(g_wrongPairs, 0);
    const auto privateBytes = [](const ProcessFigures& f) { return f.privateBytes; };
    const auto heapBytes = [](const ProcessFigures& f) { return f.heapBytes; };
    const auto handles = [](const ProcessFigures& f) { return (ULONGLONG)f.handles; };
    JudgeGrowth("private bytes do not grow without bound", MeasureGrowth(g_totals.figures, privateBytes),
                16.0 * 1024 * 1024, 0.25, "bytes");
    const std::vector<ProcessFigures> own = LessGraphLeaks(g_totals.figures);
    JudgeGrowth("heap bytes in use, less the graph managers' own, do not grow without bound",
                MeasureGrowth(own, heapBytes), 4.0 * 1024 * 1024, 0.25, "bytes");
    JudgeGrowth("handles, less the graph managers' own, do not grow without bound", MeasureGrowth(own, handles), 64,
                0.25, "handles");
    const Growth countedHeap = MeasureGrowth(g_totals.figures, heapBytes);
    const Growth countedHandles = MeasureGrowth(g_totals.figures, handles);
    if (countedHeap.judged) {
        std::printf("     heap bytes as counted, graph managers' included: %s\n",
                    DescribeGrowth(countedHeap, "bytes").c_str());
        std::printf("     handles as counted, graph managers' included: %s\n",
                    DescribeGrowth(countedHandles, "handles").c_str());
    }

    CoUninitialize();
    return tvcheck::finish();
}
