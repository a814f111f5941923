// CPU features that the fast pixel routines may use.
#pragma once

#include <cstdint>

namespace convert {

enum CpuFeature : uint32_t {
    kCpuSse2 = 1u << 0,
    kCpuAvx2 = 1u << 1,
};

// Environment variable naming features not to use: a comma list such as "sse2,avx2", or "all".
inline constexpr const char kCpuDisableVariable[] = "TARVELIN_CPU_DISABLE";

// Features of this CPU (and its operating system) less those named in TARVELIN_CPU_DISABLE.
// Detects afresh on every call; the routines that dispatch on it cache their own choice.
uint32_t DetectCpuFeatures();

// Mask of the features named in a list in the format of TARVELIN_CPU_DISABLE; null gives 0.
uint32_t ParseCpuFeatureList(const char* list);

}  // namespace convert
