// Frame conversions at the preview and capture sizes, each row routine in turn, beside the
// floors they are judged by: memcpy of the source bytes, and one pass that reads the source
// bytes and writes as many bytes as the conversion does. With libyuv, its route through I420 (its
// fastest from packed 24-bit RGB) and through ARGB, for speed only: its coefficients differ and
// I420 also halves the chroma vertically. With swscale, its single call from BGR24 to YUYV422,
// likewise for speed only.
//
// "hot" converts the same frame again and again, so that it stays in the cache; "memory" walks a
// pool of frames larger than the last-level cache, so that every frame comes from memory. Times
// are per frame; after the runs a summary gives each time as a multiple of memcpy's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/bgr24_to_yuy2.h"
#include "convert/bgr24_to_yuy2_paths.h"
#include "convert/cpu.h"
#include "convert/planar_copy.h"

#ifdef TARVELIN_BENCH_LIBYUV
#include <libyuv.h>
#endif

#ifdef TARVELIN_BENCH_SWSCALE
// FFmpeg's headers are C without linkage guards.
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

struct FrameSize {
    int32_t width, height;
};

constexpr FrameSize kFrameSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};

enum class Residence { kHot, kMemory };

const char* ResidenceName(Residence r) { return r == Residence::kHot ? "hot" : "memory"; }

using Path = convert::Bgr24ToYuy2Path;

size_t LastLevelCacheBytes()
{
    size_t largest = 0;
    for (const auto& cache : benchmark::CPUInfo::Get().caches)
        largest = std::max(largest, static_cast<size_t>(cache.size));
    return largest > 0 ? largest : size_t{32} << 20;
}

void Fill(uint8_t* bytes, size_t size)
{
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(x >> 16);
    }
}

// Source and destination frames, 64-byte aligned: one of each when hot; when from memory, as
// many as make three times the last-level cache, visited in turn.
class Frames {
public:
    Frames(size_t srcBytes, size_t dstBytes, Residence residence)
        : srcStride_(RoundUp(srcBytes)), dstStride_(RoundUp(dstBytes))
    {
        count_ = 1;
        if (residence == Residence::kMemory)
            count_ = std::max<size_t>(2, (3 * LastLevelCacheBytes()) / (srcStride_ + dstStride_) + 1);
        srcStorage_.resize(srcStride_ * count_ + 64);
        dstStorage_.resize(dstStride_ * count_ + 64);
        Fill(Aligned(srcStorage_), srcStride_ * count_);
        // Written once, so that the pages exist before the timing.
        std::memset(Aligned(dstStorage_), 0, dstStride_ * count_);
    }

    // The next pair of frames.
    void Next() { index_ = index_ + 1 == count_ ? 0 : index_ + 1; }
    const uint8_t* src() { return Aligned(srcStorage_) + index_ * srcStride_; }
    uint8_t* dst() { return Aligned(dstStorage_) + index_ * dstStride_; }

private:
    static size_t RoundUp(size_t bytes) { return (bytes + 4095) / 4096 * 4096; }
    static uint8_t* Aligned(std::vector<uint8_t>& storage)
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
        return storage.data() + ((64 - address % 64) % 64);
    }

    size_t srcStride_, dstStride_;
    size_t count_ = 1;
    size_t index_ = 0;
    std::vector<uint8_t> srcStorage_, dstStorage_;
};

size_t Bgr24Bytes(FrameSize s) { return static_cast<size_t>(s.width) * s.height * 3; }
size_t Yuy2Bytes(FrameSize s) { return static_cast<size_t>(s.width) * s.height * 2; }

void Finish(benchmark::State& state, size_t frameBytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
}

template <typename Body>
void Loop(benchmark::State& state, Frames& frames, Body body)
{
    for (auto _ : state) {
        frames.Next();
        body(frames.src(), frames.dst());
        benchmark::DoNotOptimize(frames.dst());
        benchmark::ClobberMemory();
    }
}

void Convert(benchmark::State& state, Path path, FrameSize size, Residence residence)
{
    convert::SelectBgr24ToYuy2Row(path.allowed);
    if (std::strcmp(convert::Bgr24ToYuy2RowName(), path.name) != 0) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    Frames frames(Bgr24Bytes(size), Yuy2Bytes(size), residence);
    Loop(state, frames,
         [&](const uint8_t* src, uint8_t* dst) { ConvertBgr24ToYuy2(src, dst, size.width, size.height); });
    Finish(state, Bgr24Bytes(size));
    convert::SelectBgr24ToYuy2Row();
}

void Memcpy(benchmark::State& state, FrameSize size, Residence residence)
{
    const size_t bytes = Bgr24Bytes(size);
    Frames frames(bytes, bytes, residence);
    Loop(state, frames, [&](const uint8_t* src, uint8_t* dst) { std::memcpy(dst, src, bytes); });
    Finish(state, bytes);
}

// Reads the source bytes and writes two thirds as many, in one pass: the memory traffic of the
// conversion with none of its arithmetic. `stream` writes with non-temporal stores.
void ReadWrite(benchmark::State& state, FrameSize size, Residence residence, bool stream)
{
    const size_t srcBytes = Bgr24Bytes(size);
    Frames frames(srcBytes, Yuy2Bytes(size), residence);
    Loop(state, frames, [&](const uint8_t* src, uint8_t* dst) {
#if defined(__SSE2__)
        for (size_t i = 0; i + 48 <= srcBytes; i += 48, src += 48, dst += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
            if (stream) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(dst), _mm_xor_si128(a, c));
                _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_xor_si128(b, c));
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_xor_si128(a, c));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_xor_si128(b, c));
            }
        }
        if (stream)
            _mm_sfence();
#else
        (void)stream;
        for (size_t i = 0; i + 3 <= srcBytes; i += 3, src += 3, dst += 2) {
            dst[0] = static_cast<uint8_t>(src[0] ^ src[2]);
            dst[1] = static_cast<uint8_t>(src[1] ^ src[2]);
        }
#endif
    });
    Finish(state, srcBytes);
}

#ifdef TARVELIN_BENCH_LIBYUV
// Bottom-up BGR24 through I420, the negative height flipping; the I420 frame is scratch that
// stays in the cache.
void LibyuvI420(benchmark::State& state, FrameSize size, Residence residence)
{
    const int32_t w = size.width, h = size.height;
    Frames frames(Bgr24Bytes(size), Yuy2Bytes(size), residence);
    std::vector<uint8_t> i420(static_cast<size_t>(w) * h * 3 / 2);
    uint8_t* y = i420.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    Loop(state, frames, [&](const uint8_t* src, uint8_t* dst) {
        libyuv::RGB24ToI420(src, w * 3, y, w, u, w / 2, v, w / 2, w, -h);
        libyuv::I420ToYUY2(y, w, u, w / 2, v, w / 2, dst, w * 2, w, h);
    });
    Finish(state, Bgr24Bytes(size));
}

// The same through ARGB.
void LibyuvArgb(benchmark::State& state, FrameSize size, Residence residence)
{
    const int32_t w = size.width, h = size.height;
    Frames frames(Bgr24Bytes(size), Yuy2Bytes(size), residence);
    std::vector<uint8_t> argb(static_cast<size_t>(w) * h * 4);
    Loop(state, frames, [&](const uint8_t* src, uint8_t* dst) {
        libyuv::RGB24ToARGB(src, w * 3, argb.data(), w * 4, w, -h);
        libyuv::ARGBToYUY2(argb.data(), w * 4, dst, w * 2, w, h);
    });
    Finish(state, Bgr24Bytes(size));
}
#endif

#ifdef TARVELIN_BENCH_SWSCALE
// One sws_scale at the same size, the source pointer at the last row and a negative stride
// flipping the bottom-up frame as ours does. The context is made once, before the timing.
// SWS_POINT: at the same size it is as fast as SWS_FAST_BILINEAR, and the nearer to our output.
void Swscale(benchmark::State& state, FrameSize size, Residence residence)
{
    const int32_t w = size.width, h = size.height;
    SwsContext* context =
        sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    Frames frames(Bgr24Bytes(size), Yuy2Bytes(size), residence);
    const int srcStride[] = {-w * 3};
    const int dstStride[] = {w * 2};
    const auto scale = [&](const uint8_t* src, uint8_t* dst) {
        const uint8_t* const srcSlice[] = {src + static_cast<size_t>(h - 1) * w * 3};
        uint8_t* const dstSlice[] = {dst};
        return sws_scale(context, srcSlice, srcStride, 0, h, dstSlice, dstStride);
    };
    // sws_scale answers the number of rows written; a short answer would time nothing useful.
    if (scale(frames.src(), frames.dst()) != h) {
        state.SkipWithError("sws_scale wrote fewer rows than the frame has");
    } else {
        Loop(state, frames, scale);
        Finish(state, Bgr24Bytes(size));
    }
    sws_freeContext(context);
}
#endif

// Planar region copy (the YV12 pin) at the capture sizes, beside memcpy of the frame.
size_t PlanarBytes(const benchmark::State& state)
{
    return static_cast<size_t>(state.range(0) * state.range(1) * 3 / 2);
}

using PlanarCopy = int32_t (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*,
                               int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

void BM_CopyPlanarRegion(benchmark::State& state, PlanarCopy copy)
{
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    std::vector<uint8_t> src(PlanarBytes(state));
    Fill(src.data(), src.size());
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        const int32_t answer = copy(dst.data(), width, height, width, 0, 0, width, height, src.data(), width, height,
                                    width, 0, 0, width, height);
        benchmark::DoNotOptimize(answer);
        benchmark::ClobberMemory();
    }
    Finish(state, src.size());
}

void BM_MemcpyPlanarFrame(benchmark::State& state)
{
    std::vector<uint8_t> src(PlanarBytes(state));
    Fill(src.data(), src.size());
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Finish(state, src.size());
}

#ifdef TARVELIN_BENCH_LIBYUV
// YV12 -> I420 is an I420 copy with the chroma planes given the other way round.
void BM_I420CopyLibyuv(benchmark::State& state)
{
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    std::vector<uint8_t> src(PlanarBytes(state));
    Fill(src.data(), src.size());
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
#endif

void PlanarSizes(benchmark::internal::Benchmark* b) { b->Args({1280, 720})->Args({1920, 1080})->ArgNames({"w", "h"}); }

BENCHMARK_CAPTURE(BM_CopyPlanarRegion, reference, convert::reference::CopyPlanarRegion)->Apply(PlanarSizes);
BENCHMARK_CAPTURE(BM_CopyPlanarRegion, fast, ::CopyPlanarRegion)->Apply(PlanarSizes);
BENCHMARK(BM_MemcpyPlanarFrame)->Apply(PlanarSizes);
#ifdef TARVELIN_BENCH_LIBYUV
BENCHMARK(BM_I420CopyLibyuv)->Apply(PlanarSizes);
#endif

std::string Name(const std::string& what, Residence residence, FrameSize size)
{
    return "bgr24/" + what + "/" + ResidenceName(residence) + "/" + std::to_string(size.width) + "x" +
           std::to_string(size.height);
}

void RegisterBgr24Benchmarks()
{
    for (const FrameSize size : kFrameSizes) {
        for (const Residence residence : {Residence::kHot, Residence::kMemory}) {
            const auto add = [&](const std::string& what, auto fn) {
                benchmark::RegisterBenchmark(Name(what, residence, size).c_str(), fn)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
            };
            add("memcpy", [=](benchmark::State& s) { Memcpy(s, size, residence); });
            add("readwrite", [=](benchmark::State& s) { ReadWrite(s, size, residence, false); });
            add("readwrite_stream", [=](benchmark::State& s) { ReadWrite(s, size, residence, true); });
            for (const Path& path : convert::kBgr24ToYuy2Paths)
                add(path.name, [=](benchmark::State& s) { Convert(s, path, size, residence); });
#ifdef TARVELIN_BENCH_LIBYUV
            add("libyuv_i420", [=](benchmark::State& s) { LibyuvI420(s, size, residence); });
            add("libyuv_argb", [=](benchmark::State& s) { LibyuvArgb(s, size, residence); });
#endif
#ifdef TARVELIN_BENCH_SWSCALE
            add("swscale", [=](benchmark::State& s) { Swscale(s, size, residence); });
#endif
        }
    }
}

// The console report, then per residence and size each BGR24 time as a multiple of memcpy's
// (the medians when the runs are repeated), and how many times faster avx512 and avx2 are than
// each peer library.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // bgr24/<what>/<residence>/<size>/real_time
            std::string name = run.run_name.str();
            name = name.substr(0, name.rfind("/real_time"));
            if (run.error_occurred || name.rfind("bgr24/", 0) != 0)
                continue;
            const size_t a = name.find('/') + 1, b = name.find('/', a);
            const std::string what = name.substr(a, b - a), where = name.substr(b + 1);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    medians_[where][what] = run.GetAdjustedRealTime();
            } else {
                singles_[where][what] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto& micros = medians_.empty() ? singles_ : medians_;
        std::printf("\nBGR24 -> YUY2: microseconds per frame%s, and the multiple of memcpy of the source bytes\n",
                    medians_.empty() ? "" : " (medians)");
        for (const auto& [where, times] : micros) {
            const auto find = [&times](const char* what) {
                const auto it = times.find(what);
                return it == times.end() ? -1.0 : it->second;
            };
            const double memcpy = find("memcpy");
            std::printf("%s\n", where.c_str());
            for (const auto& [what, time] : times) {
                std::printf("  %-17s %9.1f us", what.c_str(), time);
                if (memcpy > 0)
                    std::printf("  %5.2fx memcpy", time / memcpy);
                if (what.rfind("libyuv", 0) == 0 || what == "swscale") {
                    for (const char* ours : {"avx512", "avx2"}) {
                        if (find(ours) > 0)
                            std::printf("  (%s %.2fx faster)", ours, time / find(ours));
                    }
                }
                std::printf("\n");
            }
        }
    }

private:
    using Times = std::map<std::string, std::map<std::string, double>>;  // [residence/size][what]
    Times medians_, singles_;
};

}  // namespace

int main(int argc, char** argv)
{
    RegisterBgr24Benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
