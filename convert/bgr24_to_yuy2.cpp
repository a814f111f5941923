#include "convert/bgr24_to_yuy2.h"

#include <atomic>
#include <cstddef>

#include "convert/bgr24_to_yuy2_rows.h"
#include "convert/cpu.h"

namespace {

using RowFunction = void (*)(const uint8_t* src, uint8_t* dst, int32_t width);

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Integer division truncates toward zero, which the chroma of reds and greens relies on.
int32_t Y(int32_t b, int32_t g, int32_t r) { return Clamp255((9798 * r + 19235 * g + 3736 * b) / 32768); }
int32_t U(int32_t b, int32_t g, int32_t r) { return Clamp255((-4784 * r - 9437 * g + 14221 * b) / 32768 + 128); }
int32_t V(int32_t b, int32_t g, int32_t r) { return Clamp255((20218 * r - 16941 * g - 3277 * b) / 32768 + 128); }

RowFunction ChooseRow(uint32_t features)
{
#if defined(TARVELIN_CONVERT_X86)
    if ((features & convert::kCpuAvx2) != 0)
        return convert::detail::Bgr24ToYuy2Row_AVX2;
    if ((features & convert::kCpuSse2) != 0)
        return convert::detail::Bgr24ToYuy2Row_SSE2;
#else
    (void)features;
#endif
    return convert::reference::Bgr24ToYuy2Row;
}

std::atomic<RowFunction> g_row{convert::reference::Bgr24ToYuy2Row};
std::atomic<bool> g_rowSelected{false};

RowFunction Row()
{
    if (!g_rowSelected.load(std::memory_order_acquire))
        convert::SelectBgr24ToYuy2Row();
    return g_row.load(std::memory_order_relaxed);
}

// Converts rows top to bottom of the picture: picture row k is source row k of a top-down
// frame and source row height - 1 - k of a bottom-up one.
void ConvertFrame(const uint8_t* src, int64_t srcPitch, bool bottomUp, uint8_t* dst, int32_t width, int32_t height)
{
    if (width <= 0 || width % 2 != 0 || height <= 0 || srcPitch < int64_t{width} * 3)
        return;
    const RowFunction row = Row();
    const ptrdiff_t dstStep = static_cast<ptrdiff_t>(width) * 2;
    const ptrdiff_t srcStep = static_cast<ptrdiff_t>(srcPitch);
    for (int32_t k = 0; k < height; ++k) {
        const int32_t srcRow = bottomUp ? height - 1 - k : k;
        row(src + srcRow * srcStep, dst + k * dstStep, width);
    }
}

}  // namespace

void ConvertBgr24ToYuy2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height)
{
    ConvertFrame(src, int64_t{width} * 3, true, dst, width, height);
}

void ConvertBgr24ToYuy2(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t width, int32_t height)
{
    ConvertFrame(src, srcPitch, true, dst, width, height);
}

void ConvertBgr24ToYuy2TopDown(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t width, int32_t height)
{
    ConvertFrame(src, srcPitch, false, dst, width, height);
}

namespace convert {

void SelectBgr24ToYuy2Row(uint32_t allowed)
{
    g_row.store(ChooseRow(DetectCpuFeatures() & allowed), std::memory_order_relaxed);
    g_rowSelected.store(true, std::memory_order_release);
}

const char* Bgr24ToYuy2RowName()
{
    const RowFunction row = Row();
#if defined(TARVELIN_CONVERT_X86)
    if (row == detail::Bgr24ToYuy2Row_AVX2)
        return "avx2";
    if (row == detail::Bgr24ToYuy2Row_SSE2)
        return "sse2";
#endif
    return row == reference::Bgr24ToYuy2Row ? "c" : "?";
}

namespace reference {

void Bgr24ToYuy2Row(const uint8_t* src, uint8_t* dst, int32_t width)
{
    for (int32_t x = 0; x < width; x += 2) {
        const int32_t b0 = src[0], g0 = src[1], r0 = src[2];
        const int32_t b1 = src[3], g1 = src[4], r1 = src[5];
        dst[0] = static_cast<uint8_t>(Y(b0, g0, r0));
        dst[1] = static_cast<uint8_t>((U(b0, g0, r0) + U(b1, g1, r1)) / 2);
        dst[2] = static_cast<uint8_t>(Y(b1, g1, r1));
        dst[3] = static_cast<uint8_t>((V(b0, g0, r0) + V(b1, g1, r1)) / 2);
        src += 6;
        dst += 4;
    }
}

}  // namespace reference
}  // namespace convert
