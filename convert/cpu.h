// CPU features that the fast pixel routines may use.
#pragma once

#include <cstdint>

namespace convert {

enum CpuFeature : uint32_t {
    kCpuSse2 = 1u << 0,
    kCpuAvx2 = 1u << 1,
    kCpuSsse3 = 1u << 2,
    // AVX-512 F, BW, VL and VBMI, with the system saving the opmask and ZMM state (XCR0).
    kCpuAvx512 = 1u << 3,
};

// Every feature, present or future: the mask that restricts nothing.
inline constexpr uint32_t kCpuAllFeatures = ~0u;

// One row path of a pixel routine, as tests and benchmarks reach it: the name the routine reports
// for it, the features it needs, and the mask of allowed features that makes the routine use it
// on a CPU that has them.
struct ForcedPath {
    const char* name;
    uint32_t needs;
    uint32_t allowed;
};

// Features of this CPU and its operating system, as the CPU reports them; no setting is read.
// Detects afresh on every call; the routines that dispatch on it cache their own choice.
uint32_t DetectCpuFeatures();

}  // namespace convert
