// Per-sample cost of each pin's receive path at 1280x720, beside a plain
// memcpy of the same frame: pass-through, YV12 re-order, RGB24 conversion.
#include <benchmark/benchmark.h>

#include <cstring>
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

// One filter with one connected, running pin, fed by the test source.
void ReceiveOnPin(benchmark::State& state, int pinIndex, REFGUID subtype, size_t frameBytes)
{
    HRESULT hr = S_OK;
    auto* pFilter = static_cast<CTarvelin*>(CTarvelin::CreateInstance(nullptr, &hr));
    pFilter->NonDelegatingAddRef();
    LONG delivered = 0;
    pFilter->SetCaptureCallback(Consume, &delivered);
    pFilter->SetPreviewCallback(Consume, &delivered);
    pFilter->SetRecvCallback(Consume, &delivered);
    testsupport::TestSourceFilter source;
    const auto mt = testsupport::VideoInfo(subtype, kWidth, kHeight);
    if (source.Pin().ConnectTo(pFilter->GetPin(pinIndex), mt.get()) != S_OK || pFilter->Run(0) != S_OK) {
        state.SkipWithError("connection failed");
    }
    std::vector<BYTE> frame(frameBytes, 0x5A);
    testsupport::TestSample sample(frame.data(), static_cast<LONG>(frame.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.Pin().Deliver(&sample));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frameBytes));
    pFilter->Stop();
    source.Pin().DisconnectBoth();
    pFilter->NonDelegatingRelease();
}

void BM_RecvPassThrough(benchmark::State& state)
{
    ReceiveOnPin(state, 2, MEDIASUBTYPE_I420, kWidth * kHeight * 3 / 2);
}
void BM_CaptureYv12Reorder(benchmark::State& state)
{
    ReceiveOnPin(state, 0, MEDIASUBTYPE_YV12, kWidth * kHeight * 3 / 2);
}
void BM_PreviewRgb24ToYuy2(benchmark::State& state)
{
    ReceiveOnPin(state, 1, MEDIASUBTYPE_RGB24, kWidth * kHeight * 3);
}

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
BENCHMARK(BM_PreviewRgb24ToYuy2);
BENCHMARK(BM_FrameMemcpy)->Arg(kWidth* kHeight * 3 / 2)->Arg(kWidth* kHeight * 3);

}  // namespace
