// Streaming through the registered module under Wine: the filter is created
// by CoCreateInstance(CLSID_Tarvelin), added to a graph of Wine's filter graph
// manager and fed by our test source, directly or through Wine's Smart Tee,
// with Wine's standard allocator between them. Every delivered unit is
// compared with bytes computed from what was pushed.
//
//   streaming_host [direct] [device] [tee]     (default: all groups)
//
// The module's Windows path comes from %TARVELIN_MODULE% (set by the driver);
// the driver has registered it with regsvr32 first.
#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/bgr24_to_yuy2.h"
#include "support/check.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/process_figures.h"
#include "support/test_source.h"

// Defines the module's identifiers in this file.
#include <initguid.h>
#include "tarvelin.h"

using namespace tvtest;

namespace {

static_assert(sizeof(VideoFormatInfo) == 44, "format report record");

// {8D2D71CB-243F-45E3-B2D8-5FD7967EC09B}: the encoder device's stream.
const GUID kSubtypeEncoded = {0x8d2d71cb, 0x243f, 0x45e3, {0xb2, 0xd8, 0x5f, 0xd7, 0x96, 0x7e, 0xc0, 0x9b}};
const wchar_t kDeviceName[] = L"Nubrix AVStream Device";
const REFERENCE_TIME kFrame30 = 333333;
const REFERENCE_TIME kFrame25 = 400000;
const DWORD kPushTimeoutMs = 30000;

DWORD g_mainThread = 0;

// ---------------------------------------------------------------------------
// What the host's callbacks saw.

struct Unit {
    std::vector<BYTE> bytes;
    DWORD thread;
};

struct Report {
    VideoFormatInfo info;
    int size;
    DWORD thread;
};

template <class Item>
class Log {
public:
    Log() { InitializeCriticalSection(&lock_); }
    ~Log() { DeleteCriticalSection(&lock_); }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void Add(Item item)
    {
        EnterCriticalSection(&lock_);
        items_.push_back(std::move(item));
        LeaveCriticalSection(&lock_);
    }
    std::vector<Item> Take()
    {
        std::vector<Item> items;
        EnterCriticalSection(&lock_);
        items.swap(items_);
        LeaveCriticalSection(&lock_);
        return items;
    }

private:
    CRITICAL_SECTION lock_;
    std::vector<Item> items_;
};

using SampleLog = Log<Unit>;
using FormatLog = Log<Report>;

void OnSample(void* context, BYTE* data, LONG length)
{
    Unit unit;
    if (data && length > 0)
        unit.bytes.assign(data, data + length);
    unit.thread = GetCurrentThreadId();
    static_cast<SampleLog*>(context)->Add(std::move(unit));
}

void OnFormat(void* context, VideoFormatInfo* format, int size)
{
    Report report = {};
    if (format)
        report.info = *format;
    report.size = size;
    report.thread = GetCurrentThreadId();
    static_cast<FormatLog*>(context)->Add(report);
}

// ---------------------------------------------------------------------------
// Checks with a useful detail on failure.

std::string GuidText(REFGUID guid)
{
    char text[48];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

bool CheckGuid(REFGUID actual, REFGUID expected, const char* file, int line, const char* what)
{
    const bool ok = IsEqualGUID(actual, expected) != 0;
    std::string detail;
    if (!ok)
        detail = "got " + GuidText(actual) + ", expected " + GuidText(expected);
    return tvcheck::report(ok, file, line, what, detail.c_str());
}

bool CheckBytes(const std::vector<BYTE>& actual, const std::vector<BYTE>& expected, const char* file, int line,
                const char* what)
{
    char detail[120] = "";
    bool ok = actual.size() == expected.size();
    if (!ok) {
        std::snprintf(detail, sizeof detail, "length %u, expected %u", (unsigned)actual.size(),
                      (unsigned)expected.size());
    } else {
        for (size_t i = 0; i < actual.size(); ++i) {
            if (actual[i] != expected[i]) {
                std::snprintf(detail, sizeof detail, "first difference at byte %u of %u: 0x%02X, expected 0x%02X",
                              (unsigned)i, (unsigned)actual.size(), actual[i], expected[i]);
                ok = false;
                break;
            }
        }
    }
    return tvcheck::report(ok, file, line, what, detail);
}

#define CHECK_GUID(expr, expected) CheckGuid((expr), (expected), __FILE__, __LINE__, #expr)
#define CHECK_BYTES(expr, expected) CheckBytes((expr), (expected), __FILE__, __LINE__, #expr)

bool AllOk(const std::vector<HRESULT>& results, size_t expected)
{
    if (!CHECK_EQ(results.size(), expected))
        return false;
    bool ok = true;
    for (size_t i = 0; i < results.size(); ++i) {
        tvcheck::Scope scope("push %u", (unsigned)i);
        ok = CHECK_HR(results[i], S_OK) && ok;
    }
    return ok;
}

double Millis(LARGE_INTEGER from)
{
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return (now.QuadPart - from.QuadPart) * 1000.0 / freq.QuadPart;
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

// ---------------------------------------------------------------------------
// Frames and what the module should make of them.

struct Geometry {
    LONG width;
    LONG height;  // rows, positive
    LONG pitch;   // bytes per source row of a packed format (RGB24: padded to 4)
};

Geometry GeometryOf(VideoFormat format, LONG width, LONG height)
{
    const LONG packed = format == VideoFormat::RGB24 ? width * 3 : format == VideoFormat::YUY2 ? width * 2 : width;
    const LONG pitch = format == VideoFormat::RGB24 ? (packed + 3) & ~3 : packed;
    return {width, height, pitch};
}

LONG SampleBytes(VideoFormat format, const Geometry& geo)
{
    if (format == VideoFormat::YV12 || format == VideoFormat::I420)
        return geo.width * geo.height * 3 / 2;
    return geo.pitch * geo.height;
}

// One source frame. An RGB24 frame gets pure red, blue and green pixels at the
// top of the picture (its last row in memory), whose chroma is truncated
// toward zero or clamped.
std::vector<BYTE> SourceFrame(VideoFormat format, const Geometry& geo, uint32_t seed)
{
    std::vector<BYTE> frame = RandomBytes(SampleBytes(format, geo), seed);
    if (format == VideoFormat::RGB24) {
        BYTE* top = frame.data() + (size_t)(geo.height - 1) * geo.pitch;
        const BYTE marks[3][3] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}};  // b, g, r
        for (int i = 0; i < 3; ++i)
            std::memcpy(top + i * 3, marks[i], 3);
    }
    return frame;
}

using Transform = std::vector<BYTE> (*)(const std::vector<BYTE>& frame, const Geometry& geo);

std::vector<BYTE> Unchanged(const std::vector<BYTE>& frame, const Geometry&) { return frame; }

// I420 from YV12: luma as it is, then the source's second chroma plane, then its first.
std::vector<BYTE> Yv12ToI420(const std::vector<BYTE>& frame, const Geometry& geo)
{
    const size_t luma = (size_t)geo.width * geo.height, chroma = luma / 4;
    std::vector<BYTE> out;
    out.reserve(luma + 2 * chroma);
    out.insert(out.end(), frame.begin(), frame.begin() + luma);
    out.insert(out.end(), frame.begin() + luma + chroma, frame.begin() + luma + 2 * chroma);
    out.insert(out.end(), frame.begin() + luma, frame.begin() + luma + chroma);
    return out;
}

// I420 from NV12: luma as it is, then the first byte of every chroma pair, then the second.
std::vector<BYTE> Nv12ToI420(const std::vector<BYTE>& frame, const Geometry& geo)
{
    const size_t luma = (size_t)geo.width * geo.height, chroma = luma / 4;
    std::vector<BYTE> out(frame.begin(), frame.begin() + luma);
    for (size_t i = 0; i < chroma; ++i)
        out.push_back(frame[luma + 2 * i]);
    for (size_t i = 0; i < chroma; ++i)
        out.push_back(frame[luma + 2 * i + 1]);
    return out;
}

// Top-down YUY2 from bottom-up RGB24 by the module's reference row routine.
std::vector<BYTE> Rgb24ToYuy2(const std::vector<BYTE>& frame, const Geometry& geo)
{
    std::vector<BYTE> out((size_t)geo.width * geo.height * 2);
    for (LONG k = 0; k < geo.height; ++k)
        convert::reference::Bgr24ToYuy2Row(frame.data() + (size_t)(geo.height - 1 - k) * geo.pitch,
                                           out.data() + (size_t)k * geo.width * 2, geo.width);
    return out;
}

// The colour formula written out once more, independently of the module.
int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void PixelYuv(const BYTE* bgr, int* y, int* u, int* v)
{
    const int b = bgr[0], g = bgr[1], r = bgr[2];
    *y = Clamp255((9798 * r + 19235 * g + 3736 * b) / 32768);
    *u = Clamp255((-4784 * r - 9437 * g + 14221 * b) / 32768 + 128);
    *v = Clamp255((20218 * r - 16941 * g - 3277 * b) / 32768 + 128);
}

// A few pixel pairs of a converted frame against the formula.
void SpotCheckYuy2(const std::vector<BYTE>& source, const Geometry& geo, const std::vector<BYTE>& out)
{
    if (!CHECK_EQ(out.size(), (size_t)geo.width * geo.height * 2))
        return;
    const LONG w = geo.width, h = geo.height;
    const LONG spots[][2] = {{0, 0}, {2, 0}, {w - 2, 0}, {(w / 4) * 2, h / 2}, {0, h - 1}, {w - 2, h - 1}};
    for (const auto& spot : spots) {
        const LONG x = spot[0], k = spot[1];  // x even; k counts output rows from the top
        tvcheck::Scope scope("pixels %ld,%ld", x, k);
        const BYTE* p = source.data() + (size_t)(h - 1 - k) * geo.pitch + x * 3;
        int y0, u0, v0, y1, u1, v1;
        PixelYuv(p, &y0, &u0, &v0);
        PixelYuv(p + 3, &y1, &u1, &v1);
        const BYTE* q = out.data() + ((size_t)k * w + x) * 2;
        CHECK_EQ(q[0], y0);
        CHECK_EQ(q[1], (u0 + u1) / 2);
        CHECK_EQ(q[2], y1);
        CHECK_EQ(q[3], (v0 + v1) / 2);
    }
}

// ---------------------------------------------------------------------------
// The graph around the filter.

struct Pin {
    const wchar_t* name;
    HRESULT whileStopped;  // what Receive answers while the filter is stopped
    bool reports;          // has a format callback
};
const Pin kCapture = {L"Capture In", E_FAIL, true};
const Pin kPreview = {L"Preview In", E_FAIL, true};
const Pin kRecv = {L"Recv In", VFW_E_WRONG_STATE, false};

// A graph with the filter in it, and the host's logs registered on all its pins.
struct Sink {
    // The logs outlive the graph, which holds the filter that holds their addresses.
    SampleLog capture, preview, recv;
    FormatLog captureFormats, previewFormats;
    Graph g;
    ComPtr<IBaseFilter> filter;
    ComPtr<ITarvelin> control;

    bool Create()
    {
        if (!CHECK_HR(g.Create(), S_OK))
            return false;
        if (!CHECK_HR(g.AddNew(CLSID_Tarvelin, L"Vellox Video Transfer", &filter), S_OK))
            return false;
        if (!CHECK_HR(filter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control.GetAddressOf())), S_OK))
            return false;
        CHECK_HR(control->SetCaptureCallback(OnSample, &capture), S_OK);
        CHECK_HR(control->SetPreviewCallback(OnSample, &preview), S_OK);
        CHECK_HR(control->SetRecvCallback(OnSample, &recv), S_OK);
        CHECK_HR(control->SetCaptureFormatCallback(OnFormat, &captureFormats), S_OK);
        CHECK_HR(control->SetPreviewFormatCallback(OnFormat, &previewFormats), S_OK);
        return true;
    }
    ComPtr<IPin> PinNamed(const Pin& pin)
    {
        ComPtr<IPin> p;
        CHECK_HR(filter->FindPin(pin.name, &p), S_OK);
        return p;
    }
    SampleLog& Samples(const Pin& pin) { return &pin == &kCapture ? capture : &pin == &kPreview ? preview : recv; }
    FormatLog& Formats(const Pin& pin) { return &pin == &kCapture ? captureFormats : previewFormats; }
};

// A test source in the graph, with a buffer that takes the largest sample.
ComPtr<TestSource> AddSource(Sink& sink, const MediaType& type, LPCWSTR name, LONG cbBuffer, LONG cBuffers)
{
    ComPtr<TestSource> src;
    src.Attach(TestSource::Create(*type));
    src->SetAllocatorRequest({cBuffers, cbBuffer, 1, 0});
    if (!CHECK_HR(sink.g.graph->AddFilter(src.Get(), name), S_OK))
        return nullptr;
    return src;
}

// Pushes on the source's worker thread (a streaming thread of its own); its results.
std::vector<HRESULT> PushFromWorker(TestSource* src, const std::vector<SampleToPush>& samples)
{
    std::vector<HRESULT> results;
    if (!CHECK(src->StartPush(samples)))
        return results;
    CHECK(src->WaitPush(kPushTimeoutMs, &results));
    return results;
}

void CheckReport(const std::vector<Report>& reports, LONG width, LONG height, LONG rate, const GUID& subtype)
{
    if (!CHECK_EQ(reports.size(), 1))
        return;
    const Report& r = reports[0];
    CHECK_EQ(r.size, 44);
    CHECK_EQ(r.info.width, width);
    CHECK_EQ(r.info.height, height);
    CHECK_EQ(r.info.frameRate, rate);
    CHECK_GUID(r.info.majortype, MEDIATYPE_Video);
    CHECK_GUID(r.info.subtype, subtype);
    CHECK_EQ(r.thread, g_mainThread);  // the connecting thread
}

// Each unit equals its expected bytes and arrived on the pushing thread.
void CheckUnits(const std::vector<Unit>& units, const std::vector<std::vector<BYTE>>& expected, DWORD thread)
{
    if (!CHECK_EQ(units.size(), expected.size()))
        return;
    for (size_t i = 0; i < units.size(); ++i) {
        tvcheck::Scope scope("unit %u", (unsigned)i);
        CHECK_BYTES(units[i].bytes, expected[i]);
        CHECK_EQ(units[i].thread, thread);
    }
}

// ---------------------------------------------------------------------------
// Group "direct": one source connected straight to a pin.

struct FrameCase {
    const Pin* pin;
    VideoFormat format;
    bool vih2;
    LONG width, height;
    REFERENCE_TIME avgTimePerFrame;
    LONG required[3];      // SetCaptureFormat / SetPreviewFormat first; zeros: the defaults
    Transform transform;   // what the host receives of each frame
    const GUID* reported;  // subtype of the format report; null: the pin reports nothing
    LONG reportedRate;
    bool pauseOnly;  // stream while paused instead of running
};

const FrameCase kFrameCases[] = {
    // Recv In: any size, every sample unchanged.
    {&kRecv, VideoFormat::YV12, true, 176, 144, kFrame30, {}, Unchanged, nullptr, 0, false},
    {&kRecv, VideoFormat::YV12, false, 176, 144, kFrame30, {}, Unchanged, nullptr, 0, false},
    {&kRecv, VideoFormat::YV12, false, 176, 144, kFrame30, {}, Unchanged, nullptr, 0, true},
    {&kRecv, VideoFormat::I420, false, 352, 288, kFrame25, {}, Unchanged, nullptr, 0, false},
    {&kRecv, VideoFormat::YUY2, true, 320, 240, kFrame30, {}, Unchanged, nullptr, 0, false},
    // Capture In: YV12 re-ordered into I420, everything else as it came.
    {&kCapture, VideoFormat::YV12, false, 1280, 720, kFrame30, {}, Yv12ToI420, &kSubtypeI420, 30, false},
    {&kCapture, VideoFormat::YV12, true, 1280, 720, kFrame30, {}, Yv12ToI420, &kSubtypeI420, 30, false},
    {&kCapture, VideoFormat::YV12, true, 640, 480, kFrame25, {640, 480, 15}, Yv12ToI420, &kSubtypeI420, 25, true},
    {&kCapture, VideoFormat::I420, false, 1280, 720, kFrame30, {}, Unchanged, &kSubtypeI420, 30, false},
    {&kCapture, VideoFormat::YUY2, true, 1280, 720, kFrame25, {}, Unchanged, &MEDIASUBTYPE_YUY2, 25, false},
    {&kCapture, VideoFormat::RGB24, false, 1280, 720, kFrame30, {}, Unchanged, &MEDIASUBTYPE_RGB24, 30, false},
    // Preview In: RGB24 converted into top-down YUY2, everything else as it came.
    {&kPreview, VideoFormat::RGB24, false, 1280, 720, kFrame30, {}, Rgb24ToYuy2, &MEDIASUBTYPE_YUY2, 30, false},
    {&kPreview, VideoFormat::RGB24, true, 1280, 720, kFrame25, {}, Rgb24ToYuy2, &MEDIASUBTYPE_YUY2, 25, false},
    // Rows of 1926 bytes, padded to 1928 in the sample.
    {&kPreview,
     VideoFormat::RGB24,
     false,
     642,
     480,
     kFrame25,
     {642, 480, 25},
     Rgb24ToYuy2,
     &MEDIASUBTYPE_YUY2,
     25,
     false},
    {&kPreview, VideoFormat::YV12, false, 1280, 720, kFrame30, {}, Unchanged, &MEDIASUBTYPE_YV12, 30, false},
    {&kPreview, VideoFormat::I420, true, 1280, 720, kFrame30, {}, Unchanged, &kSubtypeI420, 30, false},
};

// NV12 frames: in these cases the format named is I420, whose geometry and
// frame size NV12 shares; the type's subtype and FOURCC are NV12's.
const FrameCase kNv12FrameCases[] = {
    // Recv In: any size, every sample unchanged.
    {&kRecv, VideoFormat::I420, false, 176, 144, kFrame30, {}, Unchanged, nullptr, 0, false},
    {&kRecv, VideoFormat::I420, true, 320, 240, kFrame25, {}, Unchanged, nullptr, 0, false},
    // Capture In: the chroma pairs split into I420's planes, reported as I420.
    {&kCapture, VideoFormat::I420, false, 1280, 720, kFrame30, {}, Nv12ToI420, &kSubtypeI420, 30, false},
    {&kCapture, VideoFormat::I420, true, 1920, 1080, kFrame25, {1920, 1080, 30}, Nv12ToI420, &kSubtypeI420, 25, false},
    {&kCapture, VideoFormat::I420, true, 68, 6, kFrame30, {68, 6, 30}, Nv12ToI420, &kSubtypeI420, 30, true},
};

// The I420 type as NV12.
void MakeNv12(MediaType& type, bool vih2)
{
    type->subtype = MEDIASUBTYPE_NV12;
    BITMAPINFOHEADER* bmi = vih2 ? &reinterpret_cast<VIDEOINFOHEADER2*>(type->pbFormat)->bmiHeader
                                 : &reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    bmi->biCompression = MAKEFOURCC('N', 'V', '1', '2');
}

void RunFrameCase(const FrameCase& c, bool nv12 = false)
{
    const int kFrames = 5;
    const Geometry geo = GeometryOf(c.format, c.width, c.height);
    const LONG bytes = SampleBytes(c.format, geo);
    Sink sink;
    if (!sink.Create())
        return;
    if (c.required[0]) {
        HRESULT hr = c.pin == &kCapture ? sink.control->SetCaptureFormat(c.required[0], c.required[1], c.required[2])
                                        : sink.control->SetPreviewFormat(c.required[0], c.required[1], c.required[2]);
        CHECK_HR(hr, S_OK);
    }
    MediaType type = c.vih2 ? VideoInfo2Type(c.format, c.width, c.height, c.avgTimePerFrame)
                            : VideoInfoType(c.format, c.width, c.height, c.avgTimePerFrame);
    if (nv12)
        MakeNv12(type, c.vih2);
    ComPtr<TestSource> src = AddSource(sink, type, L"Source", bytes, 2);
    ComPtr<IPin> in = sink.PinNamed(*c.pin);
    if (!src || !in)
        return;
    if (!CHECK_HR(sink.g.graph->ConnectDirect(src->OutputPin(), in.Get(), nullptr), S_OK))
        return;
    if (c.reported) {
        CheckReport(sink.Formats(*c.pin).Take(), c.width, c.height, c.reportedRate, *c.reported);
    }

    std::vector<SampleToPush> samples;
    std::vector<std::vector<BYTE>> expected;
    for (int i = 0; i < kFrames; ++i) {
        samples.push_back({SourceFrame(c.format, geo, 100 + i)});
        expected.push_back(c.transform(samples.back().bytes, geo));
    }
    if (c.pauseOnly)
        CHECK(SUCCEEDED(sink.g.control->Pause()));
    else
        CHECK(SUCCEEDED(sink.g.control->Run()));
    const LARGE_INTEGER t0 = Now();
    AllOk(PushFromWorker(src.Get(), samples), kFrames);
    const double ms = Millis(t0);
    const std::vector<Unit> units = sink.Samples(*c.pin).Take();
    CheckUnits(units, expected, src->PushThreadId());
    if (c.transform == Rgb24ToYuy2 && !units.empty())
        SpotCheckYuy2(samples[0].bytes, geo, units[0].bytes);
    std::printf("     %d frames of %ld bytes through \"%ls\" in %.1f ms (%.2f ms per frame)\n", kFrames, bytes,
                c.pin->name, ms, ms / kFrames);

    // Stopped: the sample is refused and nothing is delivered.
    CHECK_HR(sink.g.control->Stop(), S_OK);
    CHECK_HR(src->CommitAllocator(), S_OK);
    CHECK_HR(src->PushOne(samples[0]), c.pin->whileStopped);
    CHECK(sink.Samples(*c.pin).Take().empty());
    // No other pin delivered or reported anything.
    for (const Pin* other : {&kCapture, &kPreview, &kRecv}) {
        if (other == c.pin)
            continue;
        tvcheck::Scope scope("other pin \"%ls\"", other->name);
        CHECK(sink.Samples(*other).Take().empty());
        if (other->reports)
            CHECK(sink.Formats(*other).Take().empty());
    }
}

void Direct()
{
    for (const FrameCase& c : kFrameCases) {
        tvcheck::Scope scope("\"%ls\" %s %s %ldx%ld%s", c.pin->name, Name(c.format), c.vih2 ? "VIH2" : "VIH", c.width,
                             c.height, c.pauseOnly ? " paused" : "");
        RunFrameCase(c);
    }
    for (const FrameCase& c : kNv12FrameCases) {
        tvcheck::Scope scope("\"%ls\" NV12 %s %ldx%ld%s", c.pin->name, c.vih2 ? "VIH2" : "VIH", c.width, c.height,
                             c.pauseOnly ? " paused" : "");
        RunFrameCase(c, true);
    }
}

// ---------------------------------------------------------------------------
// Group "device": the encoder device's fragments on "Capture In".

struct DeviceCase {
    const wchar_t* name;  // under which the source joins the graph
    bool vih2;            // VIDEOINFOHEADER2 1280x720 at 25 fps; else FORMAT_None
    bool deviceMode;      // fragments assembled into units
};

const DeviceCase kDeviceCases[] = {
    {kDeviceName, false, true},
    {kDeviceName, true, true},
    {L"nubrix avstream device", false, true},
    {L"NUBRIX AVSTREAM DEVICE", true, true},
    {L"Nubrix AVStream Device 2", false, false},
    {L"Nubrix AVStream", false, false},
};

struct Fragment {
    LONG length;
    bool preroll;
};

// One unit of fragments; the expected deliveries are appended to `expected`.
void AddUnit(const std::vector<Fragment>& fragments, uint32_t seed, bool deviceMode, std::vector<SampleToPush>* samples,
             std::vector<std::vector<BYTE>>* expected)
{
    std::vector<BYTE> whole;
    for (const Fragment& f : fragments) {
        SampleToPush s;
        s.bytes = RandomBytes(f.length, seed++);
        s.preroll = f.preroll;
        whole.insert(whole.end(), s.bytes.begin(), s.bytes.end());
        if (!deviceMode)
            expected->push_back(s.bytes);
        samples->push_back(s);
    }
    if (deviceMode)
        expected->push_back(whole);
}

void RunDeviceCase(const DeviceCase& c)
{
    const int kUnits = 4;
    const std::vector<Fragment> unit = {{1000, true}, {2000, true}, {500, false}};
    Sink sink;
    if (!sink.Create())
        return;
    MediaType type;
    if (c.vih2) {
        type = VideoInfo2Type(VideoFormat::I420, 1280, 720, kFrame25);
        type->subtype = kSubtypeEncoded;
        type->bFixedSizeSamples = FALSE;
        type->bTemporalCompression = TRUE;
    } else {
        type = CustomType(MEDIATYPE_Video, kSubtypeEncoded, FORMAT_None, nullptr, 0);
    }
    ComPtr<TestSource> src = AddSource(sink, type, c.name, 4096, 2);
    ComPtr<IPin> in = sink.PinNamed(kCapture);
    if (!src || !in)
        return;
    if (!CHECK_HR(sink.g.graph->ConnectDirect(src->OutputPin(), in.Get(), nullptr), S_OK))
        return;
    // Without a size in the format, the required size and the default rate.
    CheckReport(sink.captureFormats.Take(), 1280, 720, c.vih2 ? 25 : 30, kSubtypeEncoded);

    std::vector<SampleToPush> samples;
    std::vector<std::vector<BYTE>> expected;
    for (int u = 0; u < kUnits; ++u)
        AddUnit(unit, 1000 + 10 * u, c.deviceMode, &samples, &expected);
    CHECK(SUCCEEDED(sink.g.control->Run()));
    AllOk(PushFromWorker(src.Get(), samples), samples.size());
    CheckUnits(sink.capture.Take(), expected, src->PushThreadId());

    if (!c.deviceMode)
        return;
    // A unit begun before a stop is dropped; the first fragment after the restart starts a new one.
    {
        tvcheck::Scope scope("restart");
        samples.clear();
        expected.clear();
        std::vector<std::vector<BYTE>> dropped;
        AddUnit({{1000, true}, {700, true}}, 2000, true, &samples, &dropped);
        AllOk(PushFromWorker(src.Get(), samples), samples.size());
        CHECK_HR(sink.g.control->Stop(), S_OK);
        CHECK(SUCCEEDED(sink.g.control->Run()));
        samples.clear();
        AddUnit({{300, true}, {1200, false}}, 3000, true, &samples, &expected);
        AllOk(PushFromWorker(src.Get(), samples), samples.size());
        CheckUnits(sink.capture.Take(), expected, src->PushThreadId());
    }
    CHECK_HR(sink.g.control->Stop(), S_OK);
}

void Device()
{
    for (const DeviceCase& c : kDeviceCases) {
        tvcheck::Scope scope("upstream \"%ls\" %s", c.name, c.vih2 ? "VIH2" : "FORMAT_None");
        RunDeviceCase(c);
    }
}

// ---------------------------------------------------------------------------
// Group "tee": one source through Wine's Smart Tee to "Capture In", "Preview In" or both.

struct TeeCase {
    VideoFormat format;
    bool preview;  // the tee's "Preview" output to "Preview In" too
};

const TeeCase kTeeCases[] = {
    {VideoFormat::YV12, false}, {VideoFormat::I420, false}, {VideoFormat::I420, true},
    {VideoFormat::YUY2, true},  {VideoFormat::YV12, true},  {VideoFormat::RGB24, true},
};

Transform CaptureTransform(VideoFormat f) { return f == VideoFormat::YV12 ? Yv12ToI420 : Unchanged; }
Transform PreviewTransform(VideoFormat f) { return f == VideoFormat::RGB24 ? Rgb24ToYuy2 : Unchanged; }
const GUID& CaptureSubtype(VideoFormat f) { return f == VideoFormat::YV12 ? kSubtypeI420 : Subtype(f); }
const GUID& PreviewSubtype(VideoFormat f) { return f == VideoFormat::RGB24 ? MEDIASUBTYPE_YUY2 : Subtype(f); }

void RunTeeCase(const TeeCase& c)
{
    const int kFrames = 5;
    const Geometry geo = GeometryOf(c.format, 1280, 720);
    const LONG bytes = SampleBytes(c.format, geo);
    Sink sink;
    if (!sink.Create())
        return;
    ComPtr<IBaseFilter> tee;
    if (!CHECK_HR(sink.g.AddNew(CLSID_SmartTee, L"Smart Tee", &tee), S_OK))
        return;
    ComPtr<TestSource> src = AddSource(sink, VideoInfoType(c.format, 1280, 720, kFrame30), L"Source", bytes, 4);
    ComPtr<IPin> teeIn = NthPin(tee.Get(), PINDIR_INPUT, 0);
    ComPtr<IPin> teeCapture = NthPin(tee.Get(), PINDIR_OUTPUT, 0);
    ComPtr<IPin> teePreview = NthPin(tee.Get(), PINDIR_OUTPUT, 1);
    ComPtr<IPin> captureIn = sink.PinNamed(kCapture), previewIn = sink.PinNamed(kPreview);
    if (!src || !CHECK(teeIn && teeCapture && teePreview) || !captureIn || !previewIn)
        return;
    if (!CHECK_HR(sink.g.graph->ConnectDirect(src->OutputPin(), teeIn.Get(), nullptr), S_OK))
        return;
    CHECK(src->AllocatorProperties().cBuffers >= 4);
    if (!CHECK_HR(sink.g.graph->ConnectDirect(teeCapture.Get(), captureIn.Get(), nullptr), S_OK))
        return;
    if (c.preview && !CHECK_HR(sink.g.graph->ConnectDirect(teePreview.Get(), previewIn.Get(), nullptr), S_OK))
        return;
    {
        tvcheck::Scope scope("capture report");
        CheckReport(sink.captureFormats.Take(), 1280, 720, 30, CaptureSubtype(c.format));
    }
    if (c.preview) {
        tvcheck::Scope scope("preview report");
        CheckReport(sink.previewFormats.Take(), 1280, 720, 30, PreviewSubtype(c.format));
    }

    std::vector<SampleToPush> samples;
    std::vector<std::vector<BYTE>> toCapture, toPreview;
    for (int i = 0; i < kFrames; ++i) {
        samples.push_back({SourceFrame(c.format, geo, 200 + i)});
        toCapture.push_back(CaptureTransform(c.format)(samples.back().bytes, geo));
        if (c.preview)
            toPreview.push_back(PreviewTransform(c.format)(samples.back().bytes, geo));
    }
    CHECK(SUCCEEDED(sink.g.control->Run()));
    const LARGE_INTEGER t0 = Now();
    AllOk(PushFromWorker(src.Get(), samples), kFrames);
    const double ms = Millis(t0);
    CHECK_HR(sink.g.control->Stop(), S_OK);
    {
        tvcheck::Scope scope("capture");
        CheckUnits(sink.capture.Take(), toCapture, src->PushThreadId());
    }
    {
        tvcheck::Scope scope("preview");
        const std::vector<Unit> units = sink.preview.Take();
        CheckUnits(units, toPreview, src->PushThreadId());
        if (c.format == VideoFormat::RGB24 && !units.empty())
            SpotCheckYuy2(samples[0].bytes, geo, units[0].bytes);
    }
    CHECK(sink.recv.Take().empty());
    std::printf("     %d frames of %ld bytes through the Smart Tee in %.1f ms (%.2f ms per frame)\n", kFrames, bytes,
                ms, ms / kFrames);
}

void Tee()
{
    for (const TeeCase& c : kTeeCases) {
        tvcheck::Scope scope("Smart Tee %s 1280x720, %s", Name(c.format),
                             c.preview ? "Capture and Preview" : "Capture only");
        RunTeeCase(c);
    }
}

struct Group {
    const char* name;
    void (*run)();
};
const Group kGroups[] = {{"direct", Direct}, {"device", Device}, {"tee", Tee}};

}  // namespace

int main(int argc, char** argv)
{
    tvcheck::init();
    g_mainThread = GetCurrentThreadId();
    const std::wstring module = tvtest::TarvelinModulePath();
    std::printf("module: %ls\n", module.empty() ? L"(TARVELIN_MODULE not set)" : module.c_str());

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (const Group& group : kGroups) {
        bool chosen = argc < 2;
        for (int i = 1; i < argc; ++i)
            chosen = chosen || std::strcmp(argv[i], group.name) == 0;
        if (!chosen)
            continue;
        std::printf("== %s\n", group.name);
        const LARGE_INTEGER t0 = Now();
        group.run();
        std::printf("== %s: %.0f ms\n", group.name, Millis(t0));
    }

    // Everything is released: the module may be unloaded.
    const tvtest::DllCanUnloadNowFn canUnload = tvtest::CanUnloadNowExport(tvtest::LoadedTarvelinModule());
    if (CHECK(canUnload))
        CHECK_HR(canUnload(), S_OK);
    CoUninitialize();
    return tvcheck::finish();
}
