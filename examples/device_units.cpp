/*
 * Packs an I420 frame into a self-describing unit and unpacks it again. EncodeUnit writes a
 * little-endian header with a magic, the frame size, the index and the packed length, then lets
 * Pack append the run-length coded body. DecodeUnit checks the header against the length it was
 * given and expands the body, while MaxUnitBytes bounds the size of a unit before it is made.
 */
#include "device_units.h"

#include <cstring>

namespace demo {

namespace {

const BYTE kMagic[4] = {'N', 'B', 'X', '1'};

void Put16(BYTE* p, unsigned v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}

void Put32(BYTE* p, unsigned long v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (BYTE)(v >> (8 * i));
}

unsigned Get16(const BYTE* p) { return p[0] | (p[1] << 8); }

unsigned long Get32(const BYTE* p)
{
    return (unsigned long)p[0] | ((unsigned long)p[1] << 8) | ((unsigned long)p[2] << 16) |
           ((unsigned long)p[3] << 24);
}

// A control byte below 128 announces control + 1 literal bytes; one above 128 repeats the next
// byte 257 - control times. Five equal bytes become 252 and the byte. 128 is never written.
void Pack(const BYTE* in, size_t n, std::vector<BYTE>* out)
{
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && in[i + run] == in[i])
            ++run;
        if (run >= 3) {
            out->push_back((BYTE)(257 - run));
            out->push_back(in[i]);
            i += run;
            continue;
        }
        // Literal bytes up to the next run of three or more: a literal's control
        // byte is paid for by the run that ends it, or by its 128 bytes.
        size_t lit = 1;
        while (i + lit < n && lit < 128 &&
               !(i + lit + 2 < n && in[i + lit] == in[i + lit + 1] && in[i + lit] == in[i + lit + 2]))
            ++lit;
        out->push_back((BYTE)(lit - 1));
        out->insert(out->end(), in + i, in + i + lit);
        i += lit;
    }
}

}  // namespace

void EncodeUnit(const std::vector<BYTE>& i420, LONG width, LONG height, int index, std::vector<BYTE>* unit)
{
    unit->assign(kUnitHeaderBytes, 0);
    unit->reserve(MaxUnitBytes(width, height));
    std::memcpy(unit->data(), kMagic, 4);
    Put16(unit->data() + 4, (unsigned)width);
    Put16(unit->data() + 6, (unsigned)height);
    Put32(unit->data() + 8, (unsigned long)index);
    Pack(i420.data(), i420.size(), unit);
    // Filled in last, because the packed length is known only after Pack. data() is fetched again
    // since appending may have moved the buffer.
    Put32(unit->data() + 12, (unsigned long)(unit->size() - kUnitHeaderBytes));
}

size_t MaxUnitBytes(LONG width, LONG height)
{
    const size_t frame = (size_t)width * height * 3 / 2;
    // One control byte per 128 literals, plus a margin: a 640x480 frame of 460800 bytes gets 3600
    // + 2 extra.
    return kUnitHeaderBytes + frame + frame / 128 + 2;
}

bool DecodeUnit(const BYTE* unit, size_t length, LONG* width, LONG* height, int* index, std::vector<BYTE>* i420)
{
    if (length < kUnitHeaderBytes || std::memcmp(unit, kMagic, 4) != 0)
        return false;
    const LONG w = (LONG)Get16(unit + 4), h = (LONG)Get16(unit + 6);
    const size_t packed = Get32(unit + 12);
    if (packed != length - kUnitHeaderBytes || w <= 0 || h <= 0)
        return false;
    const size_t frame = (size_t)w * h * 3 / 2;
    i420->clear();
    i420->reserve(frame);
    const BYTE* p = unit + kUnitHeaderBytes;
    const BYTE* end = unit + length;
    while (p < end) {
        const BYTE c = *p++;
        if (c < 128) {
            const size_t n = (size_t)c + 1;
            // Both the input left and the room in the frame are checked before copying.
            if ((size_t)(end - p) < n || i420->size() + n > frame)
                return false;
            i420->insert(i420->end(), p, p + n);
            p += n;
        } else if (c > 128) {
            const size_t n = 257 - (size_t)c;
            if (p == end || i420->size() + n > frame)
                return false;
            i420->insert(i420->end(), n, *p++);
        } else {
            return false;
        }
    }
    *width = w;
    *height = h;
    *index = (int)Get32(unit + 8);
    // A body that ends early fails only here, after the outputs were set, so callers may use them
    // only on true.
    return i420->size() == frame;
}

}  // namespace demo
