// Hostile calls on the registered module under Wine: every method that a host
// or an upstream filter can reach, called with null out-pointers and
// arguments, format blocks that lie about their size, and in the wrong
// state. Each case expects exactly one answer: the one that the published
// interface documentation gives, or, where the module follows a rule of its
// own instead (its host header or its design says so), the answer of that
// rule; such a row also names the rule and the documented answer, and the run
// lists it as a deviation with its reason, whether or not the module still
// gives the rule's answer. Every case
// runs on a filter of its own, made by CoCreateInstance(CLSID_Tarvelin); the
// filter's reference count must be the same after the call as before it, the
// last Release must destroy the filter, and once everything is released the
// module's own DllCanUnloadNow must answer S_OK.
//
//   hostile_calls_host [factory] [filter] [pins] [receive] [enumpins]     (default: all groups)
//
// The driver registers the module first; its Windows path comes from
// %TARVELIN_MODULE%.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/adopt.h"
#include "support/check.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/process_figures.h"
#include "support/test_source.h"
#include "support/watchdog.h"

// Defines the module's identifiers in this file.
#include <initguid.h>
#include "tarvelin.h"

using namespace tvtest;

namespace {

// The values index kPinNames, the bench's pins and inputs, g_tally and the three columns of
// PinCase::expected, so a change of order here must be made in those too. kPins stays last because
// it serves as the count.
enum PinIndex { kCapture, kPreview, kRecv, kPins };
const wchar_t* const kPinNames[kPins] = {TARVELIN_PIN_CAPTURE, TARVELIN_PIN_PREVIEW, TARVELIN_PIN_RECV};
// The size that Build asks the capture and preview pins to require. I420 stores one and a half
// bytes per pixel, so a frame is 64 * 48 * 3 / 2 = 4608 bytes.
const LONG kWidth = 64;
const LONG kHeight = 48;
// Frame duration in units of 100 nanoseconds: 10,000,000 / 30, rounded down to 333333.
const REFERENCE_TIME kFrame30 = 333333;
const DWORD kCaseLimitMs = 15000;

// An out-pointer's value before the call, so that a cleared one shows.
void* const kGarbage = reinterpret_cast<void*>(static_cast<uintptr_t>(0x0BADF00D));

// The rules of the module's own that give other answers than the documentation.
const char kStoppedRule[] =
    "capture and preview pins answer every Receive while the filter is stopped with E_FAIL, before looking at "
    "the argument";
const char kSizeRule[] =
    "a refused format type or frame size reaches the connecting pin as E_NOTIMPL (the acceptance check's "
    "answer), a refused subtype as VFW_E_TYPE_NOT_ACCEPTED";

// ---------------------------------------------------------------------------
// Result codes by name, judging, and the deviations seen.

struct NamedResult {
    HRESULT hr;
    const char* name;
};
const NamedResult kResultNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_POINTER, "E_POINTER"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_FAIL, "E_FAIL"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
    {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED"},
    {VFW_E_ALREADY_CONNECTED, "VFW_E_ALREADY_CONNECTED"},
    {VFW_E_NOT_STOPPED, "VFW_E_NOT_STOPPED"},
    {VFW_E_WRONG_STATE, "VFW_E_WRONG_STATE"},
    {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED"},
    {VFW_E_INVALID_DIRECTION, "VFW_E_INVALID_DIRECTION"},
    {VFW_E_NOT_FOUND, "VFW_E_NOT_FOUND"},
    {VFW_E_NO_ALLOCATOR, "VFW_E_NO_ALLOCATOR"},
    {VFW_E_RUNTIME_ERROR, "VFW_E_RUNTIME_ERROR"},
    {VFW_E_INVALIDMEDIATYPE, "VFW_E_INVALIDMEDIATYPE"},
    {VFW_E_ENUM_OUT_OF_SYNC, "VFW_E_ENUM_OUT_OF_SYNC"},
    {VFW_E_NOT_COMMITTED, "VFW_E_NOT_COMMITTED"},
};

// Falls back to eight hex digits for a code outside the table. "0x", eight digits and the
// terminator take 11 of the 16 characters.
std::string ResultName(HRESULT hr)
{
    for (const NamedResult& n : kResultNames)
        if (n.hr == hr)
            return n.name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", (unsigned long)hr);
    return text;
}

// The cases whose expected answer is a rule's rather than the documented one.
struct DeviationSeen {
    const char* rule;
    std::string line;
};
std::vector<DeviationSeen> g_deviations;

// One case's answer against the one answer it expects. A row that names a
// rule of the module's own expects that rule's answer; when that differs from
// `documented`, the case is a deviation and is listed with the rule.
void Judge(const char* file, int line, const char* call, HRESULT actual, HRESULT expected, const char* rule = nullptr,
           HRESULT documented = S_OK)
{
    const bool deviation = rule && documented != expected;
    const bool ok = actual == expected;
    std::string detail = ok ? ResultName(actual) : "expected " + ResultName(expected) + ", got " + ResultName(actual);
    if (deviation) {
        detail += "  DEVIATION: documented " + ResultName(documented) + ", expected " + ResultName(expected) +
                  " by the module's rule: " + rule;
        if (!ok && actual == documented)
            detail += " (the module now gives the documented answer: the row must follow it)";
        std::string seen = std::string(call) + " [" + tvcheck::counts().context + "]: documented " +
                           ResultName(documented) + ", module " + ResultName(expected);
        if (!ok)
            seen += ", FAILED with " + ResultName(actual);
        g_deviations.push_back({rule, seen});
    }
    tvcheck::report(ok, file, line, call, detail.c_str());
}

// Reads the count from Release's return value after a balancing AddRef, so the object ends as it
// began. The number means something only while no other thread takes or drops references, and the
// caller must hold a reference itself, or the Release here would destroy the object.
ULONG RefCount(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

// Checks of set-up, clean-up and bookkeeping: counted like any check, but
// printed only when they fail, so that each case reads as one line.
bool Quiet(bool ok, const char* file, int line, const char* what, const std::string& detail)
{
    // A pass is added to the counter directly, because going through report would print a line for
    // it.
    if (ok)
        ++tvcheck::counts().passed;
    else
        tvcheck::report(false, file, line, what, detail.c_str());
    // Handed back so that set-up code can chain checks with || and stop at the first failure,
    // which has then already been reported.
    return ok;
}

bool QuietHr(HRESULT actual, HRESULT expected, const char* file, int line, const char* what)
{
    return Quiet(actual == expected, file, line, what,
                 actual == expected ? "" : "got " + ResultName(actual) + ", expected " + ResultName(expected));
}

// Both sides are widened to long long by MUST_EQ, so that ULONG reference counts and LONG tallies
// compare with plain integers without a signed and unsigned mix.
bool QuietEq(long long actual, long long expected, const char* file, int line, const char* what)
{
    return Quiet(actual == expected, file, line, what,
                 actual == expected ? "" : "got " + std::to_string(actual) + ", expected " + std::to_string(expected));
}

// These are macros so that a failure shows the caller's line and the text of its expression. The
// expression is evaluated once, as a function argument, which matters because many of them act:
// MUST_HR(filter->Pause(), S_OK) pauses, and MUST_EQ(filter.Detach()->Release(), 0) destroys.
#define MUST(cond) Quiet(!!(cond), __FILE__, __LINE__, #cond, "")
#define MUST_HR(expr, expected) QuietHr((expr), (expected), __FILE__, __LINE__, #expr)
#define MUST_EQ(expr, expected) QuietEq((long long)(expr), (long long)(expected), __FILE__, __LINE__, #expr)

// ---------------------------------------------------------------------------
// What the host's sample callbacks received.

struct Tally {
    // Callback invocations since Build, or since a case that expected deliveries set it back to
    // zero.
    volatile LONG units;
    // Sum of the lengths passed to the callback. Two whole frames give 2 * 4608 = 9216.
    volatile LONG bytes;
};
// Global because the filter is given pointers into it as callback contexts, one element per pin.
// Build clears it, so a case never sees the deliveries of the one before.
Tally g_tally[kPins];

// The context is the g_tally element that Build registered for the pin. Interlocked updates keep
// the totals right whatever thread the module delivers on.
void __cdecl OnSample(void* context, BYTE*, LONG length)
{
    Tally* t = static_cast<Tally*>(context);
    InterlockedIncrement(&t->units);
    InterlockedExchangeAdd(&t->bytes, length);
}

// ---------------------------------------------------------------------------
// Media types, including ones whose format block lies.

LONG FrameLength() { return FrameBytes(VideoFormat::I420, kWidth, kHeight); }

// What every pin accepts: I420 at the required size, described by VIDEOINFOHEADER.
MediaType PinType() { return VideoInfoType(VideoFormat::I420, kWidth, kHeight, kFrame30); }

// A type record that owns nothing: its format block is whatever the caller says.
AM_MEDIA_TYPE LyingType(const GUID& subtype, const GUID& formatType, BYTE* block, ULONG cbFormat)
{
    // Zeroing leaves pUnk null, so the record has no object that anyone would have to release.
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = subtype;
    mt.formattype = formatType;
    // The sample size given here is the true one. The lie is confined to the format block and its
    // length, so a refusal can be traced to those.
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = FrameLength();
    // The pointer is borrowed: the block must outlive the record, and the record must not be
    // passed to FreeMediaTypeBlock, which would free memory it does not own.
    mt.pbFormat = block;
    // Taken as given and not checked against the block. Some cases pair a null block with
    // 0x7FFFFFFF.
    mt.cbFormat = cbFormat;
    return mt;
}

// A VIDEOINFOHEADER of the required size, as bytes.
struct VideoInfoBlock {
    VIDEOINFOHEADER vih;
    // The bytes are copied out because the MediaType and its format block end with this
    // constructor.
    VideoInfoBlock()
    {
        MediaType mt = PinType();
        std::memcpy(&vih, mt->pbFormat, sizeof vih);
    }
    // Points into this object, so the block has to stay in scope for as long as a type record
    // refers to it.
    BYTE* bytes() { return reinterpret_cast<BYTE*>(&vih); }
};

// The encoded stream on "Capture In", raw I420 on the other pins.
const GUID& SubtypeFor(int pin) { return pin == kCapture ? MEDIASUBTYPE_TarvelinEncoded : kSubtypeI420; }

// ---------------------------------------------------------------------------
// A filter of its own for each case, with a test source and an allocator.

struct Setup {
    // The state that Build brings the filter to as its last change, after any connection has been
    // made.
    FILTER_STATE state;
    bool connected;  // the case's pin to the bench's test source
};
const Setup kStopped = {State_Stopped, false};
const Setup kStoppedConnected = {State_Stopped, true};
const Setup kPaused = {State_Paused, false};
const Setup kPausedConnected = {State_Paused, true};
const Setup kRunning = {State_Running, false};
const Setup kRunningConnected = {State_Running, true};

// The names go into the scope text that heads a case's output and its entry in the list of
// deviations.
const char* StateName(FILTER_STATE s)
{
    return s == State_Stopped ? "stopped" : s == State_Paused ? "paused" : "running";
}

// Life of a bench: Build, the case's call, CheckUntouched, TearDown. There is no destructor that
// checks anything, so the groups call TearDown even when Build failed half way; it copes with
// members that were never filled.
struct Bench {
    // The first object made and the last of the filter's references to go: TearDown releases it by
    // hand to see the count reach zero.
    ComPtr<IBaseFilter> filter;
    ComPtr<ITarvelin> control;
    // References to pins count on the filter, so these three are part of the baseline and have to
    // be dropped before the filter's final Release.
    ComPtr<IPin> pins[kPins];
    ComPtr<IMemInputPin> inputs[kPins];
    ComPtr<TestSource> source;        // connected to the case's pin when the setup says so
    ComPtr<IMemAllocator> allocator;  // the bench's own, committed: samples handed in directly
    // The index of the pin under test. The tables hold lambdas without captures, so this is how a
    // case learns which pin to call.
    int pin = kCapture;
    ULONG baseline = 0;  // the filter's reference count before the call

    // False means that a set-up step failed and was reported; the caller then skips the call but
    // still tears down.
    bool Build(int casePin, const Setup& setup)
    {
        pin = casePin;
        // The tallies outlive the bench, so whatever the previous case left is cleared before
        // callbacks can arrive.
        for (Tally& t : g_tally)
            t.units = t.bytes = 0;
        if (!MUST_HR(CoCreateInstance(CLSID_Tarvelin, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)), S_OK) ||
            !MUST_HR(filter.As(&control), S_OK))
            return false;
        // The required sizes are set before connecting, because the capture and preview pins
        // accept or refuse a type by them. "Recv In" gets none: it reads no size.
        control->SetCaptureFormat(kWidth, kHeight, 30);
        control->SetPreviewFormat(kWidth, kHeight, 30);
        // Each pin reports to its own tally, so a sample delivered through the wrong callback is
        // counted where CheckUntouched will find it.
        control->SetCaptureCallback(OnSample, &g_tally[kCapture]);
        control->SetPreviewCallback(OnSample, &g_tally[kPreview]);
        control->SetRecvCallback(OnSample, &g_tally[kRecv]);
        for (int i = 0; i < kPins; ++i) {
            if (!MUST_HR(filter->FindPin(kPinNames[i], &pins[i]), S_OK) || !MUST_HR(pins[i].As(&inputs[i]), S_OK))
                return false;
        }
        // The source exists in unconnected setups too, since several cases pass its output pin to
        // ReceiveConnection or Connect themselves.
        source = Adopt(TestSource::Create(*PinType()));
        source->SetAllocatorRequest({2, FrameLength(), 1, 0});
        // The connection starts at the source's output pin, because the filter's input pins do not
        // start one. It has to come before Pause or Run: outside the stopped state the pins answer
        // VFW_E_NOT_STOPPED.
        if (setup.connected && !MUST_HR(source->OutputPin()->Connect(pins[pin].Get(), nullptr), S_OK))
            return false;
        // Cases hand samples straight to Receive without going through the source, so they need
        // buffers that do not depend on a connection having been made.
        if (!MUST_HR(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&allocator)),
                     S_OK))
            return false;
        // Four buffers of one frame, byte-aligned, without a prefix. GetBuffer waits when the pool
        // is empty; the cases hold at most two samples at once, so it has no cause to wait.
        ALLOCATOR_PROPERTIES want = {4, FrameLength(), 1, 0}, got = {};
        // The properties go in before Commit, since an allocator refuses to change them once its
        // memory is committed.
        if (!MUST_HR(allocator->SetProperties(&want, &got), S_OK) || !MUST_HR(allocator->Commit(), S_OK))
            return false;
        if (setup.state == State_Paused && !MUST_HR(filter->Pause(), S_OK))
            return false;
        if (setup.state == State_Running && !MUST_HR(filter->Run(0), S_OK))
            return false;
        // Measured last, so that it includes the references held by the bench's own pointers, the
        // connection and the running state. A difference after the call is then due to the call.
        baseline = RefCount(filter.Get());
        return true;
    }

    // One whole frame from the bench's allocator, with one reference.
    ComPtr<IMediaSample> NewSample()
    {
        // Dropping the returned pointer gives the buffer back to the pool. A null result has
        // already been reported by MUST_HR, and the cases answer it with E_UNEXPECTED.
        ComPtr<IMediaSample> sample;
        if (!MUST_HR(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK))
            return nullptr;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memset(data, 0x5A, FrameLength());
        // Stated explicitly because the receive group compares the bytes delivered with whole
        // frames. A case that wants an empty sample sets the length again afterwards.
        sample->SetActualDataLength(FrameLength());
        return sample;
    }

    // A second source, unconnected, offering `type`.
    static ComPtr<TestSource> SpareSource(const AM_MEDIA_TYPE& type)
    {
        // Serves the cases that offer a second peer to a pin already connected, where the refusal
        // must leave the first peer in place.
        ComPtr<TestSource> spare;
        spare = Adopt(TestSource::Create(type));
        return spare;
    }

    // Stops and disconnects everything; the last reference must destroy the
    // filter, and the bench's allocator must be the bench's alone again.
    void TearDown()
    {
        // The filter is the first thing Build makes, so without it there is nothing else to undo.
        if (!filter)
            return;
        // Stopping comes first, because the pins refuse to disconnect while paused or running. For
        // cases that end stopped this is one more harmless Stop.
        MUST_HR(filter->Stop(), S_OK);
        // A DirectShow pin gives up just its own half of a connection, so both ends are told.
        // Cases that called ReceiveConnection directly have connected this half alone. On an
        // unconnected pin the answer is S_FALSE, which is ignored.
        for (ComPtr<IPin>& p : pins)
            if (p)
                p->Disconnect();
        // Makes the source let go of the filter's pin; a reference left there would keep the
        // filter alive past the check below.
        if (source)
            source->OutputPin()->Disconnect();
        for (int i = 0; i < kPins; ++i) {
            pins[i].Reset();
            inputs[i].Reset();
        }
        control.Reset();
        // Detach yields the raw pointer without releasing it, so that the result of the last
        // Release can be seen. Anything but zero means that the case, or the module, kept a
        // reference to the filter or one of its pins.
        MUST_EQ(filter.Detach()->Release(), 0);
        if (allocator) {
            // Checked after the filter is gone: one case gives this allocator to a pin through
            // NotifyAllocator, and a reference the pin failed to drop would show here as a count
            // above 1.
            allocator->Decommit();
            MUST_EQ(RefCount(allocator.Get()), 1);
            allocator.Reset();
        }
        source.Reset();
    }
};

// The call left the filter's reference count and the sample callbacks as they were.
void CheckUntouched(Bench& b)
{
    // A case must have released whatever it obtained before this runs, which is why the lambdas
    // keep their objects in local ComPtrs.
    MUST_EQ(RefCount(b.filter.Get()), b.baseline);
    // All three pins are looked at, not just the one under test. A case that expects deliveries
    // checks its own count and sets units back to zero first.
    for (int i = 0; i < kPins; ++i)
        MUST_EQ(g_tally[i].units, 0);
}

bool IsConnected(IPin* pin)
{
    // The peer's reference is dropped on return, so asking does not disturb the counts compared
    // later.
    ComPtr<IPin> peer;
    return pin->ConnectedTo(&peer) == S_OK;
}

// A connection's record is consistent: a format block exactly when cbFormat says so.
void CheckRecord(IPin* pin)
{
    // Zeroed first, so the fields are defined whatever the call writes.
    AM_MEDIA_TYPE mt = {};
    if (!CHECK_HR(pin->ConnectionMediaType(&mt), S_OK))
        return;
    // Matters after a type with a null block and cbFormat 0x7FFFFFFF was accepted: a record that
    // repeated both would send the next reader of the format through a null pointer.
    CHECK((mt.pbFormat == nullptr) == (mt.cbFormat == 0));
    // ConnectionMediaType hands out a copy, and its format block belongs to the caller.
    FreeMediaTypeBlock(mt);
}

// Points at the watchdog in main, which sets it before the first group runs. A group announces
// each case with WATCH and calls End after its last one.
Watchdog* g_watchdog = nullptr;

// ---------------------------------------------------------------------------
// Group "factory": the module's exports, CoGetClassObject and the class factory.

// An outer object for aggregation: counts its references, answers IUnknown only.
class Outer final : public IUnknown {
public:
    // Does not pass requests on to the inner object, so the aggregation case can tell that a query
    // for IUnknown on the filter really came here.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            // The returned pointer carries a reference of its own, which the case releases as
            // identity.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    // Deletes nothing at zero, because the object lives on the case's stack.
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }
    // Starts at 1 for the case that declares it, so a return to 1 means that neither the factory
    // nor the filter still holds it.
    LONG refs = 1;
};

struct FactoryBench {
    // The group takes a new one for each case. The LockServer case releases it and fetches
    // another, so code after a call must not rely on it being the same object.
    ComPtr<IClassFactory> factory;
    // The exports are called directly, which reaches the module without COM's own handling of the
    // arguments in between.
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnload = nullptr;
};

// {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}: a class that no module serves.
const CLSID kUnknownClass = {0x0f1e2d3c, 0x4b5a, 0x6978, {0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0}};

struct FactoryCase {
    const char* call;
    HRESULT expected;  // documented
    // A plain function pointer, which a lambda without captures converts to. The returned code
    // goes to Judge; side conditions are checked inside with CHECK.
    HRESULT (*run)(FactoryBench& f);
    const char* note;  // why this is the expectation, where the documentation leaves room
};

// Failed queries start from kGarbage and require null afterwards, since COM obliges a failing call
// to clear its out-pointer. A pointer that started as null would pass even if the module had not
// written to it.
const FactoryCase kFactoryCases[] = {
    {"CoGetClassObject(CLSID_Tarvelin, IID_IBaseFilter, &p)", E_NOINTERFACE,
     [](FactoryBench&) {
         void* p = kGarbage;
         const HRESULT hr = CoGetClassObject(CLSID_Tarvelin, CLSCTX_INPROC_SERVER, nullptr, IID_IBaseFilter, &p);
         CHECK(p == nullptr);
         return hr;
     },
     "the class object is an IClassFactory only"},
    {"DllGetClassObject(CLSID_Tarvelin, IID_IClassFactory, null)", E_POINTER,
     [](FactoryBench& f) { return f.getClassObject(CLSID_Tarvelin, IID_IClassFactory, nullptr); },
     "the documentation lists only the standard E_INVALIDARG for bad arguments; E_POINTER is COM's answer for a "
     "null out-pointer, and both leave nothing behind"},
    {"DllGetClassObject(unknown class, IID_IClassFactory, &p)", CLASS_E_CLASSNOTAVAILABLE,
     [](FactoryBench& f) {
         // Asked of the export itself: CoGetClassObject would fail to find this class in the
         // registry and never reach the module.
         void* p = kGarbage;
         const HRESULT hr = f.getClassObject(kUnknownClass, IID_IClassFactory, &p);
         CHECK(p == nullptr);
         return hr;
     },
     nullptr},
    {"DllGetClassObject(CLSID_Tarvelin, IID_IBaseFilter, &p)", E_NOINTERFACE,
     [](FactoryBench& f) {
         void* p = kGarbage;
         const HRESULT hr = f.getClassObject(CLSID_Tarvelin, IID_IBaseFilter, &p);
         CHECK(p == nullptr);
         return hr;
     },
     nullptr},
    {"IClassFactory::QueryInterface(IID_IClassFactory, null)", E_POINTER,
     [](FactoryBench& f) { return f.factory->QueryInterface(IID_IClassFactory, nullptr); }, nullptr},
    {"IClassFactory::QueryInterface(IID_IBaseFilter, &p)", E_NOINTERFACE,
     [](FactoryBench& f) {
         void* p = kGarbage;
         const HRESULT hr = f.factory->QueryInterface(IID_IBaseFilter, &p);
         CHECK(p == nullptr);
         return hr;
     },
     nullptr},
    {"IClassFactory::CreateInstance(null, IID_IBaseFilter, null)", E_POINTER,
     [](FactoryBench& f) { return f.factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr); }, nullptr},
    {"IClassFactory::CreateInstance(null, IID_IMemInputPin, &p)", E_NOINTERFACE,
     [](FactoryBench& f) {
         // A pin interface, which the filter object does not give. The filter made for the request
         // has to be destroyed again, or the DllCanUnloadNow check after the case would answer
         // S_FALSE.
         void* p = kGarbage;
         const HRESULT hr = f.factory->CreateInstance(nullptr, IID_IMemInputPin, &p);
         CHECK(p == nullptr);
         return hr;
     },
     nullptr},
    {"IClassFactory::CreateInstance(outer, IID_IBaseFilter, &p)", E_NOINTERFACE,
     [](FactoryBench& f) {
         Outer outer;
         void* p = kGarbage;
         const HRESULT hr = f.factory->CreateInstance(&outer, IID_IBaseFilter, &p);
         CHECK(p == nullptr);
         // A refused creation must leave no reference on the outer object, which goes out of scope
         // right after.
         CHECK_EQ(outer.refs, 1);
         return hr;
     },
     "an aggregated object must be asked for IUnknown; the filter aggregates, so CLASS_E_NOAGGREGATION (for "
     "objects that cannot) does not apply, and the documented answer for an interface it will not give is "
     "E_NOINTERFACE"},
    {"IClassFactory::CreateInstance(outer, IID_IUnknown, &inner)", S_OK,
     [](FactoryBench& f) {
         Outer outer;
         IUnknown* inner = nullptr;
         // For IID_IUnknown the factory returns the filter's inner unknown, which counts for
         // itself and not on the outer object. It is what owns the filter here.
         const HRESULT hr = f.factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner));
         if (hr != S_OK || !inner)
             return hr;
         // The filter's interfaces count on the outer object and answer for it.
         IBaseFilter* filter = nullptr;
         if (CHECK_HR(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK)) {
             // One for the case and one for the IBaseFilter pointer, which counts on the outer
             // object.
             CHECK_EQ(outer.refs, 2);
             IUnknown* identity = nullptr;
             CHECK_HR(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
             // COM identity: an aggregated object's IUnknown is the outer one, whichever interface
             // is asked.
             CHECK(identity == static_cast<IUnknown*>(&outer));
             if (identity)
                 identity->Release();
             ComPtr<IPin> pin;
             // A pin's reference passes through the filter to the outer object, hence 3: the case,
             // the filter pointer and the pin.
             if (CHECK_HR(filter->FindPin(TARVELIN_PIN_RECV, &pin), S_OK))
                 CHECK_EQ(outer.refs, 3);
             // The pin goes before the filter pointer, and both before the outer count is expected
             // back at 1.
             pin.Reset();
             filter->Release();
         }
         CHECK_EQ(outer.refs, 1);
         // The inner unknown holds the last reference, so this destroys the filter, and it does so
         // while the outer object still exists.
         CHECK_EQ(inner->Release(), 0);
         return hr;
     },
     nullptr},
    {"IClassFactory::LockServer(TRUE), then FALSE", S_OK,
     [](FactoryBench& f) {
         const HRESULT hr = f.factory->LockServer(TRUE);
         // The factory counts as a live object; with it released, only the lock holds the module.
         ComPtr<IClassFactory> held = f.factory;
         f.factory.Reset();
         held.Reset();
         // No object of the module is alive at this point, so S_FALSE can come only from the lock.
         CHECK_HR(f.canUnload(), S_FALSE);
         // The lock belongs to the module and not to one factory object, so a newly fetched
         // factory can undo it. If it stayed, DllCanUnloadNow would answer S_FALSE after this case
         // and the ones that follow.
         CHECK_HR(CoGetClassObject(CLSID_Tarvelin, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&f.factory)), S_OK);
         CHECK_HR(f.factory->LockServer(FALSE), S_OK);
         return hr;
     },
     nullptr},
};

// Every case gets its own class factory and ends with the module unloadable, so a leaked object or
// lock is reported at the case that caused it.
void FactoryGroup()
{
    for (const FactoryCase& c : kFactoryCases) {
        tvcheck::Scope scope("factory");
        WATCH(*g_watchdog, c.call);
        FactoryBench f;
        if (!MUST_HR(CoGetClassObject(CLSID_Tarvelin, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&f.factory)), S_OK))
            continue;
        // Looked up after CoGetClassObject, which is the call that makes COM load the module.
        HMODULE module = LoadedTarvelinModule();
        f.getClassObject = GetClassObjectExport(module);
        f.canUnload = CanUnloadNowExport(module);
        if (!MUST(f.getClassObject && f.canUnload))
            continue;
        const ULONG before = RefCount(f.factory.Get());
        Judge(__FILE__, __LINE__, c.call, c.run(f), c.expected);
        if (c.note)
            std::printf("     (%s)\n", c.note);
        if (f.factory) {
            // Holds for the LockServer case as well: its replacement factory has one reference, as
            // the first had.
            MUST_EQ(RefCount(f.factory.Get()), before);
            MUST_EQ(f.factory.Detach()->Release(), 0);
        }
        // Has to follow the factory's release, because a live factory counts as an object of the
        // module.
        MUST_HR(f.canUnload(), S_OK);
    }
    g_watchdog->End();
}

// ---------------------------------------------------------------------------
// Group "filter": IBaseFilter, IMediaFilter and ITarvelin on the filter.

struct FilterCase {
    const char* call;
    Setup setup;  // for the capture pin
    HRESULT expected;
    // Receives a bench already in the setup's state and returns the code to be judged.
    HRESULT (*run)(Bench& b);
};

// The capture pin is the one connected where a setup asks for it. Rows with a side effect also
// check that effect, and return the code of the call that the row is named after.
const FilterCase kFilterCases[] = {
    {"IBaseFilter::QueryInterface(IID_IBaseFilter, null)", kStopped, E_POINTER,
     [](Bench& b) { return b.filter->QueryInterface(IID_IBaseFilter, nullptr); }},
    {"IBaseFilter::QueryInterface(IID_IMemInputPin, &p)", kStopped, E_NOINTERFACE,
     [](Bench& b) {
         // IMemInputPin belongs to the pins. The filter must not answer for them.
         void* p = kGarbage;
         const HRESULT hr = b.filter->QueryInterface(IID_IMemInputPin, &p);
         CHECK(p == nullptr);
         return hr;
     }},
    {"ITarvelin::QueryInterface(IID_IBaseFilter, null)", kStopped, E_POINTER,
     [](Bench& b) { return b.control->QueryInterface(IID_IBaseFilter, nullptr); }},
    {"ITarvelin::QueryInterface(IID_IUnknown, &p)", kStopped, S_OK,
     [](Bench& b) {
         // Compares COM identity: the control interface and the filter interface must lead to the
         // same IUnknown.
         ComPtr<IUnknown> identity;
         const HRESULT hr = b.control->QueryInterface(IID_PPV_ARGS(&identity));
         CHECK(SameObject(identity.Get(), b.filter.Get()));
         return hr;
     }},
    {"ITarvelin::Set...Callback(null, null), all five", kStopped, S_OK,
     [](Bench& b) {
         // The first answer is the one judged; the other four are checked on the spot, so a
         // failure among them is reported separately.
         HRESULT hr = b.control->SetCaptureCallback(nullptr, nullptr);
         CHECK_HR(b.control->SetPreviewCallback(nullptr, nullptr), S_OK);
         CHECK_HR(b.control->SetRecvCallback(nullptr, nullptr), S_OK);
         CHECK_HR(b.control->SetCaptureFormatCallback(nullptr, nullptr), S_OK);
         CHECK_HR(b.control->SetPreviewFormatCallback(nullptr, nullptr), S_OK);
         return hr;
     }},
    {"ITarvelin::SetCaptureFormat(-1, 0, -30)", kStopped, S_OK,
     [](Bench& b) {
         // The values are taken without complaint, and the effect appears later, when a type is
         // compared with the required size.
         const HRESULT hr = b.control->SetCaptureFormat(-1, 0, -30);
         // No frame of that size exists: the pin's own type is refused now.
         CHECK_HR(b.pins[kCapture]->QueryAccept(PinType().get()), S_FALSE);
         return hr;
     }},
    {"IPersist::GetClassID(null)", kStopped, E_POINTER, [](Bench& b) { return b.filter->GetClassID(nullptr); }},
    {"IMediaFilter::GetState(0, null)", kStopped, E_POINTER, [](Bench& b) { return b.filter->GetState(0, nullptr); }},
    {"IMediaFilter::GetSyncSource(null)", kStopped, E_POINTER,
     [](Bench& b) { return b.filter->GetSyncSource(nullptr); }},
    {"IMediaFilter::SetSyncSource(null)", kRunningConnected, S_OK,
     [](Bench& b) { return b.filter->SetSyncSource(nullptr); }},
    {"IBaseFilter::EnumPins(null)", kStopped, E_POINTER, [](Bench& b) { return b.filter->EnumPins(nullptr); }},
    {"IBaseFilter::FindPin(null, &p)", kStopped, E_POINTER,
     [](Bench& b) {
         IPin* p = nullptr;
         return b.filter->FindPin(nullptr, &p);
     }},
    {"IBaseFilter::FindPin(\"Capture In\", null)", kStopped, E_POINTER,
     [](Bench& b) { return b.filter->FindPin(TARVELIN_PIN_CAPTURE, nullptr); }},
    {"IBaseFilter::FindPin(\"capture in\", &p)", kStopped, VFW_E_NOT_FOUND,
     [](Bench& b) {
         // Pin names are matched exactly, case included, so this spelling finds nothing and the
         // out-pointer must be cleared.
         IPin* p = static_cast<IPin*>(kGarbage);
         const HRESULT hr = b.filter->FindPin(L"capture in", &p);
         CHECK(p == nullptr);
         return hr;
     }},
    {"IBaseFilter::FindPin(\"\", &p)", kStopped, VFW_E_NOT_FOUND,
     [](Bench& b) {
         IPin* p = static_cast<IPin*>(kGarbage);
         const HRESULT hr = b.filter->FindPin(L"", &p);
         CHECK(p == nullptr);
         return hr;
     }},
    {"IBaseFilter::QueryFilterInfo(null)", kStopped, E_POINTER,
     [](Bench& b) { return b.filter->QueryFilterInfo(nullptr); }},
    {"IBaseFilter::QueryVendorInfo(null)", kStopped, E_NOTIMPL,
     [](Bench& b) { return b.filter->QueryVendorInfo(nullptr); }},
    {"IBaseFilter::QueryVendorInfo(&p)", kStopped, E_NOTIMPL,
     [](Bench& b) {
         LPWSTR p = static_cast<LPWSTR>(kGarbage);
         const HRESULT hr = b.filter->QueryVendorInfo(&p);
         CHECK(p == nullptr);
         return hr;
     }},
    {"IBaseFilter::JoinFilterGraph(null, null)", kStoppedConnected, S_OK,
     [](Bench& b) { return b.filter->JoinFilterGraph(nullptr, nullptr); }},
    {"IMediaFilter::Stop twice, stopped", kStoppedConnected, S_OK,
     [](Bench& b) {
         // The bench is already stopped, so both calls find nothing to do and must still succeed.
         CHECK_HR(b.filter->Stop(), S_OK);
         return b.filter->Stop();
     }},
    {"IMediaFilter::Stop twice, running", kRunningConnected, S_OK,
     [](Bench& b) {
         CHECK_HR(b.filter->Stop(), S_OK);
         const HRESULT hr = b.filter->Stop();
         // Seeded with a state other than the expected one, so that a GetState that wrote nothing
         // would be caught.
         FILTER_STATE s = State_Running;
         CHECK_HR(b.filter->GetState(0, &s), S_OK);
         CHECK_EQ(s, State_Stopped);
         return hr;
     }},
    {"IMediaFilter::Run(0) without Pause", kStoppedConnected, S_OK,
     [](Bench& b) {
         // Starts from stopped on purpose: the filter has to pass through paused by itself and end
         // up running.
         const HRESULT hr = b.filter->Run(0);
         FILTER_STATE s = State_Stopped;
         CHECK_HR(b.filter->GetState(0, &s), S_OK);
         CHECK_EQ(s, State_Running);
         return hr;
     }},
    {"IMediaFilter::Run(0) twice", kRunningConnected, S_OK, [](Bench& b) { return b.filter->Run(0); }},
    {"IMediaFilter::Pause twice, then GetState", kPausedConnected, S_OK,
     [](Bench& b) {
         // Build paused the filter once, so this is the second Pause.
         CHECK_HR(b.filter->Pause(), S_OK);
         FILTER_STATE s = State_Stopped;
         // S_OK also means that the state change is complete; a filter still waiting for data
         // would answer VFW_S_STATE_INTERMEDIATE.
         const HRESULT hr = b.filter->GetState(0, &s);
         CHECK_EQ(s, State_Paused);
         return hr;
     }},
    {"DllCanUnloadNow while a filter is alive", kStopped, S_FALSE,
     [](Bench&) { return CanUnloadNowExport(LoadedTarvelinModule())(); }},
};

// A bench per case keeps one case's state out of the next. CheckUntouched is skipped when Build
// failed, since there is no baseline then.
void FilterGroup()
{
    for (const FilterCase& c : kFilterCases) {
        tvcheck::Scope scope("filter, capture pin %s, %s", StateName(c.setup.state),
                             c.setup.connected ? "connected" : "unconnected");
        WATCH(*g_watchdog, c.call);
        Bench b;
        if (b.Build(kCapture, c.setup)) {
            Judge(__FILE__, __LINE__, c.call, c.run(b), c.expected);
            CheckUntouched(b);
        }
        b.TearDown();
    }
    g_watchdog->End();
}

// ---------------------------------------------------------------------------
// Group "pins": IPin, IMemInputPin other than receiving, and IEnumMediaTypes, on each pin.

struct PinCase {
    const char* call;
    Setup setup;
    HRESULT expected[kPins];  // the one answer of capture, preview, recv
    HRESULT (*run)(Bench& b);
    // The module's own rule behind `expected`, where it differs from the documentation,
    // and the answers the documentation gives (a pin with the same in both is no deviation).
    const char* rule = nullptr;
    HRESULT documented[kPins] = {};
};

// For rows where the three pins answer alike. The braces are part of the macro, so that it can
// initialise an array member.
#define EACH(hr)   \
    {              \
        hr, hr, hr \
    }

const PinCase kPinCases[] = {
    // IUnknown
    {"IPin::QueryInterface(IID_IPin, null)", kStopped, EACH(E_POINTER),
     [](Bench& b) { return b.pins[b.pin]->QueryInterface(IID_IPin, nullptr); }},
    {"IPin::QueryInterface(IID_IBaseFilter, &p)", kStopped, EACH(E_NOINTERFACE),
     [](Bench& b) {
         void* p = kGarbage;
         const HRESULT hr = b.pins[b.pin]->QueryInterface(IID_IBaseFilter, &p);
         CHECK(p == nullptr);
         return hr;
     }},
    // Connect: input pins do not start connections.
    {"IPin::Connect(null, null)", kStopped, EACH(E_POINTER),
     [](Bench& b) { return b.pins[b.pin]->Connect(nullptr, nullptr); }},
    // No code is documented for an input pin asked to connect; the pins refuse as for a peer of the wrong
    // direction.
    {"IPin::Connect(output pin, null) on an input pin", kStopped, EACH(VFW_E_INVALID_DIRECTION),
     [](Bench& b) {
         const HRESULT hr = b.pins[b.pin]->Connect(b.source->OutputPin(), nullptr);
         CHECK(!IsConnected(b.pins[b.pin].Get()));
         CHECK(!IsConnected(b.source->OutputPin()));
         return hr;
     }},
    // ReceiveConnection
    {"IPin::ReceiveConnection(null, type)", kStopped, EACH(E_POINTER),
     [](Bench& b) { return b.pins[b.pin]->ReceiveConnection(nullptr, PinType().get()); }},
    {"IPin::ReceiveConnection(pin, null)", kStopped, EACH(E_POINTER),
     [](Bench& b) {
         const HRESULT hr = b.pins[b.pin]->ReceiveConnection(b.source->OutputPin(), nullptr);
         CHECK(!IsConnected(b.pins[b.pin].Get()));
         return hr;
     }},
    {"IPin::ReceiveConnection(null, null)", kRunning, EACH(E_POINTER),
     [](Bench& b) { return b.pins[b.pin]->ReceiveConnection(nullptr, nullptr); }},
    {"IPin::ReceiveConnection while paused", kPaused, EACH(VFW_E_NOT_STOPPED),
     [](Bench& b) {
         const HRESULT hr = b.pins[b.pin]->ReceiveConnection(b.source->OutputPin(), PinType().get());
         CHECK(!IsConnected(b.pins[b.pin].Get()));
         return hr;
     }},
    {"IPin::ReceiveConnection while running", kRunning, EACH(VFW_E_NOT_STOPPED),
     [](Bench& b) {
         const HRESULT hr = b.pins[b.pin]->ReceiveConnection(b.source->OutputPin(), PinType().get());
         CHECK(!IsConnected(b.pins[b.pin].Get()));
         return hr;
     }},
    {"IPin::ReceiveConnection while connected", kStoppedConnected, EACH(VFW_E_ALREADY_CONNECTED),
     [](Bench& b) {
         ComPtr<TestSource> spare = Bench::SpareSource(*PinType());
         const HRESULT hr = b.pins[b.pin]->ReceiveConnection(spare->OutputPin(), PinType().get());
         ComPtr<IPin> peer;
         if (CHECK_HR(b.pins[b.pin]->ConnectedTo(&peer), S_OK))
             CHECK(SameObject(peer.Get(), b.source->OutputPin()));
         return hr;
     }},
    {"IPin::ReceiveConnection while connected and running", kRunningConnected, EACH(VFW_E_ALREADY_CONNECTED),
     [](Bench& b) {
         ComPtr<TestSource> spare = Bench::SpareSource(*PinType());
         return b.pins[b.pin]->ReceiveConnection(spare->OutputPin(), PinType().get());
     }},
    {"IPin::ReceiveConnection from another input pin", kStopped, EACH(VFW_E_INVALID_DIRECTION),
     [](Bench& b) {
         IPin* other = b.pins[(b.pin + 1) % kPins].Get();
         const HRESULT hr = b.pins[b.pin]->ReceiveConnection(other, PinType().get());
         CHECK(!IsConnected(b.pins[b.pin].Get()));
         CHECK(!IsConnected(other));
         return hr;
     }},
    {"IPin::ReceiveConnection(pin, audio type)", kStopped, EACH(VFW_E_TYPE_NOT_ACCEPTED),
     [](Bench& b) {
         MediaType audio = CustomType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_None, nullptr, 0);
         return b.pins[b.pin]->ReceiveConnection(b.source->OutputPin(), audio.get());
     }},
    {"IPin::ReceiveConnection at a frame size other than the required one",
     kStopped,
     {E_NOTIMPL, E_NOTIMPL, S_OK},
     [](Bench& b) {
         MediaType other = VideoInfoType(VideoFormat::I420, 2 * kWidth, kHeight, kFrame30);
         const HRESULT hr = b.pins[b.pin]->ReceiveConnection(b.source->OutputPin(), other.get());
         if (hr == S_OK)
             CheckRecord(b.pins[b.pin].Get());
         return hr;
     },
     kSizeRule,
     {VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED, S_OK}},
    {"IPin::ReceiveConnection FORMAT_None, null block, cbFormat 0x7FFFFFFF (capture: the encoded stream)",
     kStopped,
     {S_OK, E_NOTIMPL, E_NOTIMPL},
     [](Bench& b) {
         AM_MEDIA_TYPE lie = LyingType(SubtypeFor(b.pin), FORMAT_None, nullptr, 0x7FFFFFFF);
         const HRESULT hr = b.pins[b.pin]->ReceiveConnection(b.source->OutputPin(), &lie);
         if (hr == S_OK)
             CheckRecord(b.pins[b.pin].Get());
         return hr;
     },
     kSizeRule,
     {S_OK, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED}},
    {"IPin::ReceiveConnection FORMAT_VideoInfo, null block, cbFormat 0x7FFFFFFF",
     kStopped,
     {E_NOTIMPL, E_NOTIMPL, S_OK},
     [](Bench& b) {
         AM_MEDIA_TYPE lie = LyingType(kSubtypeI420, FORMAT_VideoInfo, nullptr, 0x7FFFFFFF);
         const HRESULT hr = b.pins[b.pin]->ReceiveConnection(b.source->OutputPin(), &lie);
         if (hr == S_OK)
             CheckRecord(b.pins[b.pin].Get());
         return hr;
     },
     kSizeRule,
     {VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED, S_OK}},
    // Disconnect
    {"IPin::Disconnect while running", kRunningConnected, EACH(VFW_E_NOT_STOPPED),
     [](Bench& b) {
         const HRESULT hr = b.pins[b.pin]->Disconnect();
         CHECK(IsConnected(b.pins[b.pin].Get()));
         return hr;
     }},
    {"IPin::Disconnect while paused", kPausedConnected, EACH(VFW_E_NOT_STOPPED),
     [](Bench& b) { return b.pins[b.pin]->Disconnect(); }},
    {"IPin::Disconnect unconnected", kStopped, EACH(S_FALSE), [](Bench& b) { return b.pins[b.pin]->Disconnect(); }},
    {"IPin::Disconnect connected, stopped", kStoppedConnected, EACH(S_OK),
     [](Bench& b) {
         const HRESULT hr = b.pins[b.pin]->Disconnect();
         CHECK(!IsConnected(b.pins[b.pin].Get()));
         return hr;
     }},
    // Queries
    {"IPin::ConnectedTo(null)", kStoppedConnected, EACH(E_POINTER),
     [](Bench& b) { return b.pins[b.pin]->ConnectedTo(nullptr); }},
    {"IPin::ConnectedTo(&p) unconnected", kRunning, EACH(VFW_E_NOT_CONNECTED),
     [](Bench& b) {
         IPin* p = static_cast<IPin*>(kGarbage);
         const HRESULT hr = b.pins[b.pin]->ConnectedTo(&p);
         CHECK(p == nullptr);
         return hr;
     }},
    {"IPin::ConnectionMediaType(null)", kStoppedConnected, EACH(E_POINTER),
     [](Bench& b) { return b.pins[b.pin]->ConnectionMediaType(nullptr); }},
    {"IPin::ConnectionMediaType(&mt) unconnected", kStopped, EACH(VFW_E_NOT_CONNECTED),
     [](Bench& b) {
         AM_MEDIA_TYPE mt = {};
         const HRESULT hr = b.pins[b.pin]->ConnectionMediaType(&mt);
         CHECK(mt.pbFormat == nullptr && mt.pUnk == nullptr);
         return hr;
     }},
    {"IPin::QueryPinInfo(null)", kStopped, EACH(E_POINTER),
     [](Bench& b) { return b.pins[b.pin]->QueryPinInfo(nullptr); }},
    {"IPin::QueryDirection(null)", kStopped, EACH(E_POINTER),
     [](Bench& b) { return b.pins[b.pin]->QueryDirection(nullptr); }},
    {"IPin::QueryId(null)", kStopped, EACH(E_POINTER), [](Bench& b) { return b.pins[b.pin]->QueryId(nullptr); }},
    {"IPin::QueryInternalConnections(null, null)", kStopped, EACH(E_NOTIMPL),
     [](Bench& b) { return b.pins[b.pin]->QueryInternalConnections(nullptr, nullptr); }},
    {"IPin::QueryInternalConnections(array, &count 0)", kStopped, EACH(E_NOTIMPL),
     [](Bench& b) {
         IPin* array[1] = {nullptr};
         ULONG count = 0;
         return b.pins[b.pin]->QueryInternalConnections(array, &count);
     }},
    // QueryAccept and format blocks that lie
    {"IPin::QueryAccept(null)", kStopped, EACH(E_POINTER),
     [](Bench& b) { return b.pins[b.pin]->QueryAccept(nullptr); }},
    {"IPin::QueryAccept(the pin's own type)", kStopped, EACH(S_OK),
     [](Bench& b) { return b.pins[b.pin]->QueryAccept(PinType().get()); }},
    {"IPin::QueryAccept FORMAT_VideoInfo, null block, cbFormat 0x7FFFFFFF",
     kStopped,
     {S_FALSE, S_FALSE, S_OK},
     [](Bench& b) {
         AM_MEDIA_TYPE lie = LyingType(kSubtypeI420, FORMAT_VideoInfo, nullptr, 0x7FFFFFFF);
         return b.pins[b.pin]->QueryAccept(&lie);
     }},
    {"IPin::QueryAccept FORMAT_VideoInfo, the required size, cbFormat 87 (one short)",
     kStopped,
     {S_FALSE, S_FALSE, S_OK},
     [](Bench& b) {
         VideoInfoBlock block;
         AM_MEDIA_TYPE lie = LyingType(kSubtypeI420, FORMAT_VideoInfo, block.bytes(), sizeof(VIDEOINFOHEADER) - 1);
         return b.pins[b.pin]->QueryAccept(&lie);
     }},
    {"IPin::QueryAccept FORMAT_VideoInfo, cbFormat 10",
     kStopped,
     {S_FALSE, S_FALSE, S_OK},
     [](Bench& b) {
         VideoInfoBlock block;
         AM_MEDIA_TYPE lie = LyingType(kSubtypeI420, FORMAT_VideoInfo, block.bytes(), 10);
         return b.pins[b.pin]->QueryAccept(&lie);
     }},
    {"IPin::QueryAccept FORMAT_VideoInfo2 with a VIDEOINFOHEADER block (88 of 112 bytes)",
     kStopped,
     {S_FALSE, S_FALSE, S_OK},
     [](Bench& b) {
         VideoInfoBlock block;
         AM_MEDIA_TYPE lie = LyingType(kSubtypeI420, FORMAT_VideoInfo2, block.bytes(), sizeof(VIDEOINFOHEADER));
         return b.pins[b.pin]->QueryAccept(&lie);
     }},
    {"IPin::QueryAccept FORMAT_None, null block, cbFormat 0x7FFFFFFF (capture: the encoded stream)",
     kStopped,
     {S_OK, S_FALSE, S_FALSE},
     [](Bench& b) {
         AM_MEDIA_TYPE lie = LyingType(SubtypeFor(b.pin), FORMAT_None, nullptr, 0x7FFFFFFF);
         return b.pins[b.pin]->QueryAccept(&lie);
     }},
    // Stream control in the wrong state
    {"IPin::EndOfStream while stopped, unconnected", kStopped, EACH(S_OK),
     [](Bench& b) { return b.pins[b.pin]->EndOfStream(); }},
    {"IPin::EndOfStream while stopped, connected", kStoppedConnected, EACH(S_OK),
     [](Bench& b) { return b.pins[b.pin]->EndOfStream(); }},
    {"IPin::BeginFlush unconnected", kStopped, EACH(S_OK), [](Bench& b) { return b.pins[b.pin]->BeginFlush(); }},
    {"IPin::EndFlush unconnected, without BeginFlush", kStopped, EACH(S_OK),
     [](Bench& b) { return b.pins[b.pin]->EndFlush(); }},
    {"IPin::NewSegment(0, -1, 0.0)", kStopped, EACH(S_OK),
     [](Bench& b) { return b.pins[b.pin]->NewSegment(0, -1, 0.0); }},
    {"IMemInputPin::Receive(sample) between BeginFlush and EndFlush", kRunningConnected, EACH(S_FALSE),
     [](Bench& b) {
         CHECK_HR(b.pins[b.pin]->BeginFlush(), S_OK);
         ComPtr<IMediaSample> sample = b.NewSample();
         const HRESULT hr = sample ? b.inputs[b.pin]->Receive(sample.Get()) : E_UNEXPECTED;
         CHECK_HR(b.pins[b.pin]->EndFlush(), S_OK);
         CHECK_EQ(g_tally[b.pin].units, hr == S_OK ? 1 : 0);
         g_tally[b.pin].units = 0;
         return hr;
     }},
    {"IMemInputPin::Receive(sample announcing FORMAT_VideoInfo with a 10-byte block), then Receive(sample)",
     kRunningConnected,
     {VFW_E_INVALIDMEDIATYPE, VFW_E_INVALIDMEDIATYPE, S_OK},
     [](Bench& b) {
         ComPtr<IMediaSample> announcing = b.NewSample(), plain = b.NewSample();
         if (!announcing || !plain)
             return E_UNEXPECTED;
         VideoInfoBlock block;
         AM_MEDIA_TYPE lie = LyingType(kSubtypeI420, FORMAT_VideoInfo, block.bytes(), 10);
         CHECK_HR(announcing->SetMediaType(&lie), S_OK);
         const HRESULT hr = b.inputs[b.pin]->Receive(announcing.Get());
         // A refused type is a run-time error until the stream starts again;
         // "Recv In" reads no size and streams on.
         CHECK_HR(b.inputs[b.pin]->Receive(plain.Get()), b.pin == kRecv ? S_OK : VFW_E_RUNTIME_ERROR);
         CHECK_EQ(g_tally[b.pin].units, b.pin == kRecv ? 2 : 0);
         g_tally[b.pin].units = 0;
         return hr;
     }},
    {"IMemInputPin::Receive(sample of 0 bytes)", kRunningConnected, EACH(S_OK),
     [](Bench& b) {
         ComPtr<IMediaSample> empty = b.NewSample();
         if (!empty)
             return E_UNEXPECTED;
         empty->SetActualDataLength(0);
         return b.inputs[b.pin]->Receive(empty.Get());
     }},
    // IMemInputPin other than receiving
    {"IMemInputPin::GetAllocator(null)", kStopped, EACH(E_POINTER),
     [](Bench& b) { return b.inputs[b.pin]->GetAllocator(nullptr); }},
    {"IMemInputPin::GetAllocator(&a) unconnected", kStopped, EACH(S_OK),
     [](Bench& b) {
         ComPtr<IMemAllocator> a;
         const HRESULT hr = b.inputs[b.pin]->GetAllocator(&a);
         CHECK(a != nullptr);
         return hr;
     }},
    {"IMemInputPin::NotifyAllocator(null, FALSE)", kStopped, EACH(E_POINTER),
     [](Bench& b) { return b.inputs[b.pin]->NotifyAllocator(nullptr, FALSE); }},
    {"IMemInputPin::NotifyAllocator(null, TRUE) connected", kStoppedConnected, EACH(E_POINTER),
     [](Bench& b) { return b.inputs[b.pin]->NotifyAllocator(nullptr, TRUE); }},
    {"IMemInputPin::NotifyAllocator(allocator, TRUE) unconnected", kStopped, EACH(S_OK),
     [](Bench& b) { return b.inputs[b.pin]->NotifyAllocator(b.allocator.Get(), TRUE); }},
    // The documentation lists E_NOTIMPL for a pin without requirements, whatever the argument.
    {"IMemInputPin::GetAllocatorRequirements(null)", kStopped, EACH(E_NOTIMPL),
     [](Bench& b) { return b.inputs[b.pin]->GetAllocatorRequirements(nullptr); }},
    {"IMemInputPin::ReceiveCanBlock", kRunningConnected, EACH(S_OK),
     [](Bench& b) { return b.inputs[b.pin]->ReceiveCanBlock(); }},
    // IEnumMediaTypes: the pins propose no type of their own.
    {"IPin::EnumMediaTypes(null)", kStopped, EACH(E_POINTER),
     [](Bench& b) { return b.pins[b.pin]->EnumMediaTypes(nullptr); }},
    {"IEnumMediaTypes::Next(1, null, null)", kStopped, EACH(E_POINTER),
     [](Bench& b) {
         ComPtr<IEnumMediaTypes> e;
         CHECK_HR(b.pins[b.pin]->EnumMediaTypes(&e), S_OK);
         return e ? e->Next(1, nullptr, nullptr) : E_UNEXPECTED;
     }},
    {"IEnumMediaTypes::Next(2, array, null)", kStopped, EACH(E_INVALIDARG),
     [](Bench& b) {
         ComPtr<IEnumMediaTypes> e;
         CHECK_HR(b.pins[b.pin]->EnumMediaTypes(&e), S_OK);
         AM_MEDIA_TYPE* array[2] = {nullptr, nullptr};
         return e ? e->Next(2, array, nullptr) : E_UNEXPECTED;
     }},
    {"IEnumMediaTypes::Next(1, array, &n)", kStoppedConnected, EACH(S_FALSE),
     [](Bench& b) {
         ComPtr<IEnumMediaTypes> e;
         CHECK_HR(b.pins[b.pin]->EnumMediaTypes(&e), S_OK);
         AM_MEDIA_TYPE* array[1] = {nullptr};
         ULONG n = 77;
         const HRESULT hr = e ? e->Next(1, array, &n) : E_UNEXPECTED;
         CHECK_EQ(n, 0);
         return hr;
     }},
    {"IEnumMediaTypes::Skip(1) past the end", kStopped, EACH(S_FALSE),
     [](Bench& b) {
         ComPtr<IEnumMediaTypes> e;
         CHECK_HR(b.pins[b.pin]->EnumMediaTypes(&e), S_OK);
         return e ? e->Skip(1) : E_UNEXPECTED;
     }},
    {"IEnumMediaTypes::Clone(null)", kStopped, EACH(E_POINTER),
     [](Bench& b) {
         ComPtr<IEnumMediaTypes> e;
         CHECK_HR(b.pins[b.pin]->EnumMediaTypes(&e), S_OK);
         return e ? e->Clone(nullptr) : E_UNEXPECTED;
     }},
    {"IEnumMediaTypes::Reset after Skip past the end, then Clone", kStopped, EACH(S_OK),
     [](Bench& b) {
         ComPtr<IEnumMediaTypes> e, clone;
         CHECK_HR(b.pins[b.pin]->EnumMediaTypes(&e), S_OK);
         if (!e)
             return E_UNEXPECTED;
         e->Skip(5);
         const HRESULT hr = e->Reset();
         CHECK_HR(e->Clone(&clone), S_OK);
         return hr;
     }},
};

void PinGroup()
{
    for (const PinCase& c : kPinCases) {
        for (int pin = 0; pin < kPins; ++pin) {
            tvcheck::Scope scope("\"%ls\", %s, %s", kPinNames[pin], StateName(c.setup.state),
                                 c.setup.connected ? "connected" : "unconnected");
            WATCH(*g_watchdog, c.call);
            Bench b;
            if (b.Build(pin, c.setup)) {
                Judge(__FILE__, __LINE__, c.call, c.run(b), c.expected[pin], c.rule, c.documented[pin]);
                CheckUntouched(b);
            }
            b.TearDown();
        }
    }
    g_watchdog->End();
}

// ---------------------------------------------------------------------------
// Group "receive": Receive and ReceiveMultiple with null samples, null arrays
// and null counts, on each pin, stopped, paused and running, unconnected and connected.

const Setup kReceiveSetups[] = {kStopped, kPaused, kRunning, kStoppedConnected, kPausedConnected, kRunningConnected};
// Also the length of ReceiveCase::expected, whose columns follow the order of kReceiveSetups.
// Reordering the setups means reordering NULL_ANSWERS and SAMPLE_ANSWERS as well.
const int kReceiveSetupCount = sizeof kReceiveSetups / sizeof kReceiveSetups[0];

// The samples a call hands in, each from the bench's allocator.
struct Samples {
    // Holds the references. Its size of two is the upper limit for ReceiveCase::samples.
    ComPtr<IMediaSample> owned[2];
    // The same samples as plain pointers, the form that ReceiveMultiple takes. Entries not made
    // stay null, and the {null} row uses one of those as its bad sample.
    IMediaSample* array[2] = {nullptr, nullptr};
    // Needs a bench whose Build succeeded, since the samples come from its committed allocator.
    bool Make(Bench& b, int count)
    {
        for (int i = 0; i < count; ++i) {
            owned[i] = b.NewSample();
            if (!owned[i])
                return false;
            array[i] = owned[i].Get();
        }
        return true;
    }
    // No sample is held by anyone but the caller.
    void CheckReleased()
    {
        // A higher count means that the filter kept the sample after returning, which would also
        // keep its buffer out of the pool.
        for (ComPtr<IMediaSample>& s : owned)
            if (s)
                MUST_EQ(RefCount(s.Get()), 1);
    }
};

struct ReceiveCase {
    const char* call;
    int samples;   // made for the call
    LONG units;    // what one accepted call hands the host
    LONG counted;  // what an accepted call reports processed; -1: no count asked
    // The documented answer, per setup: stopped, paused, running unconnected; stopped, paused, running
    // connected. It is the one answer of "Recv In" in every setup and of all pins while paused or running.
    // No code is documented for samples to an unconnected pin; VFW_E_NOT_CONNECTED is the general one.
    HRESULT documented[kReceiveSetupCount];
    HRESULT (*run)(Bench& b, Samples& s, LONG* processed);
    // The one answer of "Capture In" and "Preview In" while stopped, connected or not, by kStoppedRule;
    // where it differs from `documented`, a deviation.
    HRESULT capturePreviewStopped;
};

// A null argument is reported ahead of a wrong state or a missing connection, so all six setups
// have the same answer.
#define NULL_ANSWERS                                                     \
    {                                                                    \
        E_POINTER, E_POINTER, E_POINTER, E_POINTER, E_POINTER, E_POINTER \
    }
// While stopped the state is reported whether or not the pin is connected. Once paused or running,
// the missing connection decides.
#define SAMPLE_ANSWERS                                                                             \
    {                                                                                              \
        VFW_E_WRONG_STATE, VFW_E_NOT_CONNECTED, VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE, S_OK, S_OK \
    }

// The last field shows where the stopped rule takes hold. A null array or count is refused by
// ReceiveMultiple itself, so those rows keep E_POINTER. An array holding a null sample passes that
// check and meets the stopped rule, which gives E_FAIL. A count of zero has no sample to refuse
// and succeeds in every setup.
const ReceiveCase kReceiveCases[] = {
    {"IMemInputPin::Receive(null)", 0, 0, -1, NULL_ANSWERS,
     [](Bench& b, Samples&, LONG*) { return b.inputs[b.pin]->Receive(nullptr); }, E_FAIL},
    {"IMemInputPin::ReceiveMultiple(null, 1, &n)", 0, 0, -1, NULL_ANSWERS,
     [](Bench& b, Samples&, LONG* n) { return b.inputs[b.pin]->ReceiveMultiple(nullptr, 1, n); }, E_POINTER},
    {"IMemInputPin::ReceiveMultiple(samples, 2, null)", 2, 0, -1, NULL_ANSWERS,
     [](Bench& b, Samples& s, LONG*) { return b.inputs[b.pin]->ReceiveMultiple(s.array, 2, nullptr); }, E_POINTER},
    {"IMemInputPin::ReceiveMultiple({null}, 1, &n)", 0, 0, 0, NULL_ANSWERS,
     [](Bench& b, Samples& s, LONG* n) { return b.inputs[b.pin]->ReceiveMultiple(s.array, 1, n); }, E_FAIL},
    {"IMemInputPin::Receive(sample)", 1, 1, -1, SAMPLE_ANSWERS,
     [](Bench& b, Samples& s, LONG*) { return b.inputs[b.pin]->Receive(s.array[0]); }, E_FAIL},
    {"IMemInputPin::ReceiveMultiple({sample, sample}, 2, &n)", 2, 2, 2, SAMPLE_ANSWERS,
     [](Bench& b, Samples& s, LONG* n) { return b.inputs[b.pin]->ReceiveMultiple(s.array, 2, n); }, E_FAIL},
    {"IMemInputPin::ReceiveMultiple(samples, 0, &n)",
     1,
     0,
     0,
     {S_OK, S_OK, S_OK, S_OK, S_OK, S_OK},
     [](Bench& b, Samples& s, LONG* n) { return b.inputs[b.pin]->ReceiveMultiple(s.array, 0, n); },
     S_OK},
};

void ReceiveGroup()
{
    for (const ReceiveCase& c : kReceiveCases) {
        for (int k = 0; k < kReceiveSetupCount; ++k) {
            const Setup& setup = kReceiveSetups[k];
            for (int pin = 0; pin < kPins; ++pin) {
                tvcheck::Scope scope("\"%ls\", %s, %s", kPinNames[pin], StateName(setup.state),
                                     setup.connected ? "connected" : "unconnected");
                WATCH(*g_watchdog, c.call);
                Bench b;
                Samples s;
                if (b.Build(pin, setup) && s.Make(b, c.samples)) {
                    LONG processed = 77;
                    const HRESULT hr = c.run(b, s, &processed);
                    const bool stoppedRule = pin != kRecv && setup.state == State_Stopped;
                    const HRESULT expected = stoppedRule ? c.capturePreviewStopped : c.documented[k];
                    Judge(__FILE__, __LINE__, c.call, hr, expected, stoppedRule ? kStoppedRule : nullptr,
                          c.documented[k]);
                    // What was delivered, and the count reported, follow the answer.
                    const bool accepted = hr == S_OK;
                    MUST_EQ(g_tally[pin].units, accepted ? c.units : 0);
                    if (accepted)
                        MUST_EQ(g_tally[pin].bytes, c.units * FrameLength());
                    if (c.counted >= 0 && hr != E_POINTER)
                        MUST_EQ(processed, accepted ? c.counted : 0);
                    g_tally[pin].units = 0;
                    s.CheckReleased();
                    CheckUntouched(b);
                }
                s = Samples();
                b.TearDown();
            }
        }
    }
    g_watchdog->End();
}

// ---------------------------------------------------------------------------
// IEnumPins, on the filter.

struct EnumPinsCase {
    const char* call;
    HRESULT expected;
    // Gets a new enumerator at the first pin. The bench itself is not passed, as these cases need
    // nothing else from it.
    HRESULT (*run)(IEnumPins* e);
};

// The names of the pins that Next hands out, released.
std::wstring Names(IPin** pins, ULONG n)
{
    // Consumes the pointers: they are invalid afterwards, so it is called once per successful
    // Next.
    std::wstring names;
    for (ULONG i = 0; i < n; ++i) {
        names += (i ? L"," : L"") + PinName(pins[i]);
        pins[i]->Release();
    }
    return names;
}

const EnumPinsCase kEnumPinsCases[] = {
    {"IEnumPins::Next(1, null, null)", E_POINTER, [](IEnumPins* e) { return e->Next(1, nullptr, nullptr); }},
    {"IEnumPins::Next(2, array, null)", E_INVALIDARG,
     [](IEnumPins* e) {
         IPin* array[2] = {nullptr, nullptr};
         const HRESULT hr = e->Next(2, array, nullptr);
         // A refused call hands out no pin.
         if (FAILED(hr))
             CHECK(array[0] == nullptr && array[1] == nullptr);
         return hr;
     }},
    {"IEnumPins::Next(1, array, null)", S_OK,
     [](IEnumPins* e) {
         // With a single item the count pointer may be null, as S_OK alone says that one pin was
         // handed out.
         IPin* array[1] = {nullptr};
         const HRESULT hr = e->Next(1, array, nullptr);
         if (hr == S_OK)
             CHECK(Names(array, 1) == L"Capture In");
         return hr;
     }},
    {"IEnumPins::Next(3, array, &n)", S_OK,
     [](IEnumPins* e) {
         IPin* array[3] = {};
         ULONG n = 0;
         const HRESULT hr = e->Next(3, array, &n);
         CHECK_EQ(n, 3);
         // Fixes the order of the pins as well as their names; it is the same order as PinIndex.
         CHECK(Names(array, n) == L"Capture In,Preview In,Recv In");
         return hr;
     }},
    {"IEnumPins::Next(4, array, &n)", S_FALSE,
     [](IEnumPins* e) {
         // One more than the filter has. The enumerator hands out the three it finds and says
         // S_FALSE, so those three still have to be released.
         IPin* array[4] = {};
         ULONG n = 0;
         const HRESULT hr = e->Next(4, array, &n);
         CHECK_EQ(n, 3);
         // Called for its releases; the text is not needed.
         Names(array, n);
         return hr;
     }},
    {"IEnumPins::Skip(4) past the end, then Next", S_FALSE,
     [](IEnumPins* e) {
         // Skipping four of three pins fails but still leaves the enumerator at the end, so the
         // Next that follows finds nothing. Skip(3), in the next row, lands exactly on the end and
         // succeeds.
         const HRESULT hr = e->Skip(4);
         IPin* array[1] = {nullptr};
         ULONG n = 77;
         CHECK_HR(e->Next(1, array, &n), S_FALSE);
         CHECK_EQ(n, 0);
         return hr;
     }},
    {"IEnumPins::Skip(3) to the end", S_OK, [](IEnumPins* e) { return e->Skip(3); }},
    {"IEnumPins::Clone(null)", E_POINTER, [](IEnumPins* e) { return e->Clone(nullptr); }},
    {"IEnumPins::Clone after Skip(2)", S_OK,
     [](IEnumPins* e) {
         // A clone starts at the position of its original. After two pins are skipped, its first
         // one is the third, "Recv In".
         e->Skip(2);
         ComPtr<IEnumPins> clone;
         const HRESULT hr = e->Clone(&clone);
         IPin* array[1] = {nullptr};
         if (clone && CHECK_HR(clone->Next(1, array, nullptr), S_OK))
             CHECK(Names(array, 1) == L"Recv In");
         return hr;
     }},
    {"IEnumPins::Reset after Skip past the end", S_OK,
     [](IEnumPins* e) {
         e->Skip(10);
         const HRESULT hr = e->Reset();
         IPin* array[1] = {nullptr};
         if (CHECK_HR(e->Next(1, array, nullptr), S_OK))
             CHECK(Names(array, 1) == L"Capture In");
         return hr;
     }},
};

// Uses a second baseline while the enumerator is alive, since an enumerator may hold the filter;
// the bench's own baseline applies again once it is released.
void EnumPinsGroup()
{
    for (const EnumPinsCase& c : kEnumPinsCases) {
        tvcheck::Scope scope("filter's pin enumerator");
        WATCH(*g_watchdog, c.call);
        Bench b;
        if (b.Build(kCapture, kStopped)) {
            ComPtr<IEnumPins> e;
            if (MUST_HR(b.filter->EnumPins(&e), S_OK)) {
                // Taken after EnumPins and before the case, so that a pin or clone the case failed
                // to release shows up by itself.
                const ULONG withEnumerator = RefCount(b.filter.Get());
                Judge(__FILE__, __LINE__, c.call, c.run(e.Get()), c.expected);
                MUST_EQ(RefCount(b.filter.Get()), withEnumerator);
                // Has to come before CheckUntouched, whose baseline was measured without an
                // enumerator.
                e.Reset();
            }
            CheckUntouched(b);
        }
        b.TearDown();
    }
    g_watchdog->End();
}

// ---------------------------------------------------------------------------

struct Group {
    // Compared exactly with the command-line arguments, and printed as the group's heading.
    const char* name;
    void (*run)();
};
// Groups run in this order, whatever the order of the arguments.
const Group kGroups[] = {
    {"factory", FactoryGroup}, {"filter", FilterGroup},     {"pins", PinGroup},
    {"receive", ReceiveGroup}, {"enumpins", EnumPinsGroup},
};

}  // namespace

int main(int argc, char** argv)
{
    tvcheck::init();
    InstallCrashReport();
    Watchdog watchdog(kCaseLimitMs);
    g_watchdog = &watchdog;
    std::printf("module: %ls\n", TarvelinModulePath().c_str());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    for (const Group& group : kGroups) {
        bool chosen = argc < 2;
        for (int i = 1; i < argc; ++i)
            chosen = chosen || std::strcmp(argv[i], group.name) == 0;
        if (!chosen)
            continue;
        std::printf("== %s\n", group.name);
        group.run();
        // Everything of the group is released: the module may be unloaded.
        tvcheck::Scope scope("after group %s", group.name);
        DllCanUnloadNowFn canUnload = CanUnloadNowExport(LoadedTarvelinModule());
        if (CHECK(canUnload))
            CHECK_HR(canUnload(), S_OK);
    }

    std::printf("== %u deviations from the documented answers, each expected by a rule of the module's own\n",
                (unsigned)g_deviations.size());
    // Grouped by rule, each rule once with its reason, in the order first seen.
    std::vector<const char*> rules;
    for (const DeviationSeen& d : g_deviations)
        if (std::find(rules.begin(), rules.end(), d.rule) == rules.end())
            rules.push_back(d.rule);
    for (const char* rule : rules) {
        std::printf("   by the rule: %s\n", rule);
        for (const DeviationSeen& d : g_deviations)
            if (d.rule == rule)
                std::printf("     %s\n", d.line.c_str());
    }
    CoUninitialize();
    return tvcheck::finish();
}
