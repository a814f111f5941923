// The media-type rules the input pins share: format-block fields, the
// three-stage acceptance check and the format report. The subtypes the pins
// name come from platform/dshow.h and, for the encoded stream, tarvelin.h.
#pragma once

#include "platform/dshow.h"
#include "tarvelin.h"

#include <cstddef>

// One row of a pin's acceptance table; a null format type matches any.
struct AcceptedMediaType {
    const GUID* majortype;
    const GUID* subtype;
    const GUID* formattype;
};

// What the size stage does with one format type.
enum class SizeCheck {
    CompareWithRequired,  // the block's frame size must equal the required size
    AcceptWithoutSize,    // accepted, no size read
};

struct FormatSizeRule {
    const GUID* formattype;
    SizeCheck check;
};

// A pin's acceptance: type rows, then size rules; format types without a
// rule are refused at the size stage.
struct AcceptanceTable {
    const AcceptedMediaType* rows;
    size_t rowCount;
    const FormatSizeRule* sizeRules;
    size_t sizeRuleCount;
};

// The frame size of a video format block, or false when the format type has
// no size or the block is absent or shorter than its structure.
bool ReadFrameSize(const AM_MEDIA_TYPE& mt, LONG* pWidth, LONG* pHeight);

// The frame duration of a video format block, on the same terms.
bool ReadAvgTimePerFrame(const AM_MEDIA_TYPE& mt, REFERENCE_TIME* pDuration);

// Whole frames per second for a non-zero frame duration in 100 ns units.
LONG FrameRateFromDuration(REFERENCE_TIME duration);

// E_POINTER, E_INVALIDARG (type stage), E_NOTIMPL (size stage) or S_OK.
HRESULT CheckAgainstTable(const AM_MEDIA_TYPE* pmt, const AcceptanceTable& table, LONG requiredWidth,
                          LONG requiredHeight);

// Bytes of a whole planar 4:2:0 frame that the re-order into I420 can place
// exactly (width a multiple of 4, even positive height), or 0 for any other
// geometry.
LONG PlanarFrameBytes(LONG width, LONG height);

// Bytes of one YUY2 frame converted from RGB24 (even positive width; a
// negative height is a top-down frame), or 0 when it cannot be converted.
LONG Yuy2FrameBytes(LONG width, LONG height);

// The values a format report falls back to.
struct ReportDefaults {
    LONG width;
    LONG height;
    LONG frameRate;
};

// Rewrites a report record for a newly set media type: major type, subtype
// (replacedSubtype reported as reportedSubtype), size and rate. Answers
// whether the subtype was the replaced one. A frame rate is only taken from
// a non-zero duration; otherwise the record keeps the one it had.
bool FillFormatReport(VideoFormatInfo* pInfo, const AM_MEDIA_TYPE& mt, const GUID& replacedSubtype,
                      const GUID& reportedSubtype, const ReportDefaults& defaults);
