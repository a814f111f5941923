// ITarvelin2's unit records, registrations, statistics and latest unit,
// under Wine's filter graph manager: our test source connects to a pin of
// the registered module, and the host pushes samples of the agreed
// allocator with exactly the times and flags each check names
// (support/unit_rig.h), on its own threads.
//
//   unit_interface_host                  runs every case, each in a child process
//   unit_interface_host PREFIX...        runs the cases whose names start with a PREFIX
//   unit_interface_host case NAME        runs case NAME in this process
//
// Cases:
//   records/*          each unit's record as the sample set it: times, flags, number, format as
//                      delivered and bytes, with both callbacks on the pin (ITarvelin's first);
//                      the end-of-stream and flush records; the number and the format flag
//                      start again at a new connection
//   release/*          a replaced registration's release: once, with its context, never while
//                      its delivery runs (a callback held inside its delivery), inside the
//                      setter when nothing runs, also for the same three values, and at the
//                      filter's final Release
//   awaited-setter/*   SetUnitCallback from a thread that the running callback waits for (an
//                      event it sets afterwards, or a window message it handles) returns
//   statistics/*       GetPinStatistics against what was pushed, answered, refused, dropped
//                      and thrown; figures start again at a new connection; bad arguments
//   latest/*           GetLatestUnit's answers and copies, and no torn copy while a thread
//                      delivers frames as fast as it can
//
// A callback that throws: on x64 a throw of this host's own C++ run time; on
// i686, where a host's static GCC run time cannot unwind through the
// module's frames (the header says so; callback_exception_host shows it),
// the exception a Visual C++ host's throw raises.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// Defines the module's identifiers in this file, before support/unit_rig.h includes the header.
#include <initguid.h>
#include "tarvelin.h"

#include "convert/bgr24_to_yuy2.h"
#include "support/adopt.h"
#include "support/check.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/test_source.h"
#include "support/threads.h"
#include "support/unit_rig.h"
#include "support/watchdog.h"

using namespace tvtest;

namespace {

const REFERENCE_TIME kFrame30 = 333333;
// How long the host waits for a thread or a callback that may be stuck.
const DWORD kStepMs = 10000;
// A step longer than this ends the child as deadlocked; longer than
// kStepMs, so that a wait of the host's own reports first.
const DWORD kWatchdogMs = kStepMs + 5000;
const DWORD kChildMs = 60000;
// A setter that never waits returns well within this, even on a loaded machine.
const DWORD kPromptMs = 2000;

const DWORD kVisualCxxException = 0xE06D7363;

[[noreturn]] __attribute__((noinline)) void ThrowFromCallback()
{
#if defined(__i386__)
    RaiseException(kVisualCxxException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    __builtin_unreachable();
#else
    throw std::runtime_error("thrown by the host's callback");
#endif
}

// ITarvelin's sample callback of a pin.
HRESULT SetSampleCallback(ITarvelin2* control, ULONG pin, SampleCallback callback, void* context)
{
    switch (pin) {
        case TARVELIN_CAPTURE:
            return control->SetCaptureCallback(callback, context);
        case TARVELIN_PREVIEW:
            return control->SetPreviewCallback(callback, context);
        default:
            return control->SetRecvCallback(callback, context);
    }
}

const wchar_t* PinName(ULONG pin)
{
    return pin == TARVELIN_CAPTURE   ? TARVELIN_PIN_CAPTURE
           : pin == TARVELIN_PREVIEW ? TARVELIN_PIN_PREVIEW
                                     : TARVELIN_PIN_RECV;
}

std::vector<BYTE> Filled(size_t length, BYTE value) { return std::vector<BYTE>(length, value); }

size_t DataUnits(const std::vector<SeenUnit>& units)
{
    size_t n = 0;
    for (const SeenUnit& u : units)
        n += u.unit.kind == TARVELIN_UNIT_SAMPLE;
    return n;
}

// Counts the release calls of one context.
struct ReleaseProbe {
    volatile LONG calls = 0;
    DWORD thread = 0;
    void* context = nullptr;
};

void __cdecl ProbeRelease(void* context)
{
    ReleaseProbe* p = static_cast<ReleaseProbe*>(context);
    p->thread = GetCurrentThreadId();
    p->context = context;
    InterlockedIncrement(&p->calls);
}

void __cdecl IgnoreUnit(void*, const TarvelinUnit*) {}

// ===========================================================================
// records/*

// The bytes a pin hands on for the bytes pushed.
using Expect = std::vector<BYTE> (*)(const std::vector<BYTE>& pushed, LONG width, LONG height);

std::vector<BYTE> AsPushed(const std::vector<BYTE>& pushed, LONG, LONG) { return pushed; }

// YV12 (Y, V, U) re-ordered into I420 (Y, U, V).
std::vector<BYTE> Yv12ToI420(const std::vector<BYTE>& pushed, LONG width, LONG height)
{
    const size_t luma = (size_t)width * height, chroma = luma / 4;
    std::vector<BYTE> out(pushed.begin(), pushed.begin() + luma);
    out.insert(out.end(), pushed.begin() + luma + chroma, pushed.begin() + luma + 2 * chroma);
    out.insert(out.end(), pushed.begin() + luma, pushed.begin() + luma + chroma);
    return out;
}

// A bottom-up RGB24 frame (positive height) as top-down YUY2, by the module's reference.
std::vector<BYTE> Bgr24ToYuy2(const std::vector<BYTE>& pushed, LONG width, LONG height)
{
    std::vector<BYTE> out((size_t)width * height * 2);
    ConvertBgr24ToYuy2(pushed.data(), width * 3, out.data(), width, height);
    return out;
}

struct RecordRow {
    ULONG pin;
    VideoFormat format;
    LONG width;
    LONG height;
    const GUID* delivered;  // subtype as delivered
    LONG stride;
    LONG deliveredBytes;
    Expect expect;
};

const RecordRow kRecordRows[] = {
    {TARVELIN_CAPTURE, VideoFormat::YUY2, 320, 240, &MEDIASUBTYPE_YUY2, 640, 320 * 240 * 2, AsPushed},
    {TARVELIN_CAPTURE, VideoFormat::YV12, 320, 240, &TARVELIN_SUBTYPE_I420, 320, 320 * 240 * 3 / 2, Yv12ToI420},
    {TARVELIN_PREVIEW, VideoFormat::RGB24, 320, 240, &MEDIASUBTYPE_YUY2, 640, 320 * 240 * 2, Bgr24ToYuy2},
    {TARVELIN_RECV, VideoFormat::I420, 64, 48, &TARVELIN_SUBTYPE_I420, 64, 64 * 48 * 3 / 2, AsPushed},
};

// The samples of one connection, each with what its record must say.
struct StampRow {
    const char* what;
    Stamped stamp;
    ULONG flags;  // without TARVELIN_FORMAT_CHANGED
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
};

const StampRow kStampRows[] = {
    {"SetTime(start, stop), a sync point",
     {SampleTime::StartStop, 10000000, 10333333, true, false},
     TARVELIN_TIME_VALID | TARVELIN_STOP_VALID | TARVELIN_SYNC_POINT,
     10000000,
     10333333},
    {"SetTime(start, NULL)", {SampleTime::StartOnly, 10333333, 0, false, false}, TARVELIN_TIME_VALID, 10333333, 0},
    {"no time", {SampleTime::None, 0, 0, false, false}, 0, 0, 0},
    {"no time, a sync point", {SampleTime::None, 0, 0, true, false}, TARVELIN_SYNC_POINT, 0, 0},
    {"SetTime(start, stop), a discontinuity",
     {SampleTime::StartStop, -5000000, -4666667, false, true},
     TARVELIN_TIME_VALID | TARVELIN_STOP_VALID | TARVELIN_DISCONTINUITY,
     -5000000,
     -4666667},
};
const size_t kStamps = sizeof kStampRows / sizeof kStampRows[0];

void CheckDataRecord(const RecordRow& row, const SeenUnit& seen, ULONG sequence, ULONG flags, REFERENCE_TIME start,
                     REFERENCE_TIME stop, const std::vector<BYTE>& expected)
{
    const TarvelinUnit& u = seen.unit;
    CHECK_EQ_AS("cbSize", u.cbSize, 80);
    CHECK_EQ_AS("pin", u.pin, row.pin);
    CHECK_EQ_AS("kind", u.kind, TARVELIN_UNIT_SAMPLE);
    CHECK_EQ_AS("flags", u.flags, flags);
    CHECK_EQ_AS("sequence", u.sequence, sequence);
    CHECK_EQ_AS("reserved", u.reserved, 0);
    CHECK_EQ_AS("start", u.start, start);
    CHECK_EQ_AS("stop", u.stop, stop);
    CHECK_AS("subtype as delivered", IsEqualGUID(u.subtype, *row.delivered));
    CHECK_EQ_AS("width", u.width, row.width);
    CHECK_EQ_AS("height (positive)", u.height, row.height < 0 ? -row.height : row.height);
    CHECK_EQ_AS("stride", u.stride, row.stride);
    CHECK_EQ_AS("length", u.length, row.deliveredBytes);
    CHECK_AS("data is not null", u.data != nullptr);
    CHECK_AS("the bytes as delivered", seen.bytes == expected);
    CHECK_EQ_AS("the callback ran on the pushing thread", seen.thread, GetCurrentThreadId());
}

void CheckNoticeRecord(const RecordRow& row, const SeenUnit& seen, ULONG kind, ULONG sequence)
{
    const TarvelinUnit& u = seen.unit;
    CHECK_EQ_AS("cbSize", u.cbSize, 80);
    CHECK_EQ_AS("pin", u.pin, row.pin);
    CHECK_EQ_AS("kind", u.kind, kind);
    CHECK_EQ_AS("sequence: the data units so far", u.sequence, sequence);
    CHECK_EQ_AS("length", u.length, 0);
    CHECK_AS("data is null", u.data == nullptr);
    CHECK_EQ_AS("flags", u.flags, 0);
    CHECK_EQ_AS("the callback ran on the thread that called the pin", seen.thread, GetCurrentThreadId());
}

void Records(int index)
{
    const RecordRow& row = kRecordRows[index];
    const LONG pushedBytes = FrameBytes(row.format, row.width, row.height);
    UnitLog log;
    PinRig rig;
    if (!rig.Create())
        return;
    if (row.pin == TARVELIN_CAPTURE)
        CHECK_HR(rig.control->SetCaptureFormat(row.width, row.height, 30), S_OK);
    if (row.pin == TARVELIN_PREVIEW)
        CHECK_HR(rig.control->SetPreviewFormat(row.width, row.height, 30), S_OK);
    CHECK_HR(SetSampleCallback(rig.control.Get(), row.pin, UnitLog::OnSample, &log), S_OK);
    CHECK_HR(rig.control->SetUnitCallback(row.pin, UnitLog::OnUnit, &log, nullptr), S_OK);
    const MediaType type = VideoInfoType(row.format, row.width, row.height, kFrame30);
    if (!rig.Connect(PinName(row.pin), type, pushedBytes))
        return;
    rig.Run();

    std::vector<std::vector<BYTE>> pushed;
    for (size_t i = 0; i < kStamps; ++i) {
        tvcheck::Scope scope("sample %u: %s", (unsigned)i, kStampRows[i].what);
        pushed.push_back(RandomBytes(pushedBytes, 0x1000u + (uint32_t)i * 77u + (uint32_t)index));
        CHECK_HR_AS("Receive", rig.Push(pushed.back(), kStampRows[i].stamp), S_OK);
    }
    CASE_STEP("EndOfStream, BeginFlush and EndFlush");
    CHECK_HR_AS("EndOfStream", rig.src->DeliverEndOfStream(), S_OK);
    CHECK_HR_AS("BeginFlush", rig.src->DeliverBeginFlush(), S_OK);
    CHECK_HR_AS("EndFlush", rig.src->DeliverEndFlush(), S_OK);

    const std::vector<SeenUnit> units = log.Units();
    const std::vector<SeenSample> samples = log.Samples();
    if (!CHECK_EQ_AS("unit callback calls: the samples, the end of stream, the flush", units.size(), kStamps + 2) ||
        !CHECK_EQ_AS("sample callback calls", samples.size(), kStamps))
        return;
    for (size_t i = 0; i < kStamps; ++i) {
        tvcheck::Scope scope("unit %u: %s", (unsigned)i, kStampRows[i].what);
        const std::vector<BYTE> expected = row.expect(pushed[i], row.width, row.height);
        const ULONG flags = kStampRows[i].flags | (i == 0 ? TARVELIN_FORMAT_CHANGED : 0);
        CheckDataRecord(row, units[i], (ULONG)i, flags, kStampRows[i].start, kStampRows[i].stop, expected);
        CHECK_AS("ITarvelin's sample callback got the same bytes", samples[i].bytes == expected);
        CHECK_EQ_AS("the sample callback's call is the first of the unit", samples[i].order, 2 * i);
        CHECK_EQ_AS("the unit callback's call follows it", units[i].order, 2 * i + 1);
    }
    {
        tvcheck::Scope scope("end-of-stream record");
        CheckNoticeRecord(row, units[kStamps], TARVELIN_UNIT_END_OF_STREAM, (ULONG)kStamps);
    }
    {
        tvcheck::Scope scope("flush record");
        CheckNoticeRecord(row, units[kStamps + 1], TARVELIN_UNIT_FLUSH, (ULONG)kStamps);
    }

    // A new connection numbers its units from 0 again and marks its first.
    rig.Stop();
    if (!rig.Disconnect() || !rig.Connect(PinName(row.pin), type, pushedBytes))
        return;
    rig.Run("IMediaControl::Run after the new connection");
    std::vector<std::vector<BYTE>> again;
    for (int i = 0; i < 2; ++i) {
        again.push_back(RandomBytes(pushedBytes, 0x2000u + (uint32_t)i));
        CHECK_HR_AS("Receive after the new connection", rig.Push(again.back(), kStampRows[0].stamp), S_OK);
    }
    const std::vector<SeenUnit> later = log.Units();
    if (!CHECK_EQ_AS("unit callback calls after the new connection", later.size(), kStamps + 4))
        return;
    for (int i = 0; i < 2; ++i) {
        tvcheck::Scope scope("unit %d of the new connection", i);
        const ULONG flags = kStampRows[0].flags | (i == 0 ? TARVELIN_FORMAT_CHANGED : 0);
        CheckDataRecord(row, later[kStamps + 2 + i], (ULONG)i, flags, kStampRows[0].start, kStampRows[0].stop,
                        row.expect(again[i], row.width, row.height));
    }
    rig.Finish();
}

// ===========================================================================
// release/*

// A unit callback that, on its first data unit, says so and waits to be let go.
struct Held {
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE unblock = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    volatile LONG calls = 0;
    volatile LONG inCallback = 0;
    volatile LONG timedOut = 0;
    volatile LONG receiveReturned = 0;  // set by the pusher once its Receive returned
    // What the release saw.
    volatile LONG releases = 0;
    DWORD releaseThread = 0;
    void* releaseContext = nullptr;
    LONG inCallbackAtRelease = -1;
    LONG receiveReturnedAtRelease = -1;
};

void __cdecl HeldUnit(void* context, const TarvelinUnit* unit)
{
    Held* h = static_cast<Held*>(context);
    InterlockedIncrement(&h->calls);
    if (unit->kind != TARVELIN_UNIT_SAMPLE)
        return;
    InterlockedExchange(&h->inCallback, 1);
    SetEvent(h->entered);
    if (WaitForSingleObject(h->unblock, kStepMs) != WAIT_OBJECT_0)
        InterlockedIncrement(&h->timedOut);
    InterlockedExchange(&h->inCallback, 0);
}

void __cdecl HeldRelease(void* context)
{
    Held* h = static_cast<Held*>(context);
    h->releaseThread = GetCurrentThreadId();
    h->releaseContext = context;
    h->inCallbackAtRelease = h->inCallback;
    h->receiveReturnedAtRelease = h->receiveReturned;
    InterlockedIncrement(&h->releases);
}

const LONG kSmallW = 64, kSmallH = 48;
const LONG kSmallBytes = kSmallW * kSmallH * 3 / 2;

bool ConnectRecv(PinRig& rig, LONG width = kSmallW, LONG height = kSmallH)
{
    return rig.Connect(TARVELIN_PIN_RECV, VideoInfoType(VideoFormat::I420, width, height, kFrame30),
                       FrameBytes(VideoFormat::I420, width, height));
}

void ReleaseHeldCallback(int)
{
    // Lives until the process ends: a stuck callback may still use it.
    Held* held = new Held;
    ReleaseProbe next;
    UnitLog log;
    PinRig rig;
    if (!rig.Create() || !ConnectRecv(rig))
        return;
    CHECK_HR(rig.control->SetUnitCallback(TARVELIN_RECV, HeldUnit, held, HeldRelease), S_OK);
    rig.Run();

    const std::vector<BYTE> frame = Filled(kSmallBytes, 0x31);
    HRESULT pushHr = E_FAIL;
    IMemAllocator* allocator = rig.allocator.Get();
    IMemInputPin* input = rig.input.Get();
    Worker pusher([&] {
        pushHr = PushStamped(allocator, input, frame.data(), kSmallBytes, Stamped());
        InterlockedExchange(&held->receiveReturned, 1);
    });
    CASE_STEP("the held callback begins");
    if (!CHECK_AS("the unit callback began", WaitForSingleObject(held->entered, kStepMs) == WAIT_OBJECT_0))
        return;

    HRESULT setHr = E_FAIL;
    CASE_STEP("SetUnitCallback while the replaced callback runs");
    Worker setter([&] { setHr = rig.control->SetUnitCallback(TARVELIN_RECV, UnitLog::OnUnit, &log, nullptr); });
    const bool prompt = setter.Join(kPromptMs);
    CHECK_AS("SetUnitCallback returned at once while the replaced callback still ran", prompt);
    CHECK_HR_AS("SetUnitCallback", setHr, S_OK);
    CHECK_EQ_AS("the held callback still runs", held->inCallback, 1);
    CHECK_EQ_AS("release calls while its delivery runs", held->releases, 0);

    SetEvent(held->unblock);
    CASE_STEP("the held delivery ends");
    if (!setter.Join(kStepMs) || !CHECK_AS("the pushing thread ended", pusher.Join(kStepMs)))
        ABANDON("the held delivery did not end");
    CHECK_HR_AS("the held sample's Receive", pushHr, S_OK);
    CHECK_EQ_AS("held callback waits that timed out", held->timedOut, 0);
    CHECK_EQ_AS("release calls", held->releases, 1);
    CHECK_AS("the release got its registration's context", held->releaseContext == held);
    CHECK_EQ_AS("the release ran on the delivering thread", held->releaseThread, pusher.Id());
    CHECK_EQ_AS("the callback had returned when the release ran", held->inCallbackAtRelease, 0);
    CHECK_EQ_AS("... and the sample's Receive had not yet", held->receiveReturnedAtRelease, 0);

    // The replacing registration takes the next unit; the replaced gets nothing more.
    CHECK_HR_AS("Receive after the replacement", rig.Push(Filled(kSmallBytes, 0x32)), S_OK);
    const std::vector<SeenUnit> units = log.Units();
    CHECK_EQ_AS("units of the new registration", units.size(), 1);
    if (!units.empty())
        CHECK_EQ_AS("... its first byte", units[0].bytes.empty() ? -1 : units[0].bytes[0], 0x32);
    CHECK_EQ_AS("calls of the replaced callback", held->calls, 1);
    CHECK_HR(rig.control->SetUnitCallback(TARVELIN_RECV, IgnoreUnit, &next, ProbeRelease), S_OK);
    rig.Finish();
    CHECK_EQ_AS("releases of the held registration in all", held->releases, 1);
    CHECK_EQ_AS("the last registration was released with the filter", next.calls, 1);
}

// Replacements while units flow, and on each pin of a filter alone: each
// replaced registration is released inside the call that replaced it,
// on that thread, once, with its context; deliveries release nothing.
void ReleaseReplaced(int)
{
    const DWORD me = GetCurrentThreadId();
    {
        tvcheck::Scope scope("\"Recv In\" while units flow");
        ReleaseProbe first, second;
        PinRig rig;
        if (!rig.Create() || !ConnectRecv(rig))
            return;
        CHECK_HR(rig.control->SetUnitCallback(TARVELIN_RECV, IgnoreUnit, &first, ProbeRelease), S_OK);
        rig.Run();
        for (int i = 0; i < 3; ++i)
            CHECK_HR_AS("Receive", rig.Push(Filled(kSmallBytes, (BYTE)i)), S_OK);
        CHECK_EQ_AS("release calls after deliveries that used the registration", first.calls, 0);
        CHECK_HR(rig.control->SetUnitCallback(TARVELIN_RECV, IgnoreUnit, &second, ProbeRelease), S_OK);
        CHECK_EQ_AS("release calls of the replaced registration when the setter returned", first.calls, 1);
        CHECK_AS("... with its context", first.context == &first);
        CHECK_EQ_AS("... on the setter's thread", first.thread, me);
        CHECK_EQ_AS("release calls of the new one", second.calls, 0);
        CHECK_HR_AS("Receive", rig.Push(Filled(kSmallBytes, 9)), S_OK);
        CHECK_HR(rig.control->SetUnitCallback(TARVELIN_RECV, nullptr, nullptr, nullptr), S_OK);
        CHECK_EQ_AS("release calls after the null registration replaced it", second.calls, 1);
        CHECK_HR(rig.control->SetUnitCallback(TARVELIN_RECV, nullptr, nullptr, nullptr), S_OK);
        CHECK_EQ_AS("the first registration's calls in all", first.calls, 1);
        CHECK_EQ_AS("the second registration's calls in all", second.calls, 1);
        rig.Finish();
        CHECK_EQ_AS("calls after the filter was destroyed", first.calls + second.calls, 2);
    }
    for (ULONG pin : {TARVELIN_CAPTURE, TARVELIN_PREVIEW, TARVELIN_RECV}) {
        tvcheck::Scope scope("pin %lu of a filter alone", (unsigned long)pin);
        ComPtr<ITarvelin2> control;
        if (!CHECK_HR(CoCreateInstance(CLSID_Tarvelin, nullptr, CLSCTX_INPROC_SERVER, IID_ITarvelin2,
                                       reinterpret_cast<void**>(control.GetAddressOf())),
                      S_OK))
            return;
        ReleaseProbe probe;
        CHECK_HR(control->SetUnitCallback(pin, IgnoreUnit, &probe, ProbeRelease), S_OK);
        CHECK_HR(control->SetUnitCallback(pin, IgnoreUnit, &probe, ProbeRelease), S_OK);
        CHECK_EQ_AS("releases after a replacement with the same three values", probe.calls, 1);
        CHECK_EQ_AS("... on the setter's thread", probe.thread, me);
        CHECK_HR(control->SetUnitCallback(pin, IgnoreUnit, &probe, ProbeRelease), S_OK);
        CHECK_EQ_AS("releases after the same values a third time", probe.calls, 2);
        CHECK_HR(control->SetUnitCallback(pin, nullptr, nullptr, nullptr), S_OK);
        CHECK_EQ_AS("releases after the null registration", probe.calls, 3);
    }
}

// The filter's final Release releases the registrations it holds, each once.
void ReleaseAtDestruction(int inGraph)
{
    ReleaseProbe probes[3];
    if (!inGraph) {
        ComPtr<IBaseFilter> filter;
        ComPtr<ITarvelin2> control;
        if (!CHECK_HR(CoCreateInstance(CLSID_Tarvelin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(filter.GetAddressOf())),
                      S_OK) ||
            !CHECK_HR(filter->QueryInterface(IID_ITarvelin2, reinterpret_cast<void**>(control.GetAddressOf())), S_OK))
            return;
        for (ULONG pin = 0; pin < 3; ++pin)
            CHECK_HR(control->SetUnitCallback(pin, IgnoreUnit, &probes[pin], ProbeRelease), S_OK);
        control.Reset();
        CHECK_EQ_AS("releases while the filter lives", probes[0].calls + probes[1].calls + probes[2].calls, 0);
        CASE_STEP("the filter's final Release");
        CHECK_EQ_AS("the filter's final Release leaves no reference", filter.Get()->Release(), 0);
        *filter.GetAddressOf() = nullptr;
    } else {
        PinRig rig;
        if (!rig.Create() || !ConnectRecv(rig))
            return;
        for (ULONG pin = 0; pin < 3; ++pin)
            CHECK_HR(rig.control->SetUnitCallback(pin, IgnoreUnit, &probes[pin], ProbeRelease), S_OK);
        rig.Run();
        CHECK_HR_AS("Receive", rig.Push(Filled(kSmallBytes, 1)), S_OK);
        rig.Stop();
        CHECK_EQ_AS("releases while the filter lives", probes[0].calls + probes[1].calls + probes[2].calls, 0);
        rig.Finish();
    }
    for (ULONG pin = 0; pin < 3; ++pin) {
        tvcheck::Scope scope("pin %lu", (unsigned long)pin);
        CHECK_EQ_AS("releases after the filter was destroyed", probes[pin].calls, 1);
        CHECK_AS("... with its context", probes[pin].context == &probes[pin]);
    }
}

// ===========================================================================
// awaited-setter/*

// The first data unit's callback waits for thread T, which registers a new
// unit callback on the same pin before it lets the callback go on.
struct Awaited {
    ITarvelin2* control = nullptr;
    UnitLog* next = nullptr;
    HANDLE needT = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE tDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND window = nullptr;
    volatile LONG calls = 0;
    volatile LONG waitFailed = 0;
    HRESULT setHr = E_FAIL;
    DWORD setterThread = 0;
    volatile LONG inCallback = 0;
    ReleaseProbe release;
    LONG inCallbackAtRelease = -1;
};

void __cdecl AwaitedRelease(void* context)
{
    Awaited* a = static_cast<Awaited*>(context);
    a->inCallbackAtRelease = a->inCallback;
    ProbeRelease(&a->release);
}

void __cdecl AwaitEvent(void* context, const TarvelinUnit* unit)
{
    Awaited* a = static_cast<Awaited*>(context);
    if (unit->kind != TARVELIN_UNIT_SAMPLE || InterlockedIncrement(&a->calls) != 1)
        return;
    InterlockedExchange(&a->inCallback, 1);
    SetEvent(a->needT);
    if (WaitForSingleObject(a->tDone, kStepMs) != WAIT_OBJECT_0)
        InterlockedIncrement(&a->waitFailed);
    InterlockedExchange(&a->inCallback, 0);
}

const UINT kRegisterMessage = WM_APP + 1;

LRESULT CALLBACK AwaitedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kRegisterMessage) {
        Awaited* a = reinterpret_cast<Awaited*>(lParam);
        a->setterThread = GetCurrentThreadId();
        a->setHr = a->control->SetUnitCallback(TARVELIN_RECV, UnitLog::OnUnit, a->next, nullptr);
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void __cdecl AwaitMessage(void* context, const TarvelinUnit* unit)
{
    Awaited* a = static_cast<Awaited*>(context);
    if (unit->kind != TARVELIN_UNIT_SAMPLE || InterlockedIncrement(&a->calls) != 1)
        return;
    InterlockedExchange(&a->inCallback, 1);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(a->window, kRegisterMessage, 0, reinterpret_cast<LPARAM>(a), SMTO_NORMAL, kStepMs,
                             &result) ||
        result != 1)
        InterlockedIncrement(&a->waitFailed);
    InterlockedExchange(&a->inCallback, 0);
}

void AwaitedSetter(int byWindow)
{
    // Lives until the process ends: a stuck callback may still use it.
    Awaited* a = new Awaited;
    UnitLog next;
    PinRig rig;
    if (!rig.Create() || !ConnectRecv(rig))
        return;
    a->control = rig.control.Get();
    a->next = &next;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Worker t([&] {
        if (byWindow) {
            // A message-only window whose thread handles the callback's SendMessage.
            WNDCLASSW wc = {};
            wc.lpfnWndProc = AwaitedWindowProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"TarvelinAwaitedSetter";
            RegisterClassW(&wc);
            a->window =
                CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
            SetEvent(ready);
            MSG msg;
            while (a->window && GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            if (a->window)
                DestroyWindow(a->window);
        } else {
            SetEvent(ready);
            if (WaitForSingleObject(a->needT, kStepMs) != WAIT_OBJECT_0)
                return;
            a->setterThread = GetCurrentThreadId();
            a->setHr = a->control->SetUnitCallback(TARVELIN_RECV, UnitLog::OnUnit, a->next, nullptr);
            SetEvent(a->tDone);
        }
    });
    WaitForSingleObject(ready, kStepMs);
    CloseHandle(ready);
    if (byWindow && !CHECK_AS("the setter's thread made its window", a->window))
        return;
    CHECK_HR(rig.control->SetUnitCallback(TARVELIN_RECV, byWindow ? AwaitMessage : AwaitEvent, a, AwaitedRelease),
             S_OK);
    rig.Run();
    CASE_STEP("a sample whose callback waits for the setter's thread");
    CHECK_HR_AS("Receive of the sample whose callback waits for thread T", rig.Push(Filled(kSmallBytes, 0x41)), S_OK);
    CHECK_EQ_AS("callback waits for thread T that failed or timed out", a->waitFailed, 0);
    CHECK_HR_AS("T's SetUnitCallback", a->setHr, S_OK);
    CHECK_AS("T is another thread than the delivering one",
             a->setterThread != 0 && a->setterThread != GetCurrentThreadId());
    CHECK_EQ_AS("releases of the replaced registration", a->release.calls, 1);
    CHECK_EQ_AS("... on the delivering thread", a->release.thread, GetCurrentThreadId());
    CHECK_EQ_AS("... after its callback returned", a->inCallbackAtRelease, 0);
    CHECK_HR_AS("Receive after T's registration", rig.Push(Filled(kSmallBytes, 0x42)), S_OK);
    const std::vector<SeenUnit> units = next.Units();
    CHECK_EQ_AS("units of T's registration", units.size(), 1);
    if (byWindow)
        PostMessageW(a->window, WM_QUIT, 0, 0);
    CASE_STEP("thread T ends");
    if (!t.Join(kStepMs))
        ABANDON("thread T did not end");
    rig.Finish();
}

// ===========================================================================
// statistics/*

struct Thrower {
    volatile LONG calls = 0;
};

void __cdecl ThrowingUnit(void* context, const TarvelinUnit* unit)
{
    InterlockedIncrement(&static_cast<Thrower*>(context)->calls);
    if (unit->kind == TARVELIN_UNIT_SAMPLE)
        ThrowFromCallback();
}

void __cdecl ThrowingSample(void* context, BYTE*, LONG)
{
    InterlockedIncrement(&static_cast<Thrower*>(context)->calls);
    ThrowFromCallback();
}

struct Expected {
    ULONGLONG received = 0, delivered = 0, bytes = 0, refused = 0, dropped = 0, late = 0, eos = 0, exceptions = 0;
    HRESULT lastError = S_OK;
};

void CheckFigures(ITarvelin2* control, ULONG pin, const char* after, const Expected& e)
{
    tvcheck::Scope scope("after %s", after);
    HRESULT hr = E_FAIL;
    const TarvelinPinStatistics s = ReadStatistics(control, pin, &hr);
    CHECK_HR_AS("GetPinStatistics", hr, S_OK);
    CHECK_EQ_AS("cbSize", s.cbSize, 80);
    CHECK_EQ_AS("reserved", s.reserved, 0);
    CHECK_EQ_AS("samplesReceived", s.samplesReceived, e.received);
    CHECK_EQ_AS("unitsDelivered", s.unitsDelivered, e.delivered);
    CHECK_EQ_AS("bytesDelivered", s.bytesDelivered, e.bytes);
    CHECK_EQ_AS("samplesRefused", s.samplesRefused, e.refused);
    CHECK_EQ_AS("samplesDropped", s.samplesDropped, e.dropped);
    CHECK_EQ_AS("unitsLate", s.unitsLate, e.late);
    CHECK_EQ_AS("endOfStreams", s.endOfStreams, e.eos);
    CHECK_EQ_AS("callbackExceptions", s.callbackExceptions, e.exceptions);
    CHECK_HR_AS("lastError", s.lastError, e.lastError);
}

struct StatisticsRow {
    ULONG pin;
    VideoFormat format;
    LONG width;
    LONG height;
    HRESULT whileStopped;  // the answer to a sample while the filter is stopped
};

const StatisticsRow kStatisticsRows[] = {
    {TARVELIN_CAPTURE, VideoFormat::YUY2, 320, 240, E_FAIL},
    {TARVELIN_RECV, VideoFormat::I420, kSmallW, kSmallH, VFW_E_WRONG_STATE},
};

void Statistics(int index)
{
    const StatisticsRow& row = kStatisticsRows[index];
    const LONG frame = FrameBytes(row.format, row.width, row.height);
    const MediaType type = VideoInfoType(row.format, row.width, row.height, kFrame30);
    // A subtype no pin takes from a stream.
    MediaType refusedType = type;
    refusedType->subtype = MEDIASUBTYPE_RGB32;
    UnitLog log;
    Thrower thrower;
    PinRig rig;
    if (!rig.Create())
        return;
    if (row.pin == TARVELIN_CAPTURE)
        CHECK_HR(rig.control->SetCaptureFormat(row.width, row.height, 30), S_OK);
    CHECK_HR(rig.control->SetUnitCallback(row.pin, UnitLog::OnUnit, &log, nullptr), S_OK);
    if (!rig.Connect(PinName(row.pin), type, frame))
        return;
    ITarvelin2* c = rig.control.Get();
    Expected e;
    CheckFigures(c, row.pin, "the connection", e);

    CHECK_HR(rig.src->CommitAllocator(), S_OK);
    CHECK_HR_AS("a sample while stopped", rig.Push(Filled(frame, 1)), row.whileStopped);
    e.received = 1, e.refused = 1, e.lastError = row.whileStopped;
    CheckFigures(c, row.pin, "a sample while stopped", e);

    rig.Run();
    for (int i = 0; i < 3; ++i)
        CHECK_HR_AS("a sample while running", rig.Push(Filled(frame, (BYTE)(2 + i))), S_OK);
    e.received += 3, e.delivered += 3, e.bytes += 3 * frame;
    CheckFigures(c, row.pin, "three samples", e);

    CHECK_HR_AS("a sample of no bytes", rig.Push(nullptr, 0), S_OK);
    e.received += 1, e.dropped += 1;
    CheckFigures(c, row.pin, "a sample of no bytes", e);

    CHECK_HR(c->SetUnitCallback(row.pin, ThrowingUnit, &thrower, nullptr), S_OK);
    CHECK_HR_AS("a sample whose unit callback throws", rig.Push(Filled(frame, 5)), S_OK);
    e.received += 1, e.delivered += 1, e.bytes += frame, e.exceptions += 1;
    CheckFigures(c, row.pin, "a unit callback that threw", e);
    CHECK_EQ_AS("calls of the throwing unit callback", thrower.calls, 1);

    CHECK_HR(c->SetUnitCallback(row.pin, UnitLog::OnUnit, &log, nullptr), S_OK);
    CHECK_HR(SetSampleCallback(c, row.pin, ThrowingSample, &thrower), S_OK);
    CHECK_HR_AS("a sample whose sample callback throws", rig.Push(Filled(frame, 6)), S_OK);
    e.received += 1, e.delivered += 1, e.bytes += frame, e.exceptions += 1;
    CheckFigures(c, row.pin, "a sample callback that threw", e);
    CHECK_EQ_AS("calls of the throwing callbacks", thrower.calls, 2);
    CHECK_HR(SetSampleCallback(c, row.pin, nullptr, nullptr), S_OK);

    CASE_STEP("a flush with a sample and an end of stream in it");
    CHECK_HR_AS("BeginFlush", rig.src->DeliverBeginFlush(), S_OK);
    CHECK_HR_AS("a sample during a flush", rig.Push(Filled(frame, 7)), S_FALSE);
    const HRESULT eosInFlush = rig.src->DeliverEndOfStream();
    CHECK_AS("EndOfStream during a flush is not a failure", SUCCEEDED(eosInFlush));
    CHECK_HR_AS("EndFlush", rig.src->DeliverEndFlush(), S_OK);
    e.received += 1, e.dropped += 1;
    CheckFigures(c, row.pin, "a flush with a sample and an end of stream in it", e);

    CASE_STEP("an end of stream and a sample after it");
    CHECK_HR_AS("EndOfStream", rig.src->DeliverEndOfStream(), S_OK);
    e.eos += 1;
    CheckFigures(c, row.pin, "the end of stream", e);
    CHECK_HR_AS("a sample after the end of stream", rig.Push(Filled(frame, 8)), VFW_E_SAMPLE_REJECTED_EOS);
    e.received += 1, e.refused += 1, e.lastError = VFW_E_SAMPLE_REJECTED_EOS;
    CheckFigures(c, row.pin, "a sample after the end of stream", e);

    rig.Stop("IMediaControl::Stop after the end of stream");
    rig.Run("IMediaControl::Run after the end of stream");
    CHECK_HR_AS("a sample after Stop and Run", rig.Push(Filled(frame, 9)), S_OK);
    e.received += 1, e.delivered += 1, e.bytes += frame;
    CheckFigures(c, row.pin, "a sample after Stop and Run (lastError stays)", e);

    Stamped announcing;
    announcing.newType = refusedType.get();
    CHECK_HR_AS("a sample announcing a refused type", rig.Push(Filled(frame, 10), announcing), VFW_E_INVALIDMEDIATYPE);
    e.received += 1, e.refused += 1, e.lastError = VFW_E_INVALIDMEDIATYPE;
    CheckFigures(c, row.pin, "a sample announcing a refused type", e);

    // The log has had every data unit but the one the thrower took.
    CHECK_EQ_AS("data units the unit callback got", DataUnits(log.Units()), e.delivered - 1);

    rig.Stop("IMediaControl::Stop before the new connection");
    if (!rig.Disconnect())
        return;
    CheckFigures(c, row.pin, "the disconnection (figures stay until a new connection)", e);
    if (!rig.Connect(PinName(row.pin), type, frame))
        return;
    CheckFigures(c, row.pin, "a new connection", Expected());
    rig.Finish();
}

// A YV12 frame shorter than the frame cannot be re-ordered: the sample is
// answered S_OK and dropped; a whole frame after it is delivered.
void StatisticsShortYv12(int)
{
    const LONG w = 320, h = 240, frame = FrameBytes(VideoFormat::YV12, w, h);
    UnitLog log;
    PinRig rig;
    if (!rig.Create())
        return;
    CHECK_HR(rig.control->SetCaptureFormat(w, h, 30), S_OK);
    CHECK_HR(rig.control->SetUnitCallback(TARVELIN_CAPTURE, UnitLog::OnUnit, &log, nullptr), S_OK);
    if (!rig.Connect(TARVELIN_PIN_CAPTURE, VideoInfoType(VideoFormat::YV12, w, h, kFrame30), frame))
        return;
    rig.Run();
    CHECK_HR_AS("a YV12 sample of half a frame", rig.Push(Filled(frame / 2, 3)), S_OK);
    Expected e;
    e.received = 1, e.dropped = 1;
    CheckFigures(rig.control.Get(), TARVELIN_CAPTURE, "half a frame", e);
    CHECK_EQ_AS("units the callback got", log.UnitCount(), 0);
    CHECK_HR_AS("a whole YV12 frame", rig.Push(Filled(frame, 4)), S_OK);
    e.received += 1, e.delivered = 1, e.bytes = frame;
    CheckFigures(rig.control.Get(), TARVELIN_CAPTURE, "a whole frame", e);
    CHECK_EQ_AS("units the callback got", log.UnitCount(), 1);
    rig.Finish();
}

// Arguments that the methods refuse, on a filter alone.
void BadArguments(int)
{
    ComPtr<ITarvelin2> control;
    if (!CHECK_HR(CoCreateInstance(CLSID_Tarvelin, nullptr, CLSCTX_INPROC_SERVER, IID_ITarvelin2,
                                   reinterpret_cast<void**>(control.GetAddressOf())),
                  S_OK))
        return;
    for (ULONG size : {0UL, 1UL, 40UL, 79UL}) {
        tvcheck::Scope scope("cbSize %lu", size);
        TarvelinPinStatistics s;
        std::memset(&s, 0xA5, sizeof s);
        s.cbSize = size;
        TarvelinPinStatistics before = s;
        CHECK_HR_AS("GetPinStatistics", control->GetPinStatistics(TARVELIN_RECV, &s), E_INVALIDARG);
        CHECK_AS("nothing written", std::memcmp(&s, &before, sizeof s) == 0);
    }
    for (ULONG pin = 0; pin < 3; ++pin) {
        tvcheck::Scope scope("pin %lu, fresh", pin);
        CheckFigures(control.Get(), pin, "creation", Expected());
    }
    CHECK_HR_AS("GetPinStatistics with no record", control->GetPinStatistics(TARVELIN_RECV, nullptr), E_POINTER);
    for (ULONG pin : {3UL, 4UL, 0x7FFFFFFFUL, 0xFFFFFFFFUL}) {
        tvcheck::Scope scope("pin index %lu", pin);
        TarvelinPinStatistics s;
        std::memset(&s, 0xA5, sizeof s);
        s.cbSize = sizeof s;
        TarvelinPinStatistics before = s;
        CHECK_HR_AS("GetPinStatistics", control->GetPinStatistics(pin, &s), E_INVALIDARG);
        CHECK_AS("nothing written", std::memcmp(&s, &before, sizeof s) == 0);
        ReleaseProbe probe;
        CHECK_HR_AS("SetUnitCallback", control->SetUnitCallback(pin, IgnoreUnit, &probe, ProbeRelease), E_INVALIDARG);
        CHECK_HR_AS("SetKeepLatest", control->SetKeepLatest(pin, TRUE), E_INVALIDARG);
        BYTE buffer[16];
        LONG cb = 0;
        TarvelinUnit unit = {};
        CHECK_HR_AS("GetLatestUnit", control->GetLatestUnit(pin, buffer, sizeof buffer, &cb, &unit), E_INVALIDARG);
    }
}

// ===========================================================================
// latest/*

void LatestContract(int)
{
    PinRig rig;
    if (!rig.Create() || !ConnectRecv(rig))
        return;
    ITarvelin2* c = rig.control.Get();
    std::vector<BYTE> buffer(2 * kSmallBytes, 0xEE);
    LONG cb = -1;
    TarvelinUnit unit = {};
    CHECK_HR_AS("GetLatestUnit while not keeping",
                c->GetLatestUnit(TARVELIN_RECV, buffer.data(), (LONG)buffer.size(), &cb, &unit), S_FALSE);
    CHECK_HR(c->SetKeepLatest(TARVELIN_RECV, TRUE), S_OK);
    CHECK_HR_AS("GetLatestUnit before any unit",
                c->GetLatestUnit(TARVELIN_RECV, buffer.data(), (LONG)buffer.size(), &cb, &unit), S_FALSE);
    rig.Run();

    // Kept with no unit callback registered.
    const std::vector<BYTE> a = RandomBytes(kSmallBytes, 0xA);
    Stamped stampA;
    stampA.time = SampleTime::StartStop, stampA.start = 4000000, stampA.stop = 4333333, stampA.syncPoint = true;
    CHECK_HR_AS("Receive of unit A", rig.Push(a, stampA), S_OK);

    CHECK_HR_AS("GetLatestUnit with no size out",
                c->GetLatestUnit(TARVELIN_RECV, buffer.data(), kSmallBytes, nullptr, &unit), E_POINTER);
    CHECK_HR_AS("GetLatestUnit with no record out",
                c->GetLatestUnit(TARVELIN_RECV, buffer.data(), kSmallBytes, &cb, nullptr), E_POINTER);
    const HRESULT kInsufficient = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    cb = -1;
    CHECK_HR_AS("GetLatestUnit with a null buffer", c->GetLatestUnit(TARVELIN_RECV, nullptr, 0, &cb, &unit),
                kInsufficient);
    CHECK_EQ_AS("... *pcbUnit", cb, kSmallBytes);
    cb = -1;
    CHECK_HR_AS("GetLatestUnit with a buffer one byte short",
                c->GetLatestUnit(TARVELIN_RECV, buffer.data(), kSmallBytes - 1, &cb, &unit), kInsufficient);
    CHECK_EQ_AS("... *pcbUnit", cb, kSmallBytes);
    CHECK_AS("... the buffer untouched", buffer == std::vector<BYTE>(buffer.size(), 0xEE));

    for (LONG size : {kSmallBytes, 2 * kSmallBytes}) {
        tvcheck::Scope scope("a buffer of %ld bytes", (long)size);
        cb = -1;
        std::memset(&unit, 0xCC, sizeof unit);
        CHECK_HR_AS("GetLatestUnit", c->GetLatestUnit(TARVELIN_RECV, buffer.data(), size, &cb, &unit), S_OK);
        CHECK_EQ_AS("*pcbUnit", cb, kSmallBytes);
        CHECK_AS("the record's data points into the buffer", unit.data == buffer.data());
        CHECK_AS("the bytes of unit A", std::memcmp(buffer.data(), a.data(), kSmallBytes) == 0);
        CHECK_EQ_AS("cbSize", unit.cbSize, 80);
        CHECK_EQ_AS("pin", unit.pin, TARVELIN_RECV);
        CHECK_EQ_AS("kind", unit.kind, TARVELIN_UNIT_SAMPLE);
        CHECK_EQ_AS("sequence", unit.sequence, 0);
        CHECK_EQ_AS("flags", unit.flags,
                    TARVELIN_TIME_VALID | TARVELIN_STOP_VALID | TARVELIN_SYNC_POINT | TARVELIN_FORMAT_CHANGED);
        CHECK_EQ_AS("start", unit.start, stampA.start);
        CHECK_EQ_AS("stop", unit.stop, stampA.stop);
        CHECK_AS("subtype", IsEqualGUID(unit.subtype, TARVELIN_SUBTYPE_I420));
        CHECK_EQ_AS("width", unit.width, kSmallW);
        CHECK_EQ_AS("height", unit.height, kSmallH);
        CHECK_EQ_AS("stride", unit.stride, kSmallW);
        CHECK_EQ_AS("length", unit.length, kSmallBytes);
    }
    CHECK_HR_AS("GetLatestUnit on a pin that keeps nothing",
                c->GetLatestUnit(TARVELIN_CAPTURE, buffer.data(), (LONG)buffer.size(), &cb, &unit), S_FALSE);

    // With a unit callback: the kept record is the one the callback got.
    UnitLog log;
    CHECK_HR(c->SetUnitCallback(TARVELIN_RECV, UnitLog::OnUnit, &log, nullptr), S_OK);
    const std::vector<BYTE> b = RandomBytes(kSmallBytes, 0xB);
    Stamped stampB;
    stampB.time = SampleTime::StartOnly, stampB.start = 4333333, stampB.discontinuity = true;
    CHECK_HR_AS("Receive of unit B", rig.Push(b, stampB), S_OK);
    CHECK_HR_AS("GetLatestUnit after unit B",
                c->GetLatestUnit(TARVELIN_RECV, buffer.data(), (LONG)buffer.size(), &cb, &unit), S_OK);
    CHECK_AS("the bytes of unit B", std::memcmp(buffer.data(), b.data(), kSmallBytes) == 0);
    const std::vector<SeenUnit> seen = log.Units();
    if (CHECK_EQ_AS("units the callback got", seen.size(), 1)) {
        TarvelinUnit fromCallback = seen[0].unit;
        fromCallback.data = unit.data;
        CHECK_AS("the kept record is the callback's, but for data",
                 std::memcmp(&fromCallback, &unit, sizeof unit) == 0);
        CHECK_EQ_AS("sequence", unit.sequence, 1);
        CHECK_EQ_AS("flags", unit.flags, TARVELIN_TIME_VALID | TARVELIN_DISCONTINUITY);
    }

    CHECK_HR(c->SetKeepLatest(TARVELIN_RECV, FALSE), S_OK);
    CHECK_HR_AS("GetLatestUnit after SetKeepLatest(FALSE)",
                c->GetLatestUnit(TARVELIN_RECV, buffer.data(), (LONG)buffer.size(), &cb, &unit), S_FALSE);
    CHECK_HR_AS("Receive while not keeping", rig.Push(Filled(kSmallBytes, 0x5C)), S_OK);
    CHECK_HR(c->SetKeepLatest(TARVELIN_RECV, TRUE), S_OK);
    CHECK_HR_AS("GetLatestUnit after keeping again, before a unit",
                c->GetLatestUnit(TARVELIN_RECV, buffer.data(), (LONG)buffer.size(), &cb, &unit), S_FALSE);
    CHECK_HR_AS("Receive of unit D", rig.Push(Filled(kSmallBytes, 0x5D)), S_OK);
    CHECK_HR_AS("GetLatestUnit after unit D",
                c->GetLatestUnit(TARVELIN_RECV, buffer.data(), (LONG)buffer.size(), &cb, &unit), S_OK);
    CHECK_EQ_AS("unit D's sequence", unit.sequence, 3);
    CHECK_AS("unit D's bytes", buffer[0] == 0x5D && buffer[kSmallBytes - 1] == 0x5D);
    rig.Finish();
}

// One thread delivers frames as fast as it can, every byte of frame n being
// n's low byte and its start n frames; another copies the latest unit in a
// loop. Every copy must be one whole frame matching its own record.
void LatestConcurrent(int)
{
    const LONG w = 320, h = 240, frame = FrameBytes(VideoFormat::I420, w, h);
    const DWORD kReadMs = 1500;
    PinRig rig;
    if (!rig.Create() || !ConnectRecv(rig, w, h))
        return;
    ITarvelin2* c = rig.control.Get();
    CHECK_HR(c->SetKeepLatest(TARVELIN_RECV, TRUE), S_OK);
    rig.Run();

    volatile LONG stop = 0;
    LONG pushed = 0, pushFailures = 0;
    IMemAllocator* allocator = rig.allocator.Get();
    IMemInputPin* input = rig.input.Get();
    Worker pusher([&] {
        std::vector<BYTE> bytes(frame);
        for (LONG n = 0; !stop && n < 1000000; ++n) {
            std::memset(bytes.data(), (BYTE)n, bytes.size());
            Stamped stamp;
            stamp.time = SampleTime::StartStop, stamp.start = n * kFrame30, stamp.stop = (n + 1) * kFrame30;
            if (PushStamped(allocator, input, bytes.data(), frame, stamp) != S_OK)
                ++pushFailures;
            pushed = n + 1;
        }
    });
    LONG copies = 0, torn = 0, mismatched = 0, backwards = 0, badAnswers = 0, distinct = 0;
    Worker reader([&] {
        std::vector<BYTE> buffer(frame + 64);
        LONG lastSequence = -1;
        const DWORD begin = GetTickCount();
        while (GetTickCount() - begin < kReadMs) {
            LONG cb = 0;
            TarvelinUnit unit = {};
            const HRESULT hr = c->GetLatestUnit(TARVELIN_RECV, buffer.data(), (LONG)buffer.size(), &cb, &unit);
            if (hr == S_FALSE && lastSequence < 0)
                continue;
            if (hr != S_OK || cb != frame || unit.length != frame || unit.data != buffer.data()) {
                ++badAnswers;
                continue;
            }
            ++copies;
            const BYTE first = buffer[0];
            for (LONG i = 1; i < frame; ++i) {
                if (buffer[i] != first) {
                    ++torn;
                    break;
                }
            }
            if (first != (BYTE)unit.sequence || unit.start != (REFERENCE_TIME)unit.sequence * kFrame30 ||
                unit.stop != unit.start + kFrame30)
                ++mismatched;
            if ((LONG)unit.sequence < lastSequence)
                ++backwards;
            if ((LONG)unit.sequence != lastSequence)
                ++distinct;
            lastSequence = (LONG)unit.sequence;
        }
    });
    CASE_STEP("the reading thread copies the latest unit");
    if (!reader.Join(kReadMs + kStepMs))
        ABANDON("the thread calling GetLatestUnit did not end");
    InterlockedExchange(&stop, 1);
    CASE_STEP("the pushing thread ends");
    if (!pusher.Join(kStepMs))
        ABANDON("the pushing thread did not end");
    std::printf("     %ld frames pushed, %ld copies read, %ld distinct units seen\n", (long)pushed, (long)copies,
                (long)distinct);
    CHECK_EQ_AS("frames refused", pushFailures, 0);
    CHECK_AS("the reader made copies while frames flowed (at least 50)", copies >= 50);
    CHECK_AS("the reader saw the latest unit change (at least 10 units)", distinct >= 10);
    CHECK_EQ_AS("answers other than S_OK with the whole frame", badAnswers, 0);
    CHECK_EQ_AS("torn copies (bytes of two frames)", torn, 0);
    CHECK_EQ_AS("copies whose bytes or times do not match their record's sequence", mismatched, 0);
    CHECK_EQ_AS("copies older than one copied before", backwards, 0);
    rig.Finish();
}

// ===========================================================================

const HostCase kCases[] = {
    {"records/capture-yuy2", "\"Capture In\" YUY2: records, both callbacks, end of stream, flush", Records, 0},
    {"records/capture-yv12", "\"Capture In\" YV12 delivered as I420", Records, 1},
    {"records/preview-rgb24", "\"Preview In\" bottom-up RGB24 delivered as YUY2", Records, 2},
    {"records/recv-i420", "\"Recv In\" I420", Records, 3},
    {"release/held-callback", "a release never runs while its delivery does; the setter does not wait",
     ReleaseHeldCallback, 0},
    {"release/replaced", "each replaced registration released once, inside the setter", ReleaseReplaced, 0},
    {"release/destruction-alone", "a filter alone releases its registrations at its final Release",
     ReleaseAtDestruction, 0},
    {"release/destruction-graph", "a filter of a graph releases its registrations at its final Release",
     ReleaseAtDestruction, 1},
    {"awaited-setter/event", "SetUnitCallback from the thread a callback waits for, by an event", AwaitedSetter, 0},
    {"awaited-setter/window", "SetUnitCallback from a window's thread that a callback sends to", AwaitedSetter, 1},
    {"statistics/capture", "\"Capture In\" figures against what was pushed", Statistics, 0},
    {"statistics/recv", "\"Recv In\" figures against what was pushed", Statistics, 1},
    {"statistics/short-yv12", "a short YV12 frame on \"Capture In\" is dropped", StatisticsShortYv12, 0},
    {"statistics/arguments", "refused sizes and pin indices", BadArguments, 0},
    {"latest/contract", "GetLatestUnit's answers and copies", LatestContract, 0},
    {"latest/concurrent", "no torn copy while frames are delivered", LatestConcurrent, 0},
};

}  // namespace

int main(int argc, char** argv)
{
    return RunHostCases(kCases, sizeof kCases / sizeof kCases[0], argc, argv, kWatchdogMs, kChildMs);
}
