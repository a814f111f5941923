// Media types for the Wine tests: an owning AM_MEDIA_TYPE and builders of
// uncompressed video types described by VIDEOINFOHEADER or VIDEOINFOHEADER2.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <cstdint>
#include <vector>

namespace tvtest {

// {30323449-0000-0010-8000-00AA00389B71}: 'I420', absent from the toolchain's uuids.h.
extern const GUID kSubtypeI420;

enum class VideoFormat { YV12, I420, RGB24, YUY2 };

const char* Name(VideoFormat format);
const GUID& Subtype(VideoFormat format);
// Bytes of one frame; |height| counts, so a top-down (negative) height gives the same size.
LONG FrameBytes(VideoFormat format, LONG width, LONG height);

// Deep copy and release of the format block, which lives in task memory as the run time expects.
void CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src);
void FreeMediaTypeBlock(AM_MEDIA_TYPE& mt);
// Same major type, subtype, format type and format bytes.
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// An AM_MEDIA_TYPE that owns its format block.
class MediaType {
public:
    MediaType();
    explicit MediaType(const AM_MEDIA_TYPE& mt);
    MediaType(const MediaType& other);
    MediaType& operator=(const MediaType& other);
    ~MediaType();

    AM_MEDIA_TYPE* get() { return &mt_; }
    const AM_MEDIA_TYPE* get() const { return &mt_; }
    const AM_MEDIA_TYPE& operator*() const { return mt_; }
    const AM_MEDIA_TYPE* operator->() const { return &mt_; }
    AM_MEDIA_TYPE* operator->() { return &mt_; }

    // Typed view of the format block; null when it is shorter than T.
    template <class T>
    T* format()
    {
        return mt_.cbFormat >= sizeof(T) ? reinterpret_cast<T*>(mt_.pbFormat) : nullptr;
    }

private:
    AM_MEDIA_TYPE mt_;
};

// Video major type, the format's subtype, FORMAT_VideoInfo; fixed-size samples of one frame.
MediaType VideoInfoType(VideoFormat format, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame);
// The same described by VIDEOINFOHEADER2 (FORMAT_VideoInfo2).
MediaType VideoInfo2Type(VideoFormat format, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame);
// Any type, with a copy of the given format block (none when cbFormat is 0).
MediaType CustomType(const GUID& major, const GUID& subtype, const GUID& formatType, const void* format,
                     ULONG cbFormat);

// Pseudo-random bytes (xorshift32), so that no plane, row or frame repeats another.
std::vector<BYTE> RandomBytes(size_t length, uint32_t seed);

}  // namespace tvtest
