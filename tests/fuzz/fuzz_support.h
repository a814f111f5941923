// What the fuzz targets share: a reader that decodes an input front to back,
// heap blocks of an exact size, a seeded byte generator and the report of a
// broken expectation (which aborts, so that libFuzzer keeps the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Byte loops of the models and checks, kept out of the coverage feedback:
// they would only slow the runs down.
#if defined(__clang__)
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))
#else
#define FUZZ_NO_COVERAGE
#endif

namespace fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* condition, const char* detail)
{
    std::fprintf(stderr, "\n*** expectation broken at %s:%d\n***   %s\n***   %s\n", file, line, condition, detail);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz

// FUZZ_CHECK(condition, printf-style detail...)
#define FUZZ_CHECK(condition, ...)                                        \
    do {                                                                  \
        if (!(condition)) {                                               \
            char fuzzDetail_[768];                                        \
            std::snprintf(fuzzDetail_, sizeof(fuzzDetail_), __VA_ARGS__); \
            ::fuzz::Fail(__FILE__, __LINE__, #condition, fuzzDetail_);    \
        }                                                                 \
    } while (0)

namespace fuzz {

// Little-endian values from the front of the input; zeros once it is used up,
// so that every input decodes to something.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_pos >= m_size; }

    uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32()
    {
        const uint32_t low = U16();
        return low | (static_cast<uint32_t>(U16()) << 16);
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64()
    {
        const uint64_t low = U32();
        return static_cast<int64_t>(low | (static_cast<uint64_t>(U32()) << 32));
    }
    void Bytes(void* out, size_t count)
    {
        auto* bytes = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < count; ++i) {
            bytes[i] = U8();
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// splitmix64: the bytes of images and samples, from a seed in the input.
FUZZ_NO_COVERAGE inline void FillBytes(uint8_t* out, size_t count, uint64_t seed)
{
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < count; i += 8) {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(out + i, &z, count - i < 8 ? count - i : 8);
    }
}

FUZZ_NO_COVERAGE inline uint64_t Hash(const uint8_t* bytes, size_t count)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < count; ++i) {
        h = (h ^ bytes[i]) * 0x100000001B3ull;
    }
    return h;
}

// The index of the first byte in which a and b differ, or count.
FUZZ_NO_COVERAGE inline size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t count)
{
    if (count == 0 || std::memcmp(a, b, count) == 0) {
        return count;
    }
    size_t i = 0;
    while (a[i] == b[i]) {
        ++i;
    }
    return i;
}

// size bytes at `lead` bytes into a heap allocation that ends with them, so
// that the address sanitizer sees any access past the end; the lead bytes
// start out as `fill` and serve as a guard before the start.
class GuardedBlock {
public:
    GuardedBlock(size_t lead, size_t size, uint8_t fill)
        : m_storage(new uint8_t[lead + size]), m_lead(lead), m_size(size)
    {
        std::memset(m_storage.get(), fill, lead + size);
    }

    uint8_t* data() { return m_storage.get() + m_lead; }
    const uint8_t* data() const { return m_storage.get() + m_lead; }
    size_t size() const { return m_size; }
    uint8_t* storage() { return m_storage.get(); }
    const uint8_t* storage() const { return m_storage.get(); }
    size_t storageSize() const { return m_lead + m_size; }

private:
    std::unique_ptr<uint8_t[]> m_storage;
    size_t m_lead;
    size_t m_size;
};

}  // namespace fuzz
