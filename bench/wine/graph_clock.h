// Takes the reference clock away from a graph, so that nothing in it waits for presentation
// times: pushed samples flow as fast as the filters take them.
#pragma once

#include <windows.h>
#include <dshow.h>

namespace tvbench {

// IMediaFilter::SetSyncSource(NULL) on the graph; S_OK only when the graph then reports no clock.
HRESULT RemoveGraphClock(IGraphBuilder* graph);

}  // namespace tvbench
