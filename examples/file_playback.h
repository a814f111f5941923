// The demo's --file mode: an AVI file through the platform's file source and
// AVI splitter into "Recv In", with the file's duration from the graph's
// IMediaSeeking, optionally paced by the graph's clock and seeked to its
// middle, and the filter's figures at the end.
#pragma once

#include <windows.h>

#include "console.h"
#include "demo_options.h"

namespace demo {

// Plays o.file; `stop` (a manual-reset event) ends the wait for completion
// early. Gives the number of failed checks.
int PlayFile(const DemoOptions& o, Console& console, HANDLE stop);

}  // namespace demo
