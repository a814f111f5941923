// Bytes between two inaccessible pages, for the pixel tests: any access just before or just
// after them faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace convert_test {

class PageGuardedBytes {
public:
    // `size` bytes that end where the inaccessible page after them begins (or, with `atStart`,
    // begin where the one before them ends).
    PageGuardedBytes(size_t size, bool atStart) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))), size_(size)
    {
        const size_t inner = (size + page_ - 1) / page_ * page_;
        length_ = inner + 2 * page_;
        void* map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            std::abort();
        base_ = static_cast<uint8_t*>(map);
        if (mprotect(base_, page_, PROT_NONE) != 0 || mprotect(base_ + page_ + inner, page_, PROT_NONE) != 0)
            std::abort();
        data_ = atStart ? base_ + page_ : base_ + page_ + inner - size;
    }
    ~PageGuardedBytes() { munmap(base_, length_); }
    PageGuardedBytes(const PageGuardedBytes&) = delete;
    PageGuardedBytes& operator=(const PageGuardedBytes&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

private:
    size_t page_;
    size_t size_;
    size_t length_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

}  // namespace convert_test
