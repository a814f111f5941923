// A filter graph for tests: IFilterGraph and IMediaEventSink, recording the
// events that filters send.
//
//   testsupport::TestGraph graph;
//   graph.AddFilter(filter, L"Sink");               // the filter joins the graph
//   ... a sample with a rejected type ...
//   EXPECT_EQ(graph.CountEvents(EC_ERRORABORT), 1u);
//
// The test owns the object; Release never deletes it. RefCount counts the
// references others hold (0 at construction). Filters added are held with a
// reference, as a graph does, until RemoveFilter or the graph's destruction.
#pragma once

#include "platform/dshow.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace testsupport {

struct GraphEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class TestGraph final : public IFilterGraph, public IMediaEventSink {
public:
    TestGraph() = default;
    TestGraph(const TestGraph&) = delete;
    TestGraph& operator=(const TestGraph&) = delete;
    // Removes the filters still in the graph.
    ~TestGraph();

    LONG RefCount() const { return refs_.load(); }
    std::vector<GraphEvent> Events() const;
    size_t CountEvents(LONG code) const;
    void ClearEvents();
    // Runs on the notifying thread before each event is recorded, for tests
    // that hold a notification in flight. Set it while no filter notifies.
    void OnNotify(std::function<void(LONG code)> hook) { hook_ = std::move(hook); }

    // IUnknown: IUnknown, IFilterGraph, IMediaEventSink.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IFilterGraph. AddFilter holds the filter and calls its JoinFilterGraph;
    // ConnectDirect calls the output pin's Connect; Disconnect the pin's
    // Disconnect. Enumeration, lookup by name and Reconnect are not offered.
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) override;
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) override;
    HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) override;
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override;

    // IMediaEventSink: records the event, from any thread.
    HRESULT STDMETHODCALLTYPE Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

private:
    std::atomic<LONG> refs_{0};
    mutable std::mutex mutex_;
    std::vector<GraphEvent> events_;
    std::vector<IBaseFilter*> filters_;
    std::function<void(LONG code)> hook_;
};

}  // namespace testsupport
