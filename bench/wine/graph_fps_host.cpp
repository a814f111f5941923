// Frames per second through whole graphs of Wine's filter graph manager. Our test source
// pushes one frame again and again, as fast as the sink takes it, on the calling thread, into a
// pin of the module's filter; an identical graph has Wine's Null Renderer in the filter's place.
// The two graphs run in turn, so that both figures come from the same moments of the machine.
// Neither graph has a clock and no sample carries a time, so nothing paces the runs. The
// filter's callbacks count what they are given: every run must deliver as many units as were
// pushed, each of the expected length, and every push must succeed.
//
//   graph_fps_host [--runs N]        (default 7 runs of each graph per figure)
//
// One JSON line per figure on standard output (record.h). The exit code is 1 when a check
// failed or a graph could not be measured.
#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "graph_clock.h"
#include "options.h"
#include "record.h"
#include "stopwatch.h"
#include "support/adopt.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/test_source.h"
#include "tarvelin.h"
#include "tarvelin_module.h"

using namespace tvbench;
using Microsoft::WRL::ComPtr;
using tvtest::VideoFormat;

namespace {

// Each run pushes frames for about this long.
constexpr double kRunSeconds = 0.25;

int g_failures = 0;

void Fail(const char* what, const std::string& where, HRESULT hr = S_OK)
{
    std::fprintf(stderr, "FAIL graph: %s [%s] (0x%08lX)\n", what, where.c_str(), static_cast<unsigned long>(hr));
    ++g_failures;
}

struct Tally {
    volatile LONG frames = 0;
    volatile LONG wrongLength = 0;
    LONG expectedLength = 0;
};

void __cdecl CountDelivery(void* context, BYTE* data, LONG length)
{
    auto* tally = static_cast<Tally*>(context);
    InterlockedIncrement(&tally->frames);
    if (length != tally->expectedLength)
        InterlockedIncrement(&tally->wrongLength);
}

enum class PinKind { kCapture, kPreview, kRecv };

struct FpsCase {
    PinKind kind;
    const wchar_t* pin;
    VideoFormat format;
    LONG width, height;
};

const FpsCase kCases[] = {
    {PinKind::kPreview, TARVELIN_PIN_PREVIEW, VideoFormat::RGB24, 1280, 720},
    {PinKind::kPreview, TARVELIN_PIN_PREVIEW, VideoFormat::RGB24, 1920, 1080},
    {PinKind::kCapture, TARVELIN_PIN_CAPTURE, VideoFormat::YV12, 1280, 720},
    {PinKind::kCapture, TARVELIN_PIN_CAPTURE, VideoFormat::YV12, 1920, 1080},
    {PinKind::kCapture, TARVELIN_PIN_CAPTURE, VideoFormat::I420, 1280, 720},
    {PinKind::kCapture, TARVELIN_PIN_CAPTURE, VideoFormat::I420, 1920, 1080},
    {PinKind::kRecv, TARVELIN_PIN_RECV, VideoFormat::YUY2, 1280, 720},
    {PinKind::kRecv, TARVELIN_PIN_RECV, VideoFormat::YUY2, 1920, 1080},
};

// Bytes of each unit the pin hands on: RGB24 preview frames become YUY2, everything else keeps
// its size (YV12 capture frames are re-ordered only).
LONG DeliveredBytes(const FpsCase& c)
{
    if (c.kind == PinKind::kPreview && c.format == VideoFormat::RGB24)
        return tvtest::FrameBytes(VideoFormat::YUY2, c.width, c.height);
    return tvtest::FrameBytes(c.format, c.width, c.height);
}

std::string Label(const FpsCase& c, bool nullRenderer)
{
    char text[128];
    std::snprintf(text, sizeof text, "%ls %s %ldx%ld%s", c.pin, tvtest::Name(c.format), c.width, c.height,
                  nullRenderer ? ", Null Renderer" : "");
    return text;
}

const char* AllocatorName(tvtest::AllocatorSource source)
{
    switch (source) {
        case tvtest::AllocatorSource::Downstream:
            return "downstream";
        case tvtest::AllocatorSource::Own:
            return "source's own";
        case tvtest::AllocatorSource::None:
            break;
    }
    return "none";
}

// The test source connected to one sink: a pin of the module's filter, or the Null Renderer.
class PushGraph {
public:
    PushGraph(const FpsCase& c, bool nullRenderer) : case_(c), null_(nullRenderer), label_(Label(c, nullRenderer))
    {
        ok_ = Open();
    }
    ~PushGraph()
    {
        if (graph_.control)
            graph_.control->Stop();
    }
    PushGraph(const PushGraph&) = delete;
    PushGraph& operator=(const PushGraph&) = delete;

    bool ok() const { return ok_; }
    const char* how() const { return how_; }
    const char* allocator() { return AllocatorName(source_->UsedAllocator()); }

    // Runs the graph, pushes `frames` frames and stops it; the seconds of the pushing, or a
    // negative number when a push failed or the filter did not deliver every frame.
    double Push(long frames)
    {
        if (!ok_)
            return -1;
        const LONG before = tally_.frames;
        // A renderer completes the pause, and so the graph its run, only once it holds a
        // sample: the first frame is pushed before the timing, and waits for that.
        HRESULT hr = graph_.control->Run();
        frame_.repeat = 1;
        if (SUCCEEDED(hr))
            hr = source_->PushOne(frame_);
        OAFilterState state = State_Stopped;
        if (hr != S_OK || graph_.control->GetState(5000, &state) != S_OK || state != State_Running) {
            Fail("graph not running", label_, hr);
            graph_.control->Stop();
            return -1;
        }
        frame_.repeat = static_cast<int>(frames);
        const double start = Seconds();
        const std::vector<HRESULT> results = source_->Push({frame_});
        const double seconds = Seconds() - start;
        graph_.control->Stop();

        const long refused = std::count_if(results.begin(), results.end(), [](HRESULT r) { return r != S_OK; });
        if (static_cast<long>(results.size()) != frames || refused) {
            Fail("pushes failed", label_, refused ? results[0] : S_OK);
            return -1;
        }
        if (!null_ && (tally_.frames - before != frames + 1 || tally_.wrongLength)) {
            char detail[160];
            std::snprintf(detail, sizeof detail, "%s: %ld delivered of %ld pushed, %ld of a wrong length",
                          label_.c_str(), tally_.frames - before, frames + 1, tally_.wrongLength);
            Fail("deliveries do not match the pushes", detail);
            return -1;
        }
        return seconds;
    }

private:
    bool Check(HRESULT hr, const char* what)
    {
        if (FAILED(hr))
            Fail(what, label_, hr);
        return SUCCEEDED(hr);
    }

    HRESULT AddSink(ComPtr<IPin>* input)
    {
        if (null_) {
            how_ = "Null Renderer";
            HRESULT hr = graph_.AddNew(tvtest::kClsidNullRenderer, L"Null Renderer", &sink_);
            if (SUCCEEDED(hr))
                *input = tvtest::NthPin(sink_.Get(), PINDIR_INPUT, 0);
            return FAILED(hr) ? hr : *input ? S_OK : E_NOINTERFACE;
        }
        HRESULT hr = CreateTarvelinFilter(&sink_, &how_);
        if (SUCCEEDED(hr))
            hr = graph_.graph->AddFilter(sink_.Get(), TARVELIN_FILTER_NAME);
        ComPtr<ITarvelin> control;
        if (SUCCEEDED(hr))
            hr = sink_->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control.GetAddressOf()));
        if (SUCCEEDED(hr) && case_.kind == PinKind::kCapture)
            hr = control->SetCaptureFormat(case_.width, case_.height, 30);
        if (SUCCEEDED(hr) && case_.kind == PinKind::kPreview)
            hr = control->SetPreviewFormat(case_.width, case_.height, 30);
        // Every pin gets the counting callback: a unit on another pin would be counted too.
        if (SUCCEEDED(hr))
            hr = control->SetCaptureCallback(CountDelivery, &tally_);
        if (SUCCEEDED(hr))
            hr = control->SetPreviewCallback(CountDelivery, &tally_);
        if (SUCCEEDED(hr))
            hr = control->SetRecvCallback(CountDelivery, &tally_);
        if (SUCCEEDED(hr))
            hr = sink_->FindPin(case_.pin, input->ReleaseAndGetAddressOf());
        return hr;
    }

    bool Open()
    {
        const LONG frameBytes = tvtest::FrameBytes(case_.format, case_.width, case_.height);
        tally_.expectedLength = DeliveredBytes(case_);
        frame_.bytes = tvtest::RandomBytes(frameBytes, 7);
        ComPtr<IPin> input;
        if (!Check(graph_.Create(), "filter graph") || !Check(AddSink(&input), "sink"))
            return false;
        source_ = tvtest::Adopt(
            tvtest::TestSource::Create(*tvtest::VideoInfoType(case_.format, case_.width, case_.height, 333333)));
        return Check(graph_.graph->AddFilter(source_.Get(), L"Bench Source"), "AddFilter source") &&
               Check(graph_.graph->ConnectDirect(source_->OutputPin(), input.Get(), nullptr), "ConnectDirect") &&
               Check(RemoveGraphClock(graph_.graph.Get()), "no clock");
    }

    const FpsCase& case_;
    const bool null_;
    std::string label_;
    bool ok_ = false;
    const char* how_ = "";
    Tally tally_;  // outlives the filter: the graph, which holds it, goes first
    tvtest::Graph graph_;
    ComPtr<IBaseFilter> sink_;
    ComPtr<tvtest::TestSource> source_;
    tvtest::SampleToPush frame_;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Frames that make a run of about kRunSeconds, from a short run.
long FramesPerRun(PushGraph& graph)
{
    const long probe = 16;
    const double seconds = graph.Push(probe);
    if (seconds < 0)
        return 0;
    const double perFrame = std::max(seconds / probe, 1e-6);
    return std::max(32L, std::min(200000L, static_cast<long>(kRunSeconds / perFrame)));
}

void MeasureCase(const FpsCase& c, int runs)
{
    PushGraph ours(c, false), null(c, true);
    if (!ours.ok() || !null.ok())
        return;
    const long oursFrames = FramesPerRun(ours), nullFrames = FramesPerRun(null);
    if (!oursFrames || !nullFrames)
        return;
    std::vector<double> oursFps, nullFps;
    for (int run = 0; run < runs; ++run) {
        const double a = ours.Push(oursFrames);
        const double b = null.Push(nullFrames);
        if (a <= 0 || b <= 0)
            return;
        oursFps.push_back(oursFrames / a);
        nullFps.push_back(nullFrames / b);
    }
    const double fps = Median(oursFps), reference = Median(nullFps);
    Record("graph")
        .Text("pin", std::string(c.pin, c.pin + wcslen(c.pin)))
        .Text("input", tvtest::Name(c.format))
        .Count("width", c.width)
        .Count("height", c.height)
        .Number("fps", fps)
        .Number("null_fps", reference)
        .Number("ratio", fps / reference)
        .Count("frames_per_run", oursFrames)
        .Count("null_frames_per_run", nullFrames)
        .Count("runs", runs)
        .Text("filter", ours.how())
        .Text("allocator", ours.allocator())
        .Text("null_allocator", null.allocator())
        .Print();
    std::fprintf(stderr, "graph: %s done\n", Label(c, false).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = RunsOption(argc, argv, 7);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (const FpsCase& c : kCases)
        MeasureCase(c, runs);
    CoUninitialize();
    return g_failures ? 1 : 0;
}
