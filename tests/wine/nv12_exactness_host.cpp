// Every NV12 to I420 chroma row path of this build held bit for bit to the plain result on the
// Windows run time, where the native GoogleTest suite does not run: random frames of every width
// from 1 to 260 (every tail of every step) with packed and padded planes between guard bytes,
// whole packed frames, and planes flush against no-access pages. Each path the CPU reports is
// forced in turn through SelectNv12ToI420Row.
//
// Prints one line per path and group and exits 0 only when every path agreed everywhere. A
// fault ends the process with the case in force.
#include <windows.h>
#include <cpuid.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "convert/cpu.h"
#include "convert/nv12_to_i420.h"
#include "convert/nv12_to_i420_paths.h"
#include "support/check.h"
#include "support/watchdog.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xC7;

using Path = convert::Nv12ToI420Path;
constexpr const Path* kPaths = convert::kNv12ToI420Paths;
constexpr size_t kPathCount = std::size(convert::kNv12ToI420Paths);

uint64_t ReadXcr0()
{
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t{hi} << 32) | lo;
}

// What the CPU and the operating system report, as CpuFeature bits, read here apart from the
// library's own detection so that a detection that misses a feature shows as a path not reached.
// AVX2 needs the YMM state saved (XCR0 bits 1 and 2); AVX-512 F, BW, VL and VBMI also the opmask
// and ZMM state (bits 5 to 7).
uint32_t ReportedFeatures()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    uint32_t features = 0;
    if (d & bit_SSE2)
        features |= convert::kCpuSse2;
    if (c & bit_SSSE3)
        features |= convert::kCpuSsse3;
    const bool osxsave = (c & bit_OSXSAVE) != 0;
    const uint64_t xcr0 = osxsave ? ReadXcr0() : 0;
    if ((xcr0 & 0x06) != 0x06 || !__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return features;
    if (b & bit_AVX2)
        features |= convert::kCpuAvx2;
    const unsigned avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
    if ((xcr0 & 0xE6) == 0xE6 && (b & avx512) == avx512 && (c & bit_AVX512VBMI))
        features |= convert::kCpuAvx512;
    return features;
}

void Use(const Path& path) { convert::SelectNv12ToI420Row(path.allowed); }

// Cases run and cases wrong in one group, with the first wrong one described.
struct Tally {
    uint64_t cases = 0;
    uint64_t wrong = 0;
    char first[200] = "";

    void Add(bool bad, int32_t width, int32_t height, const char* layout)
    {
        ++cases;
        if (!bad)
            return;
        if (wrong++ == 0)
            std::snprintf(first, sizeof first, "first wrong: %dx%d %s", width, height, layout);
    }

    void Report(int line, const char* what) const
    {
        char detail[300];
        if (wrong == 0)
            std::snprintf(detail, sizeof detail, "%llu frames", (unsigned long long)cases);
        else
            std::snprintf(detail, sizeof detail, "%llu of %llu frames wrong; %s", (unsigned long long)wrong,
                          (unsigned long long)cases, first);
        tvcheck::report(wrong == 0 && cases > 0, __FILE__, line, what, detail);
    }
};

struct PathTallies {
    Tally random, packed, guarded;
};

Bytes RandomBytes(size_t size, std::mt19937& rng)
{
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// Where the planes of one frame lie: row strides in bytes, and the bytes each plane spans (its
// last row has no padding after it).
struct Layout {
    int32_t width, height;
    int32_t srcY, srcUv, dstY, dstU, dstV;

    int32_t pairs() const { return (width + 1) / 2; }
    int32_t chromaRows() const { return (height + 1) / 2; }
    static size_t Span(int32_t stride, int32_t row, int32_t rows) { return size_t(stride) * (rows - 1) + row; }
    size_t srcYBytes() const { return Span(srcY, width, height); }
    size_t srcUvBytes() const { return Span(srcUv, 2 * pairs(), chromaRows()); }
    size_t dstYBytes() const { return Span(dstY, width, height); }
    size_t dstUBytes() const { return Span(dstU, pairs(), chromaRows()); }
    size_t dstVBytes() const { return Span(dstV, pairs(), chromaRows()); }
};

// The three planes written out from the definition, over a fill of kUntouched.
struct Planes {
    Bytes y, u, v;
};

Planes Plain(const Layout& l, const uint8_t* y, const uint8_t* uv)
{
    Planes p{Bytes(l.dstYBytes(), kUntouched), Bytes(l.dstUBytes(), kUntouched), Bytes(l.dstVBytes(), kUntouched)};
    for (int32_t r = 0; r < l.height; ++r)
        std::memcpy(&p.y[size_t(r) * l.dstY], y + size_t(r) * l.srcY, size_t(l.width));
    for (int32_t r = 0; r < l.chromaRows(); ++r) {
        for (int32_t i = 0; i < l.pairs(); ++i) {
            p.u[size_t(r) * l.dstU + i] = uv[size_t(r) * l.srcUv + 2 * i];
            p.v[size_t(r) * l.dstV + i] = uv[size_t(r) * l.srcUv + 2 * i + 1];
        }
    }
    return p;
}

// Planes between 64 guard bytes each side; true when the result and every guard are as expected.
bool ConvertGuarded(const Layout& l, const Bytes& y, const Bytes& uv, const Planes& want)
{
    constexpr size_t kGuard = 64;
    Bytes dy(l.dstYBytes() + 2 * kGuard, kUntouched), du(l.dstUBytes() + 2 * kGuard, kUntouched),
        dv(l.dstVBytes() + 2 * kGuard, kUntouched);
    ConvertNv12ToI420(y.data(), l.srcY, uv.data(), l.srcUv, dy.data() + kGuard, l.dstY, du.data() + kGuard, l.dstU,
                      dv.data() + kGuard, l.dstV, l.width, l.height);
    const auto same = [](const Bytes& got, const Bytes& plane) {
        return std::all_of(got.begin(), got.begin() + kGuard, [](uint8_t b) { return b == kUntouched; }) &&
               std::all_of(got.end() - kGuard, got.end(), [](uint8_t b) { return b == kUntouched; }) &&
               std::equal(plane.begin(), plane.end(), got.begin() + kGuard);
    };
    return same(dy, want.y) && same(du, want.u) && same(dv, want.v);
}

void CheckRandom(const std::vector<size_t>& paths, PathTallies* tallies)
{
    std::mt19937 rng(17);
    for (int32_t width = 1; width <= 260; ++width) {
        for (const int32_t height : {1, 2, 3, 6}) {
            for (const bool padded : {false, true}) {
                const int32_t pairs = (width + 1) / 2;
                const auto pad = [&](int32_t row) { return padded ? row + int32_t(rng() % 9) + 1 : row; };
                const Layout l{width, height, pad(width), pad(2 * pairs), pad(width), pad(pairs), pad(pairs)};
                const Bytes y = RandomBytes(l.srcYBytes(), rng);
                const Bytes uv = RandomBytes(l.srcUvBytes(), rng);
                const Planes want = Plain(l, y.data(), uv.data());
                for (const size_t index : paths) {
                    Use(kPaths[index]);
                    tallies[index].random.Add(!ConvertGuarded(l, y, uv, want), width, height,
                                              padded ? "padded" : "packed");
                }
            }
        }
    }
}

void CheckPacked(const std::vector<size_t>& paths, PathTallies* tallies)
{
    std::mt19937 rng(29);
    struct Size {
        int32_t width, height;
    };
    std::vector<Size> sizes;
    for (int32_t w = 2; w <= 132; w += 2)
        sizes.push_back({w, w % 4 == 0 ? 2 : 4});
    for (const Size s : {Size{1280, 720}, Size{1920, 1080}, Size{1922, 6}})
        sizes.push_back(s);
    for (const Size s : sizes) {
        const size_t luma = size_t(s.width) * s.height;
        const Bytes nv12 = RandomBytes(luma * 3 / 2, rng);
        const Layout l{s.width, s.height, s.width, s.width, s.width, s.width / 2, s.width / 2};
        const Planes p = Plain(l, nv12.data(), nv12.data() + luma);
        Bytes want = p.y;
        want.insert(want.end(), p.u.begin(), p.u.end());
        want.insert(want.end(), p.v.begin(), p.v.end());
        for (const size_t index : paths) {
            Use(kPaths[index]);
            Bytes out(want.size() + 128, kUntouched);
            ConvertNv12ToI420(nv12.data(), out.data() + 64, s.width, s.height);
            const bool right = std::equal(want.begin(), want.end(), out.begin() + 64) &&
                               std::count(out.begin(), out.begin() + 64, kUntouched) == 64 &&
                               std::count(out.end() - 64, out.end(), kUntouched) == 64;
            tallies[index].packed.Add(!right, s.width, s.height, "packed frame");
        }
    }
}

// Bytes that end where a no-access page begins (or begin where one ends).
class PageGuarded {
public:
    PageGuarded(size_t size, bool atStart) : size_(size)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        const size_t inner = (size + page - 1) / page * page;
        base_ =
            static_cast<uint8_t*>(VirtualAlloc(nullptr, inner + 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        ok_ = base_ && VirtualProtect(base_, page, PAGE_NOACCESS, &old) &&
              VirtualProtect(base_ + page + inner, page, PAGE_NOACCESS, &old);
        data_ = base_ ? (atStart ? base_ + page : base_ + page + inner - size) : nullptr;
    }
    ~PageGuarded()
    {
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    PageGuarded(const PageGuarded&) = delete;
    PageGuarded& operator=(const PageGuarded&) = delete;

    bool ok() const { return ok_; }
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    bool ok_ = false;
};

// Every plane flush against no-access pages, after them and before them: a read or write beyond a
// row faults, with the case in the crash report. Packed planes (one run) and padded (row by row).
void CheckGuarded(const std::vector<size_t>& paths, PathTallies* tallies)
{
    std::mt19937 rng(23);
    for (int32_t width = 1; width <= 260; ++width) {
        for (const int32_t height : {1, 2, 5}) {
            for (const bool atStart : {false, true}) {
                const int32_t pairs = (width + 1) / 2;
                const int32_t extra = height == 5 ? 3 : 0;
                const Layout l{width,         height,        width + extra, 2 * pairs + extra,
                               width + extra, pairs + extra, pairs + extra};
                const Bytes y = RandomBytes(l.srcYBytes(), rng);
                const Bytes uv = RandomBytes(l.srcUvBytes(), rng);
                const Planes want = Plain(l, y.data(), uv.data());
                PageGuarded sy(y.size(), atStart), suv(uv.size(), atStart), dy(l.dstYBytes(), atStart),
                    du(l.dstUBytes(), atStart), dv(l.dstVBytes(), atStart);
                tvcheck::Scope scope("%dx%d, planes %s", width, height,
                                     atStart ? "just after a no-access page" : "just before a no-access page");
                if (!sy.ok() || !suv.ok() || !dy.ok() || !du.ok() || !dv.ok()) {
                    tvcheck::report(false, __FILE__, __LINE__, "VirtualAlloc and VirtualProtect", "");
                    continue;
                }
                std::memcpy(sy.data(), y.data(), y.size());
                std::memcpy(suv.data(), uv.data(), uv.size());
                for (const size_t index : paths) {
                    tvcheck::Scope path("%s", kPaths[index].name);
                    Use(kPaths[index]);
                    for (PageGuarded* p : {&dy, &du, &dv})
                        std::memset(p->data(), kUntouched, p->size());
                    ConvertNv12ToI420(sy.data(), l.srcY, suv.data(), l.srcUv, dy.data(), l.dstY, du.data(), l.dstU,
                                      dv.data(), l.dstV, width, height);
                    const bool right = std::equal(want.y.begin(), want.y.end(), dy.data()) &&
                                       std::equal(want.u.begin(), want.u.end(), du.data()) &&
                                       std::equal(want.v.begin(), want.v.end(), dv.data());
                    tallies[index].guarded.Add(!right, width, height, atStart ? "at start" : "at end");
                }
            }
        }
    }
}

}  // namespace

int main()
{
    tvcheck::init();
    tvtest::InstallCrashReport();

    // Each path the CPU reports must be reached when forced, and none it does not report.
    const uint32_t reported = ReportedFeatures();
    std::vector<size_t> paths;
    for (size_t i = 0; i < kPathCount; ++i) {
        Use(kPaths[i]);
        const char* reached = convert::Nv12ToI420RowName();
        const bool has = (reported & kPaths[i].needs) == kPaths[i].needs;
        const bool hit = std::strcmp(reached, kPaths[i].name) == 0;
        char detail[96];
        std::snprintf(detail, sizeof detail, "the CPU %s it; forcing it reached \"%s\"", has ? "reports" : "lacks",
                      reached);
        tvcheck::report(hit == has, __FILE__, __LINE__, kPaths[i].name, detail);
        if (hit)
            paths.push_back(i);
    }
    std::printf("paths reached:");
    for (const size_t i : paths)
        std::printf(" %s", kPaths[i].name);
    std::printf("\n");

    PathTallies tallies[kPathCount];
    CheckRandom(paths, tallies);
    CheckPacked(paths, tallies);
    CheckGuarded(paths, tallies);
    convert::SelectNv12ToI420Row();

    for (const size_t i : paths) {
        const PathTallies& t = tallies[i];
        tvcheck::Scope scope("%s", kPaths[i].name);
        t.random.Report(__LINE__, "random frames of widths 1 to 260, packed and padded, guard bytes");
        t.packed.Report(__LINE__, "whole packed frames up to 1920x1080, guard bytes");
        t.guarded.Report(__LINE__, "planes flush against no-access pages");
    }
    return tvcheck::finish();
}
