#include "tests/support/test_graph.h"

#include <algorithm>

namespace testsupport {

TestGraph::~TestGraph()
{
    // The loop ends because RemoveFilter erases one entry per pass. A filter added twice has two
    // entries and two references, and takes two passes.
    while (!filters_.empty()) {
        RemoveFilter(filters_.back());
    }
}

std::vector<GraphEvent> TestGraph::Events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

size_t TestGraph::CountEvents(LONG code) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::count_if(events_.begin(), events_.end(), [code](const GraphEvent& e) { return e.code == code; }));
}

void TestGraph::ClearEvents()
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

HRESULT STDMETHODCALLTYPE TestGraph::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    // Both bases carry their own IUnknown, so that request is answered through IFilterGraph every
    // time, which gives the object a single identity pointer.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IFilterGraph)) {
        *ppv = static_cast<IFilterGraph*>(this);
    } else if (IsEqualGUID(riid, IID_IMediaEventSink)) {
        *ppv = static_cast<IMediaEventSink*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE TestGraph::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

// fetch_sub returns the old count, hence the extra minus one. A surplus Release at 0 returns
// 0xFFFFFFFF, while RefCount reads -1.
ULONG STDMETHODCALLTYPE TestGraph::Release() { return static_cast<ULONG>(refs_.fetch_sub(1) - 1); }

HRESULT STDMETHODCALLTYPE TestGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName)
{
    if (!pFilter) {
        return E_POINTER;
    }
    // Joining comes before AddRef and the list entry, so a filter that refuses leaves nothing to
    // undo.
    const HRESULT hr = pFilter->JoinFilterGraph(this, pName);
    if (FAILED(hr)) {
        return hr;
    }
    pFilter->AddRef();
    std::lock_guard<std::mutex> lock(mutex_);
    filters_.push_back(pFilter);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestGraph::RemoveFilter(IBaseFilter* pFilter)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A null pointer ends here as not found too, since AddFilter lets none into the list.
        const auto it = std::find(filters_.begin(), filters_.end(), pFilter);
        if (it == filters_.end()) {
            return VFW_E_NOT_FOUND;
        }
        filters_.erase(it);
    }
    // The filter is told to leave before the reference is dropped, because that reference may be
    // the last one keeping it alive.
    pFilter->JoinFilterGraph(nullptr, nullptr);
    pFilter->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestGraph::EnumFilters(IEnumFilters** ppEnum)
{
    if (ppEnum) {
        *ppEnum = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TestGraph::FindFilterByName(LPCWSTR, IBaseFilter** ppFilter)
{
    if (ppFilter) {
        *ppFilter = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TestGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt)
{
    if (!ppinOut || !ppinIn) {
        return E_POINTER;
    }
    return ppinOut->Connect(ppinIn, pmt);
}

HRESULT STDMETHODCALLTYPE TestGraph::Reconnect(IPin*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TestGraph::Disconnect(IPin* ppin)
{
    if (!ppin) {
        return E_POINTER;
    }
    return ppin->Disconnect();
}

HRESULT STDMETHODCALLTYPE TestGraph::SetDefaultSyncSource() { return S_OK; }

HRESULT STDMETHODCALLTYPE TestGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    if (hook_) {
        hook_(EventCode);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(GraphEvent{EventCode, EventParam1, EventParam2});
    return S_OK;
}

}  // namespace testsupport
