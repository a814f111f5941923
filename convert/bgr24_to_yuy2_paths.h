// The row paths behind ConvertBgr24ToYuy2, fastest first, for the tests and benchmarks that
// reach each in turn: the name Bgr24ToYuy2RowName reports for it, the CPU features it needs
// (CpuFeature bits), and the mask for SelectBgr24ToYuy2Row that makes the conversions use it on
// a CPU that has them. The last, the reference, needs nothing.
#pragma once

#include <cstdint>

#include "convert/cpu.h"

namespace convert {

using Bgr24ToYuy2Path = ForcedPath;

inline constexpr Bgr24ToYuy2Path kBgr24ToYuy2Paths[] = {
    {"avx512", kCpuAvx512, kCpuAllFeatures},
    {"avx2", kCpuAvx2, kCpuAllFeatures & ~uint32_t{kCpuAvx512}},
    {"ssse3", kCpuSsse3, kCpuAllFeatures & ~uint32_t{kCpuAvx512 | kCpuAvx2}},
    {"sse2", kCpuSse2, kCpuAllFeatures & ~uint32_t{kCpuAvx512 | kCpuAvx2 | kCpuSsse3}},
    {"c", 0, 0},
};

}  // namespace convert
