/*
 * Provides the benchmarks' frame buffers and decides how many are needed. The pool rounds both
 * frame sizes up to whole pages, takes its count from FramesFor, which weighs them against the
 * last-level cache, and lays the frames out from a 64-byte boundary in each vector.
 */
#include "frame_pool.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace tvbench {

namespace {

size_t PageRound(size_t bytes) { return (bytes + 4095) / 4096 * 4096; }

// Needs 64 spare bytes in the storage: an address 16 past a boundary moves on by 48, an aligned
// one by 0.
uint8_t* Aligned64(std::vector<uint8_t>& storage)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
    return storage.data() + (64 - address % 64) % 64;
}

}  // namespace

const char* ResidenceName(Residence residence) { return residence == Residence::kHot ? "hot" : "memory"; }

size_t LastLevelCacheBytes()
{
    DWORD length = 0;
    // Without a buffer this call only reports the length needed.
    GetLogicalProcessorInformation(nullptr, &length);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) +
                                                              1);
    length = static_cast<DWORD>(entries.size() * sizeof(entries[0]));
    size_t largest = 0;
    if (GetLogicalProcessorInformation(entries.data(), &length)) {
        const size_t n = length / sizeof(entries[0]);
        for (size_t i = 0; i < n; ++i) {
            if (entries[i].Relationship == RelationCache)
                largest = std::max<size_t>(largest, entries[i].Cache.Size);
        }
    }
    return largest > 0 ? largest : size_t{32} << 20;
}

size_t FramesFor(Residence residence, size_t bytesPerFrame)
{
    if (residence == Residence::kHot)
        return 1;
    // A 32 MiB cache and 1 MiB frames give 97; oversized frames still give two.
    return std::max<size_t>(2, 3 * LastLevelCacheBytes() / std::max<size_t>(1, bytesPerFrame) + 1);
}

// Members initialise in the header's order, which the strides, count, storage and bases rely on.
FramePool::FramePool(size_t srcBytes, size_t dstBytes, Residence residence)
    : srcStride_(PageRound(srcBytes)),
      dstStride_(PageRound(dstBytes)),
      count_(FramesFor(residence, srcStride_ + dstStride_)),
      srcStorage_(srcStride_ * count_ + 64),
      dstStorage_(dstStride_ * count_ + 64),
      srcBase_(Aligned64(srcStorage_)),
      dstBase_(Aligned64(dstStorage_))
{
    for (size_t i = 0; i < count_; ++i)
        FillPseudoRandom(srcBase_ + i * srcStride_, srcBytes, static_cast<uint32_t>(i + 1));
    std::memset(dstBase_, 0, dstStride_ * count_);
}

void FillPseudoRandom(uint8_t* bytes, size_t length, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < length; ++i) {
        // The low bits of this generator repeat quickly, so bits 16 to 23 are taken.
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(x >> 16);
    }
}

}  // namespace tvbench
