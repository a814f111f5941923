// Stand-in for the published video format structure VIDEOINFOHEADER2.
#pragma once

#include <amvideo.h>

// The six added DWORDs place bmiHeader 24 bytes further on than in VIDEOINFOHEADER, so check
// formattype before casting pbFormat to either.
struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    DWORD dwControlFlags;
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};
