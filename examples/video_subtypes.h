// The video subtypes the demo sends and receives, and their names.
#pragma once

#include <windows.h>

#include <string>

#include "support/media_types.h"

namespace demo {

// {8D2D71CB-243F-45E3-B2D8-5FD7967EC09B}: the encoder device's stream.
extern const GUID kSubtypeEncoded;

// "YV12", "I420", "RGB24", "YUY2", "RGB32", "encoded", or the GUID's text.
std::string SubtypeName(REFGUID subtype);

// The uncompressed format of a subtype; false for any other.
bool FormatOfSubtype(REFGUID subtype, tvtest::VideoFormat* format);

}  // namespace demo
