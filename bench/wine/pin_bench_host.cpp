// Per-frame cost of the real module's pins under Wine's run time. The filter comes from the
// registered module (tarvelin_module.h) into a graph of Wine's filter graph manager, with no
// clock; our test source connects to one pin and the samples come from the allocator the two
// agree on, the run time's standard memory allocator. Each timed operation is one
// IMemInputPin::Receive on the pin, beside memcpy of the same sample's bytes into a buffer of
// the host, timed in the same runs:
// - "Preview In", RGB24 converted into YUY2, at 1280x720 and 1920x1080;
// - "Capture In", YV12 re-ordered into I420, at the same sizes;
// - "Recv In", an I420 sample passed through, the cost of one Receive.
// "hot" receives one sample again and again; "memory" visits samples making three times the
// last-level cache (frame_pool.h). Before timing, the first delivery is checked against the
// expected bytes; afterwards, the count of deliveries against the count of Receive calls.
//
//   pin_bench_host [--runs N]        (default 15 timed batches per figure)
//
// One JSON line per figure on standard output (record.h). The exit code is 1 when a check
// failed or a pin could not be measured.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch_timer.h"
#include "convert/bgr24_to_yuy2.h"
#include "frame_pool.h"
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

int g_failures = 0;

void Fail(const char* what, const std::string& where, HRESULT hr = S_OK)
{
    std::fprintf(stderr, "FAIL pin: %s [%s] (0x%08lX)\n", what, where.c_str(), static_cast<unsigned long>(hr));
    ++g_failures;
}

// ---------------------------------------------------------------------------
// The host's callbacks.

// Counts deliveries; reads the last byte, as a host that looks at the data would.
struct Tally {
    LONG frames = 0;
    LONGLONG bytes = 0;
    BYTE last = 0;
};

void __cdecl CountDelivery(void* context, BYTE* data, LONG length)
{
    auto* tally = static_cast<Tally*>(context);
    ++tally->frames;
    tally->bytes += length;
    tally->last = data[length - 1];
}

// Copies each delivery; nothing is thrown back into the module.
void __cdecl KeepDelivery(void* context, BYTE* data, LONG length)
{
    try {
        static_cast<std::vector<std::vector<BYTE>>*>(context)->emplace_back(data, data + length);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// What each pin should make of a frame.

using Expect = std::vector<BYTE> (*)(const BYTE* frame, LONG width, LONG height);

std::vector<BYTE> AsItCame(const BYTE* frame, LONG width, LONG height)
{
    return std::vector<BYTE>(frame, frame + tvtest::FrameBytes(VideoFormat::I420, width, height));
}

// Luma as it is, then the second chroma plane, then the first.
std::vector<BYTE> Yv12AsI420(const BYTE* frame, LONG width, LONG height)
{
    const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
    std::vector<BYTE> out(frame, frame + luma);
    out.insert(out.end(), frame + luma + chroma, frame + luma + 2 * chroma);
    out.insert(out.end(), frame + luma, frame + luma + chroma);
    return out;
}

// Top-down YUY2 of a bottom-up RGB24 frame (rows of width * 3 bytes, a multiple of 4 here),
// by the reference row routine.
std::vector<BYTE> Rgb24AsYuy2(const BYTE* frame, LONG width, LONG height)
{
    std::vector<BYTE> out(static_cast<size_t>(width) * height * 2);
    const size_t pitch = static_cast<size_t>(width) * 3;
    for (LONG k = 0; k < height; ++k)
        convert::reference::Bgr24ToYuy2Row(frame + (height - 1 - k) * pitch, out.data() + k * width * 2, width);
    return out;
}

// ---------------------------------------------------------------------------
// The cases.

enum class PinKind { kCapture, kPreview, kRecv };

struct PinCase {
    PinKind kind;
    const wchar_t* pin;
    VideoFormat input;
    const char* output;
    LONG width, height;
    Expect expect;
    bool passThrough;  // one figure: the time of a Receive, hot
};

const PinCase kCases[] = {
    {PinKind::kPreview, TARVELIN_PIN_PREVIEW, VideoFormat::RGB24, "YUY2", 1280, 720, Rgb24AsYuy2, false},
    {PinKind::kPreview, TARVELIN_PIN_PREVIEW, VideoFormat::RGB24, "YUY2", 1920, 1080, Rgb24AsYuy2, false},
    {PinKind::kCapture, TARVELIN_PIN_CAPTURE, VideoFormat::YV12, "I420", 1280, 720, Yv12AsI420, false},
    {PinKind::kCapture, TARVELIN_PIN_CAPTURE, VideoFormat::YV12, "I420", 1920, 1080, Yv12AsI420, false},
    {PinKind::kRecv, TARVELIN_PIN_RECV, VideoFormat::I420, "I420", 1280, 720, AsItCame, true},
};

std::string Label(const PinCase& c)
{
    char text[96];
    std::snprintf(text, sizeof text, "%ls %s %ldx%ld", c.pin, tvtest::Name(c.input), c.width, c.height);
    return text;
}

// ---------------------------------------------------------------------------
// One connected, running pin and the samples to give it.

class PinRig {
public:
    PinRig(const PinCase& c, size_t slots) : case_(c), label_(Label(c)) { ok_ = Open(slots); }
    ~PinRig()
    {
        for (IMediaSample* sample : samples_)
            sample->Release();
        samples_.clear();
        if (graph_.control)
            graph_.control->Stop();
    }
    PinRig(const PinRig&) = delete;
    PinRig& operator=(const PinRig&) = delete;

    bool ok() const { return ok_; }
    const char* how() const { return how_; }
    size_t slots() const { return samples_.size(); }
    IMediaSample* sample(size_t i) const { return samples_[i]; }
    const BYTE* data(size_t i) const { return data_[i]; }
    LONG frameBytes() const { return frameBytes_; }
    HRESULT Receive(size_t i) { return input_->Receive(samples_[i]); }

    HRESULT SetCallback(SampleCallback callback, void* context)
    {
        switch (case_.kind) {
            case PinKind::kCapture:
                return control_->SetCaptureCallback(callback, context);
            case PinKind::kPreview:
                return control_->SetPreviewCallback(callback, context);
            case PinKind::kRecv:
                break;
        }
        return control_->SetRecvCallback(callback, context);
    }

private:
    bool Check(HRESULT hr, const char* what)
    {
        if (FAILED(hr))
            Fail(what, label_, hr);
        return SUCCEEDED(hr);
    }

    bool Open(size_t slots)
    {
        frameBytes_ = tvtest::FrameBytes(case_.input, case_.width, case_.height);
        if (!Check(graph_.Create(), "filter graph") || !Check(CreateTarvelinFilter(&filter_, &how_), "module") ||
            !Check(graph_.graph->AddFilter(filter_.Get(), TARVELIN_FILTER_NAME), "AddFilter") ||
            !Check(filter_->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control_.GetAddressOf())),
                   "ITarvelin"))
            return false;
        if (case_.kind == PinKind::kCapture &&
            !Check(control_->SetCaptureFormat(case_.width, case_.height, 30), "SetCaptureFormat"))
            return false;
        if (case_.kind == PinKind::kPreview &&
            !Check(control_->SetPreviewFormat(case_.width, case_.height, 30), "SetPreviewFormat"))
            return false;

        source_ = tvtest::Adopt(
            tvtest::TestSource::Create(*tvtest::VideoInfoType(case_.input, case_.width, case_.height, 333333)));
        source_->SetAllocatorRequest({static_cast<LONG>(slots), frameBytes_, 1, 0});
        ComPtr<IPin> pin;
        if (!Check(graph_.graph->AddFilter(source_.Get(), L"Bench Source"), "AddFilter source") ||
            !Check(filter_->FindPin(case_.pin, &pin), "FindPin") ||
            !Check(graph_.graph->ConnectDirect(source_->OutputPin(), pin.Get(), nullptr), "ConnectDirect") ||
            !Check(RemoveGraphClock(graph_.graph.Get()), "no clock") || !Check(graph_.control->Run(), "Run"))
            return false;
        OAFilterState state = State_Stopped;
        if (graph_.control->GetState(5000, &state) != S_OK || state != State_Running) {
            Fail("graph not running", label_);
            return false;
        }

        // The allocator the source and the pin agreed on, committed by the run.
        *input_.GetAddressOf() = source_->ConnectedInput();
        ComPtr<IMemAllocator> allocator;
        if (!input_ || !Check(input_->GetAllocator(&allocator), "GetAllocator"))
            return false;
        for (size_t i = 0; i < slots; ++i) {
            IMediaSample* sample = nullptr;
            if (!Check(allocator->GetBuffer(&sample, nullptr, nullptr, 0), "GetBuffer"))
                return false;
            samples_.push_back(sample);
            BYTE* data = nullptr;
            if (!Check(sample->GetPointer(&data), "GetPointer"))
                return false;
            if (sample->GetSize() < frameBytes_) {
                Fail("sample smaller than a frame", label_);
                return false;
            }
            FillPseudoRandom(data, frameBytes_, static_cast<uint32_t>(100 + i));
            sample->SetActualDataLength(frameBytes_);
            sample->SetTime(nullptr, nullptr);
            sample->SetSyncPoint(TRUE);
            data_.push_back(data);
        }
        return true;
    }

    const PinCase& case_;
    std::string label_;
    bool ok_ = false;
    const char* how_ = "";
    LONG frameBytes_ = 0;
    tvtest::Graph graph_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<ITarvelin> control_;
    ComPtr<tvtest::TestSource> source_;
    ComPtr<IMemInputPin> input_;
    std::vector<IMediaSample*> samples_;
    std::vector<const BYTE*> data_;
};

// The first delivery of the first sample equals what the pin should make of it; its length,
// or 0 when it does not.
LONG FirstDeliveryBytes(PinRig& rig, const PinCase& c)
{
    std::vector<std::vector<BYTE>> kept;
    if (FAILED(rig.SetCallback(KeepDelivery, &kept)))
        return 0;
    const HRESULT hr = rig.Receive(0);
    rig.SetCallback(nullptr, nullptr);
    if (hr != S_OK || kept.size() != 1) {
        Fail("first Receive did not deliver one unit", Label(c), hr);
        return 0;
    }
    if (kept[0] != c.expect(rig.data(0), c.width, c.height)) {
        Fail("first delivery differs from the expected bytes", Label(c));
        return 0;
    }
    return static_cast<LONG>(kept[0].size());
}

struct ReceiveCounts {
    LONG calls = 0;
    LONG failed = 0;
};

// Every Receive delivered one unit of the output's size.
void CheckDeliveries(const Tally& tally, const ReceiveCounts& counts, LONG outputBytes, const PinCase& c)
{
    if (counts.failed)
        Fail("Receive failed during the runs", Label(c));
    if (tally.frames != counts.calls || tally.bytes != static_cast<LONGLONG>(outputBytes) * counts.calls) {
        char detail[160];
        std::snprintf(detail, sizeof detail, "%s: %ld deliveries of %lld bytes for %ld Receive calls", Label(c).c_str(),
                      tally.frames, tally.bytes, counts.calls);
        Fail("deliveries do not match the Receive calls", detail);
    }
}

Record Describe(const PinCase& c, const PinRig& rig, Residence residence)
{
    Record r("pin");
    r.Text("pin", std::string(c.pin, c.pin + wcslen(c.pin)))
        .Text("input", tvtest::Name(c.input))
        .Text("output", c.output)
        .Count("width", c.width)
        .Count("height", c.height)
        .Text("residence", ResidenceName(residence))
        .Text("filter", rig.how());
    return r;
}

// One Receive again and again on one sample.
void MeasurePassThrough(PinRig& rig, const PinCase& c, int runs, LONG outputBytes)
{
    Tally tally;
    ReceiveCounts counts;
    rig.SetCallback(CountDelivery, &tally);
    const auto receive = [&] {
        ++counts.calls;
        if (rig.Receive(0) != S_OK)
            ++counts.failed;
    };
    BatchTimer timer;
    timer.Calibrate(receive);
    for (int run = 0; run < runs; ++run)
        timer.Run(receive);
    rig.SetCallback(nullptr, nullptr);
    CheckDeliveries(tally, counts, outputBytes, c);
    Describe(c, rig, Residence::kHot)
        .Number("ns_per_receive", timer.Median() * 1e9)
        .Count("runs", timer.Batches())
        .Count("receives_per_run", timer.PerBatch())
        .Print();
}

// Receive beside memcpy of the same sample into the host's buffer, one or all samples in turn.
void MeasurePerFrame(PinRig& rig, const PinCase& c, Residence residence, int runs, LONG outputBytes, BYTE* copyTarget)
{
    const size_t visited = residence == Residence::kHot ? 1 : rig.slots();
    const size_t bytes = static_cast<size_t>(rig.frameBytes());
    size_t next = 0;
    Tally tally;
    ReceiveCounts counts;
    rig.SetCallback(CountDelivery, &tally);
    const auto receive = [&] {
        next = next + 1 == visited ? 0 : next + 1;
        ++counts.calls;
        if (rig.Receive(next) != S_OK)
            ++counts.failed;
    };
    const auto copy = [&] {
        next = next + 1 == visited ? 0 : next + 1;
        std::memcpy(copyTarget, rig.data(next), bytes);
        KeepAlive(copyTarget);
    };
    BatchTimer receiveTimer, copyTimer;
    copyTimer.Calibrate(copy);
    receiveTimer.Calibrate(receive);
    for (int run = 0; run < runs; ++run) {
        copyTimer.Run(copy);
        receiveTimer.Run(receive);
    }
    rig.SetCallback(nullptr, nullptr);
    CheckDeliveries(tally, counts, outputBytes, c);
    Describe(c, rig, residence)
        .Number("us", receiveTimer.Median() * 1e6)
        .Number("memcpy_us", copyTimer.Median() * 1e6)
        .Number("ratio", receiveTimer.Median() / copyTimer.Median())
        .Count("source_bytes", static_cast<long long>(bytes))
        .Count("samples", static_cast<long long>(visited))
        .Count("runs", receiveTimer.Batches())
        .Count("frames_per_run", receiveTimer.PerBatch())
        .Print();
}

void MeasureCase(const PinCase& c, int runs)
{
    const LONG frameBytes = tvtest::FrameBytes(c.input, c.width, c.height);
    const size_t slots = c.passThrough ? 1 : FramesFor(Residence::kMemory, frameBytes);
    PinRig rig(c, slots);
    const LONG outputBytes = rig.ok() ? FirstDeliveryBytes(rig, c) : 0;
    if (outputBytes == 0)
        return;
    if (c.passThrough) {
        MeasurePassThrough(rig, c, runs, outputBytes);
    } else {
        BYTE* target = static_cast<BYTE*>(VirtualAlloc(nullptr, frameBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!target) {
            Fail("no memory for the copy target", Label(c));
            return;
        }
        std::memset(target, 0, frameBytes);
        for (const Residence residence : {Residence::kHot, Residence::kMemory})
            MeasurePerFrame(rig, c, residence, runs, outputBytes, target);
        VirtualFree(target, 0, MEM_RELEASE);
    }
    std::fprintf(stderr, "pin: %s done (%u samples)\n", Label(c).c_str(), static_cast<unsigned>(rig.slots()));
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = RunsOption(argc, argv, 15);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The module's pins choose their conversion by the same CPU features as this process.
    convert::SelectBgr24ToYuy2Row();
    Record("pin_setup")
        .Text("cpu_routine", convert::Bgr24ToYuy2RowName())
        .Count("last_level_cache_bytes", static_cast<long long>(LastLevelCacheBytes()))
        .Count("runs", runs)
        .Print();
    for (const PinCase& c : kCases)
        MeasureCase(c, runs);
    CoUninitialize();
    return g_failures ? 1 : 0;
}
