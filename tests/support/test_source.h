// An upstream filter for tests: a source filter with one output pin that
// connects to an input pin the way an upstream pin does and delivers samples.
//
//   testsupport::TestSourceFilter source(L"Nubrix AVStream Device");
//   auto mt = testsupport::VideoInfo(MEDIASUBTYPE_YV12, 1280, 720);
//   ASSERT_EQ(source.Pin().ConnectTo(input, mt.get()), S_OK);
//   testsupport::TestSample sample(bytes);
//   EXPECT_EQ(source.Pin().Deliver(&sample), S_OK);
//   EXPECT_EQ(source.Pin().DisconnectBoth(), S_OK);
//   EXPECT_EQ(source.RefCount(), 0);
//
// The test owns both objects (the filter owns its pin); Release never deletes.
// Each RefCount counts the references others hold: 0 at construction,
// negative after a surplus Release.
#pragma once

#include "platform/dshow.h"

#include <atomic>
#include <mutex>
#include <string>

namespace testsupport {

// {6D1E0B52-3C4A-4F7B-9E21-5A8C0D7F4B13}: what the test source reports as its class.
DEFINE_GUID(CLSID_TestSource, 0x6d1e0b52, 0x3c4a, 0x4f7b, 0x9e, 0x21, 0x5a, 0x8c, 0x0d, 0x7f, 0x4b, 0x13);

class TestSourceFilter;

class TestOutputPin final : public IPin {
public:
    TestOutputPin(TestSourceFilter* filter, std::wstring name);
    TestOutputPin(const TestOutputPin&) = delete;
    TestOutputPin& operator=(const TestOutputPin&) = delete;
    // Releases what a connection still holds, without calling the input pin.
    ~TestOutputPin();

    // The allocator shape that ConnectTo asks for. Without a call: 2 buffers
    // of the media type's lSampleSize, or of 4096 bytes when that is 0.
    void SetAllocatorRequest(LONG buffers, LONG bufferSize);

    // Connects as an upstream pin does: input->ReceiveConnection(this, mt),
    // then the input's IMemInputPin: GetAllocator, SetProperties with the
    // request (alignment 1, no prefix), NotifyAllocator (not read-only), and
    // Commit. The first failure is returned and everything is undone,
    // including the input's side of the connection.
    HRESULT ConnectTo(IPin* input, const AM_MEDIA_TYPE* mt);
    // IMemInputPin::Receive of the connected input; VFW_E_NOT_CONNECTED when
    // there is none. Safe while another thread disconnects.
    HRESULT Deliver(IMediaSample* sample);
    // A sample from the negotiated allocator (without waiting: VFW_E_TIMEOUT
    // when all are out) holding a copy of the bytes, delivered and released.
    HRESULT DeliverBuffer(const void* bytes, LONG length, bool preroll = false);
    // The input pin's Disconnect, then this pin's when the input's succeeded;
    // returns the input's result.
    HRESULT DisconnectBoth();

    bool IsConnected() const;
    // Borrowed pointers; null when not connected.
    IPin* ConnectedInput() const;
    IMemAllocator* Allocator() const;
    LONG RefCount() const { return refs_.load(); }
    const std::wstring& Name() const { return name_; }

    // IUnknown: IUnknown and IPin.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IPin, as an output pin answers.
    HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    // This side only: decommits and drops the allocator, forgets the input.
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    struct Connection {
        IPin* input = nullptr;
        IMemInputPin* memInput = nullptr;
        IMemAllocator* allocator = nullptr;
        AM_MEDIA_TYPE type{};  // format block in task memory
    };
    // Decommits the allocator and releases everything a connection holds.
    static void Drop(Connection& connection);

    TestSourceFilter* const filter_;
    const std::wstring name_;
    std::atomic<LONG> refs_{0};
    LONG requestBuffers_ = 0;  // 0: the default
    LONG requestSize_ = 0;
    mutable std::mutex mutex_;
    Connection connection_;
};

class TestSourceFilter final : public IBaseFilter {
public:
    explicit TestSourceFilter(std::wstring name = L"Test Source");
    TestSourceFilter(const TestSourceFilter&) = delete;
    TestSourceFilter& operator=(const TestSourceFilter&) = delete;
    ~TestSourceFilter();

    // The name QueryFilterInfo reports (JoinFilterGraph with a name sets it too).
    void SetName(std::wstring name);
    // The graph QueryFilterInfo reports, held without a reference as filters
    // hold their graph; the same as JoinFilterGraph(graph, nullptr).
    void SetGraph(IFilterGraph* graph);

    TestOutputPin& Pin() { return pin_; }
    LONG RefCount() const { return refs_.load(); }
    FILTER_STATE State() const;

    // IUnknown: IUnknown, IPersist, IMediaFilter, IBaseFilter.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IPersist: CLSID_TestSource.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;

    // IMediaFilter: the state and clock are only recorded.
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter: one pin, found by its name.
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

private:
    std::atomic<LONG> refs_{0};
    mutable std::mutex mutex_;
    std::wstring name_;
    IFilterGraph* graph_ = nullptr;
    IReferenceClock* clock_ = nullptr;
    FILTER_STATE state_ = State_Stopped;
    TestOutputPin pin_;
};

}  // namespace testsupport
