// Uncompressed AVI files for the Wine tests, written byte by byte: RIFF 'AVI '
// with hdrl (avih, one video strl with strh 'vids' and a BITMAPINFOHEADER
// strf), movi with one '00dc' chunk per frame, and an idx1 index.
#pragma once

#include <windows.h>

#include <vector>

#include "media_types.h"

namespace tvtest {

struct AviVideo {
    VideoFormat format;  // its FOURCC goes to strh fccHandler and biCompression (RGB24: BI_RGB)
    LONG width;
    LONG height;  // biHeight as written
    DWORD framesPerSecond;
    std::vector<std::vector<BYTE>> frames;  // each FrameBytes(format, width, height) long
};

// The whole file's bytes.
std::vector<BYTE> AviFileBytes(const AviVideo& video);
// Writes the file; false when it cannot.
bool WriteAviFile(const wchar_t* path, const AviVideo& video);

}  // namespace tvtest
