// The cases of a Wine host, each run in a child process of its own under a
// watchdog, so that a deadlock or a crash ends one case and is reported,
// and the host goes on with the next.
//
//   host                 runs every case, each in a child process
//   host PREFIX...       runs the cases whose names start with a PREFIX
//   host case NAME       runs case NAME in this process
#pragma once

#include <windows.h>

#include <cstddef>

#include "support/watchdog.h"

namespace tvtest {

struct HostCase {
    const char* name;
    const char* title;
    void (*run)(int row);
    int row;  // passed to run: the row of the case's own table
};

// The watchdog of the case running in this process.
Watchdog* CaseWatchdog();

// A child's step that does not reach the next within `stepLimitMs` ends the
// child (deadlock); a child that takes longer than `childMs` in all is ended.
int RunHostCases(const HostCase* cases, size_t count, int argc, char** argv, DWORD stepLimitMs, DWORD childMs);

}  // namespace tvtest

// Names the step now running for the watchdog.
#define CASE_STEP(what) WATCH(*tvtest::CaseWatchdog(), (what))
