// Media types for tests: AM_MEDIA_TYPE values that own their format block.
//
//   auto mt = testsupport::VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720);
//   pin->ReceiveConnection(&source.Pin(), mt.get());
//   auto shortBlock = mt.WithFormatLength(40);    // cbFormat 40, block of 40 bytes
//   auto noBlock = mt.WithoutFormatPointer();     // pbFormat null, cbFormat kept
//
// A format block is held in memory of exactly cbFormat bytes, so that a read
// beyond it is caught by the address sanitizer.
#pragma once

#include "platform/dshow.h"

#include <memory>
#include <vector>

namespace testsupport {

class TestMediaType {
public:
    // All fields zero: GUID_NULL types, no format block.
    TestMediaType();
    // The given identifiers with a copy of a format block (none when block is
    // null). Fixed-size samples, no temporal compression, no sample size.
    TestMediaType(REFGUID majortype, REFGUID subtype, REFGUID formattype, const void* block, ULONG cbFormat);
    // A copy of any record, faithful also where it is inconsistent (a null
    // pbFormat with a cbFormat). The object (pUnk) is not copied.
    explicit TestMediaType(const AM_MEDIA_TYPE& source);
    TestMediaType(const TestMediaType& other);
    TestMediaType& operator=(const TestMediaType& other);
    TestMediaType(TestMediaType&& other) noexcept;
    TestMediaType& operator=(TestMediaType&& other) noexcept;
    ~TestMediaType() = default;

    const AM_MEDIA_TYPE* get() const { return &mt_; }
    // For interfaces that take a non-const record; the callee must not keep it.
    AM_MEDIA_TYPE* mutable_get() { return &mt_; }
    const AM_MEDIA_TYPE& operator*() const { return mt_; }
    const AM_MEDIA_TYPE* operator->() const { return &mt_; }

    // Copies with one thing changed.
    TestMediaType WithMajorType(REFGUID majortype) const;
    TestMediaType WithSubtype(REFGUID subtype) const;
    TestMediaType WithFormatType(REFGUID formattype) const;
    TestMediaType WithSampleSize(ULONG lSampleSize) const;
    // A block of exactly cbFormat bytes (0 too, with a non-null pointer): the
    // first bytes of the current block, zero-filled beyond it.
    TestMediaType WithFormatLength(ULONG cbFormat) const;
    // pbFormat null, cbFormat unchanged.
    TestMediaType WithoutFormatPointer() const;

    // The format block, or null.
    BYTE* format() const { return mt_.pbFormat; }

private:
    // Takes a block of cbFormat bytes (null: none) as the format block.
    void Adopt(std::unique_ptr<BYTE[]> block, ULONG cbFormat);

    AM_MEDIA_TYPE mt_;
    std::unique_ptr<BYTE[]> block_;  // cbFormat bytes when present; pbFormat points at it
};

// Bits per pixel of the video subtypes the tests use; 0 for others.
WORD BitsPerPixel(REFGUID subtype);
// Bytes of one frame: rows padded to 4 bytes for RGB, plain for YUV; 0 when
// the subtype has no known bit depth.
DWORD ImageSize(REFGUID subtype, LONG width, LONG height);

// MEDIATYPE_Video with a VIDEOINFOHEADER (88 bytes) describing the frame:
// bmiHeader width, height (kept as given, negative = top-down), bit depth and
// image size, biCompression the FOURCC (0 for RGB); lSampleSize the image size.
TestMediaType VideoInfo(REFGUID subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame = 333333);
// The same with a VIDEOINFOHEADER2 (112 bytes), aspect ratio width:height.
TestMediaType VideoInfo2(REFGUID subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame = 333333);
// FORMAT_MPEG2Video: a VIDEOINFOHEADER2 followed by the MPEG-2 fields (start
// time code, sequence-header length 0, profile, level, flags) and a one-DWORD
// sequence header, 136 bytes. Variable-size, temporally compressed samples.
TestMediaType Mpeg2Video(REFGUID subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame = 333333);
// MEDIATYPE_Video without a format block.
TestMediaType NoFormat(REFGUID subtype, REFGUID formattype = FORMAT_None);

// The I420 frame a whole YV12 frame becomes: luma kept, chroma planes exchanged.
std::vector<BYTE> Yv12ToI420(const std::vector<BYTE>& yv12, LONG width, LONG height);

}  // namespace testsupport
