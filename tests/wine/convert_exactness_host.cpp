// Every BGR24 to YUY2 row path of this build held to the reference bit for bit on the Windows
// run time, where the native GoogleTest suite does not run: all 2^24 colours alone and in mixed
// pairs, random frames through each entry point at every tail length, and frames flush against
// no-access pages. Each path the CPU reports is forced in turn through SelectBgr24ToYuy2Row.
//
// Prints one line per path and group and exits 0 only when every path agreed everywhere. A
// fault ends the process with the case in force and the kind of access named.
#include <windows.h>
#include <cpuid.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "convert/bgr24_to_yuy2.h"
#include "convert/bgr24_to_yuy2_paths.h"
#include "convert/cpu.h"
#include "support/check.h"
#include "support/watchdog.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xC7;

// What the CPU and the operating system report, read here apart from the library's own
// detection so that a detection that misses a feature shows as a path not reached.
struct CpuReport {
    bool sse2 = false, ssse3 = false, avx2 = false, avx512 = false;
};

uint64_t ReadXcr0()
{
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t{hi} << 32) | lo;
}

CpuReport ReadCpu()
{
    CpuReport cpu;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return cpu;
    cpu.sse2 = (d & bit_SSE2) != 0;
    cpu.ssse3 = (c & bit_SSSE3) != 0;
    // AVX2 is usable only when the system saves the YMM registers (XCR0 bits 1 and 2), AVX-512
    // (F, BW, VL and VBMI) only when it also saves the opmask and ZMM registers (bits 5, 6, 7).
    const uint64_t xcr0 = (c & bit_OSXSAVE) ? ReadXcr0() : 0;
    const bool ymmSaved = (c & bit_AVX) && (xcr0 & 6) == 6;
    const bool zmmSaved = (xcr0 & 0xE6) == 0xE6;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        cpu.avx2 = ymmSaved && (b & bit_AVX2) != 0;
        cpu.avx512 = zmmSaved && (b & bit_AVX512F) && (b & bit_AVX512BW) && (b & bit_AVX512VL) && (c & bit_AVX512VBMI);
    }
    return cpu;
}

using Path = convert::Bgr24ToYuy2Path;
constexpr const Path* kPaths = convert::kBgr24ToYuy2Paths;
constexpr size_t kPathCount = std::size(convert::kBgr24ToYuy2Paths);

// The report as CpuFeature bits, to judge which paths this CPU must reach.
uint32_t ReportedFeatures(const CpuReport& cpu)
{
    return (cpu.sse2 ? convert::kCpuSse2 : 0u) | (cpu.ssse3 ? convert::kCpuSsse3 : 0u) |
           (cpu.avx2 ? convert::kCpuAvx2 : 0u) | (cpu.avx512 ? convert::kCpuAvx512 : 0u);
}

void Use(const Path& path) { convert::SelectBgr24ToYuy2Row(path.allowed); }

// Cases run and cases wrong in one group, with the first wrong one described.
struct Tally {
    uint64_t cases = 0;
    uint64_t wrong = 0;
    char first[320] = "";

    // Counts `n` cases of which `bad` are wrong; the first wrong one is described by the label in
    // force and `format`.
    void Add(uint64_t n, uint64_t bad, const char* format = "", ...)
    {
        cases += n;
        wrong += bad;
        if (bad == 0 || first[0])
            return;
        int used = std::snprintf(first, sizeof first, "first wrong: [%s] ", tvcheck::counts().context);
        used = std::min(std::max(used, 0), int(sizeof first) - 1);
        va_list args;
        va_start(args, format);
        std::vsnprintf(first + used, sizeof first - size_t(used), format, args);
        va_end(args);
    }

    void Report(int line, const char* what, const char* unit) const
    {
        char detail[400];
        if (wrong == 0)
            std::snprintf(detail, sizeof detail, "%llu %s", (unsigned long long)cases, unit);
        else
            std::snprintf(detail, sizeof detail, "%llu of %llu %s wrong; %s", (unsigned long long)wrong,
                          (unsigned long long)cases, unit, first);
        tvcheck::report(wrong == 0 && cases > 0, __FILE__, line, what, detail);
    }
};

struct PathTallies {
    Tally alone, mixed, frames, guarded;
};

// ---- the arithmetic written out another way, to hold the reference itself to it ----

// The quotient toward zero as the shifted magnitude.
int DivideTowardZero(int sum) { return sum < 0 ? -(-sum >> 15) : sum >> 15; }
int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void FormulaPair(const uint8_t* p, uint8_t* out)
{
    int y[2], u[2], v[2];
    for (int i = 0; i < 2; ++i) {
        const int b = p[3 * i], g = p[3 * i + 1], r = p[3 * i + 2];
        y[i] = Clamp(DivideTowardZero(9798 * r + 19235 * g + 3736 * b));
        u[i] = Clamp(DivideTowardZero(-4784 * r - 9437 * g + 14221 * b) + 128);
        v[i] = Clamp(DivideTowardZero(20218 * r - 16941 * g - 3277 * b) + 128);
    }
    out[0] = uint8_t(y[0]);
    out[1] = uint8_t((u[0] + u[1]) / 2);
    out[2] = uint8_t(y[1]);
    out[3] = uint8_t((v[0] + v[1]) / 2);
}

// ---- every colour ----

// Colour c has b in its low byte and r in its high one. Its partner c * kPartnerFactor mod 2^24
// runs again over every colour once (the factor is odd), mostly far across the cube from c, so
// that a pair's chroma clamped as a mean instead of pixel by pixel shows in mixed pairs.
constexpr uint32_t kPartnerFactor = 0x9E3779;
constexpr uint32_t kColours = 1u << 24;

enum class Pairing { kAlone, kThenPartner, kPartnerThen };

void PutColour(uint8_t* p, uint32_t c)
{
    p[0] = uint8_t(c);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c >> 16);
}

const char* PairBytes(const uint8_t* p)
{
    static char text[64];
    std::snprintf(text, sizeof text, "(b, g, r) = (%d, %d, %d), (%d, %d, %d)", p[0], p[1], p[2], p[3], p[4], p[5]);
    return text;
}

// How many of the 4-byte pairs of `got` differ from `want`; `first` gets the first of them.
uint32_t WrongPairs(const Bytes& want, const Bytes& got, size_t* first)
{
    uint32_t wrong = 0;
    for (auto at = std::mismatch(want.begin(), want.end(), got.begin()).first; at != want.end();) {
        const size_t pair = size_t(at - want.begin()) / 4;
        if (wrong++ == 0)
            *first = pair;
        at = std::mismatch(want.begin() + (pair + 1) * 4, want.end(), got.begin() + (pair + 1) * 4).first;
    }
    return wrong;
}

// Rows of 2^16 pairs, each converted by every path.
void CheckColours(const std::vector<size_t>& paths, PathTallies* tallies, Tally& formula)
{
    constexpr uint32_t kPairsPerRow = 1u << 16;
    constexpr int32_t kWidth = 2 * kPairsPerRow;
    Bytes src(size_t(kWidth) * 3), formulaRow(size_t(kWidth) * 2), reference(size_t(kWidth) * 2),
        out(size_t(kWidth) * 2);
    struct Round {
        Pairing pairing;
        const char* name;
    };
    const Round rounds[] = {
        {Pairing::kAlone, "alone"}, {Pairing::kThenPartner, "then partner"}, {Pairing::kPartnerThen, "partner then"}};
    for (const Round& round : rounds) {
        for (uint32_t first = 0; first < kColours; first += kPairsPerRow) {
            for (uint32_t i = 0; i < kPairsPerRow; ++i) {
                const uint32_t c = first + i;
                const uint32_t partner = (c * kPartnerFactor) & 0xFFFFFF;
                uint8_t* p = &src[size_t(i) * 6];
                PutColour(p, round.pairing == Pairing::kPartnerThen ? partner : c);
                PutColour(p + 3, round.pairing == Pairing::kThenPartner ? partner : c);
                FormulaPair(p, &formulaRow[size_t(i) * 4]);
            }
            tvcheck::Scope colours("colours %s, row from 0x%06X", round.name, first);
            convert::reference::Bgr24ToYuy2Row(src.data(), reference.data(), kWidth);
            size_t pair = 0;
            uint32_t wrong = WrongPairs(formulaRow, reference, &pair);
            formula.Add(kPairsPerRow, wrong, "%s", wrong ? PairBytes(&src[pair * 6]) : "");
            for (const size_t index : paths) {
                tvcheck::Scope scope("%s", kPaths[index].name);
                Use(kPaths[index]);
                ConvertBgr24ToYuy2(src.data(), out.data(), kWidth, 1);
                wrong = WrongPairs(reference, out, &pair);
                Tally& tally = round.pairing == Pairing::kAlone ? tallies[index].alone : tallies[index].mixed;
                tally.Add(kPairsPerRow, wrong, "%s", wrong ? PairBytes(&src[pair * 6]) : "");
            }
        }
    }
}

// ---- frames ----

Bytes RandomBytes(size_t size, std::mt19937& rng)
{
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// The three entry points, the top-down one with packed and padded rows; the packed bottom-up
// one takes no pitch.
struct Entry {
    const char* name;
    bool bottomUp;
    bool padded;
};

const Entry kEntries[] = {
    {"bottom-up packed", true, false},
    {"bottom-up padded", true, true},
    {"top-down packed", false, false},
    {"top-down padded", false, true},
};

void Convert(const Entry& entry, const uint8_t* src, int32_t pitch, uint8_t* dst, int32_t width, int32_t height)
{
    if (!entry.bottomUp)
        ConvertBgr24ToYuy2TopDown(src, pitch, dst, width, height);
    else if (entry.padded)
        ConvertBgr24ToYuy2(src, pitch, dst, width, height);
    else
        ConvertBgr24ToYuy2(src, dst, width, height);
}

// The picture, top row first, that the reference makes of rows `pitch` bytes apart.
Bytes ReferenceFrame(const uint8_t* src, int32_t pitch, bool bottomUp, int32_t width, int32_t height)
{
    Bytes out(size_t(width) * 2 * size_t(height));
    for (int32_t k = 0; k < height; ++k) {
        const int32_t row = bottomUp ? height - 1 - k : k;
        convert::reference::Bgr24ToYuy2Row(src + size_t(row) * size_t(pitch), &out[size_t(k) * size_t(width) * 2],
                                           width);
    }
    return out;
}

// Every even width to 130, so every tail after steps of up to 32 pixels before and after whole
// steps, and frame widths.
std::vector<int32_t> Widths()
{
    std::vector<int32_t> widths;
    for (int32_t w = 2; w <= 130; w += 2)
        widths.push_back(w);
    for (const int32_t w : {640, 1280, 1920})
        widths.push_back(w);
    return widths;
}

const int32_t kHeights[] = {1, 2, 3, 5, 8};

// Random frames that span exactly their bytes into a destination between guard bytes at a
// varying offset; the guards and every byte of the picture must come out right.
void CheckFrames(const std::vector<size_t>& paths, PathTallies* tallies)
{
    constexpr size_t kGuard = 64;
    std::mt19937 rng(17);
    for (const int32_t width : Widths()) {
        for (const int32_t height : kHeights) {
            for (const Entry& entry : kEntries) {
                const int32_t pitch = width * 3 + (entry.padded ? 1 + int32_t(rng() % 9) : 0);
                const Bytes src = RandomBytes(size_t(pitch) * size_t(height - 1) + size_t(width) * 3, rng);
                const size_t misalign = rng() % 32;
                Bytes want(kGuard + misalign + size_t(width) * 2 * size_t(height) + kGuard, kUntouched);
                const Bytes picture = ReferenceFrame(src.data(), pitch, entry.bottomUp, width, height);
                std::copy(picture.begin(), picture.end(), want.begin() + kGuard + misalign);
                tvcheck::Scope frame("%s %dx%d pitch %d", entry.name, width, height, pitch);
                for (const size_t index : paths) {
                    tvcheck::Scope scope("%s", kPaths[index].name);
                    Use(kPaths[index]);
                    Bytes got(want.size(), kUntouched);
                    Convert(entry, src.data(), pitch, got.data() + kGuard + misalign, width, height);
                    const auto mismatch = std::mismatch(want.begin(), want.end(), got.begin());
                    const long at = long(mismatch.first - want.begin()) - long(kGuard + misalign);
                    tallies[index].frames.Add(1, mismatch.first != want.end(), "byte %ld of the picture", at);
                }
            }
        }
    }
}

// ---- frames at the edge of no-access memory ----

// `size` bytes that end where a no-access page begins or, at the start, begin where one ends.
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

// Source and destination flush against no-access pages, after them and before them, through
// both row orders: a read or write beyond the frame faults, with the case in the crash report.
void CheckGuarded(const std::vector<size_t>& paths, PathTallies* tallies)
{
    std::mt19937 rng(23);
    for (int32_t width = 2; width <= 130; width += 2) {
        for (const int32_t height : {1, 2, 5}) {
            for (const bool atStart : {false, true}) {
                const int32_t pitch = width * 3 + (height == 5 ? 2 : 0);
                const Bytes frame = RandomBytes(size_t(pitch) * size_t(height - 1) + size_t(width) * 3, rng);
                PageGuarded src(frame.size(), atStart);
                PageGuarded dst(size_t(width) * 2 * size_t(height), atStart);
                tvcheck::Scope scope("%dx%d pitch %d, source and destination %s", width, height, pitch,
                                     atStart ? "just after a no-access page" : "just before a no-access page");
                if (!src.ok() || !dst.ok()) {
                    tvcheck::report(false, __FILE__, __LINE__, "VirtualAlloc and VirtualProtect", "");
                    continue;
                }
                std::memcpy(src.data(), frame.data(), frame.size());
                for (const bool bottomUp : {true, false}) {
                    const Bytes want = ReferenceFrame(frame.data(), pitch, bottomUp, width, height);
                    for (const size_t index : paths) {
                        tvcheck::Scope path("%s, %s", kPaths[index].name, bottomUp ? "bottom-up" : "top-down");
                        Use(kPaths[index]);
                        std::memset(dst.data(), kUntouched, dst.size());
                        if (bottomUp)
                            ConvertBgr24ToYuy2(src.data(), pitch, dst.data(), width, height);
                        else
                            ConvertBgr24ToYuy2TopDown(src.data(), pitch, dst.data(), width, height);
                        const auto mismatch = std::mismatch(want.begin(), want.end(), dst.data());
                        tallies[index].guarded.Add(1, mismatch.first != want.end(), "byte %ld of the picture",
                                                   long(mismatch.first - want.begin()));
                    }
                }
            }
        }
    }
}

// Names the access of a fault before the crash report (watchdog.h) names the case in force.
LPTOP_LEVEL_EXCEPTION_FILTER g_crashReport = nullptr;

LONG WINAPI NameTheAccess(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    if (record && record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        const ULONG_PTR kind = record->ExceptionInformation[0];
        struct Access {
            const char* verb;
            const char* meaning;
        };
        const Access kAccess[] = {{"reading", "a read beyond the source"},
                                  {"writing", "a write beyond the destination"},
                                  {"executing", "no data access"}};
        const Access& access = kAccess[std::min<ULONG_PTR>(kind, 2)];
        std::printf("access violation %s %p: %s\n", access.verb, (void*)record->ExceptionInformation[1],
                    access.meaning);
    }
    return g_crashReport ? g_crashReport(info) : EXCEPTION_CONTINUE_SEARCH;
}

double Seconds(ULONGLONG since) { return double(GetTickCount64() - since) / 1000.0; }

}  // namespace

int main()
{
    tvcheck::init();
    tvtest::InstallCrashReport();
    g_crashReport = SetUnhandledExceptionFilter(NameTheAccess);

    // Each path the CPU reports must be reached when forced, and none it does not report.
    const CpuReport cpu = ReadCpu();
    std::vector<size_t> paths;
    for (size_t i = 0; i < kPathCount; ++i) {
        Use(kPaths[i]);
        const char* reached = convert::Bgr24ToYuy2RowName();
        const bool has = (ReportedFeatures(cpu) & kPaths[i].needs) == kPaths[i].needs;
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
    Tally formula;
    ULONGLONG t0 = GetTickCount64();
    CheckColours(paths, tallies, formula);
    std::printf("colours: %.1f s\n", Seconds(t0));
    t0 = GetTickCount64();
    CheckFrames(paths, tallies);
    std::printf("random frames: %.1f s\n", Seconds(t0));
    t0 = GetTickCount64();
    CheckGuarded(paths, tallies);
    std::printf("page-guarded frames: %.1f s\n", Seconds(t0));
    convert::SelectBgr24ToYuy2Row();

    formula.Report(__LINE__, "reference against the formula, every colour alone and in mixed pairs", "pairs");
    for (const size_t i : paths) {
        const PathTallies& t = tallies[i];
        tvcheck::Scope scope("%s", kPaths[i].name);
        t.alone.Report(__LINE__, "every colour alone", "pairs");
        t.mixed.Report(__LINE__, "every colour in mixed pairs, both orders", "pairs");
        t.frames.Report(__LINE__, "random frames, 4 entry points, guard bytes", "frames");
        t.guarded.Report(__LINE__, "frames flush against no-access pages", "conversions");
    }
    return tvcheck::finish();
}
