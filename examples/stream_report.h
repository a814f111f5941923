// The demo's account of the three streams: the progress line while the graph
// runs, and the closing tables once it has stopped: what the callbacks
// received, what the filter counted, and with pacing the intervals between
// deliveries.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "console.h"
#include "pin_monitor.h"
#include "tarvelin.h"
#include "unit_monitor.h"

namespace demo {

// One pin in the progress line: its short name and its monitor.
struct ProgressPin {
    const char* name;
    const PinMonitor* monitor;
};

class ProgressLine {
public:
    explicit ProgressLine(const std::vector<ProgressPin>& pins);
    // "3.0s  capture 90 30.0/s 82.9MB  ...": per pin the units so far, their
    // rate over the last second and the bytes so far.
    std::string Text(double seconds);

private:
    struct Point {
        double seconds;
        std::vector<LONG> units;
    };
    std::vector<ProgressPin> pins_;
    // Counts of earlier calls; the first is the latest at least a second old.
    std::vector<Point> history_;
};

// One row of the closing table.
struct TableRow {
    const wchar_t* pin;
    std::string delivered;  // what the pin handed over, e.g. "I420 640x480"
    PinStats stats;
    LONG expectedUnits;
    uint32_t expectedCrc;
};

// Why a row fails ("" when it passes).
std::string RowProblem(const TableRow& row);

// A row passes when the pin delivered something, as many units as the
// sources sent, and bytes of the expected CRC-32.
// Prints the table; gives true when every row passes.
bool PrintTable(Console& console, const std::vector<TableRow>& rows);

// One row of the filter's figures: ITarvelin2::GetPinStatistics beside what
// the pin's unit callback and sample callback saw.
struct FiguresRow {
    const wchar_t* pin;
    HRESULT statsResult;  // GetPinStatistics's answer
    TarvelinPinStatistics stats;
    UnitSummary units;
    LONG releases;     // release notices of the replaced unit registration
    LONG sampleUnits;  // the SampleCallback's units and bytes
    LONGLONG sampleBytes;
};

// Why a row fails ("" when it passes): the statistics must be readable, count
// the units and bytes both callbacks got, the records must be numbered in
// order, and the replaced registration released once.
std::string FiguresProblem(const FiguresRow& row);

// Prints the figures with each pin's first and last start time; true when
// every row passes.
bool PrintFigures(Console& console, const std::vector<FiguresRow>& rows);

// With pacing: per pin the intervals between deliveries and the late units.
struct IntervalRow {
    const wchar_t* pin;
    IntervalSummary intervals;
    ULONGLONG late;  // TarvelinPinStatistics::unitsLate
};
void PrintIntervals(Console& console, const std::vector<IntervalRow>& rows);

// "1.234 s" for a stream time in 100 ns units.
std::string TimeText(REFERENCE_TIME t);

}  // namespace demo
