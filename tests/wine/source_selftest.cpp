// Self-test of the test source filter against Wine's own filters: the Null
// Renderer and the Sample Grabber, which offer no allocator, and the Smart
// Tee, which offers its input allocator and needs at least 4 buffers in it.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstring>
#include <vector>

#include "support/check.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/test_source.h"

using namespace tvtest;

namespace {

const REFERENCE_TIME kFrame30 = 333333;

// What a Sample Grabber saw of one sample.
struct Seen {
    std::vector<BYTE> bytes;
    bool preroll;
    bool timed;
    REFERENCE_TIME start, stop;
    DWORD thread;
};

// Records every sample that reaches a Sample Grabber.
class Probe : public ISampleGrabberCB {
public:
    Probe() { InitializeCriticalSection(&lock_); }
    ~Probe() { DeleteCriticalSection(&lock_); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the stack of the test
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override
    {
        Seen seen = {};
        BYTE* data = nullptr;
        if (SUCCEEDED(sample->GetPointer(&data)) && sample->GetActualDataLength() > 0)
            seen.bytes.assign(data, data + sample->GetActualDataLength());
        seen.preroll = sample->IsPreroll() == S_OK;
        seen.timed = SUCCEEDED(sample->GetTime(&seen.start, &seen.stop));
        seen.thread = GetCurrentThreadId();
        EnterCriticalSection(&lock_);
        seen_.push_back(seen);
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

    std::vector<Seen> Take()
    {
        EnterCriticalSection(&lock_);
        std::vector<Seen> seen;
        seen.swap(seen_);
        LeaveCriticalSection(&lock_);
        return seen;
    }

private:
    CRITICAL_SECTION lock_;
    std::vector<Seen> seen_;
};

HRESULT AttachProbe(IBaseFilter* grabber, Probe* probe)
{
    ComPtr<ISampleGrabber> sg;
    HRESULT hr = grabber->QueryInterface(IID_PPV_ARGS(&sg));
    if (SUCCEEDED(hr))
        hr = sg->SetCallback(probe, 0);  // 0: SampleCB
    return hr;
}

// Each pushed sample arrived once, in order, with its bytes and flags.
void CheckSeen(const std::vector<SampleToPush>& pushed, const std::vector<Seen>& seen, bool timesKept)
{
    size_t n = 0;
    for (const SampleToPush& item : pushed)
        n += item.repeat;
    if (!CHECK_EQ(seen.size(), n))
        return;
    size_t i = 0;
    for (const SampleToPush& item : pushed) {
        for (int copy = 0; copy < item.repeat; ++copy, ++i) {
            tvcheck::Scope scope("sample %u", (unsigned)i);
            CHECK(seen[i].bytes == item.bytes);
            CHECK_EQ(seen[i].preroll, item.preroll);
            if (!timesKept)
                continue;
            CHECK_EQ(seen[i].timed, item.timed);
            if (item.timed && seen[i].timed) {
                REFERENCE_TIME step = item.stop - item.start;
                CHECK_EQ(seen[i].start, item.start + copy * step);
                CHECK_EQ(seen[i].stop, item.stop + copy * step);
            }
        }
    }
}

bool AllOk(const std::vector<HRESULT>& results, size_t expected)
{
    if (results.size() != expected)
        return false;
    for (HRESULT hr : results)
        if (hr != S_OK)
            return false;
    return true;
}

// The media-type builders and the Null Renderer path: the agreed type is the
// offered one, untimed samples are taken while running and refused once stopped.
void NullRendererTakesEachFormat()
{
    struct Case {
        VideoFormat format;
        bool vih2;
        LONG width, height;
    };
    const Case cases[] = {
        {VideoFormat::YUY2, false, 320, 240},
        {VideoFormat::I420, true, 176, 144},
        {VideoFormat::RGB24, false, 64, -48},
        {VideoFormat::YV12, true, 1280, 720},
    };
    for (const Case& c : cases) {
        tvcheck::Scope scope("%s %s %ldx%ld", Name(c.format), c.vih2 ? "VIH2" : "VIH", c.width, c.height);
        MediaType type = c.vih2 ? VideoInfo2Type(c.format, c.width, c.height, kFrame30)
                                : VideoInfoType(c.format, c.width, c.height, kFrame30);
        const BITMAPINFOHEADER& bmi =
            c.vih2 ? type.format<VIDEOINFOHEADER2>()->bmiHeader : type.format<VIDEOINFOHEADER>()->bmiHeader;
        const LONG frame = FrameBytes(c.format, c.width, c.height);
        CHECK(IsEqualGUID(type->subtype, Subtype(c.format)));
        CHECK_EQ(bmi.biWidth, c.width);
        CHECK_EQ(bmi.biHeight, c.height);
        CHECK_EQ(bmi.biSizeImage, frame);
        CHECK_EQ(type->lSampleSize, frame);

        Graph g;
        if (!CHECK_HR(g.Create(), S_OK))
            return;
        ComPtr<IBaseFilter> renderer;
        CHECK_HR(g.AddNew(kClsidNullRenderer, L"Null Renderer", &renderer), S_OK);
        ComPtr<TestSource> src;
        src.Attach(TestSource::Create(*type));
        CHECK_HR(g.graph->AddFilter(src.Get(), L"Source"), S_OK);
        ComPtr<IPin> in = NthPin(renderer.Get(), PINDIR_INPUT, 0);
        if (!CHECK(in))
            return;
        if (!CHECK_HR(g.graph->ConnectDirect(src->OutputPin(), in.Get(), nullptr), S_OK))
            return;
        CHECK_HR(g.graph->ConnectDirect(src->OutputPin(), in.Get(), nullptr), VFW_E_ALREADY_CONNECTED);
        CHECK(src->UsedAllocator() == AllocatorSource::Own);  // Wine's renderer offers none
        CHECK(src->AllocatorProperties().cbBuffer >= frame);

        AM_MEDIA_TYPE agreed = {};
        CHECK_HR(in->ConnectionMediaType(&agreed), S_OK);
        CHECK(SameMediaType(agreed, *type));
        FreeMediaTypeBlock(agreed);

        CHECK(SUCCEEDED(g.control->Run()));
        CHECK(AllOk(src->Push({{FilledBytes(frame, 0x5a), false, false, 0, 0, true, false, nullptr, 5}}), 5));
        CHECK_HR(g.control->Stop(), S_OK);
        CHECK(FAILED(src->PushOne({FilledBytes(frame, 0x5a)})));
    }
}

// The Sample Grabber path: no allocator offered, so the source makes its own;
// the grabber sees the bytes, flags and times pushed, on the pushing thread,
// and sees the name under which the source joined the graph.
void GrabberSeesWhatWasPushed()
{
    const LONG width = 64, height = 32;
    MediaType type = VideoInfoType(VideoFormat::I420, width, height, kFrame30);
    Probe probe;  // outlives the graph, which holds it
    Graph g;
    if (!CHECK_HR(g.Create(), S_OK))
        return;
    ComPtr<IBaseFilter> grabber;
    CHECK_HR(g.AddNew(kClsidSampleGrabber, L"Grabber", &grabber), S_OK);
    CHECK_HR(AttachProbe(grabber.Get(), &probe), S_OK);
    ComPtr<TestSource> src;
    src.Attach(TestSource::Create(*type));
    CHECK_HR(g.graph->AddFilter(src.Get(), L"Nubrix AVStream Device"), S_OK);
    ComPtr<IPin> in = NthPin(grabber.Get(), PINDIR_INPUT, 0);
    if (!CHECK(in))
        return;
    if (!CHECK_HR(g.graph->ConnectDirect(src->OutputPin(), in.Get(), nullptr), S_OK))
        return;
    CHECK(src->UsedAllocator() == AllocatorSource::Own);

    ComPtr<IPin> upstream;
    CHECK_HR(in->ConnectedTo(&upstream), S_OK);
    CHECK(SameObject(upstream.Get(), src->OutputPin()));
    CHECK(OwnerFilterName(upstream.Get()) == L"Nubrix AVStream Device");

    const std::vector<SampleToPush> pushed = {
        {PatternBytes(1000, 1), true, false},
        {PatternBytes(2000, 2), true, true, 0, kFrame30},
        {PatternBytes(500, 3), false, true, kFrame30, 2 * kFrame30},
        {PatternBytes(1, 4), false, false},
        {PatternBytes(3072, 5), false, true, 0, kFrame30, true, false, nullptr, 4},
    };
    CHECK(SUCCEEDED(g.control->Run()));

    // On the calling thread.
    CHECK(AllOk(src->Push(pushed), 8));
    std::vector<Seen> seen = probe.Take();
    CheckSeen(pushed, seen, true);
    CHECK(!seen.empty() && seen[0].thread == GetCurrentThreadId());

    // On the worker thread.
    std::vector<HRESULT> results;
    CHECK(src->StartPush(pushed));
    CHECK(src->WaitPush(10000, &results));
    CHECK(AllOk(results, 8));
    seen = probe.Take();
    CheckSeen(pushed, seen, true);
    CHECK(!seen.empty() && seen.back().thread == src->PushThreadId() && seen.back().thread != GetCurrentThreadId());

    CHECK_HR(g.control->Stop(), S_OK);
    CHECK_HR(src->PushOne({PatternBytes(100, 6)}), VFW_E_NOT_COMMITTED);  // no buffer once stopped
    CHECK(probe.Take().empty());
    // With the allocator committed by hand the sample reaches the input pin;
    // Wine's grabber takes it even while stopped.
    CHECK_HR(src->CommitAllocator(), S_OK);
    CHECK_HR(src->PushOne({PatternBytes(100, 6)}), S_OK);
    CHECK_EQ(probe.Take().size(), 1);
}

// The Smart Tee path: the source takes the tee's input allocator with 4 buffers,
// and both outputs receive every sample with its bytes and preroll flag.
void SmartTeeFeedsBothOutputs()
{
    MediaType type = VideoInfoType(VideoFormat::YUY2, 160, 120, kFrame30);
    const LONG frame = FrameBytes(VideoFormat::YUY2, 160, 120);
    Probe capture, preview;  // outlive the graph, which holds them
    Graph g;
    if (!CHECK_HR(g.Create(), S_OK))
        return;
    ComPtr<IBaseFilter> tee, grabCapture, grabPreview;
    CHECK_HR(g.AddNew(CLSID_SmartTee, L"Smart Tee", &tee), S_OK);
    CHECK_HR(g.AddNew(kClsidSampleGrabber, L"Capture Grabber", &grabCapture), S_OK);
    CHECK_HR(g.AddNew(kClsidSampleGrabber, L"Preview Grabber", &grabPreview), S_OK);
    CHECK_HR(AttachProbe(grabCapture.Get(), &capture), S_OK);
    CHECK_HR(AttachProbe(grabPreview.Get(), &preview), S_OK);
    ComPtr<TestSource> src;
    src.Attach(TestSource::Create(*type));
    src->SetAllocatorRequest({4, 0, 1, 0});
    CHECK_HR(g.graph->AddFilter(src.Get(), L"Source"), S_OK);

    ComPtr<IPin> teeIn = NthPin(tee.Get(), PINDIR_INPUT, 0);
    ComPtr<IPin> teeCapture = NthPin(tee.Get(), PINDIR_OUTPUT, 0);
    ComPtr<IPin> teePreview = NthPin(tee.Get(), PINDIR_OUTPUT, 1);
    if (!CHECK(teeIn && teeCapture && teePreview))
        return;
    CHECK(PinName(teeCapture.Get()) == L"Capture");
    CHECK(PinName(teePreview.Get()) == L"Preview");
    if (!CHECK_HR(g.graph->ConnectDirect(src->OutputPin(), teeIn.Get(), nullptr), S_OK))
        return;
    CHECK(src->UsedAllocator() == AllocatorSource::Downstream);
    CHECK(src->AllocatorProperties().cBuffers >= 4);
    CHECK_HR(g.graph->ConnectDirect(teeCapture.Get(), NthPin(grabCapture.Get(), PINDIR_INPUT, 0).Get(), nullptr), S_OK);
    CHECK_HR(g.graph->ConnectDirect(teePreview.Get(), NthPin(grabPreview.Get(), PINDIR_INPUT, 0).Get(), nullptr), S_OK);

    const std::vector<SampleToPush> pushed = {
        {PatternBytes(frame, 10), true, true, 0, kFrame30},
        {PatternBytes(frame, 20), false, true, kFrame30, 2 * kFrame30, true, false, nullptr, 5},
    };
    CHECK(SUCCEEDED(g.control->Run()));
    std::vector<HRESULT> results;
    CHECK(src->StartPush(pushed));
    CHECK(src->WaitPush(10000, &results));
    CHECK(AllOk(results, 6));
    CHECK_HR(g.control->Stop(), S_OK);
    {
        tvcheck::Scope scope("capture output");
        CheckSeen(pushed, capture.Take(), true);
    }
    {
        tvcheck::Scope scope("preview output");
        CheckSeen(pushed, preview.Take(), false);
    }
}

}  // namespace

int main()
{
    tvcheck::init();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    NullRendererTakesEachFormat();
    GrabberSeesWhatWasPushed();
    SmartTeeFeedsBothOutputs();
    CoUninitialize();
    return tvcheck::finish();
}
