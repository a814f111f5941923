/*
 * Builds media types for uncompressed video and manages the memory of their format blocks. The two
 * video builders fill a header on the stack and pass it through VideoType to CustomType, whose
 * result owns a copy of it. Subtype, bit count and compression code come from one table, read
 * through Row. CopyMediaType and FreeMediaTypeBlock carry the ownership rules on which the
 * MediaType class relies.
 */
#include "media_types.h"

#include <cstring>

namespace tvtest {

const GUID kSubtypeI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

namespace {

struct FormatRow {
    VideoFormat format;
    const char* name;
    const GUID* subtype;
    DWORD compression;  // biCompression
    WORD bitCount;      // biBitCount
};

const FormatRow kFormats[] = {
    {VideoFormat::YV12, "YV12", &MEDIASUBTYPE_YV12, MAKEFOURCC('Y', 'V', '1', '2'), 12},
    {VideoFormat::I420, "I420", &kSubtypeI420, MAKEFOURCC('I', '4', '2', '0'), 12},
    {VideoFormat::RGB24, "RGB24", &MEDIASUBTYPE_RGB24, BI_RGB, 24},
    {VideoFormat::YUY2, "YUY2", &MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
};

// A value without a row falls back to the first entry, YV12, so a new format needs its own row in
// the table.
const FormatRow& Row(VideoFormat format)
{
    for (const FormatRow& row : kFormats)
        if (row.format == format)
            return row;
    return kFormats[0];
}

// biHeight keeps the sign that marks a top-down picture, while biSizeImage is computed from its
// magnitude.
BITMAPINFOHEADER BitmapHeader(VideoFormat format, LONG width, LONG height)
{
    const FormatRow& row = Row(format);
    BITMAPINFOHEADER bmi = {};
    bmi.biSize = sizeof bmi;
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = row.bitCount;
    bmi.biCompression = row.compression;
    bmi.biSizeImage = FrameBytes(format, width, height);
    return bmi;
}

MediaType VideoType(VideoFormat format, LONG width, LONG height, const GUID& formatType, const void* block,
                    ULONG cbBlock)
{
    // CustomType leaves a sample size of 1, which is replaced below by the frame size.
    MediaType mt = CustomType(MEDIATYPE_Video, Subtype(format), formatType, block, cbBlock);
    mt->bFixedSizeSamples = TRUE;
    mt->bTemporalCompression = FALSE;
    mt->lSampleSize = FrameBytes(format, width, height);
    return mt;
}

}  // namespace

const char* Name(VideoFormat format) { return Row(format).name; }

const GUID& Subtype(VideoFormat format) { return *Row(format).subtype; }

LONG FrameBytes(VideoFormat format, LONG width, LONG height)
{
    const LONG rows = height < 0 ? -height : height;
    // Multiplying before dividing keeps 12-bit formats whole: 4 x 2 pixels give 96 bits, or 12
    // bytes. RGB24 rows are counted without padding.
    return width * rows * Row(format).bitCount / 8;
}

// Overwrites `dst` without freeing it, so a block it owns must be released first.
void CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src)
{
    *dst = src;
    dst->pUnk = nullptr;  // never carried along
    // Cleared before the allocation, so that a failure leaves an empty block and not a pointer
    // into the source's memory.
    dst->pbFormat = nullptr;
    dst->cbFormat = 0;
    if (src.cbFormat && src.pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
        if (dst->pbFormat) {
            std::memcpy(dst->pbFormat, src.pbFormat, src.cbFormat);
            dst->cbFormat = src.cbFormat;
        }
    }
}

// Clearing the fields makes a second call harmless, as CoTaskMemFree accepts null.
void FreeMediaTypeBlock(AM_MEDIA_TYPE& mt)
{
    CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

// Sample size, flags and pUnk are not compared. The length test keeps memcmp away from the null
// pointers of empty blocks.
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b)
{
    return IsEqualGUID(a.majortype, b.majortype) && IsEqualGUID(a.subtype, b.subtype) &&
           IsEqualGUID(a.formattype, b.formattype) && a.cbFormat == b.cbFormat &&
           (a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

MediaType::MediaType() : mt_() {}

MediaType::MediaType(const AM_MEDIA_TYPE& mt) : mt_() { CopyMediaType(&mt_, mt); }

MediaType::MediaType(const MediaType& other) : mt_() { CopyMediaType(&mt_, other.mt_); }

MediaType& MediaType::operator=(const MediaType& other)
{
    // On self-assignment, freeing first would destroy the block about to be copied.
    if (this != &other) {
        FreeMediaTypeBlock(mt_);
        CopyMediaType(&mt_, other.mt_);
    }
    return *this;
}

MediaType::~MediaType() { FreeMediaTypeBlock(mt_); }

MediaType VideoInfoType(VideoFormat format, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame)
{
    VIDEOINFOHEADER vih = {};
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.bmiHeader = BitmapHeader(format, width, height);
    // Times are in units of 100 ns, 10000000 to the second. A 320 x 240 YUY2 frame is 153600
    // bytes, which at 400000 units gives 30720000 bits per second; the product needs 64 bits on
    // the way. Without a positive frame time the rate stays 0.
    if (avgTimePerFrame > 0)
        vih.dwBitRate = (DWORD)((long long)vih.bmiHeader.biSizeImage * 8 * 10000000 / avgTimePerFrame);
    return VideoType(format, width, height, FORMAT_VideoInfo, &vih, sizeof vih);
}

MediaType VideoInfo2Type(VideoFormat format, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame)
{
    VIDEOINFOHEADER2 vih = {};
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.bmiHeader = BitmapHeader(format, width, height);
    vih.dwPictAspectRatioX = width;
    vih.dwPictAspectRatioY = height < 0 ? -height : height;
    if (avgTimePerFrame > 0)
        vih.dwBitRate = (DWORD)((long long)vih.bmiHeader.biSizeImage * 8 * 10000000 / avgTimePerFrame);
    return VideoType(format, width, height, FORMAT_VideoInfo2, &vih, sizeof vih);
}

MediaType CustomType(const GUID& major, const GUID& subtype, const GUID& formatType, const void* format, ULONG cbFormat)
{
    AM_MEDIA_TYPE mt = {};
    mt.majortype = major;
    mt.subtype = subtype;
    mt.formattype = formatType;
    mt.lSampleSize = 1;
    // Only borrowed: this plain struct frees nothing, and the cast just satisfies the field's
    // type.
    mt.pbFormat = static_cast<BYTE*>(const_cast<void*>(format));
    mt.cbFormat = format ? cbFormat : 0;
    return MediaType(mt);  // copies the block into task memory
}

std::vector<BYTE> RandomBytes(size_t length, uint32_t seed)
{
    std::vector<BYTE> bytes(length);
    // The same seed repeats the same bytes. Seed 0 starts from 1, since xorshift in state 0 would
    // yield only zeros.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = (BYTE)(x >> 24);
    }
    return bytes;
}

}  // namespace tvtest
