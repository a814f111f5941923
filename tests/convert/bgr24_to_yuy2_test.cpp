#include "convert/bgr24_to_yuy2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "convert/cpu.h"
#include "guarded_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using convert_test::GuardedBuffer;

constexpr uint8_t kUntouched = 0xC7;

// The row routines from fastest to plainest: what each needs, and the features to allow to reach it.
struct Path {
    const char* name;
    uint32_t needs;
    uint32_t allowed;
};

constexpr Path kPaths[] = {
    {"avx2", convert::kCpuAvx2, convert::kCpuAllFeatures},
    {"sse2", convert::kCpuSse2, convert::kCpuAllFeatures & ~uint32_t{convert::kCpuAvx2}},
    {"c", 0, 0},
};

// Runs `check` once for each row routine that this CPU offers, each chosen by the features it
// is allowed; afterwards every feature is allowed again.
template <typename Check>
void ForEachPath(Check check)
{
    const uint32_t hardware = convert::DetectCpuFeatures();
    for (const Path& path : kPaths) {
        if ((hardware & path.needs) != path.needs)
            continue;
        convert::SelectBgr24ToYuy2Row(path.allowed);
        SCOPED_TRACE(path.name);
        EXPECT_STREQ(path.name, convert::Bgr24ToYuy2RowName());
        check();
    }
    convert::SelectBgr24ToYuy2Row();
}

struct Yuv {
    int y, u, v;
};

// The conversion written out another way: the quotient toward zero as the shifted magnitude.
int DivideTowardZero(int sum) { return sum < 0 ? -(-sum >> 15) : sum >> 15; }
int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

Yuv Formula(int b, int g, int r)
{
    return {Clamp(DivideTowardZero(9798 * r + 19235 * g + 3736 * b)),
            Clamp(DivideTowardZero(-4784 * r - 9437 * g + 14221 * b) + 128),
            Clamp(DivideTowardZero(20218 * r - 16941 * g - 3277 * b) + 128)};
}

Bytes FormulaPair(const uint8_t* p)
{
    const Yuv a = Formula(p[0], p[1], p[2]);
    const Yuv b = Formula(p[3], p[4], p[5]);
    return {uint8_t(a.y), uint8_t((a.u + b.u) / 2), uint8_t(b.y), uint8_t((a.v + b.v) / 2)};
}

Bytes RandomBytes(size_t size, std::mt19937& rng)
{
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// Bottom-up conversion into a guarded destination; the guards must hold.
Bytes Convert(const Bytes& src, int32_t pitch, int32_t width, int32_t height)
{
    GuardedBuffer dst(size_t(width) * 2 * size_t(height), kUntouched);
    ConvertBgr24ToYuy2(src.data(), pitch, dst.data(), width, height);
    EXPECT_TRUE(dst.guardsHold(kUntouched));
    return dst.contents();
}

// Each row of a frame of packed rows repeated `times` over, side by side.
Bytes TileRows(const Bytes& frame, size_t rowBytes, int times)
{
    Bytes tiled;
    for (size_t row = 0; row < frame.size(); row += rowBytes) {
        for (int t = 0; t < times; ++t)
            tiled.insert(tiled.end(), frame.begin() + row, frame.begin() + row + rowBytes);
    }
    return tiled;
}

struct Example {
    const char* name;
    int32_t width, height;
    Bytes bgr;
    Bytes yuy2;
};

// clang-format off
const Example kExamples[] = {
    {"red, blue", 2, 1, {0, 0, 255, 255, 0, 0}, {0x4C, 0xA4, 0x1D, 0xB3}},
    {"2x2 frame, flipped", 2, 2,
     {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, {81, 123, 111, 135, 21, 123, 51, 135}},
    {"memory row 0 alone, height 1", 2, 1, {10, 20, 30, 40, 50, 60}, {21, 123, 51, 135}},
    {"memory row 1 alone, height 1", 2, 1, {70, 80, 90, 100, 110, 120}, {81, 123, 111, 135}},
    {"black", 2, 1, {0, 0, 0, 0, 0, 0}, {0x00, 0x80, 0x00, 0x80}},
    {"white", 2, 1, {255, 255, 255, 255, 255, 255}, {0xFF, 0x80, 0xFF, 0x80}},
    {"red: U truncated toward zero, V clamped at 255", 2, 1,
     {0, 0, 255, 0, 0, 255}, {76, 91, 76, 255}},
    {"green: V clamped at 0", 2, 1, {0, 255, 0, 0, 255, 0}, {149, 55, 149, 0}},
};
// clang-format on

TEST(Bgr24ToYuy2Test, WorkedExamplesOnEveryPath)
{
    ForEachPath([] {
        for (const Example& e : kExamples) {
            // Repeated across the row, the pairs also pass through the vector loops and their tails.
            for (const int times : {1, 21}) {
                SCOPED_TRACE(testing::Message() << e.name << " x" << times);
                const int32_t width = e.width * times;
                EXPECT_EQ(TileRows(e.yuy2, size_t(e.width) * 2, times),
                          Convert(TileRows(e.bgr, size_t(e.width) * 3, times), width * 3, width, e.height));
            }
        }
    });
}

TEST(Bgr24ToYuy2Test, GreysHaveNeutralChroma)
{
    Bytes src;
    for (int v = 0; v < 256; ++v)
        src.insert(src.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
    for (int v = 0; v < 256; ++v)
        src.insert(src.end(), {uint8_t(255 - v), uint8_t(255 - v), uint8_t(255 - v)});
    const int32_t width = int32_t(src.size() / 3);
    ForEachPath([&] {
        const Bytes out = Convert(src, width * 3, width, 1);
        for (int32_t x = 0; x < width; ++x) {
            ASSERT_EQ(src[size_t(x) * 3], out[size_t(x) * 2]) << "Y of pixel " << x;
            ASSERT_EQ(128, out[size_t(x) * 2 + 1]) << (x % 2 == 0 ? "U" : "V") << " of pixel " << x;
        }
    });
}

TEST(Bgr24ToYuy2Test, EveryColourPairedWithItselfMatchesFormula)
{
    // One row per red value, holding every (green, blue) as a pair of equal pixels.
    constexpr int32_t kWidth = 2 * 65536;
    Bytes src(size_t(kWidth) * 3);
    Bytes fast(size_t(kWidth) * 2);
    Bytes reference(size_t(kWidth) * 2);
    Bytes expected(size_t(kWidth) * 2);
    int mismatches = 0;
    for (int r = 0; r < 256; ++r) {
        for (size_t i = 0; i < 65536; ++i) {
            const uint8_t b = uint8_t(i), g = uint8_t(i >> 8);
            uint8_t* pair = &src[i * 6];
            pair[0] = pair[3] = b;
            pair[1] = pair[4] = g;
            pair[2] = pair[5] = uint8_t(r);
            const Yuv e = Formula(b, g, r);
            uint8_t* out = &expected[i * 4];
            out[0] = out[2] = uint8_t(e.y);
            out[1] = uint8_t(e.u);
            out[3] = uint8_t(e.v);
        }
        ConvertBgr24ToYuy2(src.data(), fast.data(), kWidth, 1);
        convert::reference::Bgr24ToYuy2Row(src.data(), reference.data(), kWidth);
        for (const Bytes* out : {&fast, &reference}) {
            if (*out == expected)
                continue;
            const size_t i = size_t(std::mismatch(out->begin(), out->end(), expected.begin()).first - out->begin()) / 4;
            ADD_FAILURE() << (out == &fast ? convert::Bgr24ToYuy2RowName() : "reference") << " differs at (b, g, r) = ("
                          << (i & 0xFF) << ", " << (i >> 8) << ", " << r << ")";
            ++mismatches;
        }
    }
    EXPECT_EQ(0, mismatches);
}

TEST(Bgr24ToYuy2Test, DistinctPairsMatchFormulaWithFlip)
{
    constexpr int32_t kWidth = 4096, kHeight = 16;
    std::mt19937 rng(11);
    const Bytes src = RandomBytes(size_t(kWidth) * 3 * kHeight, rng);
    ForEachPath([&] {
        const Bytes out = Convert(src, kWidth * 3, kWidth, kHeight);
        for (int32_t k = 0; k < kHeight; ++k) {
            for (int32_t x = 0; x < kWidth; x += 2) {
                const uint8_t* pair = &src[(size_t(kHeight - 1 - k) * kWidth + x) * 3];
                const size_t at = (size_t(k) * kWidth + x) * 2;
                ASSERT_EQ(FormulaPair(pair), Bytes(out.begin() + at, out.begin() + at + 4))
                    << "row " << k << " x " << x;
            }
        }
    });
}

TEST(Bgr24ToYuy2Test, Frame1280x720WritesExactlyItsBytesTopRowFirst)
{
    constexpr int32_t kWidth = 1280, kHeight = 720;
    // The vector's end is the allocation's end, so a read past the source is a heap overflow.
    Bytes src(size_t(kWidth) * kHeight * 3, 0);
    ASSERT_EQ(2764800u, src.size());
    const size_t lastRow = size_t(kHeight - 1) * kWidth * 3;
    ASSERT_EQ(2760960u, lastRow);
    const Bytes redBlue = {0, 0, 255, 255, 0, 0};
    const Bytes greenGreen = {0, 255, 0, 0, 255, 0};
    std::copy(redBlue.begin(), redBlue.end(), src.begin() + lastRow);
    std::copy(greenGreen.begin(), greenGreen.end(), src.begin());

    std::vector<Bytes> outputs;
    for (const uint8_t fill : {0x00, 0xFF}) {
        GuardedBuffer dst(1843200, fill);
        ConvertBgr24ToYuy2(src.data(), dst.data(), kWidth, kHeight);
        EXPECT_TRUE(dst.guardsHold(fill));
        outputs.push_back(dst.contents());
    }
    // The same bytes over either fill: all 1,843,200 were written.
    EXPECT_EQ(outputs[0], outputs[1]);
    const Bytes& out = outputs[0];
    EXPECT_EQ(Bytes({0x4C, 0xA4, 0x1D, 0xB3}), Bytes(out.begin(), out.begin() + 4));
    EXPECT_EQ(Bytes({149, 55, 149, 0}), Bytes(out.end() - size_t(kWidth) * 2, out.end() - size_t(kWidth) * 2 + 4));
}

struct Refusal {
    const char* name;
    int32_t width, height, pitch;
    bool packedToo;  // also refused when the pitch is width * 3
};

// clang-format off
const Refusal kRefusals[] = {
    {"odd width", 3, 2, 12, true},
    {"width 1", 1, 1, 4, true},
    {"width 0", 0, 2, 0, true},
    {"negative width", -2, 2, 12, true},
    {"height 0", 2, 0, 6, true},
    {"negative height", 2, -1, 6, true},
    {"pitch below width * 3", 4, 2, 11, false},
    {"negative pitch", 2, 2, -6, false},
};
// clang-format on

TEST(Bgr24ToYuy2Test, RefusedArgumentsWriteNothing)
{
    const Bytes src(64, 0x80);
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        GuardedBuffer dst(64, kUntouched);
        ConvertBgr24ToYuy2(src.data(), r.pitch, dst.data(), r.width, r.height);
        ConvertBgr24ToYuy2TopDown(src.data(), r.pitch, dst.data(), r.width, r.height);
        if (r.packedToo)
            ConvertBgr24ToYuy2(src.data(), dst.data(), r.width, r.height);
        EXPECT_TRUE(dst.guardsHold(kUntouched));
        EXPECT_EQ(Bytes(64, kUntouched), dst.contents());
    }
}

// Frame with rows `pitch` bytes apart, holding the packed rows of `packed` and random padding.
Bytes Padded(const Bytes& packed, int32_t width, int32_t height, int32_t pitch, std::mt19937& rng)
{
    Bytes frame = RandomBytes(size_t(pitch) * height, rng);
    for (int32_t row = 0; row < height; ++row) {
        std::copy_n(packed.begin() + size_t(row) * width * 3, size_t(width) * 3, frame.begin() + size_t(row) * pitch);
    }
    return frame;
}

TEST(Bgr24ToYuy2Test, PaddedPitchGivesThePixelsOfPackedRows)
{
    std::mt19937 rng(3);
    ForEachPath([&] {
        for (const int32_t width : {2, 6, 18, 42}) {
            SCOPED_TRACE(testing::Message() << "width " << width);
            constexpr int32_t kHeight = 3;
            const int32_t pitch = (width * 3 + 3) / 4 * 4;
            const Bytes packed = RandomBytes(size_t(width) * 3 * kHeight, rng);
            EXPECT_EQ(Convert(packed, width * 3, width, kHeight),
                      Convert(Padded(packed, width, kHeight, pitch, rng), pitch, width, kHeight));
        }
    });
}

TEST(Bgr24ToYuy2Test, TopDownIsBottomUpOfTheFlippedFrame)
{
    constexpr int32_t kWidth = 34, kHeight = 5, kPitch = 104;
    std::mt19937 rng(5);
    const Bytes bottomUp = RandomBytes(size_t(kPitch) * kHeight, rng);
    Bytes topDown(bottomUp.size());
    for (int32_t row = 0; row < kHeight; ++row) {
        std::copy_n(bottomUp.begin() + size_t(row) * kPitch, kPitch,
                    topDown.begin() + size_t(kHeight - 1 - row) * kPitch);
    }
    ForEachPath([&] {
        GuardedBuffer dst(size_t(kWidth) * 2 * kHeight, kUntouched);
        ConvertBgr24ToYuy2TopDown(topDown.data(), kPitch, dst.data(), kWidth, kHeight);
        EXPECT_TRUE(dst.guardsHold(kUntouched));
        EXPECT_EQ(Convert(bottomUp, kPitch, kWidth, kHeight), dst.contents());
    });
}

TEST(Bgr24ToYuy2Test, EveryPathMatchesReferenceOverRandomFrames)
{
    ForEachPath([] {
        std::mt19937 rng(17);
        const auto pick = [&rng](int32_t lo, int32_t hi) {
            return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
        };
        for (int i = 0; i < 400; ++i) {
            const int32_t width = 2 * (pick(0, 9) == 0 ? pick(1, 1000) : pick(1, 64));
            const int32_t height = pick(1, 5);
            const int32_t pitch = width * 3 + pick(0, 9);
            // Exactly the bytes the frame spans: the last row in memory has no padding after it.
            const Bytes src = RandomBytes(size_t(pitch) * (height - 1) + size_t(width) * 3, rng);
            GuardedBuffer expected(size_t(width) * 2 * height, kUntouched);
            for (int32_t k = 0; k < height; ++k) {
                convert::reference::Bgr24ToYuy2Row(&src[size_t(height - 1 - k) * pitch],
                                                   expected.data() + size_t(k) * width * 2, width);
            }
            GuardedBuffer dst(expected.size(), kUntouched);
            ConvertBgr24ToYuy2(src.data(), pitch, dst.data(), width, height);
            ASSERT_EQ(expected.storage(), dst.storage()) << width << "x" << height << " pitch " << pitch;
        }
    });
}

}  // namespace
