// The loop shared by the vector rows: whole steps of the kernel, then the last pixels through a
// copy. Each instruction set's file instantiates it with its own kernel, a type local to that
// file, so that nothing built for one instruction set is shared with another.
//
// A kernel provides:
//   static constexpr int32_t kPixels;                     pixels per step (even)
//   void Store(const uint8_t* src, uint8_t* dst) const;   kPixels * 3 bytes in, kPixels * 2 out
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace convert::detail {

// Converts one row; `ahead` is a row to be converted later, fetched into the cache meanwhile.
template <typename Kernel>
void ConvertRow(const Kernel& kernel, const uint8_t* src, uint8_t* dst, int32_t width, const uint8_t* ahead)
{
    constexpr int32_t kPixels = Kernel::kPixels;
    int32_t x = 0;
    for (; x + kPixels <= width; x += kPixels) {
        for (int32_t byte = 0; byte < kPixels * 3; byte += 64)
            __builtin_prefetch(ahead + x * 3 + byte, 0, 3);
        kernel.Store(src + x * 3, dst + x * 2);
    }
    if (x < width) {
        // The last pixels through a copy, so that nothing beyond the row is read or written.
        alignas(64) uint8_t in[kPixels * 3] = {};
        alignas(64) uint8_t out[kPixels * 2];
        const size_t rest = static_cast<size_t>(width - x);
        std::memcpy(in, src + x * 3, rest * 3);
        kernel.Store(in, out);
        std::memcpy(dst + x * 2, out, rest * 2);
    }
}

}  // namespace convert::detail
