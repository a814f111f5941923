#include "convert/bgr24_to_yuy2.h"

#include <cstddef>

#include "convert/bgr24_to_yuy2_rows.h"
#include "convert/cpu.h"
#include "convert/row_choice.h"

namespace {

// Converts a row; `ahead`, a row to be converted later, is brought into the cache meanwhile.
using RowFunction = void (*)(const uint8_t* src, uint8_t* dst, int32_t width, const uint8_t* ahead);

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Integer division truncates toward zero, which the chroma of reds and greens relies on.
int32_t Y(int32_t b, int32_t g, int32_t r) { return Clamp255((9798 * r + 19235 * g + 3736 * b) / 32768); }
int32_t U(int32_t b, int32_t g, int32_t r) { return Clamp255((-4784 * r - 9437 * g + 14221 * b) / 32768 + 128); }
int32_t V(int32_t b, int32_t g, int32_t r) { return Clamp255((20218 * r - 16941 * g - 3277 * b) / 32768 + 128); }

void ReferenceRow(const uint8_t* src, uint8_t* dst, int32_t width, const uint8_t*)
{
    convert::reference::Bgr24ToYuy2Row(src, dst, width);
}

// The row routines, fastest first, with the CPU features each needs; the last needs none.
constexpr convert::detail::RowPath<RowFunction> kPaths[] = {
#if defined(TARVELIN_CONVERT_X86)
    {"avx512", convert::kCpuAvx512, convert::detail::Bgr24ToYuy2Row_AVX512},
    {"avx2", convert::kCpuAvx2, convert::detail::Bgr24ToYuy2Row_AVX2},
    {"ssse3", convert::kCpuSsse3, convert::detail::Bgr24ToYuy2Row_SSSE3},
    {"sse2", convert::kCpuSse2, convert::detail::Bgr24ToYuy2Row_SSE2},
#endif
    {"c", 0, ReferenceRow},
};

convert::detail::RowChoice<RowFunction, sizeof(kPaths) / sizeof(kPaths[0])> g_choice(kPaths);

// How many rows ahead the source is fetched. The hardware follows a forward stream by itself,
// but not the rows of a bottom-up frame, which go backward through memory.
constexpr int32_t kRowsAhead = 4;

// Converts rows top to bottom of the picture: picture row k is source row k of a top-down
// frame and source row height - 1 - k of a bottom-up one.
void ConvertFrame(const uint8_t* src, int64_t srcPitch, bool bottomUp, uint8_t* dst, int32_t width, int32_t height)
{
    if (width <= 0 || width % 2 != 0 || height <= 0 || srcPitch < int64_t{width} * 3)
        return;
    const RowFunction row = g_choice.Current().row;
    const ptrdiff_t dstStep = static_cast<ptrdiff_t>(width) * 2;
    const ptrdiff_t srcStep = bottomUp ? -static_cast<ptrdiff_t>(srcPitch) : static_cast<ptrdiff_t>(srcPitch);
    const uint8_t* first = bottomUp ? src + (height - 1) * static_cast<ptrdiff_t>(srcPitch) : src;
    for (int32_t k = 0; k < height; ++k) {
        const uint8_t* rowSrc = first + k * srcStep;
        const uint8_t* ahead = k + kRowsAhead < height ? rowSrc + kRowsAhead * srcStep : rowSrc;
        row(rowSrc, dst + k * dstStep, width, ahead);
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

void SelectBgr24ToYuy2Row(uint32_t allowed) { g_choice.Select(allowed); }

const char* Bgr24ToYuy2RowName() { return g_choice.Current().name; }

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
