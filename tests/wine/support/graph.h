// Small helpers around the filter graph for the Wine host programs.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <string>
#include <vector>

namespace tvtest {

using Microsoft::WRL::ComPtr;

// Filters of Wine's run time that the toolchain's headers do not name.
extern const CLSID kClsidNullRenderer;   // {C1F400A4-3F08-11D3-9F0B-006008039E37}
extern const CLSID kClsidSampleGrabber;  // {C1F400A0-3F08-11D3-9F0B-006008039E37}

// A filter graph manager with its IMediaControl.
struct Graph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;

    HRESULT Create();
    // Creates the filter in-process and adds it under `name`.
    HRESULT AddNew(REFCLSID clsid, LPCWSTR name, ComPtr<IBaseFilter>* filter);
};

// All pins of a filter, in enumeration order.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter);
// The index-th pin of a direction, or null.
ComPtr<IPin> NthPin(IBaseFilter* filter, PIN_DIRECTION dir, int index);
std::wstring PinName(IPin* pin);
// The name under which a pin's filter joined its graph (what a peer sees).
std::wstring OwnerFilterName(IPin* pin);
// Same COM object identity.
bool SameObject(IUnknown* a, IUnknown* b);

}  // namespace tvtest
