// Per-sample cost of each pin's receive path at 1280x720, beside a plain
// memcpy of the same frame: pass-through, YV12 re-order, RGB24 conversion;
// and the capture pin's assembly of an encoder device's unit from 4 KiB
// fragments, beside a memcpy of the unit; and the pass-through Receive while
// the other two pins stream on threads of their own, to show what the pins
// share. Then Recv In's pass-through with samples that carry times, as a real
// upstream's do, under each registration a host may make: the sample
// callback, the unit callback, both, and the copy of the latest unit.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filter/tarvelin_filter.h"
#include "platform/basepin.h"
#include "tests/support/media_types.h"
#include "tests/support/test_sample.h"
#include "tests/support/test_source.h"

namespace {

constexpr LONG kWidth = 1280;
constexpr LONG kHeight = 720;

void Consume(void* context, BYTE* data, LONG length)
{
    benchmark::DoNotOptimize(data);
    *static_cast<LONG*>(context) += length;
}

// One filter with one connected, running pin, fed by the test source (named
// as given); each iteration delivers `samples` in turn.
void ReceiveOnPin(benchmark::State& state, int pinIndex, const AM_MEDIA_TYPE* mt, const std::wstring& sourceName,
                  const std::vector<testsupport::TestSample*>& samples, size_t bytesPerIteration)
{
    HRESULT hr = S_OK;
    auto* pFilter = static_cast<CTarvelin*>(CTarvelin::CreateInstance(nullptr, &hr));
    pFilter->NonDelegatingAddRef();
    LONG delivered = 0;
    pFilter->SetCaptureCallback(Consume, &delivered);
    pFilter->SetPreviewCallback(Consume, &delivered);
    pFilter->SetRecvCallback(Consume, &delivered);
    testsupport::TestSourceFilter source(sourceName);
    if (source.Pin().ConnectTo(pFilter->GetPin(pinIndex), mt) != S_OK || pFilter->Run(0) != S_OK) {
        state.SkipWithError("connection failed");
    }
    // As an upstream output pin delivers: straight to the input pin's
    // IMemInputPin::Receive, which it holds for the connection.
    IMemInputPin* pInput = nullptr;
    pFilter->GetPin(pinIndex)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInput));
    for (auto _ : state) {
        for (testsupport::TestSample* sample : samples)
            benchmark::DoNotOptimize(pInput->Receive(sample));
    }
    pInput->Release();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytesPerIteration));
    pFilter->Stop();
    source.Pin().DisconnectBoth();
    pFilter->NonDelegatingRelease();
}

// One frame of `subtype` at 1280x720, again and again.
void ReceiveOnPin(benchmark::State& state, int pinIndex, REFGUID subtype, size_t frameBytes)
{
    const auto mt = testsupport::VideoInfo(subtype, kWidth, kHeight);
    std::vector<BYTE> frame(frameBytes, 0x5A);
    testsupport::TestSample sample(frame.data(), static_cast<LONG>(frame.size()));
    ReceiveOnPin(state, pinIndex, mt.get(), L"Test Source", {&sample}, frameBytes);
}

void BM_RecvPassThrough(benchmark::State& state)
{
    ReceiveOnPin(state, 2, MEDIASUBTYPE_I420, kWidth * kHeight * 3 / 2);
}
void BM_CaptureYv12Reorder(benchmark::State& state)
{
    ReceiveOnPin(state, 0, MEDIASUBTYPE_YV12, kWidth * kHeight * 3 / 2);
}
void BM_CaptureNv12ToI420(benchmark::State& state)
{
    ReceiveOnPin(state, 0, MEDIASUBTYPE_NV12, kWidth * kHeight * 3 / 2);
}
void BM_PreviewRgb24ToYuy2(benchmark::State& state)
{
    ReceiveOnPin(state, 1, MEDIASUBTYPE_RGB24, kWidth * kHeight * 3);
}

// An encoder device's unit of kUnitBytes as fragments of the argument's size,
// all but the last marked preroll, assembled by the capture pin and delivered
// once whole.
constexpr size_t kUnitBytes = 1 << 20;

void BM_CaptureDeviceAssembly(benchmark::State& state)
{
    const size_t kFragmentBytes = static_cast<size_t>(state.range(0));
    const auto mt = testsupport::NoFormat(MEDIASUBTYPE_TarvelinEncoded);
    std::vector<BYTE> unit(kUnitBytes, 0x5A);
    std::vector<std::unique_ptr<testsupport::TestSample>> fragments;
    std::vector<testsupport::TestSample*> order;
    for (size_t offset = 0; offset < kUnitBytes; offset += kFragmentBytes) {
        fragments.push_back(
            std::make_unique<testsupport::TestSample>(unit.data() + offset, static_cast<LONG>(kFragmentBytes)));
        fragments.back()->SetPreroll(offset + kFragmentBytes < kUnitBytes ? TRUE : FALSE);
        order.push_back(fragments.back().get());
    }
    ReceiveOnPin(state, 0, mt.get(), L"Nubrix AVStream Device", order, kUnitBytes);
}

// A running filter with every pin connected for I420 frames at 1280x720 and
// every callback counting on a cache line of its own.
class StreamingFilter {
public:
    StreamingFilter() : m_mt(testsupport::VideoInfo(MEDIASUBTYPE_I420, kWidth, kHeight))
    {
        HRESULT hr = S_OK;
        m_pFilter = static_cast<CTarvelin*>(CTarvelin::CreateInstance(nullptr, &hr));
        m_pFilter->NonDelegatingAddRef();
        m_pFilter->SetCaptureCallback(Consume, &m_delivered[0].bytes);
        m_pFilter->SetPreviewCallback(Consume, &m_delivered[1].bytes);
        m_pFilter->SetRecvCallback(Consume, &m_delivered[2].bytes);
        for (int i = 0; i < 3; ++i) {
            m_bOk = m_bOk && m_sources[i].Pin().ConnectTo(m_pFilter->GetPin(i), m_mt.get()) == S_OK;
            m_pFilter->GetPin(i)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_inputs[i]));
        }
        m_bOk = m_bOk && m_pFilter->Run(0) == S_OK;
    }
    ~StreamingFilter()
    {
        for (IMemInputPin* input : m_inputs)
            input->Release();
        m_pFilter->Stop();
        for (auto& source : m_sources)
            source.Pin().DisconnectBoth();
        m_pFilter->NonDelegatingRelease();
    }
    StreamingFilter(const StreamingFilter&) = delete;
    StreamingFilter& operator=(const StreamingFilter&) = delete;

    bool Ok() const { return m_bOk; }
    IMemInputPin* Input(int pin) const { return m_inputs[pin]; }

private:
    struct alignas(64) Count {
        LONG bytes = 0;
        char separation[64];
    };
    testsupport::TestMediaType m_mt;
    CTarvelin* m_pFilter = nullptr;
    testsupport::TestSourceFilter m_sources[3];
    IMemInputPin* m_inputs[3] = {};
    Count m_delivered[3];
    bool m_bOk = true;
};

// Recv In's pass-through Receive while two other threads deliver I420 frames
// as fast as they can: with argument 0 into Capture In and Preview In of the
// same filter, with 1 into those of another filter. Equal figures show that
// the pins of one filter do not hold each other up.
void BM_RecvPassThroughWhileOthersStream(benchmark::State& state)
{
    StreamingFilter measured;
    StreamingFilter other;
    const StreamingFilter& busy = state.range(0) == 0 ? measured : other;
    if (!measured.Ok() || !other.Ok())
        state.SkipWithError("connection failed");
    std::vector<BYTE> frame(kWidth * kHeight * 3 / 2, 0x5A);
    std::atomic<bool> done{false};
    std::vector<std::thread> others;
    for (int pin = 0; pin < 2; ++pin) {
        others.emplace_back([&, pin] {
            testsupport::TestSample sample(frame.data(), static_cast<LONG>(frame.size()));
            while (!done.load(std::memory_order_relaxed))
                busy.Input(pin)->Receive(&sample);
        });
    }
    testsupport::TestSample sample(frame.data(), static_cast<LONG>(frame.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(measured.Input(2)->Receive(&sample));
    done = true;
    for (std::thread& t : others)
        t.join();
}

// What a host registers on Recv In besides the connection; an OR of these.
enum RecvHost {
    kSampleCallback = 1,  // ITarvelin::SetRecvCallback
    kUnitCallback = 2,    // ITarvelin2::SetUnitCallback
    kKeepLatest = 4,      // ITarvelin2::SetKeepLatest
};

void __cdecl CountUnit(void* context, const TarvelinUnit* unit)
{
    benchmark::DoNotOptimize(unit);
    ++*static_cast<int64_t*>(context);
}

// Recv In connected for `subtype` frames of width x height, one frame again
// and again, each Receive after SetTime with the next frame's times (at 30
// frames per second); `host` says what is registered. Afterwards, the unit
// callback's count and the kept unit are checked.
void BM_RecvTimed(benchmark::State& state, int host, REFGUID subtype, LONG width, LONG height, size_t frameBytes)
{
    constexpr REFERENCE_TIME kFrameTime = 333333;
    const auto mt = testsupport::VideoInfo(subtype, width, height, kFrameTime);
    std::vector<BYTE> frame(frameBytes, 0x5A);
    testsupport::TestSample sample(frame.data(), static_cast<LONG>(frame.size()));
    HRESULT hr = S_OK;
    auto* pFilter = static_cast<CTarvelin*>(CTarvelin::CreateInstance(nullptr, &hr));
    pFilter->NonDelegatingAddRef();
    LONG delivered = 0;
    int64_t units = 0;
    if (host & kSampleCallback)
        pFilter->SetRecvCallback(Consume, &delivered);
    if (host & kUnitCallback)
        pFilter->SetUnitCallback(TARVELIN_RECV, CountUnit, &units, nullptr);
    if (host & kKeepLatest)
        pFilter->SetKeepLatest(TARVELIN_RECV, TRUE);
    testsupport::TestSourceFilter source;
    if (source.Pin().ConnectTo(pFilter->GetPin(TARVELIN_RECV), mt.get()) != S_OK || pFilter->Run(0) != S_OK)
        state.SkipWithError("connection failed");
    IMemInputPin* pInput = nullptr;
    pFilter->GetPin(TARVELIN_RECV)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInput));
    REFERENCE_TIME start = 0;
    for (auto _ : state) {
        REFERENCE_TIME stop = start + kFrameTime;
        sample.SetTime(&start, &stop);
        benchmark::DoNotOptimize(pInput->Receive(&sample));
        start = stop;
    }
    pInput->Release();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frameBytes));
    if ((host & kUnitCallback) && units != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("the unit callback missed units");
    if (host & kKeepLatest) {
        std::vector<BYTE> kept(frameBytes);
        LONG keptBytes = 0;
        TarvelinUnit unit = {};
        if (pFilter->GetLatestUnit(TARVELIN_RECV, kept.data(), static_cast<LONG>(kept.size()), &keptBytes, &unit) !=
                S_OK ||
            kept != frame)
            state.SkipWithError("no copy of the latest unit");
    }
    pFilter->Stop();
    source.Pin().DisconnectBoth();
    pFilter->NonDelegatingRelease();
}

constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;
// The small unit: a 16x2 YUY2 frame of 64 bytes, so that a copy of it costs
// next to nothing.
constexpr LONG kSmallWidth = 16;
constexpr LONG kSmallHeight = 2;
constexpr size_t kSmallBytes = kSmallWidth * kSmallHeight * 2;

void BM_FrameMemcpy(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<BYTE> source(bytes, 0x5A);
    std::vector<BYTE> destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

BENCHMARK(BM_RecvPassThrough);
BENCHMARK(BM_CaptureYv12Reorder);
BENCHMARK(BM_CaptureNv12ToI420);
BENCHMARK(BM_PreviewRgb24ToYuy2);
BENCHMARK(BM_CaptureDeviceAssembly)->Arg(4096)->Arg(65536);
BENCHMARK(BM_RecvPassThroughWhileOthersStream)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecvTimed, sample_i420_1280x720, kSampleCallback, MEDIASUBTYPE_I420, kWidth, kHeight, kFrameBytes);
BENCHMARK_CAPTURE(BM_RecvTimed, unit_i420_1280x720, kUnitCallback, MEDIASUBTYPE_I420, kWidth, kHeight, kFrameBytes);
BENCHMARK_CAPTURE(BM_RecvTimed, sample_unit_i420_1280x720, kSampleCallback | kUnitCallback, MEDIASUBTYPE_I420, kWidth,
                  kHeight, kFrameBytes);
BENCHMARK_CAPTURE(BM_RecvTimed, sample_keep_i420_1280x720, kSampleCallback | kKeepLatest, MEDIASUBTYPE_I420, kWidth,
                  kHeight, kFrameBytes);
BENCHMARK_CAPTURE(BM_RecvTimed, sample_yuy2_16x2, kSampleCallback, MEDIASUBTYPE_YUY2, kSmallWidth, kSmallHeight,
                  kSmallBytes);
BENCHMARK_CAPTURE(BM_RecvTimed, sample_keep_yuy2_16x2, kSampleCallback | kKeepLatest, MEDIASUBTYPE_YUY2, kSmallWidth,
                  kSmallHeight, kSmallBytes);
BENCHMARK(BM_FrameMemcpy)->Arg(kWidth* kHeight * 3 / 2)->Arg(kWidth* kHeight * 3)->Arg(kUnitBytes);

}  // namespace
