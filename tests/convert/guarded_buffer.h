// A destination buffer between guard bytes, for the pixel tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace convert_test {

// size bytes starting `misalign` bytes past a 64-byte guard, followed by another guard; all
// of it starts filled with `fill`. Tests compare the whole storage to catch stray writes.
class GuardedBuffer {
public:
    static constexpr size_t kGuard = 64;

    GuardedBuffer(size_t size, uint8_t fill, size_t misalign = 0)
        : storage_(kGuard + misalign + size + kGuard, fill), offset_(kGuard + misalign), size_(size)
    {
    }

    uint8_t* data() { return storage_.data() + offset_; }
    size_t size() const { return size_; }
    const std::vector<uint8_t>& storage() const { return storage_; }
    std::vector<uint8_t>& storage() { return storage_; }
    // Index in storage() of byte i of the buffer.
    size_t index(size_t i) const { return offset_ + i; }
    std::vector<uint8_t> contents() const
    {
        return std::vector<uint8_t>(storage_.begin() + offset_, storage_.begin() + offset_ + size_);
    }
    bool guardsHold(uint8_t fill) const
    {
        for (size_t i = 0; i < storage_.size(); ++i) {
            if ((i < offset_ || i >= offset_ + size_) && storage_[i] != fill)
                return false;
        }
        return true;
    }

private:
    std::vector<uint8_t> storage_;
    size_t offset_;
    size_t size_;
};

}  // namespace convert_test
