// NV12 -> I420 (the capture pin's conversion of NV12 frames) at the capture sizes, each chroma
// row routine in turn, beside memcpy of the same frame, which the conversion is judged by: both
// read and write width * height * 3 / 2 bytes. With libyuv, its NV12ToI420, for speed only.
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

#include "convert/cpu.h"
#include "convert/nv12_to_i420.h"
#include "convert/nv12_to_i420_paths.h"

#ifdef TARVELIN_BENCH_LIBYUV
#include <libyuv.h>
#endif

namespace {

struct FrameSize {
    int32_t width, height;
};

constexpr FrameSize kFrameSizes[] = {{1280, 720}, {1920, 1080}};

enum class Residence { kHot, kMemory };

const char* ResidenceName(Residence r) { return r == Residence::kHot ? "hot" : "memory"; }

using Path = convert::Nv12ToI420Path;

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

size_t FrameBytes(FrameSize s) { return static_cast<size_t>(s.width) * s.height * 3 / 2; }

// Source and destination frames, 64-byte aligned: one of each when hot; when from memory, as
// many as make three times the last-level cache, visited in turn.
class Frames {
public:
    Frames(size_t bytes, Residence residence) : stride_((bytes + 4095) / 4096 * 4096)
    {
        if (residence == Residence::kMemory)
            count_ = std::max<size_t>(2, (3 * LastLevelCacheBytes()) / (2 * stride_) + 1);
        srcStorage_.resize(stride_ * count_ + 64);
        dstStorage_.resize(stride_ * count_ + 64);
        Fill(Aligned(srcStorage_), stride_ * count_);
        // Written once, so that the pages exist before the timing.
        std::memset(Aligned(dstStorage_), 0, stride_ * count_);
    }

    void Next() { index_ = index_ + 1 == count_ ? 0 : index_ + 1; }
    const uint8_t* src() { return Aligned(srcStorage_) + index_ * stride_; }
    uint8_t* dst() { return Aligned(dstStorage_) + index_ * stride_; }

private:
    static uint8_t* Aligned(std::vector<uint8_t>& storage)
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
        return storage.data() + ((64 - address % 64) % 64);
    }

    size_t stride_;
    size_t count_ = 1;
    size_t index_ = 0;
    std::vector<uint8_t> srcStorage_, dstStorage_;
};

template <typename Body>
void Loop(benchmark::State& state, FrameSize size, Residence residence, Body body)
{
    Frames frames(FrameBytes(size), residence);
    for (auto _ : state) {
        frames.Next();
        body(frames.src(), frames.dst());
        benchmark::DoNotOptimize(frames.dst());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FrameBytes(size)));
}

void Convert(benchmark::State& state, Path path, FrameSize size, Residence residence)
{
    convert::SelectNv12ToI420Row(path.allowed);
    if (std::strcmp(convert::Nv12ToI420RowName(), path.name) != 0) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    Loop(state, size, residence,
         [&](const uint8_t* src, uint8_t* dst) { ConvertNv12ToI420(src, dst, size.width, size.height); });
    convert::SelectNv12ToI420Row();
}

void Memcpy(benchmark::State& state, FrameSize size, Residence residence)
{
    const size_t bytes = FrameBytes(size);
    Loop(state, size, residence, [&](const uint8_t* src, uint8_t* dst) { std::memcpy(dst, src, bytes); });
}

#ifdef TARVELIN_BENCH_LIBYUV
void Libyuv(benchmark::State& state, FrameSize size, Residence residence)
{
    const int32_t w = size.width, h = size.height;
    const size_t luma = static_cast<size_t>(w) * h;
    Loop(state, size, residence, [&](const uint8_t* src, uint8_t* dst) {
        libyuv::NV12ToI420(src, w, src + luma, w, dst, w, dst + luma, w / 2, dst + luma + luma / 4, w / 2, w, h);
    });
}
#endif

std::string Name(const std::string& what, Residence residence, FrameSize size)
{
    return "nv12/" + what + "/" + ResidenceName(residence) + "/" + std::to_string(size.width) + "x" +
           std::to_string(size.height);
}

void RegisterBenchmarks()
{
    for (const FrameSize size : kFrameSizes) {
        for (const Residence residence : {Residence::kHot, Residence::kMemory}) {
            const auto add = [&](const std::string& what, auto fn) {
                benchmark::RegisterBenchmark(Name(what, residence, size).c_str(), fn)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
            };
            add("memcpy", [=](benchmark::State& s) { Memcpy(s, size, residence); });
            for (const Path& path : convert::kNv12ToI420Paths)
                add(path.name, [=](benchmark::State& s) { Convert(s, path, size, residence); });
#ifdef TARVELIN_BENCH_LIBYUV
            add("libyuv", [=](benchmark::State& s) { Libyuv(s, size, residence); });
#endif
        }
    }
}

// The console report, then per residence and size each time as a multiple of memcpy's (the
// medians when the runs are repeated).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // nv12/<what>/<residence>/<size>/real_time
            std::string name = run.run_name.str();
            name = name.substr(0, name.rfind("/real_time"));
            if (run.error_occurred || name.rfind("nv12/", 0) != 0)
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
        std::printf("\nNV12 -> I420: microseconds per frame%s, and the multiple of memcpy of the frame\n",
                    medians_.empty() ? "" : " (medians)");
        for (const auto& [where, times] : micros) {
            const auto it = times.find("memcpy");
            const double memcpy = it == times.end() ? -1.0 : it->second;
            std::printf("%s\n", where.c_str());
            for (const auto& [what, time] : times) {
                std::printf("  %-8s %9.1f us", what.c_str(), time);
                if (memcpy > 0)
                    std::printf("  %5.2fx memcpy", time / memcpy);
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
    RegisterBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
