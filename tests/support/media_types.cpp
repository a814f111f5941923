#include "tests/support/media_types.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace testsupport {
namespace {

std::unique_ptr<BYTE[]> CopyBlock(const void* source, ULONG available, ULONG length)
{
    // The trailing parentheses zero the array, which supplies the fill beyond a short source. A
    // length of 0 still yields a non-null pointer.
    std::unique_ptr<BYTE[]> block(new BYTE[length]());
    if (source) {
        std::memcpy(block.get(), source, available < length ? available : length);
    }
    return block;
}

bool IsRgb(REFGUID subtype)
{
    return IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) || IsEqualGUID(subtype, MEDIASUBTYPE_RGB32) ||
           IsEqualGUID(subtype, MEDIASUBTYPE_RGB555);
}

// FOURCC subtypes are {XXXXXXXX-0000-0010-8000-00AA00389B71}.
bool IsFourcc(REFGUID subtype)
{
    static const BYTE kTail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    return subtype.Data2 == 0 && subtype.Data3 == 0x0010 && std::memcmp(subtype.Data4, kTail, 8) == 0;
}

BITMAPINFOHEADER Bitmap(REFGUID subtype, LONG width, LONG height)
{
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = BitsPerPixel(subtype);
    // For FOURCC subtypes the first GUID field is the code itself. RGB and GUIDs of another form
    // get 0.
    bmi.biCompression = !IsRgb(subtype) && IsFourcc(subtype) ? subtype.Data1 : 0;
    bmi.biSizeImage = ImageSize(subtype, width, height);
    return bmi;
}

VIDEOINFOHEADER2 Header2(REFGUID subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame)
{
    VIDEOINFOHEADER2 vih{};
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.dwPictAspectRatioX = static_cast<DWORD>(width);
    vih.dwPictAspectRatioY = static_cast<DWORD>(std::labs(height));
    vih.bmiHeader = Bitmap(subtype, width, height);
    return vih;
}

TestMediaType Video(REFGUID subtype, REFGUID formattype, const void* block, ULONG cbFormat, ULONG sampleSize)
{
    // The constructor leaves lSampleSize at 0, so it is set on a further copy.
    return TestMediaType(MEDIATYPE_Video, subtype, formattype, block, cbFormat).WithSampleSize(sampleSize);
}

}  // namespace

TestMediaType::TestMediaType() { std::memset(&mt_, 0, sizeof(mt_)); }

TestMediaType::TestMediaType(REFGUID majortype, REFGUID subtype, REFGUID formattype, const void* block, ULONG cbFormat)
    : TestMediaType()
{
    mt_.majortype = majortype;
    mt_.subtype = subtype;
    mt_.formattype = formattype;
    mt_.bFixedSizeSamples = TRUE;
    // With a null block, cbFormat stays 0 whatever length was passed.
    if (block) {
        Adopt(CopyBlock(block, cbFormat, cbFormat), cbFormat);
    }
}

TestMediaType::TestMediaType(const AM_MEDIA_TYPE& source) : mt_(source)
{
    // The destructor releases no COM reference, so the pointer must not be carried over. A null
    // source pbFormat skips Adopt and leaves the copied cbFormat in place.
    mt_.pUnk = nullptr;
    mt_.pbFormat = nullptr;
    if (source.pbFormat) {
        Adopt(CopyBlock(source.pbFormat, source.cbFormat, source.cbFormat), source.cbFormat);
    }
}

TestMediaType::TestMediaType(const TestMediaType& other) : mt_(other.mt_)
{
    // Reads cbFormat bytes, so a cbFormat changed through mutable_get must not exceed the real
    // block.
    if (other.block_) {
        Adopt(CopyBlock(other.block_.get(), other.mt_.cbFormat, other.mt_.cbFormat), other.mt_.cbFormat);
    }
}

TestMediaType& TestMediaType::operator=(const TestMediaType& other)
{
    if (this != &other) {
        // The copy is finished before the target changes, so a failed allocation leaves the target
        // as it was.
        TestMediaType copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Moving the unique_ptr keeps the array's address, so the copied pbFormat stays valid. The source
// is left with no block and length 0.
TestMediaType::TestMediaType(TestMediaType&& other) noexcept : mt_(other.mt_), block_(std::move(other.block_))
{
    other.mt_.pbFormat = nullptr;
    other.mt_.cbFormat = 0;
}

TestMediaType& TestMediaType::operator=(TestMediaType&& other) noexcept
{
    mt_ = other.mt_;
    block_ = std::move(other.block_);
    other.mt_.pbFormat = nullptr;
    other.mt_.cbFormat = 0;
    return *this;
}

void TestMediaType::Adopt(std::unique_ptr<BYTE[]> block, ULONG cbFormat)
{
    block_ = std::move(block);
    // Must follow the move and read block_, since the parameter is null by then.
    mt_.pbFormat = block_.get();
    mt_.cbFormat = cbFormat;
}

TestMediaType TestMediaType::WithMajorType(REFGUID majortype) const
{
    TestMediaType copy(*this);
    copy.mt_.majortype = majortype;
    return copy;
}

TestMediaType TestMediaType::WithSubtype(REFGUID subtype) const
{
    TestMediaType copy(*this);
    copy.mt_.subtype = subtype;
    return copy;
}

TestMediaType TestMediaType::WithFormatType(REFGUID formattype) const
{
    TestMediaType copy(*this);
    copy.mt_.formattype = formattype;
    return copy;
}

TestMediaType TestMediaType::WithSampleSize(ULONG lSampleSize) const
{
    TestMediaType copy(*this);
    copy.mt_.lSampleSize = lSampleSize;
    return copy;
}

TestMediaType TestMediaType::WithFormatLength(ULONG cbFormat) const
{
    TestMediaType copy(*this);
    // From an 88-byte block, 40 keeps the first 40 bytes and 100 adds 12 zero bytes. Without a
    // block nothing is available, even if cbFormat is not 0, and the result is all zeros.
    copy.Adopt(CopyBlock(block_.get(), block_ ? mt_.cbFormat : 0, cbFormat), cbFormat);
    return copy;
}

TestMediaType TestMediaType::WithoutFormatPointer() const
{
    TestMediaType copy(*this);
    copy.block_.reset();
    copy.mt_.pbFormat = nullptr;
    return copy;
}

WORD BitsPerPixel(REFGUID subtype)
{
    if (IsEqualGUID(subtype, MEDIASUBTYPE_I420) || IsEqualGUID(subtype, MEDIASUBTYPE_YV12)) {
        return 12;
    }
    if (IsEqualGUID(subtype, MEDIASUBTYPE_NV12)) {
        return 12;
    }
    if (IsEqualGUID(subtype, MEDIASUBTYPE_YUY2) || IsEqualGUID(subtype, MEDIASUBTYPE_UYVY) ||
        IsEqualGUID(subtype, MEDIASUBTYPE_RGB555)) {
        return 16;
    }
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB24)) {
        return 24;
    }
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) {
        return 32;
    }
    return 0;
}

DWORD ImageSize(REFGUID subtype, LONG width, LONG height)
{
    // Unsigned, so that absurd sizes wrap as biSizeImage would rather than
    // overflow: the field is only informative.
    const unsigned long long bits = BitsPerPixel(subtype);
    // Widening before llabs lets even the smallest LONG be negated.
    const unsigned long long rows = static_cast<unsigned long long>(std::llabs(static_cast<long long>(height)));
    const unsigned long long columns = static_cast<unsigned long long>(std::llabs(static_cast<long long>(width)));
    if (IsRgb(subtype)) {
        // Rounds a row up to whole 32-bit words: 33 pixels of RGB24 are 792 bits, (792 + 31) / 32
        // = 25 words, so 100 bytes.
        return static_cast<DWORD>((columns * bits + 31) / 32 * 4 * rows);
    }
    return static_cast<DWORD>(columns * rows * bits / 8);
}

TestMediaType VideoInfo(REFGUID subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame)
{
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.bmiHeader = Bitmap(subtype, width, height);
    return Video(subtype, FORMAT_VideoInfo, &vih, sizeof(vih), vih.bmiHeader.biSizeImage);
}

TestMediaType VideoInfo2(REFGUID subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame)
{
    const VIDEOINFOHEADER2 vih = Header2(subtype, width, height, avgTimePerFrame);
    return Video(subtype, FORMAT_VideoInfo2, &vih, sizeof(vih), vih.bmiHeader.biSizeImage);
}

TestMediaType Mpeg2Video(REFGUID subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame)
{
    // VIDEOINFOHEADER2, then dwStartTimeCode, cbSequenceHeader, dwProfile,
    // dwLevel, dwFlags and dwSequenceHeader[1], all zero.
    constexpr ULONG kMpegFields = 6 * sizeof(DWORD);
    BYTE block[sizeof(VIDEOINFOHEADER2) + kMpegFields] = {};
    const VIDEOINFOHEADER2 vih = Header2(subtype, width, height, avgTimePerFrame);
    std::memcpy(block, &vih, sizeof(vih));
    // The sample size is 0 because samples vary in length; the constructor's fixed-size flag is
    // turned off below to match.
    TestMediaType mt = Video(subtype, FORMAT_MPEG2Video, block, sizeof(block), 0);
    mt.mutable_get()->bFixedSizeSamples = FALSE;
    mt.mutable_get()->bTemporalCompression = TRUE;
    return mt;
}

TestMediaType NoFormat(REFGUID subtype, REFGUID formattype)
{
    return TestMediaType(MEDIATYPE_Video, subtype, formattype, nullptr, 0);
}

// YV12 stores V before U and I420 the reverse. For 4x2, luma is 8 and chroma 2: bytes 0-7 are
// copied, then 10-11, then 8-9. The dimensions must be positive and the input must hold at least
// luma + 2 * chroma bytes.
std::vector<BYTE> Yv12ToI420(const std::vector<BYTE>& yv12, LONG width, LONG height)
{
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = luma / 4;
    std::vector<BYTE> i420(yv12.begin(), yv12.begin() + luma);
    i420.insert(i420.end(), yv12.begin() + luma + chroma, yv12.begin() + luma + 2 * chroma);
    i420.insert(i420.end(), yv12.begin() + luma, yv12.begin() + luma + chroma);
    return i420;
}

}  // namespace testsupport
