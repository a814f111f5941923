#include "convert/bgr24_to_yuy2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "convert/bgr24_to_yuy2_paths.h"
#include "convert/cpu.h"
#include "available_paths.h"
#include "guarded_buffer.h"
#include "page_guard.h"

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using convert_test::GuardedBuffer;
using convert_test::PageGuardedBytes;

constexpr uint8_t kUntouched = 0xC7;

using Path = convert::Bgr24ToYuy2Path;
constexpr uint32_t kAll = convert::kCpuAllFeatures;

// The paths that this CPU offers.
std::vector<Path> AvailablePaths() { return convert_test::AvailablePaths(convert::kBgr24ToYuy2Paths); }

// Makes the conversions use `path`.
void Use(const Path& path)
{
    convert::SelectBgr24ToYuy2Row(path.allowed);
    EXPECT_STREQ(path.name, convert::Bgr24ToYuy2RowName());
}

// Runs `check` once for each row routine that this CPU offers, each chosen by the features it
// is allowed; afterwards every feature is allowed again.
template <typename Check>
void ForEachPath(Check check)
{
    for (const Path& path : AvailablePaths()) {
        SCOPED_TRACE(path.name);
        Use(path);
        check();
    }
    convert::SelectBgr24ToYuy2Row();
}

TEST(Bgr24ToYuy2Test, TheFastestAllowedPathIsChosen)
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
        {convert::kCpuAvx2 | convert::kCpuSsse3 | convert::kCpuSse2, "avx2"},
        {convert::kCpuSse2 | convert::kCpuSsse3, "ssse3"},
        {convert::kCpuSsse3, "ssse3"},
        {convert::kCpuSse2, "sse2"},
        {0, "c"},
    };
    constexpr uint32_t kNamed = convert::kCpuSse2 | convert::kCpuSsse3 | convert::kCpuAvx2 | convert::kCpuAvx512;
    for (const Case& c : cases) {
        if ((c.allowed & kNamed & ~hardware) != 0)
            continue;
        convert::SelectBgr24ToYuy2Row(c.allowed);
        EXPECT_STREQ(c.expected, convert::Bgr24ToYuy2RowName()) << "allowed " << std::hex << c.allowed;
    }
    convert::SelectBgr24ToYuy2Row();
}

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
// AVX-512 F, BW, VL and VBMI as CPUID reports them, with the system saving the opmask and ZMM
// state beside the SSE and AVX state (XCR0 bits 1, 2, 5, 6 and 7), read here apart from the
// library's detection.
bool CpuAndSystemHaveAvx512()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0)
        return false;
    uint32_t xcr0Low, xcr0High;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0xE6) != 0xE6 || !__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return (b & bit_AVX512F) && (b & bit_AVX512BW) && (b & bit_AVX512VL) && (c & bit_AVX512VBMI);
}

TEST(Bgr24ToYuy2Test, Avx512IsDetectedExactlyWhenTheCpuAndTheSystemHaveIt)
{
    const bool detected = (convert::DetectCpuFeatures() & convert::kCpuAvx512) != 0;
    EXPECT_EQ(CpuAndSystemHaveAvx512(), detected);
    if (detected) {
        convert::SelectBgr24ToYuy2Row();
        EXPECT_STREQ("avx512", convert::Bgr24ToYuy2RowName());
    }
}
#endif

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

// Every colour c (b in the low byte, r in the high) with itself, and in mixed pairs both ways
// with the colour c * K mod 2^24, which for an odd K is again every colour once, each with
// partners spread over the whole cube. A pair of equal colours has the colour's own chroma,
// whether each value or only the mean is clamped; mixed pairs tell the two apart.
// Release builds visit all 2^24 colours; unoptimized and sanitized builds every 61st.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARVELIN_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARVELIN_TEST_SANITIZED 1
#endif
#if defined(NDEBUG) && !defined(TARVELIN_TEST_SANITIZED)
constexpr uint32_t kColourStride = 1;
#else
constexpr uint32_t kColourStride = 61;
#endif
constexpr uint32_t kPartnerFactor = 0x9E3779;  // odd

enum class Pairing { kAlone, kThenPartner, kPartnerThen };

void PutColour(uint8_t* p, uint32_t c)
{
    p[0] = uint8_t(c);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c >> 16);
}

TEST(Bgr24ToYuy2Test, EveryColourAloneAndInMixedPairsOnEveryPath)
{
    const std::vector<Path> paths = AvailablePaths();
    constexpr uint32_t kPairsPerRow = 1 << 16;
    constexpr int32_t kWidth = 2 * kPairsPerRow;
    Bytes src(size_t(kWidth) * 3), reference(size_t(kWidth) * 2), out(size_t(kWidth) * 2), formula(size_t(kWidth) * 2);
    int failures = 0;
    for (const Pairing pairing : {Pairing::kAlone, Pairing::kThenPartner, Pairing::kPartnerThen}) {
        for (uint32_t first = 0; first < (1u << 24) && failures < 5; first += kPairsPerRow * kColourStride) {
            uint32_t pairs = 0;
            for (uint32_t c = first; c < (1u << 24) && pairs < kPairsPerRow; c += kColourStride, ++pairs) {
                const uint32_t partner = (c * kPartnerFactor) & 0xFFFFFF;
                uint8_t* p = &src[size_t(pairs) * 6];
                PutColour(p, pairing == Pairing::kPartnerThen ? partner : c);
                PutColour(p + 3, pairing == Pairing::kAlone ? c : pairing == Pairing::kThenPartner ? partner : c);
                const Bytes expected = FormulaPair(p);
                std::copy(expected.begin(), expected.end(), formula.begin() + size_t(pairs) * 4);
            }
            const int32_t width = int32_t(pairs) * 2;
            const size_t outBytes = size_t(width) * 2;
            convert::reference::Bgr24ToYuy2Row(src.data(), reference.data(), width);
            if (!std::equal(formula.begin(), formula.begin() + outBytes, reference.begin())) {
                ADD_FAILURE() << "the reference differs from the formula in the row from colour " << first;
                ++failures;
            }
            for (const Path& path : paths) {
                Use(path);
                ConvertBgr24ToYuy2(src.data(), out.data(), width, 1);
                const auto mismatch = std::mismatch(reference.begin(), reference.begin() + outBytes, out.begin());
                if (mismatch.first != reference.begin() + outBytes) {
                    const size_t pair = size_t(mismatch.first - reference.begin()) / 4;
                    const uint8_t* p = &src[pair * 6];
                    ADD_FAILURE() << path.name << " differs from the reference for the pair (b, g, r) = (" << int(p[0])
                                  << ", " << int(p[1]) << ", " << int(p[2]) << "), (" << int(p[3]) << ", " << int(p[4])
                                  << ", " << int(p[5]) << ")";
                    ++failures;
                }
            }
        }
    }
    convert::SelectBgr24ToYuy2Row();
    EXPECT_EQ(0, failures);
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

// The frame of packed rows (or rows `pitch` apart) that the reference makes, top row first.
Bytes ReferenceFrame(const uint8_t* src, int32_t pitch, bool bottomUp, int32_t width, int32_t height)
{
    Bytes out(size_t(width) * 2 * height);
    for (int32_t k = 0; k < height; ++k) {
        const int32_t row = bottomUp ? height - 1 - k : k;
        convert::reference::Bgr24ToYuy2Row(src + size_t(row) * pitch, &out[size_t(k) * width * 2], width);
    }
    return out;
}

// Widths: every even one up to 100 (each length of tail after the 8- and 32-pixel steps, before
// and after whole steps) and some larger; heights 1, 2, 3 and 7; pitches packed and padded.
TEST(Bgr24ToYuy2Test, EveryPathMatchesReferenceOverRandomFrames)
{
    std::vector<int32_t> widths;
    for (int32_t w = 2; w <= 100; w += 2)
        widths.push_back(w);
    for (const int32_t w : {126, 640, 1282, 1920, 2046})
        widths.push_back(w);
    ForEachPath([&widths] {
        std::mt19937 rng(17);
        for (const int32_t width : widths) {
            for (const int32_t height : {1, 2, 3, 7}) {
                const int32_t pitch = width * 3 + (height % 2 == 0 ? 0 : int32_t(rng() % 10));
                // Exactly the bytes the frame spans: the last row in memory has no padding after it.
                const Bytes src = RandomBytes(size_t(pitch) * (height - 1) + size_t(width) * 3, rng);
                GuardedBuffer dst(size_t(width) * 2 * height, kUntouched, rng() % 32);
                ConvertBgr24ToYuy2(src.data(), pitch, dst.data(), width, height);
                ASSERT_TRUE(dst.guardsHold(kUntouched)) << width << "x" << height << " pitch " << pitch;
                ASSERT_EQ(ReferenceFrame(src.data(), pitch, true, width, height), dst.contents())
                    << width << "x" << height << " pitch " << pitch;
            }
        }
    });
}

// Source and destination flush against inaccessible pages, after them and before them: a read
// or write beyond the frame faults. Both row orders, every tail length.
TEST(Bgr24ToYuy2Test, NothingBeyondTheFrameIsTouched)
{
    std::mt19937 rng(23);
    ForEachPath([&rng] {
        for (int32_t width = 2; width <= 66; width += 2) {
            for (const int32_t height : {1, 2, 5}) {
                for (const bool atStart : {false, true}) {
                    SCOPED_TRACE(testing::Message() << width << "x" << height << (atStart ? " at start" : " at end"));
                    const int32_t pitch = width * 3 + (height == 5 ? 2 : 0);
                    const Bytes frame = RandomBytes(size_t(pitch) * (height - 1) + size_t(width) * 3, rng);
                    PageGuardedBytes src(frame.size(), atStart);
                    std::memcpy(src.data(), frame.data(), frame.size());
                    PageGuardedBytes dst(size_t(width) * 2 * height, atStart);
                    uint8_t* out = dst.data();
                    ConvertBgr24ToYuy2(src.data(), pitch, out, width, height);
                    EXPECT_EQ(ReferenceFrame(frame.data(), pitch, true, width, height), Bytes(out, out + dst.size()));
                    ConvertBgr24ToYuy2TopDown(src.data(), pitch, out, width, height);
                    EXPECT_EQ(ReferenceFrame(frame.data(), pitch, false, width, height), Bytes(out, out + dst.size()));
                }
            }
        }
    });
}

}  // namespace
