/*
 * Clears the graph's clock through IMediaFilter, then reads it back to confirm.
 */
#include "graph_clock.h"

namespace tvbench {

HRESULT RemoveGraphClock(IGraphBuilder* graph)
{
    IMediaFilter* filter = nullptr;
    HRESULT hr = graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr))
        return hr;
    hr = filter->SetSyncSource(nullptr);
    IReferenceClock* clock = nullptr;
    if (SUCCEEDED(hr))
        hr = filter->GetSyncSource(&clock);
    // GetSyncSource added a reference, so a clock still present is released before success becomes
    // E_UNEXPECTED.
    if (clock) {
        clock->Release();
        hr = E_UNEXPECTED;
    }
    filter->Release();
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace tvbench
