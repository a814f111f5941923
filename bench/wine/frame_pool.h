// Where the timed operations find their frames. "hot" uses one frame again and again, so that
// it stays in the cache; "memory" visits in turn as many frames as make three times the
// last-level cache, so that every frame comes from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvbench {

enum class Residence { kHot, kMemory };

const char* ResidenceName(Residence residence);

// The largest cache the system reports; 32 MiB when it reports none.
size_t LastLevelCacheBytes();

// How many frames of `bytesPerFrame` (source and destination together) a residence visits.
size_t FramesFor(Residence residence, size_t bytesPerFrame);

// Pairs of source and destination frames, each 64-byte aligned and a whole number of pages
// from the next; the sources hold pseudo-random bytes, and every page exists before timing.
class FramePool {
public:
    FramePool(size_t srcBytes, size_t dstBytes, Residence residence);

    void Next() { index_ = index_ + 1 == count_ ? 0 : index_ + 1; }
    const uint8_t* src() const { return srcBase_ + index_ * srcStride_; }
    uint8_t* dst() const { return dstBase_ + index_ * dstStride_; }
    size_t count() const { return count_; }

private:
    size_t srcStride_, dstStride_, count_;
    size_t index_ = 0;
    std::vector<uint8_t> srcStorage_, dstStorage_;
    uint8_t* srcBase_;
    uint8_t* dstBase_;
};

// Pseudo-random bytes, different for each seed.
void FillPseudoRandom(uint8_t* bytes, size_t length, uint32_t seed);

}  // namespace tvbench
