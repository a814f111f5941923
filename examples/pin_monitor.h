// What the host's callbacks of one pin saw, and what the sources expect them
// to see.
//
// PinMonitor::OnSample is the pin's SampleCallback: it counts the unit and its
// bytes, carries a CRC-32 over all delivered bytes in order, times the
// interval since the previous callback, and keeps a copy of one unit (the
// first `keepIndex` + 1 units each replace the copy, so a shorter run keeps
// its last unit). It runs on the upstream filter's streaming thread; the
// progress line reads the counts from the main thread meanwhile.
//
// FormatMonitor::OnFormat is the pin's FormatCallback: it keeps the last
// report and prints each one as it arrives.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "crc32.h"
#include "tarvelin.h"

namespace demo {

struct PinStats {
    LONG units = 0;
    LONGLONG bytes = 0;
    LONG minBytes = 0;
    LONG maxBytes = 0;
    uint32_t crc = 0;     // CRC-32 of every delivered byte, in order
    double meanMs = 0;    // mean interval between consecutive callbacks
    double worstMs = 0;   // longest such interval
};

class PinMonitor {
public:
    PinMonitor(const wchar_t* pin, int keepIndex);
    ~PinMonitor();
    PinMonitor(const PinMonitor&) = delete;
    PinMonitor& operator=(const PinMonitor&) = delete;

    static void OnSample(void* context, BYTE* data, LONG length);

    const wchar_t* pin() const { return pin_; }
    PinStats Stats() const;
    // The kept unit and its number (0 for the first unit); empty when none came.
    std::vector<BYTE> KeptUnit(int* index) const;

    // A source's account of one unit the pin should deliver, given on the
    // source's thread before it pushes the samples that make the unit.
    void Expect(const BYTE* data, size_t length);
    LONG ExpectedUnits() const;
    uint32_t ExpectedCrc() const;

private:
    const wchar_t* pin_;
    const int keepIndex_;
    mutable CRITICAL_SECTION lock_;
    PinStats stats_;
    Crc32 crc_;
    LONGLONG first_ = 0, last_ = 0;  // performance counter at the first and last callback
    LONGLONG worst_ = 0;
    LONGLONG frequency_ = 1;
    std::vector<BYTE> kept_;
    int keptIndex_ = -1;
    LONG expectedUnits_ = 0;
    Crc32 expectedCrc_;
};

class FormatMonitor {
public:
    FormatMonitor(const wchar_t* pin, Console* console);
    ~FormatMonitor();
    FormatMonitor(const FormatMonitor&) = delete;
    FormatMonitor& operator=(const FormatMonitor&) = delete;

    static void OnFormat(void* context, VideoFormatInfo* format, int size);

    int Count() const;
    // The last report; false when none came.
    bool Last(VideoFormatInfo* info) const;

private:
    const wchar_t* pin_;
    Console* console_;
    const DWORD mainThread_;
    mutable CRITICAL_SECTION lock_;
    int count_ = 0;
    VideoFormatInfo last_ = {};
};

}  // namespace demo
