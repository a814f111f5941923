// A source filter of our own for the Wine tests: one output pin that connects
// with a chosen media type, negotiates an allocator with the input pin, and
// pushes chosen samples, on the calling thread or on a worker thread.
//
// Written against the toolchain's SDK headers only. Typical use:
//   TestSource* src = TestSource::Create(*VideoInfoType(VideoFormat::I420, 640, 480, 333333));
//   graph->AddFilter(src, L"Nubrix AVStream Device");
//   graph->ConnectDirect(src->OutputPin(), sinkPin, nullptr);   // offers the type given above
//   control->Run(); src->Push(samples); control->Stop();
//   src->Release();
#pragma once

#include <windows.h>
#include <dshow.h>

#include <vector>

#include "media_types.h"

namespace tvtest {

// {7A3C1E52-94B0-4D6E-8F21-6C0B5E3D9A47}: the class identifier the test source reports.
extern const CLSID kClsidTestSource;

// One sample, or `repeat` samples alike, to push.
struct SampleToPush {
    std::vector<BYTE> bytes;  // the data; its size is the sample's actual data length
    bool preroll = false;
    bool timed = false;  // give start and stop times
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool syncPoint = true;
    bool discontinuity = false;
    const AM_MEDIA_TYPE* newType = nullptr;  // announced with the sample; the caller keeps it alive
    int repeat = 1;                          // time stamps advance by (stop - start) for each copy
};

// Bytes of a given length: a fixed value, or a pattern that starts at `seed` and counts up.
// The pattern repeats every 256 bytes, so rows of a 256-multiple width and the two chroma
// planes of such a frame look alike: checks of a plane exchange or a flip need other bytes.
std::vector<BYTE> FilledBytes(size_t length, BYTE value);
std::vector<BYTE> PatternBytes(size_t length, BYTE seed);

enum class AllocatorSource {
    None,        // not connected
    Downstream,  // the input pin's own allocator (IMemInputPin::GetAllocator)
    Own,         // a standard memory allocator that the source created
};

class TestSource final : public IBaseFilter {
public:
    // A new source with one reference; `type` is offered when a connection gives none.
    static TestSource* Create(const AM_MEDIA_TYPE& type);

    // The output pin, without a reference ("Out").
    IPin* OutputPin();

    // Settings for the next connection. `request` is merged with the input pin's
    // requirements; a cbBuffer of 0 takes the type's sample size (at least 1 byte).
    void SetMediaType(const AM_MEDIA_TYPE& type);
    void SetAllocatorRequest(const ALLOCATOR_PROPERTIES& request);
    void SetPreferOwnAllocator(bool own);

    // The agreed allocator and its properties, valid while connected.
    AllocatorSource UsedAllocator();
    ALLOCATOR_PROPERTIES AllocatorProperties();
    // The connected input pin's IMemInputPin, with a reference, or null.
    IMemInputPin* ConnectedInput();

    // Pushes on the calling thread; one result per sample pushed (the failure of
    // GetBuffer, or the input pin's Receive answer). Needs a connected pin and a
    // filter that is paused or running.
    std::vector<HRESULT> Push(const std::vector<SampleToPush>& samples);
    HRESULT PushOne(const SampleToPush& sample);
    // Commits the agreed allocator now, so that samples can also be pushed while
    // the filter is stopped (to see what the input pin answers then). Stop decommits.
    HRESULT CommitAllocator();

    // The same on a worker thread; Wait gives its results, or false on time-out.
    bool StartPush(const std::vector<SampleToPush>& samples);
    bool WaitPush(DWORD timeoutMs, std::vector<HRESULT>* results);
    DWORD PushThreadId();

    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IPersist
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    class OutPin;
    friend class OutPin;

private:
    explicit TestSource(const AM_MEDIA_TYPE& type);
    ~TestSource();
    static DWORD WINAPI PushThread(void* self);

    LONG refs_ = 1;
    CRITICAL_SECTION lock_;
    FILTER_STATE state_ = State_Stopped;
    IFilterGraph* graph_ = nullptr;  // not counted: the graph holds the filter
    IReferenceClock* clock_ = nullptr;
    WCHAR name_[MAX_FILTER_NAME] = {};
    OutPin* pin_;

    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    std::vector<SampleToPush> pending_;
    std::vector<HRESULT> threadResults_;
};

}  // namespace tvtest
