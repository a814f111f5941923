/*
 * Decides which media types a pin accepts and turns a newly set one into the report record. Format
 * blocks are read through byte offsets picked by format type, so a missing or short block is
 * refused before a field is touched. CheckAgainstTable applies the type rows and then the size
 * rules, while FillFormatReport uses the same readers with fallback values. The two frame-size
 * functions answer 0 for a geometry they refuse, and nothing here keeps state between calls.
 */
#include "pins/media_rules.h"

#include <cstdint>
#include <cstring>

namespace {

// Where a video format block keeps the fields the pins read.
struct FormatLayout {
    // The least cbFormat for which the offsets below may be read.
    ULONG structureSize;
    size_t avgTimePerFrame;
    size_t width;
    size_t height;
};

// Both layouts have the duration at byte 40; the second header's extra fields push width from 52
// to 76 and height from 56 to 80.
constexpr FormatLayout kVideoInfoLayout = {88, 40, 52, 56};
constexpr FormatLayout kVideoInfo2Layout = {112, 40, 76, 80};

const FormatLayout* LayoutOf(const AM_MEDIA_TYPE& mt)
{
    const FormatLayout* pLayout = nullptr;
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo)) {
        pLayout = &kVideoInfoLayout;
    } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) || IsEqualGUID(mt.formattype, FORMAT_MPEG2Video)) {
        // An MPEG-2 block begins with a VIDEOINFOHEADER2, so the same offsets serve both.
        pLayout = &kVideoInfo2Layout;
    }
    if (!pLayout || !mt.pbFormat || mt.cbFormat < pLayout->structureSize) {
        return nullptr;
    }
    return pLayout;
}

template <class T>
T ReadField(const BYTE* pBlock, size_t offset)
{
    T value;
    // Copied bytewise because a BYTE pointer promises no alignment for T.
    std::memcpy(&value, pBlock + offset, sizeof(value));
    return value;
}

bool RowMatches(const AcceptedMediaType& row, const AM_MEDIA_TYPE& mt)
{
    return IsEqualGUID(*row.majortype, mt.majortype) && IsEqualGUID(*row.subtype, mt.subtype) &&
           (!row.formattype || IsEqualGUID(*row.formattype, mt.formattype));
}

}  // namespace

bool ReadFrameSize(const AM_MEDIA_TYPE& mt, LONG* pWidth, LONG* pHeight)
{
    const FormatLayout* pLayout = LayoutOf(mt);
    if (!pLayout) {
        return false;
    }
    *pWidth = ReadField<LONG>(mt.pbFormat, pLayout->width);
    *pHeight = ReadField<LONG>(mt.pbFormat, pLayout->height);
    return true;
}

bool ReadAvgTimePerFrame(const AM_MEDIA_TYPE& mt, REFERENCE_TIME* pDuration)
{
    const FormatLayout* pLayout = LayoutOf(mt);
    if (!pLayout) {
        return false;
    }
    *pDuration = ReadField<REFERENCE_TIME>(mt.pbFormat, pLayout->avgTimePerFrame);
    return true;
}

LONG FrameRateFromDuration(REFERENCE_TIME duration)
{
    // Integer division drops the fraction: 400000 gives 25, 333667 gives 29. A zero duration would
    // divide by zero, so callers must test for it first.
    const LONGLONG quotient = 10000000LL / duration;
    return static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(quotient)));
}

HRESULT CheckAgainstTable(const AM_MEDIA_TYPE* pmt, const AcceptanceTable& table, LONG requiredWidth,
                          LONG requiredHeight)
{
    if (!pmt) {
        return E_POINTER;
    }
    bool typeAccepted = false;
    for (size_t i = 0; i < table.rowCount && !typeAccepted; ++i) {
        typeAccepted = RowMatches(table.rows[i], *pmt);
    }
    if (!typeAccepted) {
        return E_INVALIDARG;
    }
    for (size_t i = 0; i < table.sizeRuleCount; ++i) {
        const FormatSizeRule& rule = table.sizeRules[i];
        // The first rule for the format type settles the answer; later ones are not consulted.
        if (!IsEqualGUID(*rule.formattype, pmt->formattype)) {
            continue;
        }
        if (rule.check == SizeCheck::AcceptWithoutSize) {
            return S_OK;
        }
        LONG width = 0;
        LONG height = 0;
        if (ReadFrameSize(*pmt, &width, &height) && width == requiredWidth && height == requiredHeight) {
            return S_OK;
        }
        return E_NOTIMPL;
    }
    return E_NOTIMPL;
}

LONG PlanarFrameBytes(LONG width, LONG height)
{
    // 1920 by 1080 passes and gives 2073600 pixels, so 3110400 bytes; a width of 1922 fails as no
    // multiple of 4.
    if (width <= 0 || height <= 0 || width % 4 != 0 || height % 2 != 0) {
        return 0;
    }
    // Both factors are below 2^31, so the product cannot overflow.
    const LONGLONG pixels = static_cast<LONGLONG>(width) * height;
    if (pixels > 0x7FFFFFFF) {
        return 0;
    }
    const LONGLONG size = pixels * 3 / 2;
    return size <= 0x7FFFFFFF ? static_cast<LONG>(size) : 0;
}

LONG Yuy2FrameBytes(LONG width, LONG height)
{
    if (width <= 0 || width % 2 != 0 || height == 0) {
        return 0;
    }
    // Widened before negation, since the lowest LONG has no positive counterpart.
    const LONGLONG rows = height < 0 ? -static_cast<LONGLONG>(height) : height;
    // Both factors are at most 2^31, so the product cannot overflow.
    const LONGLONG pixels = static_cast<LONGLONG>(width) * rows;
    // The limit is half the LONG range because each pixel takes two bytes: 1920 by -1080 counts
    // 1080 rows and gives 4147200.
    if (pixels > 0x3FFFFFFF) {
        return 0;
    }
    return static_cast<LONG>(pixels * 2);
}

bool FillFormatReport(VideoFormatInfo* pInfo, const AM_MEDIA_TYPE& mt, const GUID& replacedSubtype,
                      const GUID& reportedSubtype, const ReportDefaults& defaults)
{
    pInfo->majortype = mt.majortype;
    pInfo->subtype = mt.subtype;
    const bool replaced = IsEqualGUID(mt.subtype, replacedSubtype);
    if (replaced) {
        pInfo->subtype = reportedSubtype;
    }
    // FORMAT_MPEG2Video is left out, so such a type is reported with the defaults although its
    // size could be read.
    const bool sizedFormat =
        IsEqualGUID(mt.formattype, FORMAT_VideoInfo) || IsEqualGUID(mt.formattype, FORMAT_VideoInfo2);
    LONG width = 0;
    LONG height = 0;
    REFERENCE_TIME duration = 0;
    // A sized format whose block is missing or short cannot be read; it is
    // reported like a format without a size.
    if (sizedFormat && ReadFrameSize(mt, &width, &height) && ReadAvgTimePerFrame(mt, &duration)) {
        pInfo->width = width;
        pInfo->height = height;
        if (duration != 0) {
            pInfo->frameRate = FrameRateFromDuration(duration);
        }
    } else {
        pInfo->width = defaults.width;
        pInfo->height = defaults.height;
        pInfo->frameRate = defaults.frameRate;
    }
    return replaced;
}
