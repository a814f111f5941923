// Every row routine behind ConvertBgr24ToYuy2 and ConvertBgr24ToYuy2TopDown
// (chosen in turn with convert::SelectBgr24ToYuy2Row), against the formula
// as yuy2_model.h writes it out, so that a fault in the reference row is
// caught as well as one in a fast row.
//
// Input:
//   u8 entry point: 0 mod 3 packed rows, 1 with a pitch, 2 top-down with a pitch
//   u8 width selector (+ bytes), u8 height selector (+ bytes), u8 pitch
//   selector (+ bytes), u8 source lead, u8 destination lead, u32 seed
// The source is an exact-size heap block (pitch x (height - 1) + width x 3
// bytes) at the end of its allocation; the destination (width x 2 x height)
// too, each behind lead bytes that must stay as they were.
#include "convert/bgr24_to_yuy2.h"
#include "convert/cpu.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/yuy2_model.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A row routine that SelectBgr24ToYuy2Row can be made to choose, and a
// feature mask that chooses it.
struct Path {
    std::string name;
    uint32_t allowed;
};

// Every routine the selection reaches: all features allowed, none, each
// feature alone and each one left out (which finds every routine that needs
// one feature, whatever the order of preference).
const std::vector<Path>& Paths()
{
    static const std::vector<Path> paths = [] {
        std::vector<uint32_t> masks = {convert::kCpuAllFeatures, 0};
        for (int bit = 0; bit < 32; ++bit) {
            masks.push_back(1u << bit);
            masks.push_back(convert::kCpuAllFeatures & ~(1u << bit));
        }
        std::vector<Path> found;
        for (uint32_t mask : masks) {
            convert::SelectBgr24ToYuy2Row(mask);
            const std::string name = convert::Bgr24ToYuy2RowName();
            bool known = false;
            for (const Path& path : found) {
                known = known || path.name == name;
            }
            if (!known) {
                found.push_back({name, mask});
            }
        }
        convert::SelectBgr24ToYuy2Row();
        return found;
    }();
    return paths;
}

int32_t Width(fuzz::Reader& in)
{
    const uint8_t selector = in.U8();
    switch (selector & 3) {
        case 0:
            return (selector & 4) ? in.I32() : static_cast<int32_t>(in.U16() % 1100) - 4;
        case 1:
            return (selector >> 2) - 4;
        case 2:
            // Around multiples of 16, where the vector routines hand over to their tails.
            return (selector >> 2) * 16 + (in.U8() % 9) - 4;
        default:
            return 2 * (selector >> 2);
    }
}

int32_t Height(fuzz::Reader& in)
{
    const uint8_t selector = in.U8();
    return selector == 255 ? in.I32() : static_cast<int32_t>(selector % 24) - 3;
}

int64_t Pitch(fuzz::Reader& in, int32_t width)
{
    const uint8_t selector = in.U8();
    const int64_t packed = int64_t{width} * 3;
    switch (selector % 5) {
        case 0:
            return packed;
        case 1:
            return (packed + 3) & ~int64_t{3};
        case 2:
            return packed + in.U8();
        case 3:
            return packed - (in.U8() % 8);
        default:
            return in.I32();
    }
}

constexpr int64_t kLargestSource = 8 << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::fprintf(stderr, "bgr24_to_yuy2_fuzzer: row routines");
    for (const Path& path : Paths()) {
        std::fprintf(stderr, " %s (mask %08x)", path.name.c_str(), path.allowed);
    }
    std::fprintf(stderr, "\n");
    bool plain = false;
    for (const Path& path : Paths()) {
        plain = plain || (path.name == "c" && path.allowed == 0);
    }
    FUZZ_CHECK(plain, "no feature allowed did not choose the plain routine");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Reader in(data, size);
    const int entry = in.U8() % 3;
    const int32_t width = Width(in);
    const int32_t height = Height(in);
    int64_t pitch = Pitch(in, width);
    if (entry == 0) {
        pitch = int64_t{width} * 3;
    }
    if (pitch < INT32_MIN || pitch > INT32_MAX) {
        return 0;
    }
    const size_t srcLead = in.U8() % 64;
    const size_t dstLead = in.U8() % 64;
    const uint32_t seed = in.U32();

    const bool converts = width > 0 && width % 2 == 0 && height > 0 && pitch >= int64_t{width} * 3;
    int64_t srcBytes = 16;
    int64_t dstBytes = 16;
    if (converts) {
        srcBytes = pitch * (height - 1) + int64_t{width} * 3;
        dstBytes = int64_t{width} * 2 * height;
    }
    if (srcBytes > kLargestSource || dstBytes > kLargestSource) {
        return 0;
    }

    fuzz::GuardedBlock src(srcLead, static_cast<size_t>(srcBytes), 0);
    fuzz::FillBytes(src.storage(), src.storageSize(), seed);
    const std::vector<uint8_t> srcBefore(src.storage(), src.storage() + src.storageSize());
    std::vector<uint8_t> start(dstLead + static_cast<size_t>(dstBytes));
    fuzz::FillBytes(start.data(), start.size(), ~uint64_t{seed});
    std::vector<uint8_t> expected = start;
    if (converts) {
        for (int32_t k = 0; k < height; ++k) {
            // Picture row k is memory row k of a top-down frame, height - 1 - k of a bottom-up one.
            const int64_t row = entry == 2 ? k : height - 1 - k;
            model::Yuy2Row(src.data() + row * pitch, expected.data() + dstLead + int64_t{k} * width * 2, width);
        }
    }

    for (const Path& path : Paths()) {
        convert::SelectBgr24ToYuy2Row(path.allowed);
        FUZZ_CHECK(path.name == convert::Bgr24ToYuy2RowName(), "mask %08x chose %s, earlier %s", path.allowed,
                   convert::Bgr24ToYuy2RowName(), path.name.c_str());
        fuzz::GuardedBlock dst(dstLead, static_cast<size_t>(dstBytes), 0);
        std::memcpy(dst.storage(), start.data(), start.size());
        switch (entry) {
            case 0:
                ConvertBgr24ToYuy2(src.data(), dst.data(), width, height);
                break;
            case 1:
                ConvertBgr24ToYuy2(src.data(), static_cast<int32_t>(pitch), dst.data(), width, height);
                break;
            default:
                ConvertBgr24ToYuy2TopDown(src.data(), static_cast<int32_t>(pitch), dst.data(), width, height);
                break;
        }
        const size_t firstDifference = fuzz::FirstDifference(dst.storage(), expected.data(), expected.size());
        if (firstDifference != expected.size()) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(firstDifference) - static_cast<ptrdiff_t>(dstLead);
            const ptrdiff_t pixel = at >= 0 ? (at % (2 * int64_t{width > 0 ? width : 1})) / 2 : -1;
            FUZZ_CHECK(false,
                       "%s, entry %d, %d x %d, pitch %lld: destination byte %td (row %td, pixel %td, %s) is %u, "
                       "model %u",
                       path.name.c_str(), entry, width, height, static_cast<long long>(pitch), at,
                       width > 0 ? at / (2 * int64_t{width}) : -1, pixel,
                       at < 0 ? "lead"
                              : (at % 4 == 1   ? "U"
                                 : at % 4 == 3 ? "V"
                                               : "Y"),
                       dst.storage()[firstDifference], expected[firstDifference]);
        }
        FUZZ_CHECK(fuzz::FirstDifference(src.storage(), srcBefore.data(), srcBefore.size()) == srcBefore.size(),
                   "%s wrote to the source", path.name.c_str());
    }
    convert::SelectBgr24ToYuy2Row();
    return 0;
}
