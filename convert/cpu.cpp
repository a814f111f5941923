#include "convert/cpu.h"

namespace convert {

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
    return features;
#else
    return 0;
#endif
}

}  // namespace convert
