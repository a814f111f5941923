#include "crc32.h"

#include <cstring>

namespace demo {

namespace {

// Slicing by 8: entry[k][b] is the CRC of byte b followed by k zero bytes.
struct Tables {
    uint32_t entry[8][256];
    Tables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                entry[k][i] = (entry[k - 1][i] >> 8) ^ entry[0][entry[k - 1][i] & 0xFF];
    }
};

const Tables kTables;

}  // namespace

void Crc32::Update(const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const auto& t = kTables.entry;
    uint32_t c = state_;
    // Eight bytes at a time (little-endian words).
    for (; length >= 8; length -= 8, p += 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; length > 0; --length, ++p)
        c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    state_ = c;
}

}  // namespace demo
