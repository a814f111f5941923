/*
 * A DirectShow source filter with a single output pin that hands chosen samples to the input pin
 * it is connected to. Connect settles the media type and then an allocator; Pause or Run commits
 * that allocator, Push fills its buffers and calls Receive, and Stop decommits it. Filter and pin
 * share one reference count and one critical section, which guards the connection, the settings
 * and the filter state. Push holds that lock just long enough to take references, so Stop can get
 * in while a push waits for a buffer. StartPush runs Push on a worker thread and WaitPush collects
 * its results.
 */
#include "test_source.h"

#include <algorithm>
#include <cstring>

namespace tvtest {

const CLSID kClsidTestSource = {0x7a3c1e52, 0x94b0, 0x4d6e, {0x8f, 0x21, 0x6c, 0x0b, 0x5e, 0x3d, 0x9a, 0x47}};

namespace {

const WCHAR kPinName[] = L"Out";

// Holds the critical section for the enclosing scope, so early returns leave it too. The owning
// thread may enter a critical section again, which matters in Connect: the input pin can call back
// into this pin, say ConnectedTo, while ReceiveConnection is still running.
class Lock {
public:
    explicit Lock(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~Lock() { LeaveCriticalSection(&cs_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION& cs_;
};

// Clears the pointer after the release, so a second call on the same pointer does nothing.
template <class T>
void SafeRelease(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// Enumerator over a fixed list. Traits give the element type and how an
// element is handed out (a pin with a reference, a media type as a new copy).
template <class Iface, class Traits>
class ListEnum final : public Iface {
public:
    using Item = typename Traits::Item;
    // Copies the list but takes no reference on its elements; the reference on `owner` has to keep
    // them valid. `pos` lets Clone start where the original stands.
    ListEnum(const std::vector<Item>& items, IUnknown* owner, size_t pos = 0) : items_(items), owner_(owner), pos_(pos)
    {
        if (owner_)
            owner_->AddRef();
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Traits::iid())) {
            *ppv = static_cast<Iface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        // Return the local count: after `delete this` the member refs_ no longer exists.
        return n;
    }
    STDMETHODIMP Next(ULONG count, typename Traits::Out* out, ULONG* fetched) override
    {
        // A caller that asks for several elements needs `fetched` to learn how many came. With a
        // count of one, S_OK or S_FALSE already tells.
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        while (n < count && pos_ < items_.size())
            out[n++] = Traits::HandOut(items_[pos_++]);
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        // Compares with what is left instead of adding to pos_, so a huge count cannot wrap round.
        // With one item and pos_ 0, Skip(2) finds 1 < 2, moves to the end and gives S_FALSE;
        // Skip(1) also ends there but gives S_OK.
        if (items_.size() - pos_ < count) {
            pos_ = items_.size();
            return S_FALSE;
        }
        pos_ += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override
    {
        pos_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Iface** out) override
    {
        if (!out)
            return E_POINTER;
        *out = new ListEnum(items_, owner_, pos_);
        return S_OK;
    }

private:
    ~ListEnum()
    {
        if (owner_)
            owner_->Release();
    }
    LONG refs_ = 1;
    std::vector<Item> items_;
    IUnknown* owner_;  // keeps the items' owner alive
    size_t pos_;
};

struct PinTraits {
    using Item = IPin*;
    using Out = IPin*;
    static REFIID iid() { return IID_IEnumPins; }
    static IPin* HandOut(IPin* pin)
    {
        pin->AddRef();
        return pin;
    }
};

struct TypeTraits {
    using Item = const AM_MEDIA_TYPE*;
    using Out = AM_MEDIA_TYPE*;
    static REFIID iid() { return IID_IEnumMediaTypes; }
    static AM_MEDIA_TYPE* HandOut(const AM_MEDIA_TYPE* mt)
    {
        auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (copy)
            CopyMediaType(copy, *mt);
        return copy;
    }
};

bool FullySpecified(const AM_MEDIA_TYPE& mt)
{
    return !IsEqualGUID(mt.majortype, GUID_NULL) && !IsEqualGUID(mt.subtype, GUID_NULL) &&
           !IsEqualGUID(mt.formattype, GUID_NULL);
}

// A partial type (GUID_NULL fields are wildcards) that `mt` satisfies.
bool Matches(const AM_MEDIA_TYPE& partial, const AM_MEDIA_TYPE& mt)
{
    // A wanted GUID_NULL accepts anything. A partial type that names just the video major type
    // thus matches a video type of whatever subtype and format. The format block and the sample
    // size are not compared.
    auto field = [](const GUID& want, const GUID& have) {
        return IsEqualGUID(want, GUID_NULL) || IsEqualGUID(want, have);
    };
    return field(partial.majortype, mt.majortype) && field(partial.subtype, mt.subtype) &&
           field(partial.formattype, mt.formattype);
}

}  // namespace

std::vector<BYTE> FilledBytes(size_t length, BYTE value) { return std::vector<BYTE>(length, value); }

std::vector<BYTE> PatternBytes(size_t length, BYTE seed)
{
    std::vector<BYTE> bytes(length);
    // The cast wraps at 256: seed 250 and length 8 give 250 to 255, then 0 and 1.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = (BYTE)(seed + i);
    return bytes;
}

// The output pin. Its references count on the filter.
class TestSource::OutPin final : public IPin {
public:
    OutPin(TestSource* filter, const AM_MEDIA_TYPE& type) : type_(type), filter_(filter) {}
    // Runs from the filter's destructor, which deletes the pin while the filter's lock still
    // exists and after the worker thread has ended.
    ~OutPin() { ReleaseConnection(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
            *ppv = static_cast<IPin*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The pin has no count of its own: whoever holds the pin keeps the whole filter alive, and the
    // last Release, through either object, destroys both.
    STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }

    STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* pmt) override
    {
        if (!receiver)
            return E_POINTER;
        Lock lock(filter_->lock_);
        if (peer_)
            return VFW_E_ALREADY_CONNECTED;
        if (filter_->state_ != State_Stopped)
            return VFW_E_NOT_STOPPED;
        PIN_DIRECTION dir;
        if (FAILED(receiver->QueryDirection(&dir)) || dir != PINDIR_INPUT)
            return VFW_E_INVALID_DIRECTION;

        // Three cases. Without `pmt` our own type is offered. A fully specified `pmt` is offered
        // as it stands, even if it differs from type_, so the input pin alone judges it. A partial
        // `pmt` serves as a filter on type_: if it matches, type_ is offered, otherwise the
        // connection fails before the input pin is asked.
        const AM_MEDIA_TYPE* offer = type_.get();
        if (pmt && FullySpecified(*pmt))
            offer = pmt;
        else if (pmt && !Matches(*pmt, *type_))
            return VFW_E_NO_ACCEPTABLE_TYPES;

        HRESULT hr = receiver->ReceiveConnection(this, offer);
        if (FAILED(hr))
            return hr;  // the input pin's answer, unchanged
        // The input pin has accepted and counts as connected from here on, so later failures must
        // be undone on both sides.
        peer_ = receiver;
        peer_->AddRef();
        // Must be set before DecideAllocator, which takes the default buffer size from it. It is a
        // separate object from type_, so SetMediaType does not alter a connection already made.
        connectedType_ = MediaType(*offer);
        HRESULT hrAlloc = peer_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_));
        if (SUCCEEDED(hrAlloc))
            hrAlloc = DecideAllocator();
        if (FAILED(hrAlloc)) {
            // The input pin is told first, while peer_ is still valid; ReleaseConnection then
            // drops our half. The caller gets the allocator error, not the answer of
            // ReceiveConnection.
            peer_->Disconnect();
            ReleaseConnection();
            return hrAlloc;
        }
        return hr;
    }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override
    {
        Lock lock(filter_->lock_);
        if (filter_->state_ != State_Stopped)
            return VFW_E_NOT_STOPPED;
        if (!peer_)
            return S_FALSE;
        // Drops just this side of the connection; the input pin has to be disconnected by a call
        // of its own.
        ReleaseConnection();
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin** pin) override
    {
        if (!pin)
            return E_POINTER;
        Lock lock(filter_->lock_);
        *pin = peer_;
        if (!peer_)
            return VFW_E_NOT_CONNECTED;
        peer_->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override
    {
        if (!mt)
            return E_POINTER;
        Lock lock(filter_->lock_);
        // Clear the caller's structure, so that freeing it after the failure finds no stray
        // pointers.
        if (!peer_) {
            std::memset(mt, 0, sizeof *mt);
            return VFW_E_NOT_CONNECTED;
        }
        CopyMediaType(mt, *connectedType_);
        return S_OK;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override
    {
        if (!info)
            return E_POINTER;
        // The caller receives a reference on the filter and must release it.
        info->pFilter = filter_;
        filter_->AddRef();
        info->dir = PINDIR_OUTPUT;
        lstrcpynW(info->achName, kPinName, MAX_PIN_NAME);
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override
    {
        if (!dir)
            return E_POINTER;
        *dir = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR* id) override
    {
        if (!id)
            return E_POINTER;
        *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinName));
        if (!*id)
            return E_OUTOFMEMORY;
        std::memcpy(*id, kPinName, sizeof kPinName);
        return S_OK;
    }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override
    {
        if (!mt)
            return E_POINTER;
        Lock lock(filter_->lock_);
        // Stricter than Connect: just the type on offer is accepted here, while Connect passes
        // another fully specified type on to the input pin.
        return SameMediaType(*mt, *type_) ? S_OK : S_FALSE;
    }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override
    {
        if (!out)
            return E_POINTER;
        Lock lock(filter_->lock_);
        *out = new ListEnum<IEnumMediaTypes, TypeTraits>({type_.get()}, this);
        return S_OK;
    }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // Called with the filter lock held.
    HRESULT Active() { return allocator_ ? allocator_->Commit() : S_OK; }
    // Decommit makes a GetBuffer call that waits for a free buffer return with an error. Without
    // an allocator there is nothing to do, which counts as success.
    HRESULT Inactive() { return allocator_ ? allocator_->Decommit() : S_OK; }

    MediaType type_;           // offered when a connection names none
    MediaType connectedType_;  // while connected
    IPin* peer_ = nullptr;
    IMemInputPin* input_ = nullptr;
    IMemAllocator* allocator_ = nullptr;
    AllocatorSource source_ = AllocatorSource::None;
    // In the order of the structure: 2 buffers, size 0 (taken from the media type), alignment 1,
    // no prefix.
    ALLOCATOR_PROPERTIES request_ = {2, 0, 1, 0};
    ALLOCATOR_PROPERTIES actual_ = {};
    bool preferOwn_ = false;

private:
    void ReleaseConnection()
    {
        // Decommit before letting go: a Push on another thread may hold its own reference to the
        // allocator and wait in GetBuffer, and the release alone would not wake it.
        if (allocator_)
            allocator_->Decommit();
        SafeRelease(allocator_);
        SafeRelease(input_);
        SafeRelease(peer_);
        // Back to the unconnected state, so UsedAllocator and AllocatorProperties report nothing
        // of the old connection.
        source_ = AllocatorSource::None;
        actual_ = ALLOCATOR_PROPERTIES{};
        connectedType_ = MediaType();
    }

    // Merge our request with the input pin's requirements, then try the input
    // pin's allocator and, failing that, one of our own.
    HRESULT DecideAllocator()
    {
        ALLOCATOR_PROPERTIES want = request_;
        if (want.cbBuffer <= 0)
            want.cbBuffer = std::max<LONG>(1, (LONG)connectedType_->lSampleSize);
        // The larger value wins field by field. For a type with sample size 460800, the default
        // request and an input pin that needs 3 buffers of 4096 bytes give 3 buffers of 460800
        // bytes. An input pin that states no requirements leaves the request as it is.
        ALLOCATOR_PROPERTIES need = {};
        if (SUCCEEDED(input_->GetAllocatorRequirements(&need))) {
            want.cBuffers = std::max(want.cBuffers, need.cBuffers);
            want.cbBuffer = std::max(want.cbBuffer, need.cbBuffer);
            want.cbAlign = std::max(want.cbAlign, need.cbAlign);
            want.cbPrefix = std::max(want.cbPrefix, need.cbPrefix);
        }
        // An alignment of 0 is not valid for an allocator; 1 means no constraint.
        if (want.cbAlign <= 0)
            want.cbAlign = 1;

        HRESULT hr = VFW_E_NO_ALLOCATOR;
        if (!preferOwn_) {
            IMemAllocator* offered = nullptr;
            if (SUCCEEDED(input_->GetAllocator(&offered)) && offered) {
                hr = TryAllocator(offered, want, AllocatorSource::Downstream);
                // TryAllocator took its own reference if it kept the allocator, so this one is
                // released in either case. A failure here is not final: the code below tries again
                // with our own allocator.
                offered->Release();
                if (SUCCEEDED(hr))
                    return hr;
            }
        }
        IMemAllocator* own = nullptr;
        HRESULT hrCreate = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                            reinterpret_cast<void**>(&own));
        if (FAILED(hrCreate))
            return hrCreate;
        hr = TryAllocator(own, want, AllocatorSource::Own);
        own->Release();
        return hr;
    }

    HRESULT TryAllocator(IMemAllocator* alloc, const ALLOCATOR_PROPERTIES& want, AllocatorSource source)
    {
        // SetProperties takes a non-const pointer, hence the copy of `want`.
        ALLOCATOR_PROPERTIES want2 = want, got = {};
        HRESULT hr = alloc->SetProperties(&want2, &got);
        if (FAILED(hr))
            return hr;
        // An allocator may succeed with less than was asked for. Too small a buffer is refused,
        // since samples would not fit; fewer buffers than wanted are accepted as long as there is
        // one.
        if (got.cbBuffer < want.cbBuffer || got.cBuffers < 1)
            return VFW_E_SIZENOTSET;
        hr = input_->NotifyAllocator(alloc, FALSE);
        if (FAILED(hr))
            return hr;
        // Stored only once the input pin has agreed, so a failed attempt leaves the members
        // untouched for the next one.
        allocator_ = alloc;
        allocator_->AddRef();
        source_ = source;
        actual_ = got;
        return S_OK;
    }

    TestSource* filter_;
};

TestSource* TestSource::Create(const AM_MEDIA_TYPE& type) { return new TestSource(type); }

TestSource::TestSource(const AM_MEDIA_TYPE& type) : pin_(nullptr)
{
    // The lock must exist before the pin, whose methods enter it through the filter.
    InitializeCriticalSection(&lock_);
    pin_ = new OutPin(this, type);
}

TestSource::~TestSource()
{
    {
        // The lock is left before the wait below: the worker enters it at the start of Push, and
        // waiting with the lock held could block both threads for good.
        Lock lock(lock_);
        pin_->Inactive();  // releases a worker blocked in GetBuffer
    }
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    delete pin_;
    SafeRelease(clock_);
    DeleteCriticalSection(&lock_);
}

IPin* TestSource::OutputPin() { return pin_; }

void TestSource::SetMediaType(const AM_MEDIA_TYPE& type)
{
    Lock lock(lock_);
    pin_->type_ = MediaType(type);
}

void TestSource::SetAllocatorRequest(const ALLOCATOR_PROPERTIES& request)
{
    Lock lock(lock_);
    pin_->request_ = request;
}

void TestSource::SetPreferOwnAllocator(bool own)
{
    Lock lock(lock_);
    pin_->preferOwn_ = own;
}

AllocatorSource TestSource::UsedAllocator()
{
    Lock lock(lock_);
    return pin_->source_;
}

ALLOCATOR_PROPERTIES TestSource::AllocatorProperties()
{
    Lock lock(lock_);
    return pin_->actual_;
}

IMemInputPin* TestSource::ConnectedInput()
{
    Lock lock(lock_);
    // The reference is taken under the lock, so a Disconnect on another thread cannot release the
    // interface before the caller owns it.
    if (pin_->input_)
        pin_->input_->AddRef();
    return pin_->input_;
}

std::vector<HRESULT> TestSource::Push(const std::vector<SampleToPush>& samples)
{
    IMemAllocator* alloc = nullptr;
    IMemInputPin* input = nullptr;
    {
        // Take references under the lock, then work without it. GetBuffer and Receive may block,
        // and Stop needs the lock to decommit the allocator that would free them.
        Lock lock(lock_);
        alloc = pin_->allocator_;
        input = pin_->input_;
        if (alloc)
            alloc->AddRef();
        if (input)
            input->AddRef();
    }
    std::vector<HRESULT> results;
    for (const SampleToPush& item : samples) {
        for (int copy = 0; copy < item.repeat; ++copy) {
            if (!alloc || !input) {
                // Still one result per copy, so the results keep the same positions as on a
                // connected pin.
                results.push_back(VFW_E_NOT_CONNECTED);
                continue;
            }
            IMediaSample* sample = nullptr;
            HRESULT hr = alloc->GetBuffer(&sample, nullptr, nullptr, 0);
            if (SUCCEEDED(hr)) {
                BYTE* data = nullptr;
                const LONG length = (LONG)item.bytes.size();
                hr = sample->GetPointer(&data);
                // Data that does not fit is not cut short: the copy yields VFW_E_BUFFER_OVERFLOW
                // and Receive is not called for it.
                if (SUCCEEDED(hr) && sample->GetSize() < length)
                    hr = VFW_E_BUFFER_OVERFLOW;
                if (SUCCEEDED(hr)) {
                    if (length)
                        std::memcpy(data, item.bytes.data(), length);
                    sample->SetActualDataLength(length);
                    sample->SetPreroll(item.preroll);
                    sample->SetSyncPoint(item.syncPoint);
                    sample->SetDiscontinuity(item.discontinuity);
                    // Buffers come round again from the allocator, so properties are set or
                    // cleared explicitly instead of keeping those of an earlier sample.
                    sample->SetMediaTime(nullptr, nullptr);
                    if (item.timed) {
                        REFERENCE_TIME step = item.stop - item.start;
                        // Start 0 and stop 333333 give copy 2 the times 666666 to 999999: the
                        // copies follow each other without a gap.
                        REFERENCE_TIME start = item.start + copy * step, stop = item.stop + copy * step;
                        sample->SetTime(&start, &stop);
                    } else {
                        sample->SetTime(nullptr, nullptr);
                    }
                    if (item.newType)
                        sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(item.newType));
                    hr = input->Receive(sample);
                }
                // Drops our reference on failure as well; otherwise the buffer would never return
                // to the allocator and a later GetBuffer could wait for ever.
                sample->Release();
            }
            results.push_back(hr);
        }
    }
    SafeRelease(alloc);
    SafeRelease(input);
    return results;
}

HRESULT TestSource::PushOne(const SampleToPush& sample)
{
    std::vector<HRESULT> results = Push({sample});
    // A repeat of 0 or less pushes nothing and gives E_INVALIDARG; with several copies the last
    // answer counts.
    return results.empty() ? E_INVALIDARG : results.back();
}

HRESULT TestSource::CommitAllocator()
{
    Lock lock(lock_);
    return pin_->allocator_ ? pin_->allocator_->Commit() : VFW_E_NOT_CONNECTED;
}

DWORD WINAPI TestSource::PushThread(void* param)
{
    // The thread holds no reference on the filter; the destructor waits for it instead.
    auto* self = static_cast<TestSource*>(param);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    self->threadResults_ = self->Push(self->pending_);
    CoUninitialize();
    return 0;
}

bool TestSource::StartPush(const std::vector<SampleToPush>& samples)
{
    // pending_ and threadResults_ belong to the worker while it runs and are not guarded by lock_,
    // so they are touched only after its end is confirmed. A finished push that nobody waited for
    // is cleared away here, and its results are lost.
    if (thread_) {
        if (WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0)
            return false;  // still pushing
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    pending_ = samples;
    threadResults_.clear();
    thread_ = CreateThread(nullptr, 0, PushThread, this, 0, &threadId_);
    return thread_ != nullptr;
}

bool TestSource::WaitPush(DWORD timeoutMs, std::vector<HRESULT>* results)
{
    // On a time-out the handle is kept, so the caller can wait again. Success closes it, and a
    // further call gives false until the next StartPush.
    if (!thread_ || WaitForSingleObject(thread_, timeoutMs) != WAIT_OBJECT_0)
        return false;
    CloseHandle(thread_);
    thread_ = nullptr;
    if (results)
        *results = threadResults_;
    return true;
}

DWORD TestSource::PushThreadId() { return threadId_; }

HRESULT TestSource::DeliverEndOfStream()
{
    Lock lock(lock_);
    return pin_->peer_ ? pin_->peer_->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT TestSource::DeliverBeginFlush()
{
    // Push does not hold the lock during Receive, so a flush can reach the input pin while the
    // worker is still inside that call.
    Lock lock(lock_);
    return pin_->peer_ ? pin_->peer_->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT TestSource::DeliverEndFlush()
{
    Lock lock(lock_);
    return pin_->peer_ ? pin_->peer_->EndFlush() : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP TestSource::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // IBaseFilter derives from the other three in a single line, so one pointer serves them all.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IMediaFilter) ||
        IsEqualIID(riid, IID_IBaseFilter)) {
        *ppv = static_cast<IBaseFilter*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) TestSource::AddRef() { return InterlockedIncrement(&refs_); }

STDMETHODIMP_(ULONG) TestSource::Release()
{
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0)
        delete this;
    return n;
}

STDMETHODIMP TestSource::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = kClsidTestSource;
    return S_OK;
}

STDMETHODIMP TestSource::Stop()
{
    Lock lock(lock_);
    pin_->Inactive();
    state_ = State_Stopped;
    return S_OK;
}

STDMETHODIMP TestSource::Pause()
{
    Lock lock(lock_);
    // Commit only when leaving the stopped state; coming from running, the allocator is already
    // committed. If Commit fails the filter stays stopped. An unconnected filter can pause too.
    if (state_ == State_Stopped) {
        HRESULT hr = pin_->Active();
        if (FAILED(hr))
            return hr;
    }
    state_ = State_Paused;
    return S_OK;
}

STDMETHODIMP TestSource::Run(REFERENCE_TIME)
{
    Lock lock(lock_);
    // Run may come straight from the stopped state, so it commits just as Pause does. The start
    // time is not used: samples are pushed when the test says so.
    if (state_ == State_Stopped) {
        HRESULT hr = pin_->Active();
        if (FAILED(hr))
            return hr;
    }
    state_ = State_Running;
    return S_OK;
}

STDMETHODIMP TestSource::GetState(DWORD, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    // State changes are complete when their call returns, so the time-out is not needed.
    Lock lock(lock_);
    *state = state_;
    return S_OK;
}

STDMETHODIMP TestSource::SetSyncSource(IReferenceClock* clock)
{
    Lock lock(lock_);
    // Reference the new clock before releasing the old one: if both are the same object, the other
    // order could destroy it.
    if (clock)
        clock->AddRef();
    SafeRelease(clock_);
    clock_ = clock;
    return S_OK;
}

STDMETHODIMP TestSource::GetSyncSource(IReferenceClock** clock)
{
    if (!clock)
        return E_POINTER;
    Lock lock(lock_);
    *clock = clock_;
    if (clock_)
        clock_->AddRef();
    return S_OK;
}

STDMETHODIMP TestSource::EnumPins(IEnumPins** pins)
{
    if (!pins)
        return E_POINTER;
    *pins = new ListEnum<IEnumPins, PinTraits>({pin_}, static_cast<IBaseFilter*>(this));
    return S_OK;
}

STDMETHODIMP TestSource::FindPin(LPCWSTR id, IPin** pin)
{
    if (!id || !pin)
        return E_POINTER;
    // pin_ stays the same from construction to destruction, so the lookup needs no lock.
    if (lstrcmpW(id, kPinName) != 0) {
        *pin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    *pin = pin_;
    pin_->AddRef();
    return S_OK;
}

STDMETHODIMP TestSource::QueryFilterInfo(FILTER_INFO* info)
{
    if (!info)
        return E_POINTER;
    Lock lock(lock_);
    lstrcpynW(info->achName, name_, MAX_FILTER_NAME);
    info->pGraph = graph_;
    if (graph_)
        graph_->AddRef();
    return S_OK;
}

STDMETHODIMP TestSource::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name)
{
    Lock lock(lock_);
    // A null graph means the filter leaves its graph; a null name becomes an empty one.
    graph_ = graph;
    lstrcpynW(name_, name ? name : L"", MAX_FILTER_NAME);
    return S_OK;
}

STDMETHODIMP TestSource::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

}  // namespace tvtest
