/*
 * Plays the upstream side of a connection in tests: a source filter with one output pin that
 * negotiates with an input pin and pushes samples into it. ConnectTo builds the whole connection
 * in a local record and publishes it once every step has succeeded; the deliver methods then
 * borrow its interfaces, and Disconnect takes the record out and releases it. Filter and pin each
 * have a mutex for their own changing state, and calls into the input pin or allocator are made
 * without holding it. Filter, pin and enumerator refer to each other by raw pointer, with
 * references taken for what is handed to callers.
 */
#include "tests/support/test_source.h"

#include "platform/native/com_object.h"
#include "platform/native/native_runtime.h"
#include "platform/runtime.h"

#include <cstring>
#include <new>
#include <utility>

namespace testsupport {
namespace {

constexpr LONG kDefaultBuffers = 2;
constexpr LONG kDefaultBufferSize = 4096;

void CopyName(const std::wstring& name, WCHAR* out, size_t capacity)
{
    // Longer names are cut to leave room for the terminator: with a capacity of 128, a name of 200
    // characters keeps its first 127. The capacity must be at least 1, since 0 would wrap around
    // in the subtraction.
    const size_t length = name.size() < capacity - 1 ? name.size() : capacity - 1;
    std::memcpy(out, name.data(), length * sizeof(WCHAR));
    out[length] = L'\0';
}

// Enumerates the one pin of a test source; holds the filter while it lives.
class SinglePinEnum final : public rt::native::CNativeComObject<IEnumPins> {
public:
    // Only the filter is referenced, because the pin is a member of it and lives exactly as long.
    // An enumerator that is not released shows up in the filter's RefCount.
    SinglePinEnum(IBaseFilter* filter, IPin* pin, ULONG position)
        : CNativeComObject(IID_IEnumPins), filter_(filter), pin_(pin), position_(position)
    {
        filter_->AddRef();
    }
    SinglePinEnum(const SinglePinEnum&) = delete;
    SinglePinEnum& operator=(const SinglePinEnum&) = delete;
    ~SinglePinEnum() override { filter_->Release(); }

    HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override
    {
        // The count may be left out only when at most one pin is asked for; with more, the caller
        // could not tell how many entries were filled.
        if (!ppPins || (cPins > 1 && !pcFetched)) {
            return E_POINTER;
        }
        ULONG fetched = 0;
        // Position 0 is before the pin and 1 is past it. Next(2) from the start returns the pin, a
        // count of 1 and S_FALSE; Next(0) returns S_OK and moves nothing.
        if (cPins > 0 && position_ == 0) {
            ppPins[0] = pin_;
            pin_->AddRef();
            position_ = fetched = 1;
        }
        if (pcFetched) {
            *pcFetched = fetched;
        }
        return fetched == cPins ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override
    {
        if (cPins == 0) {
            return S_OK;
        }
        // Skipping too far still moves to the end: from the start, Skip(1) gives S_OK and Skip(2)
        // gives S_FALSE, and both leave position 1.
        const bool skipped = position_ == 0 && cPins == 1;
        position_ = 1;
        return skipped ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        position_ = 0;
        return S_OK;
    }
    // The copy starts at the current position, so a clone taken after the pin was fetched returns
    // nothing until Reset.
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) override
    {
        if (!ppEnum) {
            return E_POINTER;
        }
        *ppEnum = new (std::nothrow) SinglePinEnum(filter_, pin_, position_);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }

private:
    IBaseFilter* const filter_;
    IPin* const pin_;
    ULONG position_;
};

}  // namespace

// --- TestOutputPin ------------------------------------------------------------

TestOutputPin::TestOutputPin(TestSourceFilter* filter, std::wstring name) : filter_(filter), name_(std::move(name)) {}

TestOutputPin::~TestOutputPin() { Drop(connection_); }

// Accepts a partly filled record, as left by a failed ConnectTo, by testing each pointer. The
// allocator is decommitted while its reference is still held. Clearing the record at the end makes
// a second call harmless.
void TestOutputPin::Drop(Connection& connection)
{
    if (connection.allocator) {
        connection.allocator->Decommit();
        connection.allocator->Release();
    }
    if (connection.memInput) {
        connection.memInput->Release();
    }
    if (connection.input) {
        connection.input->Release();
    }
    rt::native::TaskMemFreeMediaTypeContents(&connection.type);
    connection = Connection{};
}

void TestOutputPin::SetAllocatorRequest(LONG buffers, LONG bufferSize)
{
    // Read by the next ConnectTo; an existing connection keeps its allocator as it is.
    std::lock_guard<std::mutex> lock(mutex_);
    requestBuffers_ = buffers;
    requestSize_ = bufferSize;
}

HRESULT TestOutputPin::ConnectTo(IPin* input, const AM_MEDIA_TYPE* mt)
{
    // A media type is required, so a null one passed through Connect, or through a graph's
    // ConnectDirect, fails here instead of starting a search for a type.
    if (!input || !mt) {
        return E_POINTER;
    }
    if (IsConnected()) {
        return VFW_E_ALREADY_CONNECTED;
    }
    // The input pin decides first. If it refuses, no reference has been taken yet and there is
    // nothing to undo.
    HRESULT hr = input->ReceiveConnection(this, mt);
    if (FAILED(hr)) {
        return hr;
    }
    // Filled in without the lock and invisible to other methods until it is stored at the end.
    // Until then this pin answers as not connected, even if the input asks during the negotiation.
    Connection connection;
    connection.input = input;
    input->AddRef();
    ALLOCATOR_PROPERTIES request{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Count and size fall back separately: a request of 0 buffers of 100 bytes becomes 2
        // buffers of 100. With no request, a type with lSampleSize 1382400 gives 2 buffers of
        // 1382400 bytes.
        request.cBuffers = requestBuffers_ > 0 ? requestBuffers_ : kDefaultBuffers;
        request.cbBuffer = requestSize_ > 0      ? requestSize_
                           : mt->lSampleSize > 0 ? static_cast<LONG>(mt->lSampleSize)
                                                 : kDefaultBufferSize;
    }
    request.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    hr = rt::native::TaskMemCopyMediaTypeInto(&connection.type, *mt);
    // From here each step runs only if the one before succeeded, so hr keeps the first failure and
    // the later steps are passed over.
    if (SUCCEEDED(hr)) {
        hr = input->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&connection.memInput));
    }
    if (SUCCEEDED(hr)) {
        hr = connection.memInput->GetAllocator(&connection.allocator);
    }
    if (SUCCEEDED(hr)) {
        hr = connection.allocator->SetProperties(&request, &actual);
    }
    if (SUCCEEDED(hr)) {
        hr = connection.memInput->NotifyAllocator(connection.allocator, FALSE);
    }
    if (SUCCEEDED(hr)) {
        // Commit comes last, once the size is set and the input knows the allocator; GetBuffer
        // hands out samples only from a committed allocator.
        hr = connection.allocator->Commit();
    }
    if (FAILED(hr)) {
        // The input accepted the connection earlier and must be told that it is over; Drop then
        // releases whatever the completed steps had obtained.
        input->Disconnect();
        Drop(connection);
        return hr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A plain member copy hands the references and the format block to connection_. The local
    // record has no destructor that would release them, so it must not be dropped as well.
    connection_ = connection;
    return S_OK;
}

HRESULT TestOutputPin::Deliver(IMediaSample* sample)
{
    IMemInputPin* memInput = nullptr;
    {
        // The reference is taken under the lock, so a Disconnect on another thread cannot release
        // the interface between the read and the call. Receive itself runs unlocked, so one that
        // blocks does not hold up Disconnect.
        std::lock_guard<std::mutex> lock(mutex_);
        memInput = connection_.memInput;
        if (memInput) {
            memInput->AddRef();
        }
    }
    if (!memInput) {
        return VFW_E_NOT_CONNECTED;
    }
    const HRESULT hr = memInput->Receive(sample);
    memInput->Release();
    return hr;
}

HRESULT TestOutputPin::DeliverBuffer(const void* bytes, LONG length, bool preroll)
{
    IMemAllocator* allocator = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        allocator = connection_.allocator;
        if (allocator) {
            allocator->AddRef();
        }
    }
    if (!allocator) {
        return VFW_E_NOT_CONNECTED;
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
    allocator->Release();
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* data = nullptr;
    hr = sample->GetPointer(&data);
    if (SUCCEEDED(hr)) {
        // The length is set before the copy, so one that the sample refuses, such as a length
        // beyond its buffer, never reaches memcpy.
        hr = sample->SetActualDataLength(length);
    }
    if (SUCCEEDED(hr)) {
        // With a length of 0 nothing is copied, and bytes may be null.
        if (length > 0) {
            std::memcpy(data, bytes, static_cast<size_t>(length));
        }
        // Written for false as well, so that a flag left on a reused sample does not carry over.
        sample->SetPreroll(preroll ? TRUE : FALSE);
        hr = Deliver(sample);
    }
    // Reached after success and failure alike once GetBuffer has delivered; an input that wants to
    // keep the sample needs its own reference.
    sample->Release();
    return hr;
}

HRESULT TestOutputPin::DisconnectBoth()
{
    IPin* input = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The extra reference keeps the input alive through its own Disconnect, even if another
        // thread drops this side's connection meanwhile.
        input = connection_.input;
        if (input) {
            input->AddRef();
        }
    }
    if (!input) {
        return S_FALSE;
    }
    const HRESULT hr = input->Disconnect();
    input->Release();
    // S_FALSE counts as success, so an input that was already disconnected still gets this side
    // cleaned up. After a real failure this side stays connected.
    if (SUCCEEDED(hr)) {
        Disconnect();
    }
    return hr;
}

bool TestOutputPin::IsConnected() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_.input != nullptr;
}

IPin* TestOutputPin::ConnectedInput() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_.input;
}

IMemAllocator* TestOutputPin::Allocator() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_.allocator;
}

HRESULT STDMETHODCALLTYPE TestOutputPin::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPin)) {
        *ppv = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TestOutputPin::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG STDMETHODCALLTYPE TestOutputPin::Release() { return static_cast<ULONG>(refs_.fetch_sub(1) - 1); }

HRESULT STDMETHODCALLTYPE TestOutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    return ConnectTo(pReceivePin, pmt);
}

HRESULT STDMETHODCALLTYPE TestOutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

HRESULT STDMETHODCALLTYPE TestOutputPin::Disconnect()
{
    // The record is moved out under the lock and released after it, so the allocator and input are
    // not called with the mutex held. A concurrent second call finds no input and returns S_FALSE,
    // so nothing is released twice.
    Connection dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connection_.input) {
            return S_FALSE;
        }
        dropped = connection_;
        connection_ = Connection{};
    }
    Drop(dropped);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestOutputPin::ConnectedTo(IPin** pPin)
{
    if (!pPin) {
        return E_POINTER;
    }
    // Held across the AddRef as well, so the input cannot be released between reading the pointer
    // and counting the caller's reference.
    std::lock_guard<std::mutex> lock(mutex_);
    *pPin = connection_.input;
    if (!*pPin) {
        return VFW_E_NOT_CONNECTED;
    }
    (*pPin)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestOutputPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connection_.input) {
        // Zeroed so that the caller can free the type's contents without reading stale pointers.
        std::memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return rt::native::TaskMemCopyMediaTypeInto(pmt, connection_.type);
}

HRESULT STDMETHODCALLTYPE TestOutputPin::QueryPinInfo(PIN_INFO* pInfo)
{
    if (!pInfo) {
        return E_POINTER;
    }
    pInfo->pFilter = filter_;
    // This reference belongs to the caller, who must release pFilter; a forgotten one stays
    // visible in the filter's RefCount.
    filter_->AddRef();
    pInfo->dir = PINDIR_OUTPUT;
    CopyName(name_, pInfo->achName, MAX_PIN_NAME);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestOutputPin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    if (!pPinDir) {
        return E_POINTER;
    }
    *pPinDir = PINDIR_OUTPUT;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestOutputPin::QueryId(LPWSTR* Id)
{
    if (!Id) {
        return E_POINTER;
    }
    *Id = static_cast<LPWSTR>(rt::TaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
    if (!*Id) {
        return E_OUTOFMEMORY;
    }
    // The block holds the name and its terminator, 4 characters for "Out", so nothing is cut and
    // FindPin accepts the result. The caller frees it as task memory.
    CopyName(name_, *Id, name_.size() + 1);
    return S_OK;
}

// Accepts every type, null included; ConnectTo does not consult it and leaves the decision to the
// input pin.
HRESULT STDMETHODCALLTYPE TestOutputPin::QueryAccept(const AM_MEDIA_TYPE*) { return S_OK; }

HRESULT STDMETHODCALLTYPE TestOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    if (ppEnum) {
        *ppEnum = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TestOutputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// Stream calls such as this one travel downstream into input pins, so an output pin answers them
// as unexpected.
HRESULT STDMETHODCALLTYPE TestOutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT STDMETHODCALLTYPE TestOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT STDMETHODCALLTYPE TestOutputPin::EndFlush() { return E_UNEXPECTED; }
HRESULT STDMETHODCALLTYPE TestOutputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return E_UNEXPECTED; }

// --- TestSourceFilter -----------------------------------------------------------

TestSourceFilter::TestSourceFilter(std::wstring name) : name_(std::move(name)), pin_(this, L"Out") {}

TestSourceFilter::~TestSourceFilter()
{
    // The pin is a member and is destroyed after this body, which is when a connection that is
    // still open gets dropped.
    if (clock_) {
        clock_->Release();
    }
}

void TestSourceFilter::SetName(std::wstring name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = std::move(name);
}

void TestSourceFilter::SetGraph(IFilterGraph* graph)
{
    std::lock_guard<std::mutex> lock(mutex_);
    graph_ = graph;
}

FILTER_STATE TestSourceFilter::State() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    // These interfaces form one inheritance chain ending in IBaseFilter, so the same pointer
    // serves all four.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPersist) || IsEqualGUID(riid, IID_IMediaFilter) ||
        IsEqualGUID(riid, IID_IBaseFilter)) {
        *ppv = static_cast<IBaseFilter*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TestSourceFilter::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG STDMETHODCALLTYPE TestSourceFilter::Release() { return static_cast<ULONG>(refs_.fetch_sub(1) - 1); }

HRESULT STDMETHODCALLTYPE TestSourceFilter::GetClassID(CLSID* pClassID)
{
    if (!pClassID) {
        return E_POINTER;
    }
    *pClassID = CLSID_TestSource;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the record changes. The pin does not look at it, so samples can be delivered in the
    // stopped state too.
    state_ = State_Stopped;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::Pause()
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State_Paused;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::Run(REFERENCE_TIME)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State_Running;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::GetState(DWORD, FILTER_STATE* State)
{
    if (!State) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    *State = state_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::SetSyncSource(IReferenceClock* pClock)
{
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot drop its count to zero in between.
    if (pClock) {
        pClock->AddRef();
    }
    IReferenceClock* previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = clock_;
        clock_ = pClock;
    }
    // Released after the lock has ended, so a clock that is destroyed here does not run its code
    // under the filter's mutex.
    if (previous) {
        previous->Release();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::GetSyncSource(IReferenceClock** pClock)
{
    if (!pClock) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    *pClock = clock_;
    // No clock is a valid answer: the caller gets null and S_OK.
    if (clock_) {
        clock_->AddRef();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::EnumPins(IEnumPins** ppEnum)
{
    if (!ppEnum) {
        return E_POINTER;
    }
    *ppEnum = new (std::nothrow) SinglePinEnum(this, &pin_, 0);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    if (!Id || !ppPin) {
        return E_POINTER;
    }
    // The comparison is exact and case-sensitive: "Out" finds the pin, "out" does not.
    if (pin_.Name() != Id) {
        *ppPin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    *ppPin = &pin_;
    pin_.AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::QueryFilterInfo(FILTER_INFO* pInfo)
{
    if (!pInfo) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    CopyName(name_, pInfo->achName, MAX_FILTER_NAME);
    pInfo->pGraph = graph_;
    // The graph is stored without a reference, but the caller receives one and must release it.
    // Outside a graph, pGraph is null.
    if (graph_) {
        graph_->AddRef();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A null graph means leaving. No reference is taken, so the graph must clear this before it
    // goes away, as TestGraph does through RemoveFilter. A null name keeps the current one, so
    // leaving does not rename the filter.
    graph_ = pGraph;
    if (pName) {
        name_ = pName;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSourceFilter::QueryVendorInfo(LPWSTR* pVendorInfo)
{
    if (pVendorInfo) {
        *pVendorInfo = nullptr;
    }
    return E_NOTIMPL;
}

}  // namespace testsupport
