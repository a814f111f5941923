#include "convert/nv12_to_i420.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "convert/cpu.h"
#include "convert/nv12_to_i420_paths.h"
#include "available_paths.h"
#include "guarded_buffer.h"
#include "page_guard.h"

namespace {

using Bytes = std::vector<uint8_t>;
using convert_test::GuardedBuffer;
using convert_test::PageGuardedBytes;

constexpr uint8_t kUntouched = 0xC7;

using Path = convert::Nv12ToI420Path;
constexpr uint32_t kAll = convert::kCpuAllFeatures;

// The paths that this CPU offers.
std::vector<Path> AvailablePaths() { return convert_test::AvailablePaths(convert::kNv12ToI420Paths); }

// Runs `check` once for each row routine that this CPU offers, each chosen by the features it
// is allowed; afterwards every feature is allowed again.
template <typename Check>
void ForEachPath(Check check)
{
    for (const Path& path : AvailablePaths()) {
        SCOPED_TRACE(path.name);
        convert::SelectNv12ToI420Row(path.allowed);
        ASSERT_STREQ(path.name, convert::Nv12ToI420RowName());
        check();
    }
    convert::SelectNv12ToI420Row();
}

TEST(Nv12ToI420Test, TheFastestAllowedPathIsChosen)
{
    const uint32_t hardware = convert::DetectCpuFeatures();
    struct Case {
        uint32_t allowed;
        const char* expected;  // when the CPU has every feature allowed
    };
    const Case cases[] = {
        {kAll, "avx512"},
        {convert::kCpuAvx512, "avx512"},
        {kAll & ~uint32_t{convert::kCpuAvx512}, "avx2"},
        {convert::kCpuAvx2, "avx2"},
        {convert::kCpuSse2 | convert::kCpuSsse3, "ssse3"},
        {convert::kCpuSsse3, "ssse3"},
        {convert::kCpuSse2, "sse2"},
        {0, "c"},
    };
    constexpr uint32_t kNamed = convert::kCpuSse2 | convert::kCpuSsse3 | convert::kCpuAvx2 | convert::kCpuAvx512;
    for (const Case& c : cases) {
        if ((c.allowed & kNamed & ~hardware) != 0)
            continue;
        convert::SelectNv12ToI420Row(c.allowed);
        EXPECT_STREQ(c.expected, convert::Nv12ToI420RowName()) << "allowed " << std::hex << c.allowed;
    }
    convert::SelectNv12ToI420Row();
}

Bytes RandomBytes(size_t size, std::mt19937& rng)
{
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// Where the planes of one frame lie, and how far apart their rows are.
struct Layout {
    int32_t width, height;
    int32_t srcYStride, srcUvStride, dstYStride, dstUStride, dstVStride;

    int32_t pairs() const { return (width + 1) / 2; }
    int32_t chromaRows() const { return (height + 1) / 2; }
    // Bytes each plane spans: its last row has no padding after it.
    size_t Span(int32_t stride, int32_t rowBytes, int32_t rows) const
    {
        return size_t(stride) * size_t(rows - 1) + size_t(rowBytes);
    }
    size_t srcYBytes() const { return Span(srcYStride, width, height); }
    size_t srcUvBytes() const { return Span(srcUvStride, 2 * pairs(), chromaRows()); }
    size_t dstYBytes() const { return Span(dstYStride, width, height); }
    size_t dstUBytes() const { return Span(dstUStride, pairs(), chromaRows()); }
    size_t dstVBytes() const { return Span(dstVStride, pairs(), chromaRows()); }
};

// The result written out from the definition: luma rows as they are, byte 2i of each pair row
// to U, byte 2i + 1 to V; bytes between the rows keep the fill.
struct Planes {
    Bytes y, u, v;
};

Planes Expected(const Layout& l, const Bytes& srcY, const Bytes& srcUv, uint8_t fill)
{
    Planes p{Bytes(l.dstYBytes(), fill), Bytes(l.dstUBytes(), fill), Bytes(l.dstVBytes(), fill)};
    for (int32_t r = 0; r < l.height; ++r) {
        for (int32_t x = 0; x < l.width; ++x)
            p.y[size_t(r) * l.dstYStride + x] = srcY[size_t(r) * l.srcYStride + x];
    }
    for (int32_t r = 0; r < l.chromaRows(); ++r) {
        for (int32_t i = 0; i < l.pairs(); ++i) {
            p.u[size_t(r) * l.dstUStride + i] = srcUv[size_t(r) * l.srcUvStride + 2 * i];
            p.v[size_t(r) * l.dstVStride + i] = srcUv[size_t(r) * l.srcUvStride + 2 * i + 1];
        }
    }
    return p;
}

// The conversion of planes in separate guarded buffers (each `misalign` bytes off a multiple of
// 64 plus a per-plane shift); the guards must hold.
Planes Convert(const Layout& l, const Bytes& srcY, const Bytes& srcUv, size_t misalign)
{
    GuardedBuffer y(l.dstYBytes(), kUntouched, misalign);
    GuardedBuffer u(l.dstUBytes(), kUntouched, (misalign + 5) % 64);
    GuardedBuffer v(l.dstVBytes(), kUntouched, (misalign + 11) % 64);
    ConvertNv12ToI420(srcY.data(), l.srcYStride, srcUv.data(), l.srcUvStride, y.data(), l.dstYStride, u.data(),
                      l.dstUStride, v.data(), l.dstVStride, l.width, l.height);
    EXPECT_TRUE(y.guardsHold(kUntouched)) << "Y guards";
    EXPECT_TRUE(u.guardsHold(kUntouched)) << "U guards";
    EXPECT_TRUE(v.guardsHold(kUntouched)) << "V guards";
    return {y.contents(), u.contents(), v.contents()};
}

testing::AssertionResult SamePlanes(const Planes& expected, const Planes& actual)
{
    for (const auto& [name, e, a] :
         {std::make_tuple("Y", &expected.y, &actual.y), std::make_tuple("U", &expected.u, &actual.u),
          std::make_tuple("V", &expected.v, &actual.v)}) {
        if (e->size() != a->size())
            return testing::AssertionFailure() << name << " has " << a->size() << " bytes, expected " << e->size();
        for (size_t i = 0; i < e->size(); ++i) {
            if ((*e)[i] != (*a)[i]) {
                return testing::AssertionFailure()
                       << name << " byte " << i << " is " << int((*a)[i]) << ", expected " << int((*e)[i]);
            }
        }
    }
    return testing::AssertionSuccess();
}

TEST(Nv12ToI420Test, WorkedExampleOfAPackedFrame)
{
    // 4x2: eight luma bytes, then one row of two pairs (U0 V0 U1 V1).
    const Bytes nv12 = {10, 11, 12, 13, 20, 21, 22, 23, 0xA0, 0xB0, 0xA1, 0xB1};
    const Bytes i420 = {10, 11, 12, 13, 20, 21, 22, 23, 0xA0, 0xA1, 0xB0, 0xB1};
    ForEachPath([&] {
        GuardedBuffer dst(i420.size(), kUntouched);
        ConvertNv12ToI420(nv12.data(), dst.data(), 4, 2);
        EXPECT_TRUE(dst.guardsHold(kUntouched));
        EXPECT_EQ(i420, dst.contents());
    });
}

TEST(Nv12ToI420Test, ReferenceRowSplitsEveryPair)
{
    std::mt19937 rng(2);
    for (int32_t pairs = 1; pairs <= 70; ++pairs) {
        const Bytes uv = RandomBytes(size_t(pairs) * 2, rng);
        GuardedBuffer u(size_t(pairs), kUntouched), v(size_t(pairs), kUntouched);
        convert::reference::SplitUvRow(uv.data(), u.data(), v.data(), pairs);
        ASSERT_TRUE(u.guardsHold(kUntouched) && v.guardsHold(kUntouched)) << pairs << " pairs";
        for (int32_t i = 0; i < pairs; ++i) {
            ASSERT_EQ(uv[size_t(i) * 2], u.data()[i]) << "U " << i << " of " << pairs;
            ASSERT_EQ(uv[size_t(i) * 2 + 1], v.data()[i]) << "V " << i << " of " << pairs;
        }
    }
}

// Every width from 1 to 260 (every tail after the 16-, 32- and 64-pair steps, before and after
// whole steps, and rows too short for any step, odd widths among them) and some larger ones;
// heights 1, 2, 3 and 6; planes packed, or padded by a different amount each.
TEST(Nv12ToI420Test, EveryPathMatchesThePlainResultOverRandomFrames)
{
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 260; ++w)
        widths.push_back(w);
    for (const int32_t w : {511, 512, 1279, 1280, 1922})
        widths.push_back(w);
    ForEachPath([&widths] {
        std::mt19937 rng(17);
        for (const int32_t width : widths) {
            for (const int32_t height : {1, 2, 3, 6}) {
                const bool padded = (width + height) % 2 == 1;
                const int32_t pairs = (width + 1) / 2;
                const auto pad = [&](int32_t row) { return padded ? row + int32_t(rng() % 9) + 1 : row; };
                const Layout l{width, height, pad(width), pad(2 * pairs), pad(width), pad(pairs), pad(pairs)};
                const Bytes srcY = RandomBytes(l.srcYBytes(), rng);
                const Bytes srcUv = RandomBytes(l.srcUvBytes(), rng);
                ASSERT_TRUE(SamePlanes(Expected(l, srcY, srcUv, kUntouched), Convert(l, srcY, srcUv, rng() % 64)))
                    << width << "x" << height << (padded ? " padded" : " packed");
            }
        }
    });
}

// A whole packed frame: its chroma plane is one long run of pairs.
TEST(Nv12ToI420Test, PackedFramesMatchThePlainResult)
{
    struct Size {
        int32_t width, height;
    };
    std::vector<Size> sizes;
    for (int32_t w = 2; w <= 132; w += 2)
        sizes.push_back({w, w % 4 == 0 ? 2 : 4});
    for (const Size s : {Size{640, 480}, Size{1280, 720}, Size{1920, 1080}, Size{1922, 6}})
        sizes.push_back(s);
    std::mt19937 rng(29);
    ForEachPath([&] {
        for (const Size s : sizes) {
            const size_t luma = size_t(s.width) * s.height;
            const size_t frame = luma * 3 / 2;
            const Bytes nv12 = RandomBytes(frame, rng);
            const Layout l{s.width, s.height, s.width, s.width, s.width, s.width / 2, s.width / 2};
            const Planes p = Expected(l, Bytes(nv12.begin(), nv12.begin() + luma),
                                      Bytes(nv12.begin() + luma, nv12.end()), kUntouched);
            Bytes expected = p.y;
            expected.insert(expected.end(), p.u.begin(), p.u.end());
            expected.insert(expected.end(), p.v.begin(), p.v.end());
            GuardedBuffer dst(frame, kUntouched, rng() % 64);
            ConvertNv12ToI420(nv12.data(), dst.data(), s.width, s.height);
            ASSERT_TRUE(dst.guardsHold(kUntouched)) << s.width << "x" << s.height;
            ASSERT_EQ(expected, dst.contents()) << s.width << "x" << s.height;
        }
    });
}

struct Refusal {
    const char* name;
    int32_t width, height;
    int32_t srcYStride, srcUvStride, dstYStride, dstUStride, dstVStride;
    bool packedToo;  // also refused by the packed-frame call
};

// clang-format off
const Refusal kRefusals[] = {
    {"width 0", 0, 2, 8, 8, 8, 4, 4, true},
    {"negative width", -4, 2, 8, 8, 8, 4, 4, true},
    {"height 0", 4, 0, 8, 8, 8, 4, 4, true},
    {"negative height", 4, -2, 8, 8, 8, 4, 4, true},
    {"luma source stride below the width", 4, 2, 3, 4, 4, 2, 2, false},
    {"luma destination stride below the width", 4, 2, 4, 4, 3, 2, 2, false},
    {"pair stride below the pairs of an odd width", 5, 2, 5, 5, 5, 3, 3, false},
    {"U stride below the pairs", 5, 2, 5, 6, 5, 2, 3, false},
    {"V stride below the pairs", 5, 2, 5, 6, 5, 3, 2, false},
    {"negative stride", 4, 2, -4, 4, 4, 2, 2, false},
};
// clang-format on

TEST(Nv12ToI420Test, RefusedArgumentsWriteNothing)
{
    const Bytes src(256, 0x80);
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        GuardedBuffer y(64, kUntouched), u(64, kUntouched), v(64, kUntouched);
        ConvertNv12ToI420(src.data(), r.srcYStride, src.data() + 128, r.srcUvStride, y.data(), r.dstYStride, u.data(),
                          r.dstUStride, v.data(), r.dstVStride, r.width, r.height);
        if (r.packedToo)
            ConvertNv12ToI420(src.data(), y.data(), r.width, r.height);
        for (const GuardedBuffer* b : {&y, &u, &v}) {
            EXPECT_TRUE(b->guardsHold(kUntouched));
            EXPECT_EQ(Bytes(64, kUntouched), b->contents());
        }
    }
}

// The packed-frame call takes even sizes only: the planes of an odd size do not follow one
// another in a way both layouts agree on.
TEST(Nv12ToI420Test, PackedFrameOfAnOddSizeWritesNothing)
{
    const Bytes src(512, 0x80);
    for (const auto& [width, height] : {std::pair<int32_t, int32_t>{5, 4}, {4, 3}, {1, 1}, {7, 7}}) {
        GuardedBuffer dst(256, kUntouched);
        ConvertNv12ToI420(src.data(), dst.data(), width, height);
        EXPECT_EQ(Bytes(256, kUntouched), dst.contents()) << width << "x" << height;
        EXPECT_TRUE(dst.guardsHold(kUntouched));
    }
}

// Every plane flush against inaccessible pages, after it and before it: a read or write beyond
// a row faults. Every tail length, packed rows (one run) and padded rows (row by row).
TEST(Nv12ToI420Test, NothingBeyondThePlanesIsTouched)
{
    std::mt19937 rng(23);
    ForEachPath([&rng] {
        for (int32_t width = 1; width <= 260; ++width) {
            for (const int32_t height : {1, 2, 5}) {
                for (const bool atStart : {false, true}) {
                    SCOPED_TRACE(testing::Message() << width << "x" << height << (atStart ? " at start" : " at end"));
                    const int32_t pairs = (width + 1) / 2;
                    const int32_t extra = height == 5 ? 3 : 0;
                    const Layout l{width,         height,        width + extra, 2 * pairs + extra,
                                   width + extra, pairs + extra, pairs + extra};
                    const Bytes y = RandomBytes(l.srcYBytes(), rng);
                    const Bytes uv = RandomBytes(l.srcUvBytes(), rng);
                    PageGuardedBytes srcY(y.size(), atStart), srcUv(uv.size(), atStart);
                    std::memcpy(srcY.data(), y.data(), y.size());
                    std::memcpy(srcUv.data(), uv.data(), uv.size());
                    PageGuardedBytes dstY(l.dstYBytes(), atStart), dstU(l.dstUBytes(), atStart),
                        dstV(l.dstVBytes(), atStart);
                    for (PageGuardedBytes* p : {&dstY, &dstU, &dstV})
                        std::memset(p->data(), kUntouched, p->size());
                    ConvertNv12ToI420(srcY.data(), l.srcYStride, srcUv.data(), l.srcUvStride, dstY.data(), l.dstYStride,
                                      dstU.data(), l.dstUStride, dstV.data(), l.dstVStride, width, height);
                    const Planes actual{Bytes(dstY.data(), dstY.data() + dstY.size()),
                                        Bytes(dstU.data(), dstU.data() + dstU.size()),
                                        Bytes(dstV.data(), dstV.data() + dstV.size())};
                    ASSERT_TRUE(SamePlanes(Expected(l, y, uv, kUntouched), actual));
                }
            }
        }
    });
}

}  // namespace
