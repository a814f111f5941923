// A media sample for tests, over bytes the test chooses.
//
//   testsupport::TestSample sample({1, 2, 3, 4});
//   sample.SetPreroll(TRUE);
//   sample.ForceLength(-1);                     // any length, also invalid ones
//   EXPECT_EQ(pin->Receive(&sample), S_OK);
//   EXPECT_EQ(sample.RefCount(), 0);            // nobody kept a reference
//
// The test owns the object (it lives on the stack or in the test fixture);
// Release never deletes it. RefCount counts the references others hold: 0
// at construction, negative after a surplus Release.
#pragma once

#include "tests/support/media_types.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace testsupport {

class TestSample final : public IMediaSample {
public:
    // Owns a copy of the bytes; size and actual length are their count.
    explicit TestSample(std::vector<BYTE> bytes);
    // Points at size bytes the test owns; size and actual length are size.
    TestSample(BYTE* memory, LONG size);
    TestSample(const TestSample&) = delete;
    TestSample& operator=(const TestSample&) = delete;
    ~TestSample() = default;

    // Test-side settings, unchecked (unlike the interface's setters).
    void ForceLength(LONG actual) { actual_ = actual; }
    // The type GetMediaType reports (copied); null: none.
    void ForceMediaType(const AM_MEDIA_TYPE* mt);
    // GetPointer fails with hr and a null pointer; S_OK: it works again.
    void FailGetPointer(HRESULT hr) { getPointerFailure_ = hr; }
    // Runs at the start of every GetMediaType call, on the caller's thread:
    // a test can hold a Receive at the moment it reads the sample's type.
    void OnGetMediaType(std::function<void()> hook) { getMediaTypeHook_ = std::move(hook); }

    LONG RefCount() const { return refs_.load(); }
    BYTE* data() const { return data_; }
    // GetMediaType calls that had a type to report but no task memory for
    // its copy (E_OUTOFMEMORY).
    int MediaTypeCopyFailures() const { return mediaTypeCopyFailures_; }

    // IUnknown: IUnknown and IMediaSample.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMediaSample, with the published results.
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override;
    LONG STDMETHODCALLTYPE GetSize() override { return size_; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return syncPoint_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL value) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL value) override;
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return actual_; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
    // A task-memory copy (rt::TaskMemAlloc) of the forced type, or S_FALSE and null.
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL value) override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

private:
    std::vector<BYTE> owned_;
    BYTE* data_;
    LONG size_;
    LONG actual_;
    std::atomic<LONG> refs_{0};
    HRESULT getPointerFailure_ = S_OK;
    std::function<void()> getMediaTypeHook_;
    int mediaTypeCopyFailures_ = 0;
    bool syncPoint_ = false;
    bool preroll_ = false;
    bool discontinuity_ = false;
    std::optional<REFERENCE_TIME> start_, stop_;
    std::optional<LONGLONG> mediaStart_, mediaStop_;
    std::optional<TestMediaType> type_;
};

}  // namespace testsupport
