// CopyPlanarRegion (both versions), ValidatePlanarRegions and EvenRegionAxis
// with arbitrary arguments, against a model written here from the contract
// in convert/planar_copy.h.
//
// Input:
//   u8 links: bit 0 source image = destination image; bit 1 region widths
//     alike; bit 2 region heights alike; bit 3 destination stride = width
//     rounded up to 4; bit 4 the same for the source; bit 5 region starts
//     alike; bit 6 both regions the whole destination image
//   u8 destination address offset (% 8), u8 source address offset (% 8)
//   u32 seed of both images' bytes
//   sixteen values: destination width, height, stride, x, y, region width,
//     region height, the same seven for the source, then a start, a size and
//     a ratio for EvenRegionAxis alone. Each is a selector byte: 0 mod 4 a
//     32-bit value follows; 1: a byte follows, minus 4; 2: selector / 4 - 8;
//     3: one of a list of boundary values.
// Images are exact-size heap blocks (the layout's size: stride x height of
// luma and two quarter planes) that end where their allocation ends, behind
// lead bytes that must stay as they were. A copy is compared byte for byte
// with the model's over the whole allocation.
#include "convert/planar_copy.h"
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

struct Image {
    int32_t width, height, stride;
};

struct Region {
    int32_t x, y, width, height;
};

bool Inside(const Image& image, const Region& r)
{
    return image.width > 0 && image.height > 0 && r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 &&
           int64_t{r.x} + r.width <= image.width && int64_t{r.y} + r.height <= image.height;
}

int32_t Ratio(int32_t dst, int32_t src)
{
    if (dst == src) {
        return 1;
    }
    return int64_t{dst} == 2 * int64_t{src} ? 2 : 0;
}

// ValidatePlanarRegions: both addresses and strides multiples of 4, both
// regions inside their images, each destination size once or twice the
// source's.
bool ModelValidate(const uint8_t* dst, const Image& di, const Region& dr, const uint8_t* src, const Image& si,
                   const Region& sr, int32_t* ratioX, int32_t* ratioY)
{
    if (reinterpret_cast<uintptr_t>(dst) % 4 != 0 || reinterpret_cast<uintptr_t>(src) % 4 != 0) {
        return false;
    }
    if (di.stride % 4 != 0 || si.stride % 4 != 0) {
        return false;
    }
    if (!Inside(di, dr) || !Inside(si, sr)) {
        return false;
    }
    *ratioX = Ratio(dr.width, sr.width);
    *ratioY = Ratio(dr.height, sr.height);
    return *ratioX != 0 && *ratioY != 0;
}

struct Evened {
    bool fits;  // every result is a 32-bit value
    bool usable;
    int64_t dstStart, dstSize, srcStart, srcSize;
};

// EvenRegionAxis: an odd start moves up one pixel, the size down one, the
// source by the ratio; then an odd size drops its last pixel and the source
// size the ratio. Usable while both sizes stay positive.
Evened ModelEven(int64_t dstStart, int64_t dstSize, int64_t srcStart, int64_t srcSize, int64_t ratio)
{
    if (dstStart % 2 != 0) {
        dstStart += 1;
        dstSize -= 1;
        srcStart += ratio;
        srcSize -= ratio;
    }
    if (dstSize % 2 != 0) {
        dstSize -= 1;
        srcSize -= ratio;
    }
    const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    Evened e{fits(dstStart) && fits(dstSize) && fits(srcStart) && fits(srcSize),
             false,
             dstStart,
             dstSize,
             srcStart,
             srcSize};
    e.usable = e.fits && dstSize > 0 && srcSize > 0;
    return e;
}

struct Plan {
    int32_t dstX, dstY, srcX, srcY, width, height;
};

// CopyPlanarRegion's answer: -1 for refused arguments (also a size ratio
// other than 1, a source start left odd by evening, a stride not above 0,
// a row running past its stride), 0 with nothing copied when evening
// empties the region, and 1 here for a copy of *plan.
int32_t ModelAnswer(const uint8_t* dst, const Image& di, Region dr, const uint8_t* src, const Image& si, Region sr,
                    Plan* plan)
{
    int32_t ratioX = 0;
    int32_t ratioY = 0;
    if (!ModelValidate(dst, di, dr, src, si, sr, &ratioX, &ratioY)) {
        return -1;
    }
    if (ratioX != 1 || ratioY != 1) {
        return -1;
    }
    const Evened x = ModelEven(dr.x, dr.width, sr.x, sr.width, 1);
    if (!x.usable) {
        return 0;
    }
    const Evened y = ModelEven(dr.y, dr.height, sr.y, sr.height, 1);
    if (!y.usable) {
        return 0;
    }
    if (x.srcStart % 2 != 0 || y.srcStart % 2 != 0) {
        return -1;
    }
    if (di.stride <= 0 || si.stride <= 0) {
        return -1;
    }
    if (x.dstStart + x.dstSize > di.stride || x.srcStart + x.srcSize > si.stride) {
        return -1;
    }
    *plan = {static_cast<int32_t>(x.dstStart), static_cast<int32_t>(y.dstStart), static_cast<int32_t>(x.srcStart),
             static_cast<int32_t>(y.srcStart), static_cast<int32_t>(x.dstSize),  static_cast<int32_t>(y.dstSize)};
    return 1;
}

// The copy: luma rows as they are; chroma at half the size, each plane into
// the other one. Planes follow the luma plane, stride x height / 4 bytes each
// with rows stride / 2 apart.
FUZZ_NO_COVERAGE void ModelCopy(uint8_t* dst, const Image& di, const uint8_t* src, const Image& si, const Plan& p)
{
    const int64_t ds = di.stride;
    const int64_t ss = si.stride;
    for (int64_t r = 0; r < p.height; ++r) {
        for (int64_t c = 0; c < p.width; ++c) {
            dst[(p.dstY + r) * ds + p.dstX + c] = src[(p.srcY + r) * ss + p.srcX + c];
        }
    }
    const int64_t dstFirst = int64_t{di.height} * ds;
    const int64_t dstSecond = dstFirst + int64_t{di.height} * ds / 4;
    const int64_t srcFirst = int64_t{si.height} * ss;
    const int64_t srcSecond = srcFirst + int64_t{si.height} * ss / 4;
    for (int64_t r = 0; r < p.height / 2; ++r) {
        for (int64_t c = 0; c < p.width / 2; ++c) {
            const int64_t d = (p.dstY / 2 + r) * (ds / 2) + p.dstX / 2 + c;
            const int64_t s = (p.srcY / 2 + r) * (ss / 2) + p.srcX / 2 + c;
            dst[dstFirst + d] = src[srcSecond + s];
            dst[dstSecond + d] = src[srcFirst + s];
        }
    }
}

// Bytes of an image in the routine's layout; what the buffer must hold.
int64_t LayoutBytes(const Image& image)
{
    const int64_t stride = image.stride < 0 ? -int64_t{image.stride} : image.stride;
    const int64_t luma = stride * (image.height > 0 ? image.height : 0);
    return luma + 2 * (luma / 4);
}

// Images of a copy are allocated up to this size.
constexpr int64_t kLargestImage = 4 << 20;
// Where the model says nothing is touched, an image above this size is given
// as a stand-in of kStandIn bytes: any access the routine makes is then a
// fault whatever the size, and the run stays fast.
constexpr int64_t kLargestUntouched = 64 << 10;
constexpr int64_t kStandIn = 64;

int32_t Value(fuzz::Reader& in)
{
    static const int32_t kBoundaries[] = {0,          1,          2,          3,         4,
                                          -1,         -2,         INT32_MAX,  INT32_MIN, 0x7FFFFFF0,
                                          0x40000000, 0x3FFFFFFF, 0x7FFFFFFE, 65536,     INT32_MIN + 1,
                                          8};
    const uint8_t selector = in.U8();
    switch (selector & 3) {
        case 0:
            return in.I32();
        case 1:
            return static_cast<int32_t>(in.U8()) - 4;
        case 2:
            return (selector >> 2) - 8;
        default:
            return kBoundaries[(selector >> 2) % (sizeof(kBoundaries) / sizeof(kBoundaries[0]))];
    }
}

int32_t RoundUp4(int32_t v) { return v > 0 && v <= INT32_MAX - 3 ? (v + 3) / 4 * 4 : v; }

using CopyFunction = int32_t (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Reader in(data, size);
    const uint8_t links = in.U8();
    const size_t dstLead = in.U8() % 8;
    const size_t srcLead = in.U8() % 8;
    const uint32_t seed = in.U32();
    int32_t v[16];
    for (int32_t& value : v) {
        value = Value(in);
    }
    Image di{v[0], v[1], v[2]};
    Region dr{v[3], v[4], v[5], v[6]};
    Image si{v[7], v[8], v[9]};
    Region sr{v[10], v[11], v[12], v[13]};
    if (links & 1) {
        si = di;
    }
    if (links & 8) {
        di.stride = RoundUp4(di.width);
    }
    if (links & 16) {
        si.stride = RoundUp4(si.width);
    }
    if (links & 64) {
        dr = {0, 0, di.width, di.height};
        sr = {0, 0, si.width, si.height};
    }
    if (links & 2) {
        sr.width = dr.width;
    }
    if (links & 4) {
        sr.height = dr.height;
    }
    if (links & 32) {
        sr.x = dr.x;
        sr.y = dr.y;
    }

    // EvenRegionAxis on its own, with any values and ratio.
    {
        int32_t ds = v[13], dn = v[14], ss = v[3], sn = v[4];
        const int32_t ratio = v[15];
        const Evened e = ModelEven(ds, dn, ss, sn, ratio);
        const bool usable = EvenRegionAxis(&ds, &dn, &ss, &sn, ratio);
        FUZZ_CHECK(usable == e.usable, "EvenRegionAxis(%d, %d, %d, %d, ratio %d) answered %d", v[13], v[14], v[3], v[4],
                   ratio, usable ? 1 : 0);
        if (e.fits) {
            FUZZ_CHECK(ds == e.dstStart && dn == e.dstSize && ss == e.srcStart && sn == e.srcSize,
                       "EvenRegionAxis(%d, %d, %d, %d, ratio %d) gave %d %d %d %d", v[13], v[14], v[3], v[4], ratio, ds,
                       dn, ss, sn);
        }
    }

    const int64_t dstBytes = LayoutBytes(di);
    const int64_t srcBytes = LayoutBytes(si);
    // The model's answer depends on the addresses only through their
    // alignment, which the lead bytes decide: a heap block starts aligned to 8.
    alignas(8) static uint8_t probe[16];
    Plan plan{};
    const int32_t answer = ModelAnswer(probe + dstLead, di, dr, probe + srcLead, si, sr, &plan);
    if (answer == 1 && (dstBytes > kLargestImage || srcBytes > kLargestImage)) {
        return 0;  // a copy over images too large to allocate
    }
    const int64_t largest = answer == 1 ? kLargestImage : kLargestUntouched;

    fuzz::GuardedBlock src(srcLead, static_cast<size_t>(srcBytes > largest ? kStandIn : srcBytes), 0xA5);
    fuzz::FillBytes(src.storage(), src.storageSize(), seed);
    std::vector<uint8_t> srcBefore(src.storage(), src.storage() + src.storageSize());
    fuzz::GuardedBlock start(dstLead, static_cast<size_t>(dstBytes > largest ? kStandIn : dstBytes), 0x5A);
    FUZZ_CHECK(
        reinterpret_cast<uintptr_t>(src.storage()) % 8 == 0 && reinterpret_cast<uintptr_t>(start.storage()) % 8 == 0,
        "heap blocks not aligned to 8");
    fuzz::FillBytes(start.storage(), start.storageSize(), ~uint64_t{seed});
    std::vector<uint8_t> expected(start.storage(), start.storage() + start.storageSize());
    if (answer == 1) {
        ModelCopy(expected.data() + dstLead, di, src.data(), si, plan);
    }

    {
        int32_t ratioX = -7;
        int32_t ratioY = -7;
        int32_t modelX = 0;
        int32_t modelY = 0;
        const bool valid = ModelValidate(start.data(), di, dr, src.data(), si, sr, &modelX, &modelY);
        const bool answered = ValidatePlanarRegions(start.data(), di.width, di.height, di.stride, dr.x, dr.y, dr.width,
                                                    dr.height, src.data(), si.width, si.height, si.stride, sr.x, sr.y,
                                                    sr.width, sr.height, &ratioX, &ratioY);
        FUZZ_CHECK(answered == valid, "ValidatePlanarRegions answered %d, model %d", answered ? 1 : 0, valid ? 1 : 0);
        if (valid) {
            FUZZ_CHECK(ratioX == modelX && ratioY == modelY, "ratios %d %d, model %d %d", ratioX, ratioY, modelX,
                       modelY);
        }
    }

    const struct {
        const char* name;
        CopyFunction copy;
    } kVersions[] = {{"fast", ::CopyPlanarRegion}, {"reference", convert::reference::CopyPlanarRegion}};
    for (const auto& version : kVersions) {
        fuzz::GuardedBlock dst(dstLead, start.size(), 0);
        std::memcpy(dst.storage(), start.storage(), start.storageSize());
        const int32_t result =
            version.copy(dst.data(), di.width, di.height, di.stride, dr.x, dr.y, dr.width, dr.height, src.data(),
                         si.width, si.height, si.stride, sr.x, sr.y, sr.width, sr.height);
        FUZZ_CHECK(result == (answer == 1 ? 0 : answer),
                   "%s answered %d, model %d; dst %dx%d/%d (%d,%d %dx%d) src %dx%d/%d (%d,%d %dx%d) leads %zu %zu",
                   version.name, result, answer, di.width, di.height, di.stride, dr.x, dr.y, dr.width, dr.height,
                   si.width, si.height, si.stride, sr.x, sr.y, sr.width, sr.height, dstLead, srcLead);
        const size_t firstDifference = fuzz::FirstDifference(dst.storage(), expected.data(), expected.size());
        FUZZ_CHECK(firstDifference == expected.size(),
                   "%s: destination byte %zd (of %zu, lead %zu) is %u, model %u; dst %dx%d/%d (%d,%d %dx%d) src "
                   "%dx%d/%d (%d,%d %dx%d); copied %dx%d at (%d,%d) from (%d,%d)",
                   version.name, static_cast<ptrdiff_t>(firstDifference) - static_cast<ptrdiff_t>(dstLead),
                   start.size(), dstLead, dst.storage()[firstDifference], expected[firstDifference], di.width,
                   di.height, di.stride, dr.x, dr.y, dr.width, dr.height, si.width, si.height, si.stride, sr.x, sr.y,
                   sr.width, sr.height, plan.width, plan.height, plan.dstX, plan.dstY, plan.srcX, plan.srcY);
        FUZZ_CHECK(std::equal(srcBefore.begin(), srcBefore.end(), src.storage()), "%s wrote to the source",
                   version.name);
    }
    return 0;
}
