/*
 * Both copy functions hand their arguments to PlanCopy, which refuses bad ones, shrinks the
 * regions to even bounds and resolves them to six plane pointers; no image byte is written before
 * its checks have passed. CopyPlanarRegion then makes three block copies when the region fills
 * both strides, and otherwise falls back on CopyRows, which the reference variant uses every time.
 * The plan keeps the chroma planes in buffer order, and the exchange happens in the copy calls
 * themselves. Nothing is kept between calls.
 */
#include "convert/planar_copy.h"

#include <cstddef>
#include <cstring>

namespace {

bool AddressMultipleOf4(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) % 4 == 0; }

bool RegionInsideImage(int32_t width, int32_t height, int32_t x, int32_t y, int32_t regionWidth, int32_t regionHeight)
{
    // The sums are 64-bit because x = 2147483647 with regionWidth = 1 would overflow int32_t;
    // widened, it exceeds every width and is refused.
    return width > 0 && height > 0 && x >= 0 && y >= 0 && regionWidth > 0 && regionHeight > 0 &&
           int64_t{x} + regionWidth <= width && int64_t{y} + regionHeight <= height;
}

// 1 or 2 when the destination size is the source size or twice it; 0 otherwise.
int32_t SizeRatio(int32_t dstSize, int32_t srcSize)
{
    if (dstSize == srcSize)
        return 1;
    // Widened because doubling a source size above 1073741823 overflows int32_t. Sizes 320 and 160
    // give 2, while 160 and 320 give 0.
    if (int64_t{dstSize} == 2 * int64_t{srcSize})
        return 2;
    return 0;
}

ptrdiff_t LumaOffset(int32_t stride, int32_t x, int32_t y) { return static_cast<ptrdiff_t>(int64_t{y} * stride + x); }

// Offset of a region's start in the image's first chroma plane.
ptrdiff_t ChromaOffset(int32_t height, int32_t stride, int32_t x, int32_t y)
{
    // Skips the luma plane, then y / 2 rows of stride / 2 bytes, then x / 2 bytes. Height 120,
    // stride 160, x 16, y 10 give 19200 + 8 + 400 = 19608.
    return static_cast<ptrdiff_t>(int64_t{height} * stride + x / 2 + (int64_t{y / 2} * stride) / 2);
}

ptrdiff_t ChromaPlaneSize(int32_t height, int32_t stride)
{
    // Exact, since validation accepts only strides that are multiples of 4: 120 rows of stride 160
    // give 4800 bytes.
    return static_cast<ptrdiff_t>(int64_t{height} * stride / 4);
}

// The evened copy: plane starts of both regions, their row steps and the region size.
struct CopyPlan {
    uint8_t* dstLuma;
    // First and second mean the order in the buffer, not which colour component the plane holds.
    uint8_t* dstFirst;
    uint8_t* dstSecond;
    const uint8_t* srcLuma;
    const uint8_t* srcFirst;
    const uint8_t* srcSecond;
    // Luma row steps in bytes; chroma rows advance by half of them.
    ptrdiff_t dstStride;
    ptrdiff_t srcStride;
    // Luma size after evening, positive and even, so halving it for chroma loses nothing. One size
    // serves both regions because only ratio 1 gets this far.
    int32_t width;
    int32_t height;
};

// Validates, evens and checks the regions. Answers -1 or 0 as CopyPlanarRegion does, or 1
// with *plan filled in when there is something to copy.
int32_t PlanCopy(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t dstX, int32_t dstY,
                 int32_t dstRegionWidth, int32_t dstRegionHeight, const uint8_t* src, int32_t srcWidth,
                 int32_t srcHeight, int32_t srcStride, int32_t srcX, int32_t srcY, int32_t srcRegionWidth,
                 int32_t srcRegionHeight, CopyPlan* plan)
{
    int32_t scaleX = 0;
    int32_t scaleY = 0;
    if (!ValidatePlanarRegions(dst, dstWidth, dstHeight, dstStride, dstX, dstY, dstRegionWidth, dstRegionHeight, src,
                               srcWidth, srcHeight, srcStride, srcX, srcY, srcRegionWidth, srcRegionHeight, &scaleX,
                               &scaleY)) {
        return -1;
    }
    // Rows move byte for byte, so a destination region larger than the source region would
    // read past the source region.
    if (scaleX != 1 || scaleY != 1)
        return -1;
    // An axis that evening empties ends the call with 0 here, before the parity and stride checks
    // below can answer -1.
    if (!EvenRegionAxis(&dstX, &dstRegionWidth, &srcX, &srcRegionWidth, scaleX))
        return 0;
    if (!EvenRegionAxis(&dstY, &dstRegionHeight, &srcY, &srcRegionHeight, scaleY))
        return 0;
    // Evening aligns the destination only. Starts 1 and 1 become 2 and 2, but 1 and 2 become 2 and
    // 3, and an odd source start falls in the middle of a chroma sample.
    if (srcX % 2 != 0 || srcY % 2 != 0)
        return -1;
    // The multiple-of-4 test in validation lets zero and negative strides through, so they are
    // refused here.
    if (dstStride <= 0 || srcStride <= 0)
        return -1;
    // A row that runs past the stride would, on the last rows, leave the image.
    if (int64_t{dstX} + dstRegionWidth > dstStride || int64_t{srcX} + srcRegionWidth > srcStride) {
        return -1;
    }

    plan->dstLuma = dst + LumaOffset(dstStride, dstX, dstY);
    plan->srcLuma = src + LumaOffset(srcStride, srcX, srcY);
    plan->dstFirst = dst + ChromaOffset(dstHeight, dstStride, dstX, dstY);
    plan->srcFirst = src + ChromaOffset(srcHeight, srcStride, srcX, srcY);
    // Both chroma planes have the same layout, so the region starts one plane size further on in
    // the second.
    plan->dstSecond = plan->dstFirst + ChromaPlaneSize(dstHeight, dstStride);
    plan->srcSecond = plan->srcFirst + ChromaPlaneSize(srcHeight, srcStride);
    plan->dstStride = dstStride;
    plan->srcStride = srcStride;
    plan->width = dstRegionWidth;
    plan->height = dstRegionHeight;
    return 1;
}

// Source and destination must not overlap, as memcpy requires. A 160x120 region takes 120 luma
// rows of 160 bytes, then 60 rows of 80 bytes for each chroma plane.
void CopyRows(const CopyPlan& plan)
{
    const size_t lumaRow = static_cast<size_t>(plan.width);
    for (int32_t row = 0; row < plan.height; ++row) {
        std::memcpy(plan.dstLuma + row * plan.dstStride, plan.srcLuma + row * plan.srcStride, lumaRow);
    }

    const size_t chromaRow = lumaRow / 2;
    const ptrdiff_t dstStep = plan.dstStride / 2;
    const ptrdiff_t srcStep = plan.srcStride / 2;
    for (int32_t row = 0; row < plan.height / 2; ++row) {
        // First takes from second and second from first: this crossing is the whole format change.
        std::memcpy(plan.dstFirst + row * dstStep, plan.srcSecond + row * srcStep, chromaRow);
        std::memcpy(plan.dstSecond + row * dstStep, plan.srcFirst + row * srcStep, chromaRow);
    }
}

}  // namespace

bool ValidatePlanarRegions(const uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t dstX,
                           int32_t dstY, int32_t dstRegionWidth, int32_t dstRegionHeight, const uint8_t* src,
                           int32_t srcWidth, int32_t srcHeight, int32_t srcStride, int32_t srcX, int32_t srcY,
                           int32_t srcRegionWidth, int32_t srcRegionHeight, int32_t* scale_x, int32_t* scale_y)
{
    if (!AddressMultipleOf4(dst) || !AddressMultipleOf4(src))
        return false;
    if (dstStride % 4 != 0 || srcStride % 4 != 0)
        return false;
    if (!RegionInsideImage(dstWidth, dstHeight, dstX, dstY, dstRegionWidth, dstRegionHeight) ||
        !RegionInsideImage(srcWidth, srcHeight, srcX, srcY, srcRegionWidth, srcRegionHeight)) {
        return false;
    }
    const int32_t ratioX = SizeRatio(dstRegionWidth, srcRegionWidth);
    const int32_t ratioY = SizeRatio(dstRegionHeight, srcRegionHeight);
    if (ratioX == 0 || ratioY == 0)
        return false;
    // Either pointer may be null when the caller has no use for that ratio. On refusal neither is
    // written.
    if (scale_x != nullptr)
        *scale_x = ratioX;
    if (scale_y != nullptr)
        *scale_y = ratioY;
    return true;
}

bool EvenRegionAxis(int32_t* dstStart, int32_t* dstSize, int32_t* srcStart, int32_t* srcSize, int32_t ratio)
{
    // 64-bit so that no argument, however far out of range, overflows.
    int64_t ds = *dstStart;
    int64_t dn = *dstSize;
    int64_t ss = *srcStart;
    int64_t sn = *srcSize;
    // Comparing with 0 rather than 1 also catches negative odd starts, whose remainder is -1.
    if (ds % 2 != 0) {
        ds += 1;
        dn -= 1;
        ss += ratio;
        sn -= ratio;
    }
    // Tested after the start has moved, since that step changes the size's parity. At ratio 1,
    // start 3 with size 8 becomes 4 with 7, then size 6; start 3 with size 7 is done at 4 with 6.
    if (dn % 2 != 0) {
        dn -= 1;
        sn -= ratio;
    }
    const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    // Out of range leaves the caller's four values as they were; an empty result below has already
    // stored the new ones.
    if (!fits(ds) || !fits(dn) || !fits(ss) || !fits(sn))
        return false;
    *dstStart = static_cast<int32_t>(ds);
    *dstSize = static_cast<int32_t>(dn);
    *srcStart = static_cast<int32_t>(ss);
    *srcSize = static_cast<int32_t>(sn);
    return dn > 0 && sn > 0;
}

int32_t CopyPlanarRegion(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t dstX,
                         int32_t dstY, int32_t dstRegionWidth, int32_t dstRegionHeight, const uint8_t* src,
                         int32_t srcWidth, int32_t srcHeight, int32_t srcStride, int32_t srcX, int32_t srcY,
                         int32_t srcRegionWidth, int32_t srcRegionHeight)
{
    CopyPlan plan;
    const int32_t answer =
        PlanCopy(dst, dstWidth, dstHeight, dstStride, dstX, dstY, dstRegionWidth, dstRegionHeight, src, srcWidth,
                 srcHeight, srcStride, srcX, srcY, srcRegionWidth, srcRegionHeight, &plan);
    // The plan is filled in only when the answer is 1, so it must not be read before this test.
    if (answer != 1)
        return answer;

    // PlanCopy has checked that start plus width stays within the stride, so a width equal to the
    // stride also means the region starts at column 0.
    if (plan.width == plan.dstStride && plan.width == plan.srcStride) {
        // Rows that fill the stride in both images (whole frames with stride = width among them)
        // make each plane of the region one block.
        const size_t lumaBytes = static_cast<size_t>(plan.width) * static_cast<size_t>(plan.height);
        std::memcpy(plan.dstLuma, plan.srcLuma, lumaBytes);
        // Half the width times half the height is a quarter of the luma bytes: 19200 for 160x120
        // gives 4800.
        std::memcpy(plan.dstFirst, plan.srcSecond, lumaBytes / 4);
        std::memcpy(plan.dstSecond, plan.srcFirst, lumaBytes / 4);
        return 0;
    }
    CopyRows(plan);
    return 0;
}

namespace convert::reference {

int32_t CopyPlanarRegion(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t dstX,
                         int32_t dstY, int32_t dstRegionWidth, int32_t dstRegionHeight, const uint8_t* src,
                         int32_t srcWidth, int32_t srcHeight, int32_t srcStride, int32_t srcX, int32_t srcY,
                         int32_t srcRegionWidth, int32_t srcRegionHeight)
{
    CopyPlan plan;
    const int32_t answer =
        PlanCopy(dst, dstWidth, dstHeight, dstStride, dstX, dstY, dstRegionWidth, dstRegionHeight, src, srcWidth,
                 srcHeight, srcStride, srcX, srcY, srcRegionWidth, srcRegionHeight, &plan);
    if (answer != 1)
        return answer;
    // No shortcut for full-stride regions here; planning and return values match the function
    // above.
    CopyRows(plan);
    return 0;
}

}  // namespace convert::reference
