/*
 * Formats the figures of the pin monitors as text, a progress line during the run and a table with
 * a verdict for each pin after it. ProgressLine remembers earlier unit counts to work out recent
 * rates, so its Text is to be called with times that do not go backwards. PrintTable relies on
 * RowProblem, where an empty string means that the row is in order.
 */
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
    // Keeps the newest point that is at least 1 s old as the base. With points at 0, 0.5, 1.0 and
    // 1.5, a call at 2.0 drops the first two and measures from 1.0; a pin that went from 15 to 45
    // units shows 30.0/s.
    while (history_.size() > 1 && history_[1].seconds <= seconds - 1.0)
        history_.erase(history_.begin());
    const Point& base = history_.front();
    const double span = seconds - base.seconds;
    Point now = {seconds, {}};
    for (size_t i = 0; i < pins_.size(); ++i) {
        const PinStats s = pins_[i].monitor->Stats();
        const double rate = span > 0 ? (s.units - base.units[i]) / span : 0.0;
        std::snprintf(part, sizeof part, "  %s %ld %.1f/s %.1fMB", pins_[i].name, s.units, rate,
                      (double)s.bytes / 1e6);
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
    console.Print("  %-10s  %-16s  %5s  %10s  %6s  %6s  %-8s  %s", "pin", "delivered", "units", "bytes", "mean", "worst",
                  "CRC-32", "check");
    bool all = true;
    for (const TableRow& r : rows) {
        const std::string problem = RowProblem(r);
        // One bad row makes the result false, but the remaining rows are still printed.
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

}  // namespace demo
