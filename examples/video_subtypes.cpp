/*
 * Translates subtype GUIDs into the demo's formats and printable names. SubtypeName tries
 * FormatOfSubtype first, then the subtypes outside that table, and last prints the GUID itself.
 */
#include "video_subtypes.h"

#include <dshow.h>

#include <cstdio>

namespace demo {

// The header's extern declaration gives this const external linkage. The value equals
// MEDIASUBTYPE_TarvelinEncoded.
const GUID kSubtypeEncoded = {0x8d2d71cb, 0x243f, 0x45e3, {0xb2, 0xd8, 0x5f, 0xd7, 0x96, 0x7e, 0xc0, 0x9b}};

namespace {

const tvtest::VideoFormat kFormats[] = {tvtest::VideoFormat::YV12, tvtest::VideoFormat::I420,
                                        tvtest::VideoFormat::RGB24, tvtest::VideoFormat::YUY2};

}  // namespace

// Leaves *format untouched when nothing matches, so test the result before reading it.
bool FormatOfSubtype(REFGUID subtype, tvtest::VideoFormat* format)
{
    for (tvtest::VideoFormat f : kFormats)
        if (IsEqualGUID(subtype, tvtest::Subtype(f))) {
            *format = f;
            return true;
        }
    return false;
}

std::string SubtypeName(REFGUID subtype)
{
    tvtest::VideoFormat f;
    if (FormatOfSubtype(subtype, &f))
        return tvtest::Name(f);
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32))
        return "RGB32";
    if (IsEqualGUID(subtype, kSubtypeEncoded))
        return "encoded";
    // The GUID's text takes 38 characters and a terminator.
    char text[48];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  (unsigned long)subtype.Data1, subtype.Data2, subtype.Data3, subtype.Data4[0], subtype.Data4[1],
                  subtype.Data4[2], subtype.Data4[3], subtype.Data4[4], subtype.Data4[5], subtype.Data4[6],
                  subtype.Data4[7]);
    return text;
}

}  // namespace demo
