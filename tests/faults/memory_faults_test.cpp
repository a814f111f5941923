// Every allocation of the module's main operations made to fail in turn,
// module memory (rt::Allocate) and task memory (rt::TaskMemAlloc) alike.
// Each operation answers S_OK or E_OUTOFMEMORY, leaves nothing alive once
// everything is released, and leaves the filter usable where it survives:
// after a failure, the same operation without one succeeds and the result
// streams. ITarvelin2's allocations too: a unit registration that cannot be
// made keeps the old one, and a latest unit that cannot be kept leaves the
// one kept before; both also through the C++ run time's `new
// (std::nothrow)`, which this binary replaces with one that can fail.
#include "convert/bgr24_to_yuy2.h"
#include "filter/tarvelin_filter.h"
#include "platform/native/native_runtime.h"
#include "server/exports.h"
#include "tests/faults/injection.h"
#include "tests/support/media_types.h"
#include "tests/support/test_graph.h"
#include "tests/support/test_sample.h"
#include "tests/support/test_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::atomic<long> g_nothrowNewCalls{0};
std::atomic<long> g_nothrowNewFailure{-1};  // the call that answers null; -1: none

}  // namespace

long faults::NothrowNewCalls() { return g_nothrowNewCalls.load(); }

void faults::FailNothrowNewAfter(long n) { g_nothrowNewFailure.store(n < 0 ? -1 : g_nothrowNewCalls.load() + n); }

// The replaceable `new (std::nothrow)`: the armed call answers null, every
// other takes the throwing operator's memory, so that delete matches it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    const long call = g_nothrowNewCalls.fetch_add(1);
    if (call == g_nothrowNewFailure.load()) {
        g_nothrowNewFailure.store(-1);
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using testsupport::NoFormat;
using testsupport::TestMediaType;
using testsupport::TestSample;
using testsupport::VideoInfo;
using testsupport::Yv12ToI420;

enum PinIndex { kCapture = 0, kPreview = 1, kRecv = 2 };
const PinIndex kPins[] = {kCapture, kPreview, kRecv};
const wchar_t* const kPinNames[] = {TARVELIN_PIN_CAPTURE, TARVELIN_PIN_PREVIEW, TARVELIN_PIN_RECV};

const std::wstring kClsidKey = L"CLSID\\{5FCAE301-17B8-4E3F-A55A-D3CD7AA81E28}";
const std::wstring kServerKey = kClsidKey + L"\\InprocServer32";

const faults::FailurePoint kMemory[] = {
    {"module memory", rt::native::AllocationCalls, rt::native::FailAllocationAfter},
    {"task memory", rt::native::TaskMemAllocCalls, rt::native::FailTaskMemAllocAfter},
};

constexpr size_t kI420Frame = 1280 * 720 * 3 / 2;

// Bytes 0, 1, 2 ... wrapping at 251, from a seed.
std::vector<BYTE> Pattern(size_t count, unsigned seed)
{
    std::vector<BYTE> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<BYTE>((i + seed) % 251);
    }
    return bytes;
}

// The YUY2 frame a bottom-up BGR24 frame with 4-byte rows becomes.
std::vector<BYTE> Bgr24ToYuy2(const std::vector<BYTE>& bgr, LONG width, LONG height)
{
    std::vector<BYTE> yuy2(static_cast<size_t>(width) * height * 2);
    ConvertBgr24ToYuy2(bgr.data(), yuy2.data(), width, height);
    return yuy2;
}

struct Unit {
    const BYTE* pointer;
    std::vector<BYTE> bytes;
};

// Behind a sample callback: every unit, with a copy of its bytes.
struct UnitRecorder {
    static void Callback(void* context, BYTE* data, LONG length)
    {
        static_cast<UnitRecorder*>(context)->units.push_back({data, std::vector<BYTE>(data, data + length)});
    }
    std::vector<Unit> units;
};

// Behind a format callback: every report.
struct FormatRecorder {
    static void Callback(void* context, VideoFormatInfo* info, int)
    {
        static_cast<FormatRecorder*>(context)->reports.push_back(*info);
    }
    std::vector<VideoFormatInfo> reports;
};

// The samples of a streaming round: one per pin, and one for the capture pin
// that announces YV12 on an I420 connection, which needs the assembly buffer.
struct RoundSamples {
    TestSample capture{Pattern(kI420Frame, 1)};
    TestSample preview{Pattern(1280 * 720 * 3, 2)};
    TestSample recv{Pattern(640 * 480 * 2, 3)};
    TestSample change{Pattern(kI420Frame, 4)};
    TestMediaType changeType = VideoInfo(MEDIASUBTYPE_YV12, 1280, 720);
    RoundSamples() { change.ForceMediaType(changeType.get()); }
};

// A filter made through the class factory, in a graph, with a test source
// for each pin and recorders behind every callback.
class Harness {
public:
    Harness() = default;
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;
    ~Harness() { Release(); }

    // DllGetClassObject and IClassFactory::CreateInstance; the out pointers
    // stay null on failure.
    HRESULT Create()
    {
        void* pObject = reinterpret_cast<void*>(1);
        HRESULT hr = DllGetClassObject(CLSID_Tarvelin, IID_IClassFactory, &pObject);
        if (FAILED(hr)) {
            EXPECT_EQ(pObject, nullptr);
            return hr;
        }
        auto* pFactory = static_cast<IClassFactory*>(pObject);
        pObject = reinterpret_cast<void*>(1);
        hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, &pObject);
        pFactory->Release();
        if (FAILED(hr)) {
            EXPECT_EQ(pObject, nullptr);
            return hr;
        }
        m_pFilter = static_cast<IBaseFilter*>(pObject);
        return S_OK;
    }

    // Takes the created filter into use: its pins by name, the callbacks,
    // and the graph.
    void Attach()
    {
        AttachPins();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(m_graph.AddFilter(m_pFilter, L"Sink"), S_OK);
    }

    // The same without joining the graph.
    void AttachPins()
    {
        ASSERT_NE(m_pFilter, nullptr);
        ASSERT_EQ(m_pFilter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(&m_pControl)), S_OK);
        for (PinIndex i : kPins) {
            ASSERT_EQ(m_pFilter->FindPin(kPinNames[i], &m_pPins[i]), S_OK);
        }
        m_pControl->SetCaptureCallback(UnitRecorder::Callback, &m_units[kCapture]);
        m_pControl->SetPreviewCallback(UnitRecorder::Callback, &m_units[kPreview]);
        m_pControl->SetRecvCallback(UnitRecorder::Callback, &m_units[kRecv]);
        m_pControl->SetCaptureFormatCallback(FormatRecorder::Callback, &m_formats[kCapture]);
        m_pControl->SetPreviewFormatCallback(FormatRecorder::Callback, &m_formats[kPreview]);
    }

    void CreateAndAttach()
    {
        ASSERT_EQ(Create(), S_OK);
        Attach();
    }

    HRESULT Connect(PinIndex i, const TestMediaType& mt) { return m_sources[i].Pin().ConnectTo(m_pPins[i], mt.get()); }
    HRESULT Deliver(PinIndex i, IMediaSample* pSample) { return m_sources[i].Pin().Deliver(pSample); }
    HRESULT Disconnect(PinIndex i) { return m_sources[i].Pin().DisconnectBoth(); }

    // Both sides of a pin's connection agree on whether it exists.
    void ExpectConnected(PinIndex i, bool bConnected)
    {
        EXPECT_EQ(m_sources[i].Pin().IsConnected(), bConnected) << "pin " << i;
        IPin* pPeer = reinterpret_cast<IPin*>(1);
        const HRESULT hr = m_pPins[i]->ConnectedTo(&pPeer);
        if (bConnected) {
            EXPECT_EQ(hr, S_OK) << "pin " << i;
            EXPECT_EQ(pPeer, static_cast<IPin*>(&m_sources[i].Pin())) << "pin " << i;
        } else {
            EXPECT_EQ(hr, VFW_E_NOT_CONNECTED) << "pin " << i;
            EXPECT_EQ(pPeer, nullptr) << "pin " << i;
        }
        if (SUCCEEDED(hr) && pPeer) {
            pPeer->Release();
        }
    }

    // Runs the filter, delivers the samples to one pin and stops: the units
    // the host got.
    std::vector<Unit> Stream(PinIndex i, std::initializer_list<TestSample*> samples)
    {
        m_units[i].units.clear();
        EXPECT_EQ(m_pFilter->Run(0), S_OK);
        for (TestSample* pSample : samples) {
            EXPECT_EQ(Deliver(i, pSample), S_OK);
        }
        EXPECT_EQ(m_pFilter->Stop(), S_OK);
        return m_units[i].units;
    }

    // The pin reports the type it was connected with, format block and all.
    void ExpectConnectionType(PinIndex i, const TestMediaType& expected)
    {
        AM_MEDIA_TYPE mt = {};
        ASSERT_EQ(m_pPins[i]->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, expected->majortype));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, expected->subtype));
        EXPECT_TRUE(IsEqualGUID(mt.formattype, expected->formattype));
        ASSERT_EQ(mt.cbFormat, expected->cbFormat);
        if (mt.cbFormat > 0) {
            ASSERT_NE(mt.pbFormat, nullptr);
            EXPECT_EQ(std::memcmp(mt.pbFormat, expected->pbFormat, mt.cbFormat), 0);
        }
        rt::native::TaskMemFreeMediaTypeContents(&mt);
    }

    bool IsEncoderDevice() const { return static_cast<CTarvelin*>(m_pFilter)->IsEncoderDevice(); }

    void ClearRecords()
    {
        for (UnitRecorder& recorder : m_units) {
            recorder.units.clear();
        }
        for (FormatRecorder& recorder : m_formats) {
            recorder.reports.clear();
        }
        m_graph.ClearEvents();
    }

    // Stops and disconnects the filter, releases every reference, and checks
    // that nothing the module made is left.
    void Release()
    {
        if (m_bReleased) {
            return;
        }
        m_bReleased = true;
        if (m_pFilter) {
            EXPECT_EQ(m_pFilter->Stop(), S_OK);
            for (PinIndex i : kPins) {
                if (m_sources[i].Pin().IsConnected()) {
                    EXPECT_EQ(Disconnect(i), S_OK);
                }
            }
            m_graph.RemoveFilter(m_pFilter);
            for (IPin*& pPin : m_pPins) {
                if (pPin) {
                    pPin->Release();
                    pPin = nullptr;
                }
            }
            if (m_pControl) {
                m_pControl->Release();
                m_pControl = nullptr;
            }
            EXPECT_EQ(m_pFilter->Release(), 0u);
            m_pFilter = nullptr;
        }
        for (const testsupport::TestSourceFilter& source : m_sources) {
            EXPECT_EQ(source.RefCount(), 0);
        }
        EXPECT_EQ(m_graph.RefCount(), 0);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
        EXPECT_EQ(rt::native::TaskMemoryLive(), 0);
        EXPECT_EQ(rt::native::MemoryAllocatorsLive(), 0);
        EXPECT_EQ(rt::native::MapperObjectsLive(), 0);
        EXPECT_EQ(rt::native::ComInitBalance(), 0);
    }

    testsupport::TestGraph m_graph;
    testsupport::TestSourceFilter m_sources[3] = {testsupport::TestSourceFilter(L"Capture Source"),
                                                  testsupport::TestSourceFilter(L"Preview Source"),
                                                  testsupport::TestSourceFilter(L"Recv Source")};
    IBaseFilter* m_pFilter = nullptr;
    ITarvelin* m_pControl = nullptr;
    IPin* m_pPins[3] = {};
    UnitRecorder m_units[3];
    FormatRecorder m_formats[2];  // capture, preview

    // The streaming round's samples and what each of its steps answered.
    std::unique_ptr<RoundSamples> m_pRound;
    std::vector<HRESULT> m_steps;
    int m_changeCopyFailures = 0;  // the announcing sample's, before the round

private:
    bool m_bReleased = false;
};

// One operation under failure injection.
struct Scenario {
    const char* name;
    void (*prepare)(Harness&);       // before the operation, without failures
    HRESULT (*operation)(Harness&);  // made to fail at one point
    void (*expectDone)(Harness&);    // after S_OK: the operation's whole effect
    void (*expectUndone)(Harness&);  // after E_OUTOFMEMORY: none of its effect
    void (*restore)(Harness&);       // after E_OUTOFMEMORY: back to where prepare left
    bool allocates[2];               // has points in module memory, in task memory
};

void Nothing(Harness&) {}

TestMediaType RecvYuy2() { return VideoInfo(MEDIASUBTYPE_YUY2, 640, 480); }

// --- Filter creation ------------------------------------------------------------

HRESULT CreateFilter(Harness& h) { return h.Create(); }

// The new filter has its pins and streams.
void ExpectCreated(Harness& h)
{
    h.Attach();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(h.Connect(kRecv, RecvYuy2()), S_OK);
    TestSample sample(Pattern(640 * 480 * 2, 5));
    const std::vector<Unit> units = h.Stream(kRecv, {&sample});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].pointer, sample.data());
}

void ExpectNotCreated(Harness& h)
{
    EXPECT_EQ(h.m_pFilter, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// --- Joining a graph -----------------------------------------------------------------

void PrepareUnjoined(Harness& h)
{
    ASSERT_EQ(h.Create(), S_OK);
    h.AttachPins();
}

HRESULT JoinGraph(Harness& h) { return h.m_graph.AddFilter(h.m_pFilter, L"Sink"); }

// The graph and the name the filter reports.
void ExpectFilterInfo(Harness& h, IFilterGraph* pGraph, const std::wstring& name)
{
    FILTER_INFO info = {};
    ASSERT_EQ(h.m_pFilter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, pGraph);
    EXPECT_EQ(std::wstring(info.achName), name);
    if (info.pGraph) {
        info.pGraph->Release();
    }
}

// In the graph, under its name, and the graph hears the end of its stream.
void ExpectJoined(Harness& h)
{
    ExpectFilterInfo(h, &h.m_graph, L"Sink");
    ASSERT_EQ(h.Connect(kRecv, RecvYuy2()), S_OK);
    ASSERT_EQ(h.m_pFilter->Run(0), S_OK);
    EXPECT_EQ(h.m_pPins[kRecv]->EndOfStream(), S_OK);
    EXPECT_EQ(h.m_graph.CountEvents(EC_COMPLETE), 1u);
    EXPECT_EQ(h.m_pFilter->Stop(), S_OK);
}

// A filter that did not join keeps no pointer to the graph, which does not
// hold it and will not tell it when the graph goes.
void ExpectNotJoined(Harness& h) { ExpectFilterInfo(h, nullptr, L""); }

// --- Connections ------------------------------------------------------------------

void ExpectReport(const FormatRecorder& recorder, LONG width, LONG height, REFGUID subtype)
{
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].width, width);
    EXPECT_EQ(recorder.reports[0].height, height);
    EXPECT_TRUE(IsEqualGUID(recorder.reports[0].subtype, subtype));
}

void RestoreConnection(Harness& h) { h.ClearRecords(); }

void PrepareFilter(Harness& h) { h.CreateAndAttach(); }

void PrepareDevice(Harness& h)
{
    h.CreateAndAttach();
    h.m_sources[kCapture].SetName(L"Nubrix AVStream Device");
}

void PrepareLargePreview(Harness& h)
{
    h.CreateAndAttach();
    h.m_pControl->SetPreviewFormat(2560, 1440, 30);
}

TestMediaType CaptureYv12() { return VideoInfo(MEDIASUBTYPE_YV12, 1280, 720); }

HRESULT ConnectCaptureYv12(Harness& h) { return h.Connect(kCapture, CaptureYv12()); }

void ExpectCaptureYv12(Harness& h)
{
    h.ExpectConnected(kCapture, true);
    h.ExpectConnectionType(kCapture, CaptureYv12());
    ExpectReport(h.m_formats[kCapture], 1280, 720, MEDIASUBTYPE_I420);
    const std::vector<BYTE> frame = Pattern(kI420Frame, 6);
    TestSample sample(frame);
    const std::vector<Unit> units = h.Stream(kCapture, {&sample});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].bytes, Yv12ToI420(frame, 1280, 720));
}

void ExpectCaptureUnconnected(Harness& h)
{
    h.ExpectConnected(kCapture, false);
    EXPECT_FALSE(h.IsEncoderDevice());
}

HRESULT ConnectDevice(Harness& h) { return h.Connect(kCapture, NoFormat(MEDIASUBTYPE_TarvelinEncoded)); }

// Fragments are assembled into one unit.
void ExpectDevice(Harness& h)
{
    h.ExpectConnected(kCapture, true);
    h.ExpectConnectionType(kCapture, NoFormat(MEDIASUBTYPE_TarvelinEncoded));
    EXPECT_TRUE(h.IsEncoderDevice());
    ExpectReport(h.m_formats[kCapture], 1280, 720, MEDIASUBTYPE_TarvelinEncoded);
    std::vector<BYTE> unit = Pattern(1000, 7);
    const std::vector<BYTE> last = Pattern(500, 8);
    TestSample first(unit);
    first.SetPreroll(TRUE);
    TestSample end(last);
    unit.insert(unit.end(), last.begin(), last.end());
    const std::vector<Unit> units = h.Stream(kCapture, {&first, &end});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].bytes, unit);
}

TestMediaType LargePreview() { return VideoInfo(MEDIASUBTYPE_RGB24, 2560, 1440); }

HRESULT ConnectLargePreview(Harness& h) { return h.Connect(kPreview, LargePreview()); }

void ExpectLargePreview(Harness& h)
{
    h.ExpectConnected(kPreview, true);
    h.ExpectConnectionType(kPreview, LargePreview());
    ExpectReport(h.m_formats[kPreview], 2560, 1440, MEDIASUBTYPE_YUY2);
    const std::vector<BYTE> frame = Pattern(2560 * 1440 * 3, 9);
    TestSample sample(frame);
    const std::vector<Unit> units = h.Stream(kPreview, {&sample});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].bytes, Bgr24ToYuy2(frame, 2560, 1440));
}

void ExpectPreviewUnconnected(Harness& h) { h.ExpectConnected(kPreview, false); }

HRESULT ConnectRecv(Harness& h) { return h.Connect(kRecv, RecvYuy2()); }

void ExpectRecv(Harness& h)
{
    h.ExpectConnected(kRecv, true);
    h.ExpectConnectionType(kRecv, RecvYuy2());
    TestSample sample(Pattern(640 * 480 * 2, 10));
    const std::vector<Unit> units = h.Stream(kRecv, {&sample});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].pointer, sample.data());
}

void ExpectRecvUnconnected(Harness& h) { h.ExpectConnected(kRecv, false); }

// --- Registration -------------------------------------------------------------------

HRESULT Register(Harness&) { return DllRegisterServer(); }
HRESULT Unregister(Harness&) { return DllUnregisterServer(); }

void PrepareRegistered(Harness&) { ASSERT_EQ(DllRegisterServer(), S_OK); }

void ExpectRegistered(Harness&)
{
    std::wstring model;
    EXPECT_TRUE(rt::native::RegistryGetString(kServerKey, L"ThreadingModel", &model));
    EXPECT_EQ(model, L"Both");
    EXPECT_EQ(rt::native::MapperEntries().size(), 1u);
}

void ExpectNothingRegistered(Harness&)
{
    EXPECT_TRUE(rt::native::RegistryKeys().empty());
    EXPECT_TRUE(rt::native::MapperEntries().empty());
}

void ExpectUnregistered(Harness&)
{
    EXPECT_FALSE(rt::native::RegistryKeyExists(kClsidKey));
    EXPECT_TRUE(rt::native::MapperEntries().empty());
}

// --- A streaming round ------------------------------------------------------------------

void ConnectRoundPins(Harness& h)
{
    ASSERT_EQ(h.Connect(kCapture, VideoInfo(MEDIASUBTYPE_I420, 1280, 720)), S_OK);
    ASSERT_EQ(h.Connect(kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 1280, 720)), S_OK);
    ASSERT_EQ(h.Connect(kRecv, VideoInfo(MEDIASUBTYPE_YUY2, 640, 480)), S_OK);
    h.ClearRecords();
}

void PrepareRound(Harness& h)
{
    h.m_pRound.reset(new RoundSamples);
    h.CreateAndAttach();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ConnectRoundPins(h);
}

// The step that announces a new type.
constexpr size_t kChangeStep = 4;

// Run, a sample on each pin, the announcing sample last on its pin, the end
// of every stream, stop, disconnect. Every step is taken; the answer is the
// first failure.
HRESULT StreamingRound(Harness& h)
{
    RoundSamples& samples = *h.m_pRound;
    h.m_changeCopyFailures = samples.change.MediaTypeCopyFailures();
    std::vector<HRESULT>& steps = h.m_steps;
    steps.clear();
    steps.push_back(h.m_pFilter->Run(0));
    steps.push_back(h.Deliver(kCapture, &samples.capture));
    steps.push_back(h.Deliver(kPreview, &samples.preview));
    steps.push_back(h.Deliver(kRecv, &samples.recv));
    steps.push_back(h.Deliver(kCapture, &samples.change));
    for (PinIndex i : kPins) {
        steps.push_back(h.m_pPins[i]->EndOfStream());
    }
    steps.push_back(h.m_pFilter->Stop());
    for (PinIndex i : kPins) {
        steps.push_back(h.Disconnect(i));
    }
    for (HRESULT hr : steps) {
        if (hr != S_OK) {
            return hr;
        }
    }
    return S_OK;
}

void ExpectRoundPinsDisconnected(Harness& h)
{
    for (PinIndex i : kPins) {
        h.ExpectConnected(i, false);
    }
}

void ExpectRoundDone(Harness& h)
{
    RoundSamples& samples = *h.m_pRound;
    for (size_t i = 0; i < h.m_steps.size(); ++i) {
        EXPECT_EQ(h.m_steps[i], S_OK) << "step " << i;
    }
    const std::vector<Unit>& capture = h.m_units[kCapture].units;
    ASSERT_EQ(capture.size(), 2u);
    EXPECT_EQ(capture[0].pointer, samples.capture.data());
    if (samples.change.MediaTypeCopyFailures() == h.m_changeCopyFailures) {
        // The new type reached the pin: re-ordered into I420 and reported.
        EXPECT_EQ(capture[1].bytes,
                  Yv12ToI420(std::vector<BYTE>(samples.change.data(), samples.change.data() + kI420Frame), 1280, 720));
        ExpectReport(h.m_formats[kCapture], 1280, 720, MEDIASUBTYPE_I420);
    } else {
        // The source could not copy the type it announces: the pin never saw it.
        EXPECT_EQ(capture[1].pointer, samples.change.data());
        EXPECT_TRUE(h.m_formats[kCapture].reports.empty());
    }
    const std::vector<Unit>& preview = h.m_units[kPreview].units;
    ASSERT_EQ(preview.size(), 1u);
    EXPECT_EQ(
        preview[0].bytes,
        Bgr24ToYuy2(std::vector<BYTE>(samples.preview.data(), samples.preview.data() + 1280 * 720 * 3), 1280, 720));
    ASSERT_EQ(h.m_units[kRecv].units.size(), 1u);
    EXPECT_EQ(h.m_units[kRecv].units[0].pointer, samples.recv.data());
    EXPECT_EQ(h.m_graph.CountEvents(EC_COMPLETE), 1u);
    EXPECT_EQ(h.m_graph.CountEvents(EC_ERRORABORT), 0u);
    ExpectRoundPinsDisconnected(h);
}

// Only the announcing sample is refused, as a refused type is: the graph
// hears of the abort, and the pin delivers nothing of it.
void ExpectRoundRefusedTheChange(Harness& h)
{
    for (size_t i = 0; i < h.m_steps.size(); ++i) {
        EXPECT_EQ(h.m_steps[i], i == kChangeStep ? E_OUTOFMEMORY : S_OK) << "step " << i;
    }
    ASSERT_EQ(h.m_units[kCapture].units.size(), 1u);
    EXPECT_EQ(h.m_units[kCapture].units[0].pointer, h.m_pRound->capture.data());
    EXPECT_TRUE(h.m_formats[kCapture].reports.empty());
    EXPECT_EQ(h.m_units[kPreview].units.size(), 1u);
    EXPECT_EQ(h.m_units[kRecv].units.size(), 1u);
    const std::vector<testsupport::GraphEvent> events = h.m_graph.Events();
    size_t aborts = 0;
    for (const testsupport::GraphEvent& event : events) {
        if (event.code == EC_ERRORABORT) {
            ++aborts;
            EXPECT_EQ(event.param1, static_cast<LONG_PTR>(E_OUTOFMEMORY));
        }
    }
    EXPECT_EQ(aborts, 1u);
    ExpectRoundPinsDisconnected(h);
}

void RestoreRound(Harness& h) { ConnectRoundPins(h); }

// clang-format off
const Scenario kScenarios[] = {
    // name, prepare, operation, expectDone, expectUndone, restore, {module memory, task memory}
    {"FilterCreation", Nothing, CreateFilter, ExpectCreated, ExpectNotCreated, Nothing, {true, false}},
    {"JoiningAGraph", PrepareUnjoined, JoinGraph, ExpectJoined, ExpectNotJoined, Nothing, {true, false}},
    {"CaptureYv12Connection", PrepareFilter, ConnectCaptureYv12, ExpectCaptureYv12, ExpectCaptureUnconnected,
     RestoreConnection, {true, true}},
    {"CaptureEncoderDeviceConnection", PrepareDevice, ConnectDevice, ExpectDevice, ExpectCaptureUnconnected,
     RestoreConnection, {true, false}},
    {"PreviewRgb24BeyondItsBufferConnection", PrepareLargePreview, ConnectLargePreview, ExpectLargePreview,
     ExpectPreviewUnconnected, RestoreConnection, {true, true}},
    {"RecvConnection", PrepareFilter, ConnectRecv, ExpectRecv, ExpectRecvUnconnected, RestoreConnection,
     {false, true}},
    {"Registration", Nothing, Register, ExpectRegistered, ExpectNothingRegistered, Nothing, {true, false}},
    {"Unregistration", PrepareRegistered, Unregister, ExpectUnregistered, ExpectRegistered, Nothing, {true, false}},
    {"StreamingRound", PrepareRound, StreamingRound, ExpectRoundDone, ExpectRoundRefusedTheChange, RestoreRound,
     {true, true}},
};
// clang-format on

// Test names show the operation.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class MemoryFaultTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(MemoryFaultTest, EveryAllocationFailsInTurn)
{
    const Scenario& s = GetParam();
    for (size_t kind = 0; kind < 2; ++kind) {
        const faults::FailurePoint& memory = kMemory[kind];
        SCOPED_TRACE(memory.name);
        const long points = faults::ForEachPoint([&](long n) {
            rt::native::ResetAll();
            Harness h;
            s.prepare(h);
            if (::testing::Test::HasFatalFailure()) {
                return false;
            }
            const faults::Injection injection = faults::Inject(memory, n, [&] { return s.operation(h); });
            if (injection.hr == S_OK) {
                s.expectDone(h);
            } else {
                EXPECT_TRUE(injection.consumed) << "failed with no failure injected";
                EXPECT_EQ(injection.hr, E_OUTOFMEMORY);
                s.expectUndone(h);
                s.restore(h);
                EXPECT_EQ(s.operation(h), S_OK) << "again without a failure";
                s.expectDone(h);
            }
            h.Release();
            return injection.consumed;
        });
        if (s.allocates[kind]) {
            EXPECT_GT(points, 0) << "the operation met no failure point";
        }
        std::printf("[ points   ] %s: %ld in %s\n", s.name, points, memory.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, MemoryFaultTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// --- ITarvelin2 --------------------------------------------------------------------------

// Module memory and the C++ run time's: a registration's record may come
// from either.
const faults::FailurePoint kAnyMemory[] = {
    {"module memory", rt::native::AllocationCalls, rt::native::FailAllocationAfter},
    {"nothrow new", faults::NothrowNewCalls, faults::FailNothrowNewAfter},
};

// Behind a unit callback with a release: every data unit's bytes, and the
// releases.
struct UnitContext {
    static void OnUnit(void* context, const TarvelinUnit* unit)
    {
        auto* self = static_cast<UnitContext*>(context);
        EXPECT_EQ(self->releases, 0) << "a unit callback after the release";
        if (unit->kind == TARVELIN_UNIT_SAMPLE) {
            self->units.emplace_back(unit->data, unit->data + unit->length);
        }
    }
    static void OnRelease(void* context) { ++static_cast<UnitContext*>(context)->releases; }

    std::vector<std::vector<BYTE>> units;
    int releases = 0;
};

TestMediaType SmallRecv() { return VideoInfo(MEDIASUBTYPE_YUY2, 64, 48); }

// A filter with its recv pin connected, and its ITarvelin2.
class Tarvelin2Harness : public Harness {
public:
    void Prepare()
    {
        CreateAndAttach();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(m_pFilter->QueryInterface(IID_ITarvelin2, reinterpret_cast<void**>(&m_pControl2)), S_OK);
        ASSERT_EQ(Connect(kRecv, SmallRecv()), S_OK);
    }

    HRESULT SetUnit(UnitContext* pContext)
    {
        return m_pControl2->SetUnitCallback(TARVELIN_RECV, UnitContext::OnUnit, pContext, UnitContext::OnRelease);
    }

    // The latest unit's bytes; empty when none is kept.
    std::vector<BYTE> Latest()
    {
        LONG cb = 0;
        TarvelinUnit unit = {};
        HRESULT hr = m_pControl2->GetLatestUnit(TARVELIN_RECV, nullptr, 0, &cb, &unit);
        if (hr == S_FALSE) {
            EXPECT_EQ(cb, 0);
            return {};
        }
        EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> bytes(static_cast<size_t>(cb));
        hr = m_pControl2->GetLatestUnit(TARVELIN_RECV, bytes.data(), cb, &cb, &unit);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(unit.length, cb);
        EXPECT_EQ(unit.data, bytes.data());
        return bytes;
    }

    // Releases the extended interface, then everything Harness holds.
    void ReleaseAll()
    {
        if (m_pControl2) {
            m_pControl2->Release();
            m_pControl2 = nullptr;
        }
        Release();
    }

    ITarvelin2* m_pControl2 = nullptr;
};

// A registration that cannot be made answers E_OUTOFMEMORY and keeps the
// old one: its callback goes on, and it is released once, when a later
// registration replaces it; the new context is never called nor released.
// Once the filter is destroyed every registration was released exactly once.
TEST(UnitRegistrationFaultTest, AFailedRegistrationKeepsTheOldOne)
{
    long points = 0;
    for (const faults::FailurePoint& memory : kAnyMemory) {
        SCOPED_TRACE(memory.name);
        points += faults::ForEachPoint([&](long n) {
            rt::native::ResetAll();
            UnitContext oldContext;
            UnitContext newContext;
            Tarvelin2Harness h;
            h.Prepare();
            if (::testing::Test::HasFatalFailure()) {
                return false;
            }
            EXPECT_EQ(h.SetUnit(&oldContext), S_OK);
            const faults::Injection injection = faults::Inject(memory, n, [&] { return h.SetUnit(&newContext); });
            TestSample first(Pattern(64 * 48 * 2, 20));
            h.Stream(kRecv, {&first});
            if (injection.hr == S_OK) {
                EXPECT_EQ(oldContext.releases, 1) << "no delivery used it: released within SetUnitCallback";
                EXPECT_TRUE(oldContext.units.empty());
                EXPECT_EQ(newContext.units.size(), 1u);
            } else {
                EXPECT_TRUE(injection.consumed) << "failed with no failure injected";
                EXPECT_EQ(injection.hr, E_OUTOFMEMORY);
                EXPECT_EQ(oldContext.releases, 0) << "the old registration is still in force";
                EXPECT_EQ(oldContext.units, std::vector<std::vector<BYTE>>{Pattern(64 * 48 * 2, 20)});
                EXPECT_TRUE(newContext.units.empty());
                EXPECT_EQ(newContext.releases, 0);
                EXPECT_EQ(h.SetUnit(&newContext), S_OK) << "again without a failure";
                EXPECT_EQ(oldContext.releases, 1);
                TestSample second(Pattern(64 * 48 * 2, 21));
                h.Stream(kRecv, {&second});
                EXPECT_EQ(newContext.units, std::vector<std::vector<BYTE>>{Pattern(64 * 48 * 2, 21)});
                EXPECT_EQ(oldContext.units.size(), 1u);
            }
            EXPECT_EQ(newContext.releases, 0) << "in force until the filter goes";
            h.ReleaseAll();
            EXPECT_EQ(oldContext.releases, 1);
            EXPECT_EQ(newContext.releases, 1) << "destroying the filter releases its registration";
            return injection.consumed;
        });
        std::printf("[ points   ] SetUnitCallback: %ld so far, with %s\n", points, memory.name);
    }
    EXPECT_GT(points, 0) << "SetUnitCallback met no failure point in either kind of memory";
}

// Switching units off allocates nothing, so it cannot fail.
TEST(UnitRegistrationFaultTest, SwitchingOffNeverFails)
{
    for (const faults::FailurePoint& memory : kAnyMemory) {
        SCOPED_TRACE(memory.name);
        rt::native::ResetAll();
        UnitContext context;
        Tarvelin2Harness h;
        h.Prepare();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(h.SetUnit(&context), S_OK);
        const faults::Injection injection = faults::Inject(
            memory, 0, [&] { return h.m_pControl2->SetUnitCallback(TARVELIN_RECV, nullptr, nullptr, nullptr); });
        EXPECT_EQ(injection.hr, S_OK);
        EXPECT_FALSE(injection.consumed);
        EXPECT_EQ(context.releases, 1);
        h.ReleaseAll();
        EXPECT_EQ(context.releases, 1);
    }
}

// Three units of which the last is twice as large, after `warm` units that
// left the keeping with no block, one or two: each allocation among them
// made to fail in turn. Every unit is delivered; the unit whose block could
// not be made is not kept, and the latest unit stays the one kept before it;
// the next unit is kept again.
TEST(LatestUnitFaultTest, AUnitWithoutMemoryIsNotKept)
{
    const size_t kFrame = 64 * 48 * 2;
    for (int warm = 0; warm <= 3; ++warm) {
        SCOPED_TRACE("after " + std::to_string(warm) + " units kept");
        for (const faults::FailurePoint& memory : kAnyMemory) {
            SCOPED_TRACE(memory.name);
            long points = faults::ForEachPoint([&](long n) {
                rt::native::ResetAll();
                Tarvelin2Harness h;
                h.Prepare();
                if (::testing::Test::HasFatalFailure()) {
                    return false;
                }
                EXPECT_EQ(h.m_pControl2->SetKeepLatest(TARVELIN_RECV, TRUE), S_OK);
                EXPECT_EQ(h.m_pFilter->Run(0), S_OK);
                std::vector<BYTE> kept;
                unsigned seed = 30;
                for (int i = 0; i < warm; ++i) {
                    TestSample sample(Pattern(kFrame, seed));
                    EXPECT_EQ(h.Deliver(kRecv, &sample), S_OK);
                    kept = Pattern(kFrame, seed++);
                }
                EXPECT_EQ(h.Latest(), kept);
                // Which delivery met the failure: the one during which the
                // point's count passed the armed call.
                const long armedAt = memory.calls() + n;
                std::vector<std::vector<BYTE>> bytes = {Pattern(kFrame, seed), Pattern(kFrame, seed + 1),
                                                        Pattern(2 * kFrame, seed + 2)};
                std::vector<HRESULT> answers;
                int failedAt = -1;
                const faults::Injection injection = faults::Inject(memory, n, [&] {
                    for (size_t i = 0; i < bytes.size(); ++i) {
                        TestSample sample(bytes[i]);
                        const long before = memory.calls();
                        answers.push_back(h.Deliver(kRecv, &sample));
                        if (before <= armedAt && armedAt < memory.calls()) {
                            failedAt = static_cast<int>(i);
                        }
                    }
                    return S_OK;
                });
                for (size_t i = 0; i < answers.size(); ++i) {
                    EXPECT_EQ(answers[i], S_OK) << "unit " << i << ": a unit not kept is still delivered";
                }
                const std::vector<Unit>& units = h.m_units[kRecv].units;
                EXPECT_EQ(units.size(), static_cast<size_t>(warm) + bytes.size());
                for (size_t i = 0; i < bytes.size(); ++i) {
                    if (warm + i < units.size()) {
                        EXPECT_EQ(units[warm + i].bytes, bytes[i]) << "unit " << i;
                    }
                    if (static_cast<int>(i) != failedAt) {
                        kept = bytes[i];
                    }
                }
                EXPECT_EQ(injection.consumed, failedAt >= 0);
                EXPECT_EQ(h.Latest(), kept) << "the failure was met by unit " << failedAt;
                TestSample after(Pattern(kFrame, seed + 3));
                EXPECT_EQ(h.Deliver(kRecv, &after), S_OK);
                EXPECT_EQ(h.Latest(), Pattern(kFrame, seed + 3)) << "the next unit is kept again";
                TarvelinPinStatistics stats = {};
                stats.cbSize = sizeof(stats);
                EXPECT_EQ(h.m_pControl2->GetPinStatistics(TARVELIN_RECV, &stats), S_OK);
                EXPECT_EQ(stats.unitsDelivered, static_cast<ULONGLONG>(warm) + bytes.size() + 1);
                EXPECT_EQ(stats.samplesRefused, 0u);
                EXPECT_EQ(h.m_pFilter->Stop(), S_OK);
                h.ReleaseAll();
                return injection.consumed;
            });
            std::printf("[ points   ] keep-latest after %d units: %ld in %s\n", warm, points, memory.name);
        }
    }
}

}  // namespace
