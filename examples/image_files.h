// Pictures written to files by the demo host: PNG through the platform's
// imaging component (WIC), and the test pattern's reference frames as binary
// PPM (P6: "P6\n<width> <height>\n255\n", then bytes red, green, blue, top
// row first).
#pragma once

#include <windows.h>

#include <string>

#include "support/test_pattern.h"

namespace demo {

// A 24-bit PNG of the picture; the imaging factory's answer on failure.
HRESULT WritePng(const std::wstring& path, const tvtest::BgrImage& image);

// False when the file cannot be written.
bool WritePpm(const std::wstring& path, const tvtest::BgrImage& image);

// Makes the folder and any missing folder above it; false when it is not
// there afterwards.
bool EnsureFolder(const std::wstring& path);

// `folder` and `name` joined with a backslash.
std::wstring JoinPath(const std::wstring& folder, const wchar_t* name);

}  // namespace demo
