// Frame conversions at the preview and capture sizes: reference, each fast path, plain memcpy
// of the source bytes and, when built with it, libyuv. Throughput counts source frame bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "convert/bgr24_to_yuy2.h"
#include "convert/cpu.h"
#include "convert/planar_copy.h"

#ifdef TARVELIN_BENCH_LIBYUV
#include <libyuv.h>
#endif

namespace {

constexpr uint32_t kAllButAvx2 = convert::kCpuAllFeatures & ~uint32_t{convert::kCpuAvx2};

// Selects the BGR24 row routine reached by allowing only `allowed`; false if it is not `name`.
bool UseBgr24Path(const char* name, uint32_t allowed)
{
    convert::SelectBgr24ToYuy2Row(allowed);
    return std::strcmp(convert::Bgr24ToYuy2RowName(), name) == 0;
}

std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

size_t Bgr24Bytes(const benchmark::State& state) { return static_cast<size_t>(state.range(0) * state.range(1) * 3); }

size_t PlanarBytes(const benchmark::State& state)
{
    return static_cast<size_t>(state.range(0) * state.range(1) * 3 / 2);
}

void Finish(benchmark::State& state, size_t frameBytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
}

void BM_Bgr24ToYuy2(benchmark::State& state, const char* path, uint32_t allowed)
{
    if (!UseBgr24Path(path, allowed)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t> src = Pattern(Bgr24Bytes(state));
    std::vector<uint8_t> dst(static_cast<size_t>(width) * height * 2);
    for (auto _ : state) {
        ConvertBgr24ToYuy2(src.data(), dst.data(), width, height);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Finish(state, src.size());
}

// A plain memcpy of the bytes a frame routine reads, as the floor to compare with.
void BM_Memcpy(benchmark::State& state, size_t (*frameBytes)(const benchmark::State&))
{
    const std::vector<uint8_t> src = Pattern(frameBytes(state));
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Finish(state, src.size());
}

using PlanarCopy = int32_t (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*,
                               int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

void BM_CopyPlanarRegion(benchmark::State& state, PlanarCopy copy)
{
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t> src = Pattern(PlanarBytes(state));
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        const int32_t answer = copy(dst.data(), width, height, width, 0, 0, width, height, src.data(), width, height,
                                    width, 0, 0, width, height);
        benchmark::DoNotOptimize(answer);
        benchmark::ClobberMemory();
    }
    Finish(state, src.size());
}

void FrameSizes(benchmark::internal::Benchmark* b) { b->Args({1280, 720})->Args({1920, 1080})->ArgNames({"w", "h"}); }

BENCHMARK_CAPTURE(BM_Bgr24ToYuy2, reference, "c", 0u)->Apply(FrameSizes);
BENCHMARK_CAPTURE(BM_Bgr24ToYuy2, sse2, "sse2", kAllButAvx2)->Apply(FrameSizes);
BENCHMARK_CAPTURE(BM_Bgr24ToYuy2, avx2, "avx2", convert::kCpuAllFeatures)->Apply(FrameSizes);
BENCHMARK_CAPTURE(BM_Memcpy, bgr24_source, Bgr24Bytes)->Apply(FrameSizes);
BENCHMARK_CAPTURE(BM_CopyPlanarRegion, reference, convert::reference::CopyPlanarRegion)->Apply(FrameSizes);
BENCHMARK_CAPTURE(BM_CopyPlanarRegion, fast, ::CopyPlanarRegion)->Apply(FrameSizes);
BENCHMARK_CAPTURE(BM_Memcpy, planar_frame, PlanarBytes)->Apply(FrameSizes);

#ifdef TARVELIN_BENCH_LIBYUV
// libyuv has no direct BGR24 -> YUY2 here: through ARGB, the negative height flipping.
// Its coefficients differ (limited-range BT.601), so this compares speed only.
void BM_Bgr24ToYuy2Libyuv(benchmark::State& state)
{
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t> src = Pattern(Bgr24Bytes(state));
    std::vector<uint8_t> argb(static_cast<size_t>(width) * height * 4);
    std::vector<uint8_t> dst(static_cast<size_t>(width) * height * 2);
    for (auto _ : state) {
        libyuv::RGB24ToARGB(src.data(), width * 3, argb.data(), width * 4, width, -height);
        libyuv::ARGBToYUY2(argb.data(), width * 4, dst.data(), width * 2, width, height);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Finish(state, src.size());
}

// YV12 -> I420 is an I420 copy with the chroma planes given the other way round.
void BM_I420CopyLibyuv(benchmark::State& state)
{
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t> src = Pattern(PlanarBytes(state));
    std::vector<uint8_t> dst(src.size());
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = luma / 4;
    for (auto _ : state) {
        libyuv::I420Copy(src.data(), width, src.data() + luma + chroma, width / 2, src.data() + luma, width / 2,
                         dst.data(), width, dst.data() + luma, width / 2, dst.data() + luma + chroma, width / 2, width,
                         height);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Finish(state, src.size());
}

BENCHMARK(BM_Bgr24ToYuy2Libyuv)->Apply(FrameSizes);
BENCHMARK(BM_I420CopyLibyuv)->Apply(FrameSizes);
#endif

}  // namespace
