// The clock of the timing loops, and a barrier that keeps the compiler from dropping or moving
// the work being timed.
#pragma once

#include <windows.h>

namespace tvbench {

// Seconds since an arbitrary start, from the performance counter.
inline double Seconds()
{
    static const double period = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1.0 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * period;
}

// The bytes behind `p` count as read and written here: stores into a buffer nobody reads stay.
inline void KeepAlive(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

}  // namespace tvbench
