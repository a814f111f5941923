/*
 * Implements a media sample whose buffer, flags, times and type a test sets directly, to see how a
 * receiver handles them. The interface's setters check or normalise their input, while the Force
 * and Fail methods of the class bypass those checks to produce odd states. Optional members record
 * whether a time or type is set at all, and the getters turn an unset one into the matching result
 * code. Only the reference count is atomic; the other fields have no lock, so a test must not
 * change them while another thread reads them.
 */
#include "tests/support/test_sample.h"

#include "platform/native/native_runtime.h"

#include <utility>

namespace testsupport {

// The members are initialised in declaration order, so owned_ is filled before data_ and the sizes
// read it; the parameter is already moved from by then. Four bytes give a size and an actual
// length of 4.
TestSample::TestSample(std::vector<BYTE> bytes)
    : owned_(std::move(bytes)), data_(owned_.data()), size_(static_cast<LONG>(owned_.size())), actual_(size_)
{
}

// owned_ stays empty here, so the memory must outlive each use of the sample's pointer.
TestSample::TestSample(BYTE* memory, LONG size) : data_(memory), size_(size), actual_(size) {}

void TestSample::ForceMediaType(const AM_MEDIA_TYPE* mt)
{
    if (mt) {
        type_.emplace(*mt);
    } else {
        type_.reset();
    }
}

HRESULT STDMETHODCALLTYPE TestSample::QueryInterface(REFIID riid, void** ppv)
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

ULONG STDMETHODCALLTYPE TestSample::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG STDMETHODCALLTYPE TestSample::Release() { return static_cast<ULONG>(refs_.fetch_sub(1) - 1); }

HRESULT STDMETHODCALLTYPE TestSample::GetPointer(BYTE** ppBuffer)
{
    if (!ppBuffer) {
        return E_POINTER;
    }
    *ppBuffer = FAILED(getPointerFailure_) ? nullptr : data_;
    // Only failure codes count: after FailGetPointer(S_FALSE) the call still hands out the buffer
    // and returns S_OK.
    return FAILED(getPointerFailure_) ? getPointerFailure_ : S_OK;
}

HRESULT STDMETHODCALLTYPE TestSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    if (!pTimeStart || !pTimeEnd) {
        return E_POINTER;
    }
    // Without a stop time the end is made up as start + 1: a start of 100 yields 100 and 101 with
    // VFW_S_NO_STOP_TIME, which is a success code.
    if (!start_) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *pTimeStart = *start_;
    *pTimeEnd = stop_ ? *stop_ : *start_ + 1;
    return stop_ ? S_OK : VFW_S_NO_STOP_TIME;
}

HRESULT STDMETHODCALLTYPE TestSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    // Both times are cleared first, so a null start unsets the pair and a stop without a start is
    // ignored.
    start_.reset();
    stop_.reset();
    if (pTimeStart) {
        start_ = *pTimeStart;
        if (pTimeEnd) {
            stop_ = *pTimeEnd;
        }
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSample::SetSyncPoint(BOOL value)
{
    syncPoint_ = value != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSample::SetPreroll(BOOL value)
{
    preroll_ = value != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSample::SetActualDataLength(LONG length)
{
    if (length < 0) {
        return E_INVALIDARG;
    }
    // With a size of 4, a length of 4 is accepted and 5 is refused; a refused length leaves the
    // old one in place.
    if (length > size_) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    actual_ = length;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType)
{
    // The hook runs before the pointer check, so it also fires for a call that then fails with
    // E_POINTER.
    if (getMediaTypeHook_) {
        getMediaTypeHook_();
    }
    if (!ppMediaType) {
        return E_POINTER;
    }
    *ppMediaType = nullptr;
    if (!type_) {
        return S_FALSE;
    }
    *ppMediaType = rt::native::TaskMemCopyMediaType(type_->get());
    if (!*ppMediaType) {
        ++mediaTypeCopyFailures_;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSample::SetMediaType(AM_MEDIA_TYPE* pMediaType)
{
    ForceMediaType(pMediaType);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSample::SetDiscontinuity(BOOL value)
{
    discontinuity_ = value != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (!pTimeStart || !pTimeEnd) {
        return E_POINTER;
    }
    if (!mediaStart_) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *pTimeStart = *mediaStart_;
    *pTimeEnd = *mediaStop_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    mediaStart_.reset();
    mediaStop_.reset();
    // Media times are stored as a pair or not at all. GetMediaTime relies on this when it checks
    // only the start before reading both.
    if (pTimeStart && pTimeEnd) {
        mediaStart_ = *pTimeStart;
        mediaStop_ = *pTimeEnd;
    }
    return S_OK;
}

}  // namespace testsupport
