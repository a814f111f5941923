// Per-frame cost of the real module's pins under Wine's run time. The filter comes from the
// registered module (tarvelin_module.h) into a graph of Wine's filter graph manager, with no
// clock; our test source connects to one pin and the samples come from the allocator the two
// agree on, the run time's standard memory allocator. Each timed operation is one
// IMemInputPin::Receive on the pin, beside memcpy of the same sample's bytes into a buffer of
// the host, timed in the same runs:
// - "Preview In", RGB24 converted into YUY2, at 1280x720 and 1920x1080;
// - "Capture In", YV12 re-ordered into I420, at the same sizes;
// - "Recv In", an I420 sample passed through, the cost of one Receive: to the sample callback,
//   and to an ITarvelin2 unit callback instead.
// Then "Capture In" behind the encoder device (the source joins the graph under the device's
// name and offers the encoded subtype): one timed operation is a unit of 1 MiB given as 4 KiB
// or 64 KiB fragments, one Receive each, all but the last marked preroll, which the pin
// assembles and delivers once; beside memcpy of a 1 MiB unit.
// "hot" receives one sample (one unit) again and again; "memory" visits samples making three
// times the last-level cache (frame_pool.h). Before timing, the first delivery is checked
// against the expected bytes; afterwards, the count of deliveries against the count of
// samples (units) sent.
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
#include <utility>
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

std::string Narrow(const wchar_t* text) { return std::string(text, text + wcslen(text)); }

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

// The same for a unit record.
void __cdecl CountUnit(void* context, const TarvelinUnit* unit)
{
    CountDelivery(context, const_cast<BYTE*>(unit->data), unit->length);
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

// The encoder device's units: one size, given in fragments of each of these sizes.
const wchar_t kEncoderDeviceName[] = L"Nubrix AVStream Device";
constexpr LONG kUnitBytes = 1 << 20;
const LONG kFragmentBytes[] = {4 << 10, 64 << 10};

std::string UnitLabel(LONG fragmentBytes)
{
    char text[96];
    std::snprintf(text, sizeof text, "%ls encoder device, %ld MiB unit in %ld KiB fragments", TARVELIN_PIN_CAPTURE,
                  kUnitBytes >> 20, fragmentBytes >> 10);
    return text;
}

// ---------------------------------------------------------------------------
// One connected, running pin and the samples to give it.

// What a rig connects and how it fills its samples.
struct RigPlan {
    PinKind kind;
    const wchar_t* pin;
    std::string label;
    const wchar_t* sourceName;  // the name the source joins the graph under
    tvtest::MediaType type;
    LONG width, height;  // the format required of the pin; 0 keeps its default
    LONG sampleBytes;    // data in every sample
    size_t slots;
    // 1: every sample a whole frame. More: consecutive samples form a unit, all but the unit's
    // last marked preroll.
    size_t fragmentsPerUnit;
};

RigPlan FramePlan(const PinCase& c, size_t slots)
{
    return {c.kind,
            c.pin,
            Label(c),
            L"Bench Source",
            tvtest::VideoInfoType(c.input, c.width, c.height, 333333),
            c.width,
            c.height,
            tvtest::FrameBytes(c.input, c.width, c.height),
            slots,
            1};
}

RigPlan DevicePlan(LONG fragmentBytes, size_t units)
{
    const size_t fragments = static_cast<size_t>(kUnitBytes / fragmentBytes);
    return {PinKind::kCapture,
            TARVELIN_PIN_CAPTURE,
            UnitLabel(fragmentBytes),
            kEncoderDeviceName,
            tvtest::CustomType(MEDIATYPE_Video, MEDIASUBTYPE_TarvelinEncoded, FORMAT_None, nullptr, 0),
            0,
            0,
            fragmentBytes,
            units * fragments,
            fragments};
}

class PinRig {
public:
    explicit PinRig(RigPlan plan) : plan_(std::move(plan)) { ok_ = Open(); }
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
    const std::string& label() const { return plan_.label; }
    const wchar_t* pin() const { return plan_.pin; }
    size_t slots() const { return samples_.size(); }
    size_t fragmentsPerUnit() const { return plan_.fragmentsPerUnit; }
    const BYTE* data(size_t i) const { return data_[i]; }
    LONG sampleBytes() const { return plan_.sampleBytes; }
    HRESULT Receive(size_t i) { return input_->Receive(samples_[i]); }

    HRESULT SetCallback(SampleCallback callback, void* context)
    {
        switch (plan_.kind) {
            case PinKind::kCapture:
                return control_->SetCaptureCallback(callback, context);
            case PinKind::kPreview:
                return control_->SetPreviewCallback(callback, context);
            case PinKind::kRecv:
                break;
        }
        return control_->SetRecvCallback(callback, context);
    }

    HRESULT SetUnitCallback(TarvelinUnitCallback callback, void* context)
    {
        const ULONG index = plan_.kind == PinKind::kCapture   ? TARVELIN_CAPTURE
                            : plan_.kind == PinKind::kPreview ? TARVELIN_PREVIEW
                                                              : TARVELIN_RECV;
        return control2_->SetUnitCallback(index, callback, context, nullptr);
    }

private:
    bool Check(HRESULT hr, const char* what)
    {
        if (FAILED(hr))
            Fail(what, plan_.label, hr);
        return SUCCEEDED(hr);
    }

    bool Open()
    {
        if (!Check(graph_.Create(), "filter graph") || !Check(CreateTarvelinFilter(&filter_, &how_), "module") ||
            !Check(graph_.graph->AddFilter(filter_.Get(), TARVELIN_FILTER_NAME), "AddFilter") ||
            !Check(filter_->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control_.GetAddressOf())),
                   "ITarvelin") ||
            !Check(filter_->QueryInterface(IID_ITarvelin2, reinterpret_cast<void**>(control2_.GetAddressOf())),
                   "ITarvelin2"))
            return false;
        if (plan_.width > 0 && plan_.kind == PinKind::kCapture &&
            !Check(control_->SetCaptureFormat(plan_.width, plan_.height, 30), "SetCaptureFormat"))
            return false;
        if (plan_.width > 0 && plan_.kind == PinKind::kPreview &&
            !Check(control_->SetPreviewFormat(plan_.width, plan_.height, 30), "SetPreviewFormat"))
            return false;

        source_ = tvtest::Adopt(tvtest::TestSource::Create(*plan_.type));
        source_->SetAllocatorRequest({static_cast<LONG>(plan_.slots), plan_.sampleBytes, 1, 0});
        ComPtr<IPin> pin;
        if (!Check(graph_.graph->AddFilter(source_.Get(), plan_.sourceName), "AddFilter source") ||
            !Check(filter_->FindPin(plan_.pin, &pin), "FindPin") ||
            !Check(graph_.graph->ConnectDirect(source_->OutputPin(), pin.Get(), nullptr), "ConnectDirect") ||
            !Check(RemoveGraphClock(graph_.graph.Get()), "no clock") || !Check(graph_.control->Run(), "Run"))
            return false;
        OAFilterState state = State_Stopped;
        if (graph_.control->GetState(5000, &state) != S_OK || state != State_Running) {
            Fail("graph not running", plan_.label);
            return false;
        }

        // The allocator the source and the pin agreed on, committed by the run.
        *input_.GetAddressOf() = source_->ConnectedInput();
        ComPtr<IMemAllocator> allocator;
        if (!input_ || !Check(input_->GetAllocator(&allocator), "GetAllocator"))
            return false;
        const size_t fragments = plan_.fragmentsPerUnit;
        for (size_t i = 0; i < plan_.slots; ++i) {
            IMediaSample* sample = nullptr;
            if (!Check(allocator->GetBuffer(&sample, nullptr, nullptr, 0), "GetBuffer"))
                return false;
            samples_.push_back(sample);
            BYTE* data = nullptr;
            if (!Check(sample->GetPointer(&data), "GetPointer"))
                return false;
            if (sample->GetSize() < plan_.sampleBytes) {
                Fail("sample smaller than planned", plan_.label);
                return false;
            }
            FillPseudoRandom(data, plan_.sampleBytes, static_cast<uint32_t>(100 + i));
            sample->SetActualDataLength(plan_.sampleBytes);
            sample->SetTime(nullptr, nullptr);
            sample->SetSyncPoint(i % fragments == 0);
            sample->SetPreroll(i % fragments + 1 < fragments);
            data_.push_back(data);
        }
        return true;
    }

    RigPlan plan_;
    bool ok_ = false;
    const char* how_ = "";
    tvtest::Graph graph_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<ITarvelin> control_;
    ComPtr<ITarvelin2> control2_;
    ComPtr<tvtest::TestSource> source_;
    ComPtr<IMemInputPin> input_;
    std::vector<IMediaSample*> samples_;
    std::vector<const BYTE*> data_;
};

// A buffer of the host that memcpy writes into, every page present before timing.
class HostBuffer {
public:
    explicit HostBuffer(size_t bytes)
        : bytes_(static_cast<BYTE*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
    {
        if (bytes_)
            std::memset(bytes_, 0, bytes);
    }
    ~HostBuffer()
    {
        if (bytes_)
            VirtualFree(bytes_, 0, MEM_RELEASE);
    }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    BYTE* get() const { return bytes_; }

private:
    BYTE* bytes_;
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
        Fail("first Receive did not deliver one unit", rig.label(), hr);
        return 0;
    }
    if (kept[0] != c.expect(rig.data(0), c.width, c.height)) {
        Fail("first delivery differs from the expected bytes", rig.label());
        return 0;
    }
    return static_cast<LONG>(kept[0].size());
}

// The first unit's fragments, each received once and in order, arrive as one delivery that
// holds their bytes in that order.
bool FirstUnitWhole(PinRig& rig)
{
    const size_t fragments = rig.fragmentsPerUnit();
    const size_t bytes = static_cast<size_t>(rig.sampleBytes());
    std::vector<BYTE> expected;
    for (size_t i = 0; i < fragments; ++i)
        expected.insert(expected.end(), rig.data(i), rig.data(i) + bytes);
    std::vector<std::vector<BYTE>> kept;
    const HRESULT set = rig.SetCallback(KeepDelivery, &kept);
    if (FAILED(set)) {
        Fail("SetCaptureCallback", rig.label(), set);
        return false;
    }
    HRESULT hr = S_OK;
    for (size_t i = 0; i < fragments && hr == S_OK; ++i)
        hr = rig.Receive(i);
    rig.SetCallback(nullptr, nullptr);
    if (hr != S_OK || kept.size() != 1) {
        Fail("the first unit's fragments did not deliver one unit", rig.label(), hr);
        return false;
    }
    if (kept[0] != expected) {
        Fail("the delivered unit differs from its fragments in order", rig.label());
        return false;
    }
    return true;
}

struct SendCounts {
    LONG sent = 0;    // samples, or units of fragments, given to the pin
    LONG failed = 0;  // Receive calls that did not answer S_OK
};

// Every sample (unit) sent was delivered once, at the output's size.
void CheckDeliveries(const Tally& tally, const SendCounts& counts, LONG outputBytes, const std::string& label)
{
    if (counts.failed)
        Fail("Receive failed during the runs", label);
    if (tally.frames != counts.sent || tally.bytes != static_cast<LONGLONG>(outputBytes) * counts.sent) {
        char detail[200];
        std::snprintf(detail, sizeof detail, "%s: %ld deliveries of %lld bytes for %ld sent", label.c_str(),
                      tally.frames, tally.bytes, counts.sent);
        Fail("deliveries do not match what was sent", detail);
    }
}

// output: what was delivered, when not the case's own.
Record Describe(const PinCase& c, const PinRig& rig, Residence residence, const std::string& output = std::string())
{
    Record r("pin");
    r.Text("pin", Narrow(c.pin))
        .Text("input", tvtest::Name(c.input))
        .Text("output", output.empty() ? std::string(c.output) : output)
        .Count("width", c.width)
        .Count("height", c.height)
        .Text("residence", ResidenceName(residence))
        .Text("filter", rig.how());
    return r;
}

// The host's registration a pass-through figure is taken with.
enum class Receiver { kSampleCallback, kUnitCallback };

// One Receive again and again on one sample, delivered to the sample callback or to the unit
// callback alone.
void MeasurePassThrough(PinRig& rig, const PinCase& c, Receiver receiver, int runs, LONG outputBytes)
{
    Tally tally;
    SendCounts counts;
    const bool units = receiver == Receiver::kUnitCallback;
    const HRESULT set = units ? rig.SetUnitCallback(CountUnit, &tally) : rig.SetCallback(CountDelivery, &tally);
    if (FAILED(set)) {
        Fail(units ? "SetUnitCallback" : "SetRecvCallback", rig.label(), set);
        return;
    }
    const auto receive = [&] {
        ++counts.sent;
        if (rig.Receive(0) != S_OK)
            ++counts.failed;
    };
    BatchTimer timer;
    timer.Calibrate(receive);
    for (int run = 0; run < runs; ++run)
        timer.Run(receive);
    if (units)
        rig.SetUnitCallback(nullptr, nullptr);
    else
        rig.SetCallback(nullptr, nullptr);
    CheckDeliveries(tally, counts, outputBytes, rig.label());
    // The unit records get a row of their own in the tables.
    Describe(c, rig, Residence::kHot, units ? std::string(c.output) + " unit records" : std::string())
        .Text("callback", units ? "unit" : "sample")
        .Number("ns_per_receive", timer.Median() * 1e9)
        .Count("runs", timer.Batches())
        .Count("receives_per_run", timer.PerBatch())
        .Print();
}

// Receive beside memcpy of the same sample into the host's buffer, one or all samples in turn.
void MeasurePerFrame(PinRig& rig, const PinCase& c, Residence residence, int runs, LONG outputBytes, BYTE* copyTarget)
{
    const size_t visited = residence == Residence::kHot ? 1 : rig.slots();
    const size_t bytes = static_cast<size_t>(rig.sampleBytes());
    size_t next = 0;
    Tally tally;
    SendCounts counts;
    rig.SetCallback(CountDelivery, &tally);
    const auto receive = [&] {
        next = next + 1 == visited ? 0 : next + 1;
        ++counts.sent;
        if (rig.Receive(next) != S_OK)
            ++counts.failed;
    };
    const auto copy = [&] {
        next = next + 1 == visited ? 0 : next + 1;
        std::memcpy(copyTarget, rig.data(next), bytes);
        KeepAlive(copyTarget);
    };
    BatchTimer receiveTimer, copyTimer;
    TimeInTurn(runs, receiveTimer, receive, copyTimer, copy);
    rig.SetCallback(nullptr, nullptr);
    CheckDeliveries(tally, counts, outputBytes, rig.label());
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
    PinRig rig(FramePlan(c, slots));
    const LONG outputBytes = rig.ok() ? FirstDeliveryBytes(rig, c) : 0;
    if (outputBytes == 0)
        return;
    if (c.passThrough) {
        MeasurePassThrough(rig, c, Receiver::kSampleCallback, runs, outputBytes);
        MeasurePassThrough(rig, c, Receiver::kUnitCallback, runs, outputBytes);
    } else {
        const HostBuffer target(static_cast<size_t>(frameBytes));
        if (!target.get()) {
            Fail("no memory for the copy target", rig.label());
            return;
        }
        for (const Residence residence : {Residence::kHot, Residence::kMemory})
            MeasurePerFrame(rig, c, residence, runs, outputBytes, target.get());
    }
    std::fprintf(stderr, "pin: %s done (%u samples)\n", rig.label().c_str(), static_cast<unsigned>(rig.slots()));
}

// A unit's fragments, one Receive each, beside memcpy of a whole unit into the host's buffer;
// one unit again and again, or all the rig's units in turn (the memcpy then from as many units
// of a frame pool).
void MeasureUnits(PinRig& rig, Residence residence, int runs, BYTE* copyTarget)
{
    const size_t fragments = rig.fragmentsPerUnit();
    const size_t units = residence == Residence::kHot ? 1 : rig.slots() / fragments;
    FramePool copySources(kUnitBytes, 0, residence);
    size_t next = 0;
    Tally tally;
    SendCounts counts;
    rig.SetCallback(CountDelivery, &tally);
    const auto receiveUnit = [&] {
        next = next + 1 == units ? 0 : next + 1;
        const size_t first = next * fragments;
        for (size_t i = 0; i < fragments; ++i) {
            if (rig.Receive(first + i) != S_OK)
                ++counts.failed;
        }
        ++counts.sent;
    };
    const auto copy = [&] {
        copySources.Next();
        std::memcpy(copyTarget, copySources.src(), kUnitBytes);
        KeepAlive(copyTarget);
    };
    BatchTimer receiveTimer, copyTimer;
    TimeInTurn(runs, receiveTimer, receiveUnit, copyTimer, copy);
    rig.SetCallback(nullptr, nullptr);
    CheckDeliveries(tally, counts, kUnitBytes, rig.label());
    Record("pin")
        .Text("pin", Narrow(rig.pin()))
        .Text("input", "encoded")
        .Text("output", "unit")
        .Count("unit_bytes", kUnitBytes)
        .Count("fragment_bytes", rig.sampleBytes())
        .Count("fragments_per_unit", static_cast<long long>(fragments))
        .Text("residence", ResidenceName(residence))
        .Text("filter", rig.how())
        .Number("us", receiveTimer.Median() * 1e6)
        .Number("memcpy_us", copyTimer.Median() * 1e6)
        .Number("ratio", receiveTimer.Median() / copyTimer.Median())
        .Count("units", static_cast<long long>(units))
        .Count("memcpy_units", static_cast<long long>(copySources.count()))
        .Count("runs", receiveTimer.Batches())
        .Count("units_per_run", receiveTimer.PerBatch())
        .Print();
}

void MeasureDeviceUnits(LONG fragmentBytes, int runs)
{
    PinRig rig(DevicePlan(fragmentBytes, FramesFor(Residence::kMemory, kUnitBytes)));
    if (!rig.ok() || !FirstUnitWhole(rig))
        return;
    const HostBuffer target(kUnitBytes);
    if (!target.get()) {
        Fail("no memory for the copy target", rig.label());
        return;
    }
    for (const Residence residence : {Residence::kHot, Residence::kMemory})
        MeasureUnits(rig, residence, runs, target.get());
    std::fprintf(stderr, "pin: %s done (%u samples)\n", rig.label().c_str(), static_cast<unsigned>(rig.slots()));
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
    for (const LONG fragmentBytes : kFragmentBytes)
        MeasureDeviceUnits(fragmentBytes, runs);
    CoUninitialize();
    return g_failures ? 1 : 0;
}
