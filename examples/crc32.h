// CRC-32 (the polynomial of zlib and PNG, reflected, initial and final value
// 0xFFFFFFFF), updated piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>

namespace demo {

class Crc32 {
public:
    void Update(const void* data, size_t length);
    uint32_t Value() const { return ~state_; }

private:
    uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace demo
