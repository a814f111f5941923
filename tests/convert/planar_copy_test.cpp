/*
 * Tests a planar copy that writes the two chroma planes in swapped order, together with the
 * functions that validate its geometry and even its regions. Hand-made copy cases go through
 * CallCopy to a fast and a reference implementation. Source supplies random pixels, ApplyCopy
 * paints the expected result into a guarded buffer, and the whole storages are compared, so a
 * missing write and a stray one both show. Validation and evening have their own tables. A last
 * test draws thousands of geometries and holds the fast version to the reference in both answer
 * and bytes.
 */
#include "convert/planar_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "guarded_buffer.h"

namespace {

using convert_test::GuardedBuffer;

// Destination bytes hold this value before a call. The random test counts a destination as written
// once some byte differs from it.
constexpr uint8_t kUntouched = 0xE5;

struct Image {
    // Width and height are in pixels, stride in bytes per luma row. Chroma rows take half the
    // stride. Some cases give a negative stride or one smaller than the width on purpose.
    int32_t width, height, stride;
};

struct Region {
    // In luma pixels; chroma positions and sizes are half of these.
    int32_t x, y, width, height;
};

// Luma plane and two chroma planes; a negative stride counts by its size.
size_t PlanarBytes(const Image& image)
{
    const size_t luma = static_cast<size_t>(std::abs(image.stride)) * static_cast<size_t>(image.height);
    // Each chroma plane is a quarter of the luma plane, so 8 by 4 with stride 8 takes 32 + 2 * 8 =
    // 48 bytes.
    return luma + 2 * (luma / 4);
}

// A source image of random bytes, `misalign` bytes into an allocation that ends with it.
struct Source {
    // In the initializer list `misalign` is the parameter, which matters because `bytes` is
    // initialized before the member of that name.
    Source(const Image& image, std::mt19937& rng, size_t misalign)
        : bytes(misalign + PlanarBytes(image)), misalign(misalign)
    {
        // The generator is passed by reference and moves on, so successive sources get different
        // bytes. The leading `misalign` bytes are filled too.
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(rng());
    }
    const uint8_t* data() const { return bytes.data() + misalign; }
    std::vector<uint8_t> bytes;
    size_t misalign;
};

// Writes into `expected` (the destination's storage) what copying `copied`, a destination
// region after evening, from (srcX, srcY) produces: luma as is, each chroma plane from the
// other one.
void ApplyCopy(std::vector<uint8_t>& expected, size_t dstBase, const Image& di, const Region& copied,
               const uint8_t* src, const Image& si, int32_t srcX, int32_t srcY)
{
    // An empty `copied` runs none of the loops here or below, leaving `expected` as it was. That
    // is how refused cases are expressed, and why the offsets computed from a negative stride are
    // never used.
    for (int32_t r = 0; r < copied.height; ++r) {
        for (int32_t c = 0; c < copied.width; ++c) {
            expected[dstBase + size_t(copied.y + r) * di.stride + copied.x + c] =
                src[size_t(srcY + r) * si.stride + srcX + c];
        }
    }
    // Plane offsets come from the image's full height, not the region's. For height 6 and stride
    // 16 the chroma planes start 96 and 120 bytes after dstBase.
    const size_t dstFirst = dstBase + size_t(di.height) * di.stride;
    const size_t dstSecond = dstFirst + size_t(di.height) * di.stride / 4;
    const size_t srcFirst = size_t(si.height) * si.stride;
    const size_t srcSecond = srcFirst + size_t(si.height) * si.stride / 4;
    for (int32_t r = 0; r < copied.height / 2; ++r) {
        for (int32_t c = 0; c < copied.width / 2; ++c) {
            // Evened positions and sizes halve exactly. In the case with padded strides,
            // destination x 2, y 2, stride 16 gives 1 * 8 + 1 = 9, and source x 4, y 2, stride 12
            // gives 1 * 6 + 2 = 8.
            const size_t d = size_t(copied.y / 2 + r) * (di.stride / 2) + copied.x / 2 + c;
            const size_t s = size_t(srcY / 2 + r) * (si.stride / 2) + srcX / 2 + c;
            // The planes cross over here: the first destination plane takes the source's second
            // one, and the next line does the reverse.
            expected[dstFirst + d] = src[srcSecond + s];
            expected[dstSecond + d] = src[srcFirst + s];
        }
    }
}

using CopyFunction = int32_t (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

struct Implementation {
    const char* name;
    CopyFunction copy;
};

// The table-driven copy tests run every case on both entries, so the reference is itself checked
// against ApplyCopy before the random test relies on it.
constexpr Implementation kImplementations[] = {
    {"fast", ::CopyPlanarRegion},
    {"reference", convert::reference::CopyPlanarRegion},
};

int32_t CallCopy(CopyFunction copy, uint8_t* dst, const Image& di, const Region& dr, const uint8_t* src,
                 const Image& si, const Region& sr)
{
    return copy(dst, di.width, di.height, di.stride, dr.x, dr.y, dr.width, dr.height, src, si.width, si.height,
                si.stride, sr.x, sr.y, sr.width, sr.height);
}

TEST(CopyPlanarRegionTest, WholeYv12FrameBecomesI420)
{
    // The expected bytes are written out by hand, independently of ApplyCopy: luma 0 to 31, then
    // chroma planes starting at 100 and 200 that change places. None of these values equals
    // kUntouched (229), so a byte left unwritten fails the comparison.
    std::vector<uint8_t> src(48);
    std::iota(src.begin(), src.begin() + 32, 0);
    std::iota(src.begin() + 32, src.begin() + 40, 100);
    std::iota(src.begin() + 40, src.end(), 200);
    std::vector<uint8_t> expected(48);
    std::iota(expected.begin(), expected.begin() + 32, 0);
    std::iota(expected.begin() + 32, expected.begin() + 40, 200);
    std::iota(expected.begin() + 40, expected.end(), 100);

    for (const Implementation& impl : kImplementations) {
        SCOPED_TRACE(impl.name);
        std::vector<uint8_t> dst(48, kUntouched);
        EXPECT_EQ(0, CallCopy(impl.copy, dst.data(), {8, 4, 8}, {0, 0, 8, 4}, src.data(), {8, 4, 8}, {0, 0, 8, 4}));
        EXPECT_EQ(expected, dst);
    }
}

struct CopyCase {
    const char* name;
    Image dstImage;
    Region dst;
    Image srcImage;
    Region src;
    // 0 does not mean that something was copied: a region that evening empties, such as x 1 width
    // 1, also answers 0. Refused geometry answers -1.
    int32_t answer;
    Region copied;  // destination region after evening; width 0 when nothing is copied
    // The source start after evening, which moves along with the destination: y 1 becomes 2 on
    // both sides.
    int32_t copiedSrcX, copiedSrcY;
    // Bytes added to each buffer's start, to give addresses that are not a multiple of 4.
    size_t dstMisalign, srcMisalign;
};

constexpr Image k8x4{8, 4, 8};

// Destination image and region, source image and region, answer, the destination region that
// is copied and the source position it comes from, and the address offsets.
// clang-format off
const CopyCase kCopyCases[] = {
    {"whole frame",
     k8x4, {0, 0, 8, 4}, k8x4, {0, 0, 8, 4}, 0, {0, 0, 8, 4}, 0, 0, 0, 0},
    {"x 3 width 5 evens to x 4 width 4",
     k8x4, {3, 0, 5, 4}, k8x4, {3, 0, 5, 4}, 0, {4, 0, 4, 4}, 4, 0, 0, 0},
    {"width 7 evens to 6",
     k8x4, {0, 0, 7, 4}, k8x4, {0, 0, 7, 4}, 0, {0, 0, 6, 4}, 0, 0, 0, 0},
    {"x 1 width 1 becomes empty",
     k8x4, {1, 0, 1, 4}, k8x4, {1, 0, 1, 4}, 0, {}, 0, 0, 0, 0},
    {"y 1 height 1 becomes empty",
     k8x4, {0, 1, 8, 1}, k8x4, {0, 1, 8, 1}, 0, {}, 0, 0, 0, 0},
    {"height 3 of 4 evens to 2",
     k8x4, {0, 0, 8, 3}, k8x4, {0, 0, 8, 3}, 0, {0, 0, 8, 2}, 0, 0, 0, 0},
    {"y 1 height 3 evens to y 2 height 2",
     k8x4, {0, 1, 8, 3}, k8x4, {0, 1, 8, 3}, 0, {0, 2, 8, 2}, 0, 2, 0, 0},
    {"offset regions, padded strides",
     {12, 6, 16}, {2, 2, 6, 4}, {10, 8, 12}, {4, 2, 6, 4}, 0, {2, 2, 6, 4}, 4, 2, 0, 0},
    {"rows filling the stride, y 2",
     {8, 6, 8}, {0, 2, 8, 4}, {8, 8, 8}, {0, 4, 8, 4}, 0, {0, 2, 8, 4}, 0, 4, 0, 0},
    {"source x stays odd",
     k8x4, {0, 0, 6, 4}, k8x4, {1, 0, 6, 4}, -1, {}, 0, 0, 0, 0},
    {"source y stays odd",
     k8x4, {0, 0, 8, 2}, k8x4, {0, 1, 8, 2}, -1, {}, 0, 0, 0, 0},
    {"destination stride 6",
     {4, 4, 6}, {0, 0, 4, 4}, {4, 4, 4}, {0, 0, 4, 4}, -1, {}, 0, 0, 0, 0},
    {"source stride 6",
     {4, 4, 4}, {0, 0, 4, 4}, {4, 4, 6}, {0, 0, 4, 4}, -1, {}, 0, 0, 0, 0},
    {"destination address not a multiple of 4",
     k8x4, {0, 0, 8, 4}, k8x4, {0, 0, 8, 4}, -1, {}, 0, 0, 1, 0},
    {"source address not a multiple of 4",
     k8x4, {0, 0, 8, 4}, k8x4, {0, 0, 8, 4}, -1, {}, 0, 0, 0, 2},
    {"region past the image",
     k8x4, {4, 0, 5, 4}, k8x4, {0, 0, 5, 4}, -1, {}, 0, 0, 0, 0},
    {"widths 3 to 1",
     k8x4, {0, 0, 6, 4}, k8x4, {0, 0, 2, 4}, -1, {}, 0, 0, 0, 0},
    {"widths 2 to 1",
     k8x4, {0, 0, 8, 4}, k8x4, {0, 0, 4, 4}, -1, {}, 0, 0, 0, 0},
    {"heights 2 to 1",
     k8x4, {0, 0, 8, 4}, k8x4, {0, 0, 8, 2}, -1, {}, 0, 0, 0, 0},
    {"destination stride -8",
     {8, 4, -8}, {0, 0, 8, 4}, k8x4, {0, 0, 8, 4}, -1, {}, 0, 0, 0, 0},
    {"source stride -8",
     k8x4, {0, 0, 8, 4}, {8, 4, -8}, {0, 0, 8, 4}, -1, {}, 0, 0, 0, 0},
    {"destination rows past the stride",
     {16, 4, 8}, {0, 0, 12, 4}, {16, 4, 16}, {0, 0, 12, 4}, -1, {}, 0, 0, 0, 0},
    {"source rows past the stride",
     {16, 4, 16}, {4, 0, 8, 4}, {16, 4, 8}, {4, 0, 8, 4}, -1, {}, 0, 0, 0, 0},
};
// clang-format on

TEST(CopyPlanarRegionTest, CopiesEvenedRegionsOrRefusesWithoutWriting)
{
    std::mt19937 rng(7);
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.name);
        const Source src(c.srcImage, rng, c.srcMisalign);
        // Starts as an untouched destination, and ApplyCopy changes just the bytes a correct copy
        // writes. For a refused case it stays all fill, so the comparison then demands that
        // nothing was written.
        GuardedBuffer expected(PlanarBytes(c.dstImage), kUntouched, c.dstMisalign);
        ApplyCopy(expected.storage(), expected.index(0), c.dstImage, c.copied, src.data(), c.srcImage, c.copiedSrcX,
                  c.copiedSrcY);
        for (const Implementation& impl : kImplementations) {
            SCOPED_TRACE(impl.name);
            // A fresh buffer for each implementation, so the second cannot pass on bytes the first
            // one wrote.
            GuardedBuffer dst(PlanarBytes(c.dstImage), kUntouched, c.dstMisalign);
            EXPECT_EQ(c.answer, CallCopy(impl.copy, dst.data(), c.dstImage, c.dst, src.data(), c.srcImage, c.src));
            EXPECT_EQ(expected.storage(), dst.storage());
        }
    }
}

// Validation accepts more than the copy does: a stride of -16 or one below the width passes here,
// while the copy cases expect -1 for such strides. The last row has x 0x7FFFFFF0 and width 0x20,
// whose sum 0x80000010 does not fit in int32_t, so a plain 32-bit bounds check could not be relied
// on to refuse it.
struct ValidateCase {
    const char* name;
    Image dstImage;
    Region dst;
    Image srcImage;
    Region src;
    size_t dstMisalign;
    bool accepted;
    // Destination size over source size: width 16 from width 8 is 2. Compared for accepted cases
    // only; the zeros in refused rows are not checked.
    int32_t scaleX, scaleY;
};

constexpr Image k16{16, 16, 16};

// clang-format off
const ValidateCase kValidateCases[] = {
    {"same sizes", k16, {0, 0, 8, 8}, k16, {2, 2, 8, 8}, 0, true, 1, 1},
    {"twice as wide", k16, {0, 0, 16, 8}, k16, {0, 0, 8, 8}, 0, true, 2, 1},
    {"twice as high", k16, {0, 0, 8, 16}, k16, {0, 0, 8, 8}, 0, true, 1, 2},
    {"stride below the width", {16, 16, 4}, {0, 0, 16, 16}, k16, {0, 0, 16, 16}, 0, true, 1, 1},
    {"negative stride", {16, 16, -16}, {0, 0, 16, 16}, k16, {0, 0, 16, 16}, 0, true, 1, 1},
    {"half as wide", k16, {0, 0, 4, 8}, k16, {0, 0, 8, 8}, 0, false, 0, 0},
    {"three times as high", k16, {0, 0, 8, 12}, k16, {0, 0, 8, 4}, 0, false, 0, 0},
    {"stride 18", {16, 16, 18}, {0, 0, 8, 8}, k16, {0, 0, 8, 8}, 0, false, 0, 0},
    {"address + 2", k16, {0, 0, 8, 8}, k16, {0, 0, 8, 8}, 2, false, 0, 0},
    {"image width 0", {0, 16, 16}, {0, 0, 8, 8}, k16, {0, 0, 8, 8}, 0, false, 0, 0},
    {"image height 0", k16, {0, 0, 8, 8}, {16, 0, 16}, {0, 0, 8, 8}, 0, false, 0, 0},
    {"negative x", k16, {-2, 0, 8, 8}, k16, {0, 0, 8, 8}, 0, false, 0, 0},
    {"negative y", k16, {0, 0, 8, 8}, k16, {0, -2, 8, 8}, 0, false, 0, 0},
    {"region width 0", k16, {0, 0, 0, 8}, k16, {0, 0, 0, 8}, 0, false, 0, 0},
    {"region height 0", k16, {0, 0, 8, 0}, k16, {0, 0, 8, 0}, 0, false, 0, 0},
    {"past the right edge", k16, {10, 0, 8, 8}, k16, {0, 0, 8, 8}, 0, false, 0, 0},
    {"past the bottom edge", k16, {0, 0, 8, 8}, k16, {0, 9, 8, 8}, 0, false, 0, 0},
    {"x + width overflows",
     k16, {0x7FFFFFF0, 0, 0x20, 8}, {64, 16, 64}, {0, 0, 0x20, 8}, 0, false, 0, 0},
};
// clang-format on

TEST(ValidatePlanarRegionsTest, AcceptsAndReportsRatiosOrRefuses)
{
    // Only the address matters. A 16 by 16 image would take 384 bytes, so validation must not read
    // pixels through it. The alignment makes offset 0 a multiple of 4 and offset 2 not.
    alignas(4) static const uint8_t buffer[8] = {};
    for (const ValidateCase& c : kValidateCases) {
        SCOPED_TRACE(c.name);
        const Image& di = c.dstImage;
        const Image& si = c.srcImage;
        int32_t scaleX = 0;
        int32_t scaleY = 0;
        EXPECT_EQ(c.accepted,
                  ValidatePlanarRegions(buffer + c.dstMisalign, di.width, di.height, di.stride, c.dst.x, c.dst.y,
                                        c.dst.width, c.dst.height, buffer, si.width, si.height, si.stride, c.src.x,
                                        c.src.y, c.src.width, c.src.height, &scaleX, &scaleY));
        if (c.accepted) {
            EXPECT_EQ(c.scaleX, scaleX);
            EXPECT_EQ(c.scaleY, scaleY);
        }
    }
}

// An odd destination start goes up by one and its size down by one; a size still odd then loses
// one more. Each such step moves the source by `ratio`. With ratio 2, destination 1 size 9 and
// source 0 size 6 become 2 size 8 and 2 size 4. An odd source start beside an even destination
// start stays odd and is still usable.
struct EvenCase {
    int32_t dstStart, dstSize, srcStart, srcSize, ratio;
    // False once either size is no longer positive, as when a source size of 1 loses 2 and becomes
    // -1.
    bool usable;
    int32_t evenDstStart, evenDstSize, evenSrcStart, evenSrcSize;
};

// clang-format off
const EvenCase kEvenCases[] = {
    {3, 5, 3, 5, 1, true, 4, 4, 4, 4},
    {0, 7, 0, 7, 1, true, 0, 6, 0, 6},
    {1, 1, 1, 1, 1, false, 2, 0, 2, 0},
    {0, 8, 1, 8, 1, true, 0, 8, 1, 8},
    {2, 4, 2, 4, 1, true, 2, 4, 2, 4},
    {1, 9, 0, 6, 2, true, 2, 8, 2, 4},
    {1, 8, 0, 4, 2, false, 2, 6, 2, 0},
    {1, 6, 0, 3, 2, false, 2, 4, 2, -1},
    {0, 3, 0, 1, 2, false, 0, 2, 0, -1},
};
// clang-format on

TEST(EvenRegionAxisTest, EvensStartThenSizeMovingSourceByRatio)
{
    for (const EvenCase& c : kEvenCases) {
        SCOPED_TRACE(testing::Message() << "start " << c.dstStart << " size " << c.dstSize << " ratio " << c.ratio);
        // Working copies, since the function changes its arguments through the pointers. The
        // changed values are compared even when the answer is false.
        int32_t dstStart = c.dstStart, dstSize = c.dstSize, srcStart = c.srcStart, srcSize = c.srcSize;
        EXPECT_EQ(c.usable, EvenRegionAxis(&dstStart, &dstSize, &srcStart, &srcSize, c.ratio));
        EXPECT_EQ(c.evenDstStart, dstStart);
        EXPECT_EQ(c.evenDstSize, dstSize);
        EXPECT_EQ(c.evenSrcStart, srcStart);
        EXPECT_EQ(c.evenSrcSize, srcSize);
    }
}

// One random pair of images and regions: whole frames, rows that fill the stride, or
// anything at all, with the odd refused geometry among them.
struct Geometry {
    Image dstImage, srcImage;
    Region dst, src;
    size_t dstMisalign, srcMisalign;
};

Geometry RandomGeometry(std::mt19937& rng)
{
    // Both ends are included. Each call advances the shared generator, so adding, removing or
    // reordering a pick changes every geometry and source that follows.
    const auto pick = [&rng](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    Geometry g{};
    // 0 and 1 come up a quarter of the time each; 2 and 3 both fall to the default, which gets the
    // other half.
    switch (pick(0, 3)) {
        case 0: {  // whole frames, stride = width
            // Width is a multiple of 4 and height is even, so each chroma plane is exactly height
            // / 2 rows of width / 2 bytes, with no padding. The stride is filled in from the width
            // below.
            const Image image{4 * pick(1, 12), 2 * pick(1, 8), 0};
            g.dstImage = g.srcImage = {image.width, image.height, image.width};
            g.dst = g.src = {0, 0, image.width, image.height};
            break;
        }
        case 1: {  // rows that fill the stride, at any height
            const int32_t width = 4 * pick(1, 12);
            // The two heights are drawn separately, so the chroma planes may start at different
            // offsets in source and destination. Odd heights and odd y positions occur too.
            g.dstImage = {width, pick(1, 16), width};
            g.srcImage = {width, pick(1, 16), width};
            // Limited by the lower image, so the region fits in both and the upper bounds for y
            // below cannot be negative.
            const int32_t height = pick(1, std::min(g.dstImage.height, g.srcImage.height));
            g.dst = {0, pick(0, g.dstImage.height - height), width, height};
            g.src = {0, pick(0, g.srcImage.height - height), width, height};
            break;
        }
        default: {
            const auto image = [&] {
                const int32_t width = pick(1, 40);
                // One stride in ten ignores the width and may be smaller than it. The others round
                // the width up to a multiple of 4 and add 0, 4 or 8 bytes: width 13 gives 16, 20
                // or 24.
                const int32_t stride = pick(0, 9) == 0 ? 4 * pick(1, 12) : (width + 3) / 4 * 4 + 4 * pick(0, 2);
                return Image{width, pick(1, 16), stride};
            };
            g.dstImage = image();
            g.srcImage = image();
            const int32_t width = pick(1, std::min(g.dstImage.width, g.srcImage.width));
            const int32_t height = pick(1, std::min(g.dstImage.height, g.srcImage.height));
            g.dst = {pick(0, g.dstImage.width - width), pick(0, g.dstImage.height - height), width, height};
            g.src = {pick(0, g.srcImage.width - width), pick(0, g.srcImage.height - height), width, height};
            // Mostly starts of like parity, which evening turns into a copy.
            if (pick(0, 3) != 0 && (g.src.x - g.dst.x) % 2 != 0 && g.src.x > 0)
                --g.src.x;
            // The difference can be negative, and -3 % 2 is -1, hence the test against 0 and not
            // 1. Moving up one row keeps the region inside the image; at y 0 the parity stays
            // unlike.
            if (pick(0, 3) != 0 && (g.src.y - g.dst.y) % 2 != 0 && g.src.y > 0)
                --g.src.y;
            // Now and then makes the destination region twice as wide as the source, a ratio the
            // copy refuses. The check on the room left keeps it inside the image, so that the
            // ratio is the reason and not the bounds.
            if (pick(0, 19) == 0 && 2 * width <= g.dstImage.width - g.dst.x)
                g.dst.width = 2 * width;
            break;
        }
    }
    // About one geometry in thirty gets an offset of 1 to 3 bytes. The source is drawn separately,
    // so both can be offset at once.
    if (pick(0, 29) == 0)
        g.dstMisalign = static_cast<size_t>(pick(1, 3));
    if (pick(0, 29) == 0)
        g.srcMisalign = static_cast<size_t>(pick(1, 3));
    return g;
}

TEST(CopyPlanarRegionTest, FastMatchesReferenceOverRandomGeometries)
{
    std::mt19937 rng(20240611);
    int copies = 0;
    for (int i = 0; i < 5000; ++i) {
        // Geometry and pixels come from one generator with a fixed seed, so the case number in a
        // failure message leads back to the same input when the test is run again with the same
        // standard library.
        const Geometry g = RandomGeometry(rng);
        const Source src(g.srcImage, rng, g.srcMisalign);
        GuardedBuffer fast(PlanarBytes(g.dstImage), kUntouched, g.dstMisalign);
        GuardedBuffer reference(PlanarBytes(g.dstImage), kUntouched, g.dstMisalign);
        const int32_t fastAnswer =
            CallCopy(::CopyPlanarRegion, fast.data(), g.dstImage, g.dst, src.data(), g.srcImage, g.src);
        const int32_t referenceAnswer = CallCopy(convert::reference::CopyPlanarRegion, reference.data(), g.dstImage,
                                                 g.dst, src.data(), g.srcImage, g.src);
        // ASSERT rather than EXPECT, so the loop ends at the first mismatch instead of reporting
        // thousands.
        ASSERT_EQ(referenceAnswer, fastAnswer) << "case " << i;
        ASSERT_EQ(reference.storage(), fast.storage()) << "case " << i;
        const bool written = fast.contents() != std::vector<uint8_t>(fast.size(), kUntouched);
        // Equal storages do not rule out a stray write that both implementations make alike, so
        // the guards are checked as well.
        ASSERT_TRUE(fast.guardsHold(kUntouched)) << "case " << i;
        // A refusal must leave the destination untouched. The converse is not required, because
        // evening may empty a region and the answer is then 0 with nothing written.
        ASSERT_TRUE(fastAnswer == 0 || !written) << "case " << i;
        copies += written ? 1 : 0;
    }
    // Most geometries must lead to a copy for the comparison to mean something.
    EXPECT_GT(copies, 2000);
}

}  // namespace
