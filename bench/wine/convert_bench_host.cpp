// BGR24 -> YUY2 frame conversion in a Windows process, each row routine this CPU has in turn
// (forced with convert::SelectBgr24ToYuy2Row), beside memcpy of the same W x H x 3 source bytes
// timed in the same runs: at 640x480, 1280x720 and 1920x1080, hot and from memory
// (frame_pool.h). Before a routine is timed, its frame is checked against the reference
// routine's, byte for byte.
//
//   convert_bench_host [--runs N]        (default 15 timed batches per figure)
//
// One JSON line per figure on standard output (record.h):
//   {"bench":"convert","arch":"win32","routine":"avx2","residence":"hot","width":1280,
//    "height":720,"us":..., "memcpy_us":..., "ratio":..., "runs":15,"frames_per_run":...}
// The exit code is 1 when a routine's frame differs from the reference's.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "batch_timer.h"
#include "convert/bgr24_to_yuy2.h"
#include "convert/bgr24_to_yuy2_paths.h"
#include "frame_pool.h"
#include "options.h"
#include "record.h"
#include "stopwatch.h"

using namespace tvbench;

namespace {

struct FrameSize {
    int32_t width, height;
    size_t Bgr24Bytes() const { return static_cast<size_t>(width) * height * 3; }
    size_t Yuy2Bytes() const { return static_cast<size_t>(width) * height * 2; }
};

constexpr FrameSize kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};

using Path = convert::Bgr24ToYuy2Path;
constexpr const Path& kReference = convert::kBgr24ToYuy2Paths[std::size(convert::kBgr24ToYuy2Paths) - 1];

bool Select(const Path& path)
{
    convert::SelectBgr24ToYuy2Row(path.allowed);
    return std::strcmp(convert::Bgr24ToYuy2RowName(), path.name) == 0;
}

// The routines this CPU reaches.
std::vector<Path> AvailablePaths()
{
    std::vector<Path> paths;
    for (const Path& path : convert::kBgr24ToYuy2Paths) {
        if (Select(path))
            paths.push_back(path);
        else
            std::fprintf(stderr, "convert: no %s routine on this CPU\n", path.name);
    }
    convert::SelectBgr24ToYuy2Row();
    return paths;
}

// The path's frame equals the reference's. The two outputs start from different bytes, so
// that a routine that leaves any byte unwritten cannot pass.
bool MatchesReference(const Path& path, FrameSize size)
{
    std::vector<uint8_t> src(size.Bgr24Bytes());
    FillPseudoRandom(src.data(), src.size(), 77);
    std::vector<uint8_t> expected(size.Yuy2Bytes(), 0x00), actual(size.Yuy2Bytes(), 0xFF);
    Select(kReference);
    ConvertBgr24ToYuy2(src.data(), expected.data(), size.width, size.height);
    Select(path);
    ConvertBgr24ToYuy2(src.data(), actual.data(), size.width, size.height);
    convert::SelectBgr24ToYuy2Row();
    return expected == actual;
}

void Emit(const char* routine, Residence residence, FrameSize size, const BatchTimer& timer, const BatchTimer& copy)
{
    Record r("convert");
    r.Text("routine", routine)
        .Text("residence", ResidenceName(residence))
        .Count("width", size.width)
        .Count("height", size.height)
        .Number("us", timer.Median() * 1e6)
        .Number("memcpy_us", copy.Median() * 1e6)
        .Number("ratio", timer.Median() / copy.Median())
        .Count("runs", timer.Batches())
        .Count("frames_per_run", timer.PerBatch())
        .Print();
}

// Every routine and memcpy at one size and residence, their batches taken in turn.
void Measure(const std::vector<Path>& paths, FrameSize size, Residence residence, int runs)
{
    const size_t bytes = size.Bgr24Bytes();
    // Destination slots take either output: the source's bytes for memcpy, fewer for YUY2.
    FramePool pool(bytes, bytes, residence);
    const auto copy = [&] {
        pool.Next();
        std::memcpy(pool.dst(), pool.src(), bytes);
        KeepAlive(pool.dst());
    };
    const auto convert = [&] {
        pool.Next();
        ConvertBgr24ToYuy2(pool.src(), pool.dst(), size.width, size.height);
        KeepAlive(pool.dst());
    };
    BatchTimer copyTimer;
    std::vector<BatchTimer> timers(paths.size());
    copyTimer.Calibrate(copy);
    for (size_t i = 0; i < paths.size(); ++i) {
        Select(paths[i]);
        timers[i].Calibrate(convert);
    }
    for (int run = 0; run < runs; ++run) {
        copyTimer.Run(copy);
        for (size_t i = 0; i < paths.size(); ++i) {
            Select(paths[i]);
            timers[i].Run(convert);
        }
    }
    convert::SelectBgr24ToYuy2Row();
    Emit("memcpy", residence, size, copyTimer, copyTimer);
    for (size_t i = 0; i < paths.size(); ++i)
        Emit(paths[i].name, residence, size, timers[i], copyTimer);
    std::fprintf(stderr, "convert: %dx%d %s done (%u frames in the pool)\n", size.width, size.height,
                 ResidenceName(residence), static_cast<unsigned>(pool.count()));
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = RunsOption(argc, argv, 15);
    convert::SelectBgr24ToYuy2Row();
    Record("convert_setup")
        .Text("default_routine", convert::Bgr24ToYuy2RowName())
        .Count("last_level_cache_bytes", static_cast<long long>(LastLevelCacheBytes()))
        .Count("runs", runs)
        .Print();

    int failures = 0;
    std::vector<Path> timed;
    for (const Path& path : AvailablePaths()) {
        bool same = true;
        for (const FrameSize size : kSizes)
            same = MatchesReference(path, size) && same;
        if (same) {
            timed.push_back(path);
        } else {
            std::fprintf(stderr, "FAIL convert: the %s routine's frame differs from the reference's\n", path.name);
            ++failures;
        }
    }
    for (const FrameSize size : kSizes)
        for (const Residence residence : {Residence::kHot, Residence::kMemory})
            Measure(timed, size, residence, runs);
    return failures ? 1 : 0;
}
