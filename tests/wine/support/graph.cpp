/*
 * Wraps the DirectShow calls for building a graph, finding pins and comparing objects. COM must be
 * initialised on the calling thread, and Graph::Create must succeed before AddNew, which uses the
 * graph pointer unchecked. The pin helpers borrow the pointers they are given and return owning
 * references or copied names.
 */
#include "graph.h"

namespace tvtest {

const CLSID kClsidNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID kClsidSampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

HRESULT Graph::Create()
{
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
    if (SUCCEEDED(hr))
        hr = graph.As(&control);
    return hr;
}

// When AddFilter fails, `filter` still holds the new filter although it is not in the graph.
HRESULT Graph::AddNew(REFCLSID clsid, LPCWSTR name, ComPtr<IBaseFilter>* filter)
{
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(filter->ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(filter->Get(), name);
    return hr;
}

std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter)
{
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> en;
    if (FAILED(filter->EnumPins(&en)))
        return pins;
    ComPtr<IPin> pin;
    while (en->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK)
        pins.push_back(pin);
    return pins;
}

ComPtr<IPin> NthPin(IBaseFilter* filter, PIN_DIRECTION dir, int index)
{
    for (const ComPtr<IPin>& pin : Pins(filter)) {
        PIN_DIRECTION d;
        // The index drops only on pins of the right direction, so index 1 skips one match and
        // returns the second.
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir && index-- == 0)
            return pin;
    }
    return nullptr;
}

std::wstring PinName(IPin* pin)
{
    PIN_INFO info = {};
    if (FAILED(pin->QueryPinInfo(&info)))
        return L"";
    // QueryPinInfo adds a reference to the filter; keeping it would leak the filter.
    if (info.pFilter)
        info.pFilter->Release();
    return info.achName;
}

std::wstring OwnerFilterName(IPin* pin)
{
    PIN_INFO pinInfo = {};
    if (FAILED(pin->QueryPinInfo(&pinInfo)) || !pinInfo.pFilter)
        return L"";
    FILTER_INFO filterInfo = {};
    HRESULT hr = pinInfo.pFilter->QueryFilterInfo(&filterInfo);
    pinInfo.pFilter->Release();
    if (FAILED(hr))
        return L"";
    // The graph pointer likewise arrives with a reference.
    if (filterInfo.pGraph)
        filterInfo.pGraph->Release();
    return filterInfo.achName;
}

bool SameObject(IUnknown* a, IUnknown* b)
{
    if (!a || !b)
        return a == b;
    // COM guarantees a stable pointer only for IUnknown, so other interface pointers of one object
    // may differ.
    ComPtr<IUnknown> ua, ub;
    a->QueryInterface(IID_PPV_ARGS(&ua));
    b->QueryInterface(IID_PPV_ARGS(&ub));
    return ua && ua.Get() == ub.Get();
}

}  // namespace tvtest
