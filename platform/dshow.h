// The one include for platform declarations: the SDK's headers on Windows,
// our stand-in declarations in the native build.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <amvideo.h>
#include <dvdmedia.h>

#ifdef _WIN32
#include <evcode.h>
#include <vfwmsgs.h>

// Published identifiers that the toolchain's headers lack.
inline constexpr GUID MEDIASUBTYPE_I420 = {
    0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID FORMAT_MPEG2Video = {
    0xe06d80e3, 0xdb46, 0x11cf, {0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea}};
#endif
