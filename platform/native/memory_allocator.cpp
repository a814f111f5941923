/*
 * Implements a pooled buffer allocator whose samples travel between a free list and their holders.
 * GetBuffer pops a sample, gives it one reference and takes one on the allocator; the sample's
 * last Release goes through ReleaseBuffer, which pools or deletes it and then drops that allocator
 * reference. The free list, the pool count and the committed flag share one mutex, and a condition
 * variable wakes callers that wait for a sample. Properties have to be set before Commit, and
 * Commit has to succeed before GetBuffer can hand anything out.
 */
#include "platform/native/memory_allocator.h"

#include "platform/native/com_object.h"

#include "platform/native/native_runtime.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace rt::native {
namespace {

std::atomic<long> g_allocatorsLive{0};

// A media type held by a sample: the record and a format block from malloc.
bool CopyTypeToHeap(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE& source)
{
    *dest = source;
    // Cleared at once so that dest does not share the source's format block; it stays null when
    // the source has no format bytes.
    dest->pbFormat = nullptr;
    if (source.pbFormat && source.cbFormat > 0) {
        dest->pbFormat = static_cast<BYTE*>(std::malloc(source.cbFormat));
        if (!dest->pbFormat) {
            // The record copy above also brought pUnk over without a reference; zeroing the record
            // keeps a later cleanup from releasing it.
            std::memset(dest, 0, sizeof(*dest));
            return false;
        }
        std::memcpy(dest->pbFormat, source.pbFormat, source.cbFormat);
    }
    // The reference is taken after the one step that can fail, so the failure path has nothing to
    // release.
    if (dest->pUnk) {
        dest->pUnk->AddRef();
    }
    return true;
}

// Frees what the record points to, not the record, which is a member of the sample. The zeroing
// makes a second call harmless.
void FreeHeapType(AM_MEDIA_TYPE* mt)
{
    std::free(mt->pbFormat);
    if (mt->pUnk) {
        mt->pUnk->Release();
    }
    std::memset(mt, 0, sizeof(*mt));
}

class MemAllocator;

// One buffer with its metadata. The reference count is 0 while the sample sits in the pool and
// becomes 1 when it is granted. Only that count is atomic: the other fields have no lock, so
// threads sharing a sample must coordinate their access.
class MediaSample final : public IMediaSample {
public:
    MediaSample(MemAllocator* owner, BYTE* block, BYTE* data, LONG size)
        : owner_(owner), block_(block), data_(data), size_(size)
    {
        // type_ has no initializer of its own. hasType_ is still false here, so Reset does not try
        // to free it.
        std::memset(&type_, 0, sizeof(type_));
        Reset();
    }
    ~MediaSample()
    {
        // Releases a media type that is still attached; the block is freed separately because
        // data_ may point past its start.
        Reset();
        std::free(block_);
    }
    MediaSample(const MediaSample&) = delete;
    MediaSample& operator=(const MediaSample&) = delete;

    // Back to the state of a fresh buffer: no flags, times or type, full length.
    void Reset()
    {
        actual_ = size_;
        syncPoint_ = preroll_ = discontinuity_ = false;
        timeValid_ = stopValid_ = mediaTimeValid_ = false;
        start_ = stop_ = mediaStart_ = mediaStop_ = 0;
        if (hasType_) {
            FreeHeapType(&type_);
            hasType_ = false;
        }
    }
    // Hands the sample out with the caller's one reference.
    void Grant() { refs_.store(1); }
    bool IsFrom(const MemAllocator* allocator) const { return owner_ == allocator; }
    bool IsReferenced() const { return refs_.load() != 0; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMediaSample)) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override
    {
        if (!ppBuffer) {
            return E_POINTER;
        }
        *ppBuffer = data_;
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetSize() override { return size_; }

    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override
    {
        if (!pTimeStart || !pTimeEnd) {
            return E_POINTER;
        }
        if (!timeValid_) {
            return VFW_E_SAMPLE_TIME_NOT_SET;
        }
        *pTimeStart = start_;
        // A start without a stop still succeeds, with an end one unit later: a start of 500
        // reports 500 and 501.
        if (!stopValid_) {
            *pTimeEnd = start_ + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *pTimeEnd = stop_;
        return S_OK;
    }
    // A null start clears both times; a start without an end sets no stop time.
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override
    {
        timeValid_ = pTimeStart != nullptr;
        stopValid_ = timeValid_ && pTimeEnd != nullptr;
        start_ = timeValid_ ? *pTimeStart : 0;
        stop_ = stopValid_ ? *pTimeEnd : 0;
        return S_OK;
    }

    // Both answers are success codes, so callers must compare with S_OK instead of using
    // SUCCEEDED. The preroll and discontinuity queries work the same way.
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return syncPoint_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) override
    {
        syncPoint_ = bIsSyncPoint != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) override
    {
        preroll_ = bIsPreroll != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) override
    {
        discontinuity_ = bDiscontinuity != FALSE;
        return S_OK;
    }

    LONG STDMETHODCALLTYPE GetActualDataLength() override { return actual_; }
    // Accepts 0 up to the buffer size, both included; a refused length leaves the previous one in
    // place. With a size of 1024, 1024 is accepted and 1025 overflows.
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override
    {
        if (length < 0) {
            return E_INVALIDARG;
        }
        if (length > size_) {
            return VFW_E_BUFFER_OVERFLOW;
        }
        actual_ = length;
        return S_OK;
    }

    // The caller gets its own copy in task memory, so it stays valid after the sample is reset and
    // the caller has to free it. A sample without a type answers S_FALSE, a success code, with a
    // null pointer.
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) override
    {
        if (!ppMediaType) {
            return E_POINTER;
        }
        *ppMediaType = nullptr;
        if (!hasType_) {
            return S_FALSE;
        }
        *ppMediaType = TaskMemCopyMediaType(&type_);
        return *ppMediaType ? S_OK : E_OUTOFMEMORY;
    }
    // Null clears the type.
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) override
    {
        // The old type goes before the new one is copied, so when the copy runs out of memory the
        // sample is left with no type.
        if (hasType_) {
            FreeHeapType(&type_);
            hasType_ = false;
        }
        if (!pMediaType) {
            return S_OK;
        }
        if (!CopyTypeToHeap(&type_, *pMediaType)) {
            return E_OUTOFMEMORY;
        }
        // Set after the copy has succeeded, because Reset uses this flag to decide whether there
        // is something to free.
        hasType_ = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override
    {
        if (!pTimeStart || !pTimeEnd) {
            return E_POINTER;
        }
        if (!mediaTimeValid_) {
            return VFW_E_MEDIA_TIME_NOT_SET;
        }
        *pTimeStart = mediaStart_;
        *pTimeEnd = mediaStop_;
        return S_OK;
    }
    // Either pointer null clears the media times.
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override
    {
        mediaTimeValid_ = pTimeStart && pTimeEnd;
        mediaStart_ = mediaTimeValid_ ? *pTimeStart : 0;
        mediaStop_ = mediaTimeValid_ ? *pTimeEnd : 0;
        return S_OK;
    }

private:
    // A plain pointer without a reference of its own: GetBuffer takes one for a sample that is
    // out. If pooled samples held one too, the allocator could not reach zero.
    MemAllocator* const owner_;
    BYTE* const block_;  // from malloc; data_ lies inside it
    BYTE* const data_;
    const LONG size_;
    std::atomic<ULONG> refs_{0};

    LONG actual_ = 0;
    bool syncPoint_ = false;
    bool preroll_ = false;
    bool discontinuity_ = false;
    bool timeValid_ = false;
    bool stopValid_ = false;
    bool mediaTimeValid_ = false;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME stop_ = 0;
    LONGLONG mediaStart_ = 0;
    LONGLONG mediaStop_ = 0;
    bool hasType_ = false;
    // Meaningful only while hasType_ is true.
    AM_MEDIA_TYPE type_;
};

// Keeps the pool and its state. Its methods touch the fields below under mutex_; the destructor
// needs no lock because no other reference is left by then.
class MemAllocator final : public rt::native::CNativeComObject<IMemAllocator> {
public:
    MemAllocator() : CNativeComObject(IID_IMemAllocator) { g_allocatorsLive.fetch_add(1); }
    ~MemAllocator() override
    {
        // No sample is out here: each one out holds a reference on us.
        for (MediaSample* sample : free_) {
            delete sample;
        }
        g_allocatorsLive.fetch_sub(1);
    }
    MemAllocator(const MemAllocator&) = delete;
    MemAllocator& operator=(const MemAllocator&) = delete;

    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override
    {
        if (!pRequest || !pActual) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (committed_) {
            return VFW_E_ALREADY_COMMITTED;
        }
        // After a Decommit this counts the samples still out. They rejoin the pool at the next
        // Commit, so new properties now would mix buffers of different sizes.
        if (poolSize_ > 0) {
            return VFW_E_BUFFERS_OUTSTANDING;
        }
        const LONG align = pRequest->cbAlign;
        // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 24 & 23 is
        // 16 and is refused.
        if (align <= 0 || (align & (align - 1)) != 0) {
            return VFW_E_BADALIGN;
        }
        // Zero counts and sizes pass here and are refused later by Commit. An accepted request is
        // stored and reported back unchanged.
        if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
            return E_INVALIDARG;
        }
        props_ = *pRequest;
        propertiesSet_ = true;
        *pActual = props_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) override
    {
        if (!pProps) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        *pProps = props_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Commit() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!propertiesSet_ || props_.cBuffers <= 0 || props_.cbBuffer <= 0) {
            return VFW_E_SIZENOTSET;
        }
        if (committed_) {
            return S_OK;
        }
        // Samples still out from before a Decommit rejoin the pool; only the
        // missing ones are made.
        try {
            // Room for the whole pool is reserved up front, so pushing a returned sample in
            // ReleaseBuffer cannot reallocate.
            free_.reserve(static_cast<size_t>(props_.cBuffers));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        const size_t prefix = static_cast<size_t>(props_.cbPrefix);
        const size_t align = static_cast<size_t>(props_.cbAlign);
        std::vector<MediaSample*>::size_type made = 0;
        while (poolSize_ < props_.cBuffers) {
            // The extra align - 1 bytes cover the largest shift that the rounding below can need.
            BYTE* block = static_cast<BYTE*>(std::malloc(prefix + static_cast<size_t>(props_.cbBuffer) + align - 1));
            MediaSample* sample = nullptr;
            if (block) {
                // Alignment applies to the data, not to the prefix before it. With a block at
                // 1008, prefix 8 and align 16, first is 1016 and rounds up to 1024, so data starts
                // at offset 16 and the prefix occupies 1016 to 1023.
                const uintptr_t first = reinterpret_cast<uintptr_t>(block) + prefix;
                BYTE* data = block + ((first + align - 1) / align * align - reinterpret_cast<uintptr_t>(block));
                sample = new (std::nothrow) MediaSample(this, block, data, props_.cbBuffer);
            }
            if (!sample) {
                // No sample took ownership of the block, so it is freed here; it is null if malloc
                // was what failed.
                std::free(block);
                // Undoes just the samples made by this call, which sit at the back of free_. Those
                // still out from earlier stay counted in poolSize_.
                while (made-- > 0) {
                    delete free_.back();
                    free_.pop_back();
                    --poolSize_;
                }
                return E_OUTOFMEMORY;
            }
            free_.push_back(sample);
            ++poolSize_;
            ++made;
        }
        committed_ = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Decommit() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!committed_) {
            return S_OK;
        }
        committed_ = false;
        // Afterwards poolSize_ equals the number of samples still out: with 4 in the pool and 1
        // out, 3 are deleted and 1 remains counted.
        for (MediaSample* sample : free_) {
            delete sample;
            --poolSize_;
        }
        free_.clear();
        // Every waiter has to wake, see that the pool is decommitted and return
        // VFW_E_NOT_COMMITTED; otherwise it could wait forever.
        available_.notify_all();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                        DWORD dwFlags) override
    {
        if (!ppBuffer) {
            return E_POINTER;
        }
        *ppBuffer = nullptr;
        std::unique_lock<std::mutex> lock(mutex_);
        // Both conditions are tested again after each wake, since a wake may be spurious, come
        // from Decommit, or find that another caller took the sample.
        for (;;) {
            if (!committed_) {
                return VFW_E_NOT_COMMITTED;
            }
            if (!free_.empty()) {
                break;
            }
            if (dwFlags & AM_GBF_NOWAIT) {
                return VFW_E_TIMEOUT;
            }
            available_.wait(lock);
        }
        MediaSample* sample = free_.back();
        free_.pop_back();
        sample->Reset();
        sample->Grant();
        AddRef();  // the allocator lives while the sample is out
        *ppBuffer = sample;
        return S_OK;
    }

    // The way back for a sample whose last reference went: into the pool, or
    // freed when the allocator is decommitted. Samples call it themselves.
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) override
    {
        if (!pBuffer) {
            return E_POINTER;
        }
        // The pointer may come from a different IMediaSample implementation, for which the cast
        // gives null, or from another allocator, which IsFrom detects.
        MediaSample* sample = dynamic_cast<MediaSample*>(pBuffer);
        if (!sample || !sample->IsFrom(this)) {
            return E_INVALIDARG;
        }
        // Pooling a sample that is still referenced would let GetBuffer hand the same buffer to a
        // second holder.
        if (sample->IsReferenced()) {
            return E_UNEXPECTED;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (committed_) {
                sample->Reset();
                free_.push_back(sample);  // capacity reserved at Commit: no throw
                available_.notify_one();
            } else {
                delete sample;
                --poolSize_;
            }
        }
        // Must stay outside the lock and be the last use of this object: it may drop the final
        // reference and destroy the allocator together with mutex_.
        Release();  // the reference that the sample held while it was out
        return S_OK;
    }

private:
    std::mutex mutex_;
    std::condition_variable available_;
    ALLOCATOR_PROPERTIES props_{};
    bool propertiesSet_ = false;
    bool committed_ = false;
    std::vector<MediaSample*> free_;
    LONG poolSize_ = 0;  // samples that exist: free ones and those out
};

// The count is kept in a local because ReleaseBuffer may delete this sample, or hand it to another
// thread, before the return.
ULONG MediaSample::Release()
{
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
        owner_->ReleaseBuffer(this);
    }
    return left;
}

}  // namespace

// When memory runs out, *ppAllocator is set to null along with the error.
HRESULT CreateStandardMemoryAllocator(IMemAllocator** ppAllocator)
{
    if (!ppAllocator) {
        return E_POINTER;
    }
    *ppAllocator = new (std::nothrow) MemAllocator();
    return *ppAllocator ? S_OK : E_OUTOFMEMORY;
}

long MemoryAllocatorsLive() { return g_allocatorsLive.load(); }

}  // namespace rt::native
