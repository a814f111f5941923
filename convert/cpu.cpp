#include "convert/cpu.h"

#include <cstddef>
#include <cstdlib>

namespace convert {
namespace {

struct FeatureName {
    const char* name;
    uint32_t mask;
};

constexpr FeatureName kFeatureNames[] = {
    {"sse2", kCpuSse2},
    {"avx2", kCpuAvx2},
    {"all", ~0u},
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const char* token, size_t length, const char* name)
{
    size_t i = 0;
    for (; i < length; ++i) {
        if (name[i] == '\0' || Lower(token[i]) != name[i])
            return false;
    }
    return name[i] == '\0';
}

uint32_t HardwareFeatures()
{
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    // The AVX2 test includes the operating system's support for the YMM state.
    __builtin_cpu_init();
    uint32_t features = 0;
    if (__builtin_cpu_supports("sse2"))
        features |= kCpuSse2;
    if (__builtin_cpu_supports("avx2"))
        features |= kCpuAvx2;
    return features;
#else
    return 0;
#endif
}

}  // namespace

uint32_t ParseCpuFeatureList(const char* list)
{
    uint32_t mask = 0;
    if (list == nullptr)
        return mask;
    const char* p = list;
    while (*p != '\0') {
        while (*p == ',' || *p == ' ')
            ++p;
        const char* token = p;
        while (*p != '\0' && *p != ',' && *p != ' ')
            ++p;
        const size_t length = static_cast<size_t>(p - token);
        if (length == 0)
            continue;
        for (const FeatureName& f : kFeatureNames) {
            if (SameName(token, length, f.name))
                mask |= f.mask;
        }
    }
    return mask;
}

uint32_t DetectCpuFeatures() { return HardwareFeatures() & ~ParseCpuFeatureList(std::getenv(kCpuDisableVariable)); }

}  // namespace convert
