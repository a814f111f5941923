// The loop shared by the vector chroma rows: whole steps of the kernel, then the last step again
// ending at the row's end (the same bytes written twice), or pair by pair for a row shorter than
// one step. Each instruction set's file instantiates it with its own kernel, a type local to
// that file, so that nothing built for one instruction set is shared with another.
//
// A kernel provides:
//   static constexpr int32_t kPairs;                              pairs per step
//   void Split(const uint8_t* uv, uint8_t* u, uint8_t* v) const;  kPairs * 2 bytes in, kPairs to each plane
#pragma once

#include <cstdint>

namespace convert::detail {

template <typename Kernel>
void SplitRowBySteps(const Kernel& kernel, const uint8_t* uv, uint8_t* u, uint8_t* v, int32_t pairs)
{
    constexpr int32_t kPairs = Kernel::kPairs;
    int32_t i = 0;
    for (; i + kPairs <= pairs; i += kPairs)
        kernel.Split(uv + 2 * i, u + i, v + i);
    if (i == pairs)
        return;
    if (pairs >= kPairs) {
        const int32_t last = pairs - kPairs;
        kernel.Split(uv + 2 * last, u + last, v + last);
        return;
    }
    for (; i < pairs; ++i) {
        u[i] = uv[2 * i];
        v[i] = uv[2 * i + 1];
    }
}

}  // namespace convert::detail
