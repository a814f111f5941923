#include "convert/nv12_to_i420.h"

#include <cstddef>
#include <cstring>

#include "convert/cpu.h"
#include "convert/row_choice.h"
#include "convert/nv12_to_i420_rows.h"

namespace {

using RowFunction = void (*)(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs);

// The row routines, fastest first, with the CPU features each needs; the last needs none.
constexpr convert::detail::RowPath<RowFunction> kPaths[] = {
#if defined(TARVELIN_CONVERT_X86)
    {"avx512", convert::kCpuAvx512, convert::detail::SplitUvRow_AVX512},
    {"avx2", convert::kCpuAvx2, convert::detail::SplitUvRow_AVX2},
    {"ssse3", convert::kCpuSsse3, convert::detail::SplitUvRow_SSSE3},
    {"sse2", convert::kCpuSse2, convert::detail::SplitUvRow_SSE2},
#endif
    {"c", 0, convert::reference::SplitUvRow},
};

convert::detail::RowChoice<RowFunction, sizeof(kPaths) / sizeof(kPaths[0])> g_choice(kPaths);

// The most pairs one row call is given; a longer run is split.
constexpr int64_t kLongestRun = int64_t{1} << 30;

// `pairs` pairs of one contiguous run, through the row routine in pieces it can count.
void SplitRun(RowFunction row, const uint8_t* uv, uint8_t* u, uint8_t* v, int64_t pairs)
{
    while (pairs > 0) {
        const int64_t piece = pairs < kLongestRun ? pairs : kLongestRun;
        row(uv, u, v, static_cast<int32_t>(piece));
        uv += 2 * piece;
        u += piece;
        v += piece;
        pairs -= piece;
    }
}

// `rows` rows of `rowBytes` bytes each; rows that follow one another in both planes are one copy.
void CopyPlane(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int64_t rowBytes, int64_t rows)
{
    if (srcStride == rowBytes && dstStride == rowBytes) {
        std::memcpy(dst, src, static_cast<size_t>(rowBytes * rows));
        return;
    }
    for (int64_t r = 0; r < rows; ++r)
        std::memcpy(dst + r * dstStride, src + r * srcStride, static_cast<size_t>(rowBytes));
}

}  // namespace

void ConvertNv12ToI420(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcUv, int32_t srcUvStride,
                       uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride, uint8_t* dstV,
                       int32_t dstVStride, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return;
    const int64_t pairs = (int64_t{width} + 1) / 2;
    const int64_t chromaRows = (int64_t{height} + 1) / 2;
    if (srcYStride < width || dstYStride < width || srcUvStride < 2 * pairs || dstUStride < pairs ||
        dstVStride < pairs) {
        return;
    }
    CopyPlane(srcY, srcYStride, dstY, dstYStride, width, height);

    const RowFunction row = g_choice.Current().row;
    if (srcUvStride == 2 * pairs && dstUStride == pairs && dstVStride == pairs) {
        // Rows that follow one another in all three planes are one run of pairs.
        SplitRun(row, srcUv, dstU, dstV, pairs * chromaRows);
        return;
    }
    for (int64_t r = 0; r < chromaRows; ++r)
        SplitRun(row, srcUv + r * srcUvStride, dstU + r * dstUStride, dstV + r * dstVStride, pairs);
}

void ConvertNv12ToI420(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        return;
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t chroma = luma / 4;
    ConvertNv12ToI420(src, width, src + luma, width, dst, width, dst + luma, width / 2, dst + luma + chroma, width / 2,
                      width, height);
}

namespace convert {

void SelectNv12ToI420Row(uint32_t allowed) { g_choice.Select(allowed); }

const char* Nv12ToI420RowName() { return g_choice.Current().name; }

namespace reference {

void SplitUvRow(const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs)
{
    for (int32_t i = 0; i < pairs; ++i) {
        u[i] = uv[2 * i];
        v[i] = uv[2 * i + 1];
    }
}

}  // namespace reference
}  // namespace convert
