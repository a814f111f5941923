#include "stream_report.h"

#include <cstdio>

namespace demo {

ProgressLine::ProgressLine(const std::vector<ProgressPin>& pins) : pins_(pins)
{
    // A point of zero units at time 0 gives the first call something to measure from.
    history_.push_back({0.0, std::vector<LONG>(pins.size(), 0)});
}

std::string ProgressLine::Text(double seconds)
{
    char part[96];
    std::snprintf(part, sizeof part, "%.1fs", seconds);
    std::string text = part;
    while (history_.size() > 1 && history_[1].seconds <= seconds - 1.0)
        history_.erase(history_.begin());
    const Point& base = history_.front();
    const double span = seconds - base.seconds;
    Point now = {seconds, {}};
    for (size_t i = 0; i < pins_.size(); ++i) {
        const PinStats s = pins_[i].monitor->Stats();
        const double rate = span > 0 ? (s.units - base.units[i]) / span : 0.0;
        std::snprintf(part, sizeof part, "  %s %ld %.1f/s %.1fMB", pins_[i].name, s.units, rate, (double)s.bytes / 1e6);
        text += part;
        now.units.push_back(s.units);
    }
    history_.push_back(now);
    return text;
}

std::string RowProblem(const TableRow& r)
{
    char text[64];
    if (r.stats.units == 0)
        return "NOTHING DELIVERED";
    // The count is compared before the CRC because lost or extra units normally change the CRC
    // too, and the count says more about the cause.
    if (r.stats.units != r.expectedUnits) {
        std::snprintf(text, sizeof text, "FAILED: %ld units sent", r.expectedUnits);
        return text;
    }
    if (r.stats.crc != r.expectedCrc) {
        std::snprintf(text, sizeof text, "FAILED: expected %08lX", (unsigned long)r.expectedCrc);
        return text;
    }
    return "";
}

bool PrintTable(Console& console, const std::vector<TableRow>& rows)
{
    console.Print("  %-10s  %-16s  %5s  %10s  %6s  %6s  %-8s  %s", "pin", "delivered", "units", "bytes", "mean",
                  "worst", "CRC-32", "check");
    bool all = true;
    for (const TableRow& r : rows) {
        const std::string problem = RowProblem(r);
        all = all && problem.empty();
        console.Print("  %-10ls  %-16s  %5ld  %10lld  %6.2f  %6.2f  %08lX  %s", r.pin, r.delivered.c_str(),
                      r.stats.units, r.stats.bytes, r.stats.meanMs, r.stats.worstMs, (unsigned long)r.stats.crc,
                      problem.empty() ? "ok" : problem.c_str());
    }
    console.Print("  mean, worst: milliseconds between consecutive callbacks. CRC-32: of every");
    console.Print("  byte delivered, in order; ok when the units and the CRC-32 are those of the");
    console.Print("  frames sent, as the pin hands them on.");
    return all;
}

std::string TimeText(REFERENCE_TIME t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", (double)t / 1e7);
    return text;
}

std::string FiguresProblem(const FiguresRow& r)
{
    char text[96];
    if (FAILED(r.statsResult)) {
        std::snprintf(text, sizeof text, "FAILED: GetPinStatistics answered 0x%08lX", (unsigned long)r.statsResult);
        return text;
    }
    if (r.stats.unitsDelivered != (ULONGLONG)r.units.units || r.stats.bytesDelivered != (ULONGLONG)r.units.bytes) {
        std::snprintf(text, sizeof text, "FAILED: the unit callback got %ld units", r.units.units);
        return text;
    }
    if (r.stats.unitsDelivered != (ULONGLONG)r.sampleUnits || r.stats.bytesDelivered != (ULONGLONG)r.sampleBytes) {
        std::snprintf(text, sizeof text, "FAILED: the sample callback got %ld units", r.sampleUnits);
        return text;
    }
    if (r.units.outOfSequence != 0) {
        std::snprintf(text, sizeof text, "FAILED: %ld records out of sequence", r.units.outOfSequence);
        return text;
    }
    if (r.releases != 1) {
        std::snprintf(text, sizeof text, "FAILED: %ld release notices", r.releases);
        return text;
    }
    return "";
}

bool PrintFigures(Console& console, const std::vector<FiguresRow>& rows)
{
    console.Print("  %-10s  %8s  %9s  %7s  %7s  %4s  %3s  %6s  %9s  %9s  %s", "pin", "received", "delivered", "refused",
                  "dropped", "late", "EOS", "thrown", "first", "last", "check");
    bool all = true;
    for (const FiguresRow& r : rows) {
        const std::string problem = FiguresProblem(r);
        all = all && problem.empty();
        const TarvelinPinStatistics& s = r.stats;
        const std::string first = r.units.timed ? TimeText(r.units.firstStart) : "-";
        const std::string last = r.units.timed ? TimeText(r.units.lastStart) : "-";
        console.Print("  %-10ls  %8llu  %9llu  %7llu  %7llu  %4llu  %3llu  %6llu  %9s  %9s  %s", r.pin,
                      s.samplesReceived, s.unitsDelivered, s.samplesRefused, s.samplesDropped, s.unitsLate,
                      s.endOfStreams, s.callbackExceptions, first.c_str(), last.c_str(),
                      problem.empty() ? "ok" : problem.c_str());
        if (s.lastError != S_OK)
            console.Print("    %ls: the last sample refused was answered 0x%08lX", r.pin, (unsigned long)s.lastError);
    }
    console.Print("  received .. thrown: the filter's own figures (ITarvelin2::GetPinStatistics);");
    console.Print("  first, last: the start times of the first and last unit (TarvelinUnit records,");
    console.Print("  \"-\" when the samples carry none); ok when both callbacks got every delivered");
    console.Print("  unit, in sequence, and the unit registration was released once.");
    return all;
}

void PrintIntervals(Console& console, const std::vector<IntervalRow>& rows)
{
    console.Print("  %-10s  %9s  %7s  %7s  %7s  %4s", "pin", "intervals", "min", "median", "max", "late");
    for (const IntervalRow& r : rows) {
        if (r.intervals.count == 0) {
            console.Print("  %-10ls  %9ld  %7s  %7s  %7s  %4llu", r.pin, 0L, "-", "-", "-", r.late);
            continue;
        }
        console.Print("  %-10ls  %9ld  %7.2f  %7.2f  %7.2f  %4llu", r.pin, r.intervals.count, r.intervals.minMs,
                      r.intervals.medianMs, r.intervals.maxMs, r.late);
    }
    console.Print("  milliseconds between consecutive deliveries; late: units that arrived more");
    console.Print("  than 10 ms after their time, delivered at once and flagged TARVELIN_LATE.");
}

}  // namespace demo
