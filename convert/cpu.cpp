#include "convert/cpu.h"

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#endif

namespace convert {

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
namespace {

// The state components that the operating system saves on a context switch (XCR0); to be read
// only when CPUID reports OSXSAVE.
uint64_t SavedStateComponents()
{
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t{high} << 32) | low;
}

// AVX-512 F, BW, VL and VBMI, with the operating system saving the SSE and AVX state (XCR0 bits
// 1 and 2) and the opmask, upper ZMM0-15 and ZMM16-31 state (bits 5, 6 and 7).
bool HasAvx512()
{
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0)
        return false;
    constexpr uint64_t kZmmState = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
    if ((SavedStateComponents() & kZmmState) != kZmmState)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    constexpr unsigned kLeaf7Ebx = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
    return (b & kLeaf7Ebx) == kLeaf7Ebx && (c & bit_AVX512VBMI) != 0;
}

}  // namespace
#endif

uint32_t DetectCpuFeatures()
{
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    // The AVX2 test includes the operating system's support for the YMM state.
    __builtin_cpu_init();
    uint32_t features = 0;
    if (__builtin_cpu_supports("sse2"))
        features |= kCpuSse2;
    if (__builtin_cpu_supports("ssse3"))
        features |= kCpuSsse3;
    if (__builtin_cpu_supports("avx2"))
        features |= kCpuAvx2;
    if (HasAvx512())
        features |= kCpuAvx512;
    return features;
#else
    return 0;
#endif
}

}  // namespace convert
