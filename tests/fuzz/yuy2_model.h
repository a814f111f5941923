// The BGR24 to YUY2 formula, written out from convert/bgr24_to_yuy2.h:
// 15-bit coefficients of 0.299/0.587/0.114 luma, quotients truncated toward
// zero (the magnitude shifted), clamped to 0..255, and each pixel pair's
// chroma the truncated mean of its two pixels' values.
#pragma once

#include "tests/fuzz/fuzz_support.h"

#include <cstdint>

namespace model {

FUZZ_NO_COVERAGE inline int Quotient(int sum) { return sum < 0 ? -((-sum) >> 15) : sum >> 15; }
FUZZ_NO_COVERAGE inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

struct Yuv {
    int y, u, v;
};

FUZZ_NO_COVERAGE inline Yuv Formula(int b, int g, int r)
{
    return {Clamp255(Quotient(9798 * r + 19235 * g + 3736 * b)),
            Clamp255(Quotient(-4784 * r - 9437 * g + 14221 * b) + 128),
            Clamp255(Quotient(20218 * r - 16941 * g - 3277 * b) + 128)};
}

// One row: width (even, > 0) pixels of three bytes in, width * 2 bytes out.
FUZZ_NO_COVERAGE inline void Yuy2Row(const uint8_t* src, uint8_t* dst, int32_t width)
{
    for (int32_t x = 0; x < width; x += 2) {
        const Yuv a = Formula(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
        const Yuv b = Formula(src[3 * x + 3], src[3 * x + 4], src[3 * x + 5]);
        dst[2 * x] = static_cast<uint8_t>(a.y);
        dst[2 * x + 1] = static_cast<uint8_t>((a.u + b.u) / 2);
        dst[2 * x + 2] = static_cast<uint8_t>(b.y);
        dst[2 * x + 3] = static_cast<uint8_t>((a.v + b.v) / 2);
    }
}

}  // namespace model
