// Guards for long host programs under Wine: a watchdog that ends the process
// when one named step takes longer than its limit, and a report of an
// unhandled exception that names the check label in force. Both turn a hang
// or a crash into a FAIL line that says where it happened.
#pragma once

#include <windows.h>

namespace tvtest {

class Watchdog {
public:
    // Starts the watching thread; no step is timed until Begin.
    explicit Watchdog(DWORD limitMs);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Names the step now running; it must reach the next Begin or End
    // within the limit, or the process is abandoned (threads.h, Abandon).
    void Begin(const char* file, int line, const char* what);
    void End();

private:
    static DWORD WINAPI Main(void* self);

    CRITICAL_SECTION lock_;
    char what_[200] = "";
    const char* file_ = "";
    int line_ = 0;
    DWORD started_ = 0;
    bool active_ = false;
    const DWORD limitMs_;
    HANDLE quit_;
    HANDLE thread_;
};

// An unhandled exception prints a FAIL line with its code and address and
// the label of the checks in force (check.h), then the summary, and ends the
// process with exit code 4.
void InstallCrashReport();

}  // namespace tvtest

#define WATCH(dog, what) (dog).Begin(__FILE__, __LINE__, (what))
