// A model of the pins' media-type rules, written from the rules themselves
// and sharing no code with pins/: which types each pin accepts with which
// answer, the frame geometry each converting layout needs, and the format
// record reported for a newly set type, and the format fields of the unit
// records (ITarvelin2). Also the decoder that turns fuzz
// input into a media type whose format block is a heap block of exactly
// cbFormat bytes.
#pragma once

#include "platform/dshow.h"
#include "tarvelin.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstring>
#include <memory>
#include <vector>

namespace model {

// The identifiers, written out from their published values.
constexpr GUID kNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kEncoded = {0x8d2d71cb, 0x243f, 0x45e3, {0xb2, 0xd8, 0x5f, 0xd7, 0x96, 0x7e, 0xc0, 0x9b}};
constexpr GUID kI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kYV12 = {0x32315659, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kNV12 = {0x3231564e, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kYUY2 = {0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kUYVY = {0x59565955, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kRGB24 = {0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kRGB32 = {0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kRGB555 = {0xe436eb7c, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kFormatVideoInfo = {0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
constexpr GUID kFormatVideoInfo2 = {0xf72a76a0, 0xeb0a, 0x11d0, {0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
constexpr GUID kFormatMpeg2Video = {0xe06d80e3, 0xdb46, 0x11cf, {0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea}};
constexpr GUID kFormatNone = {0x0f6417d6, 0xc318, 0x11d0, {0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};

enum Pin { kCapture = 0, kPreview = 1, kRecv = 2 };

inline bool Is(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The frame size in a format block: a VIDEOINFOHEADER is 88 bytes with the
// width at 52 and the height at 56; a VIDEOINFOHEADER2 (also the start of
// an MPEG-2 block) is 112 bytes with them at 76 and 80. The frame duration
// is the 64-bit value at 40 in both. Readable only from a present block of
// at least the structure's size.
struct BlockFields {
    bool readable = false;
    LONG width = 0;
    LONG height = 0;
    int64_t duration = 0;
};

inline BlockFields ReadBlock(const AM_MEDIA_TYPE& mt)
{
    BlockFields fields;
    size_t structure = 0;
    size_t widthAt = 0;
    if (Is(mt.formattype, kFormatVideoInfo)) {
        structure = 88;
        widthAt = 52;
    } else if (Is(mt.formattype, kFormatVideoInfo2) || Is(mt.formattype, kFormatMpeg2Video)) {
        structure = 112;
        widthAt = 76;
    } else {
        return fields;
    }
    if (!mt.pbFormat || mt.cbFormat < structure) {
        return fields;
    }
    fields.readable = true;
    std::memcpy(&fields.width, mt.pbFormat + widthAt, 4);
    std::memcpy(&fields.height, mt.pbFormat + widthAt + 4, 4);
    std::memcpy(&fields.duration, mt.pbFormat + 40, 8);
    return fields;
}

// A frame is handed to the host with a LONG length: a larger one cannot be.
constexpr int64_t kLargestFrame = 0x7FFFFFFF;

// Bytes of a planar 4:2:0 frame that the re-order into I420 places: width a
// positive multiple of 4, height positive and even; 0 otherwise.
inline int64_t PlanarFrameBytes(int64_t width, int64_t height)
{
    if (width <= 0 || width % 4 != 0 || height <= 0 || height % 2 != 0) {
        return 0;
    }
    const int64_t pixels = width * height;  // both below 2^31
    return pixels <= kLargestFrame && pixels * 3 / 2 <= kLargestFrame ? pixels * 3 / 2 : 0;
}

// Bytes of the YUY2 frame an RGB24 frame becomes: even positive width, any
// non-zero height (negative: top-down); 0 when it cannot be converted.
inline int64_t Yuy2FrameBytes(int64_t width, int64_t height)
{
    if (width <= 0 || width % 2 != 0 || height == 0) {
        return 0;
    }
    const int64_t pixels = width * (height < 0 ? -height : height);  // both at most 2^31
    return pixels <= kLargestFrame / 2 ? pixels * 2 : 0;
}

// The answer of a pin's acceptance check (CheckMediaType) for a type, given
// the required frame size of the capture and preview pins.
inline HRESULT Accept(Pin pin, const AM_MEDIA_TYPE& mt, LONG requiredWidth, LONG requiredHeight)
{
    if (!Is(mt.majortype, kVideo)) {
        return E_INVALIDARG;
    }
    const GUID& sub = mt.subtype;
    const GUID& format = mt.formattype;
    const BlockFields block = ReadBlock(mt);
    const bool sizeMatches = block.readable && block.width == requiredWidth && block.height == requiredHeight;
    switch (pin) {
        case kCapture: {
            if (Is(sub, kEncoded)) {
                // The encoded stream has four rows, one per format type.
                if (!Is(format, kFormatVideoInfo2) && !Is(format, kFormatVideoInfo) && !Is(format, kFormatNone) &&
                    !Is(format, kFormatMpeg2Video)) {
                    return E_INVALIDARG;
                }
            } else if (!Is(sub, kI420) && !Is(sub, kYV12) && !Is(sub, kNV12) && !Is(sub, kYUY2) && !Is(sub, kRGB24)) {
                return E_INVALIDARG;
            }
            HRESULT hr = E_NOTIMPL;
            if (Is(format, kFormatNone)) {
                hr = S_OK;
            } else if (Is(format, kFormatVideoInfo) || Is(format, kFormatVideoInfo2) || Is(format, kFormatMpeg2Video)) {
                hr = sizeMatches ? S_OK : E_NOTIMPL;
            }
            // A YV12 frame is re-ordered, an NV12 frame converted, at the
            // required size, whatever the format says.
            if (hr == S_OK && (Is(sub, kYV12) || Is(sub, kNV12)) &&
                PlanarFrameBytes(requiredWidth, requiredHeight) == 0) {
                hr = E_NOTIMPL;
            }
            return hr;
        }
        case kPreview: {
            if (!Is(sub, kI420) && !Is(sub, kYUY2) && !Is(sub, kRGB32) && !Is(sub, kYV12) && !Is(sub, kRGB24)) {
                return E_INVALIDARG;
            }
            if (!Is(format, kFormatVideoInfo) && !Is(format, kFormatVideoInfo2)) {
                return E_NOTIMPL;
            }
            if (!sizeMatches) {
                return E_NOTIMPL;
            }
            // An RGB24 frame must be one the conversion can take: an even
            // positive width, and also a height other than 0 and a frame a
            // LONG can measure.
            if (Is(sub, kRGB24) && Yuy2FrameBytes(block.width, block.height) == 0) {
                return E_NOTIMPL;
            }
            return S_OK;
        }
        case kRecv:
        default:
            if (!Is(sub, kI420) && !Is(sub, kYUY2) && !Is(sub, kYV12) && !Is(sub, kNV12)) {
                return E_INVALIDARG;
            }
            return Is(format, kFormatVideoInfo) || Is(format, kFormatVideoInfo2) ? S_OK : E_NOTIMPL;
    }
}

// Whether the pin converts frames of this type: YV12 on the capture pin
// (re-ordered into I420) and NV12 there (its chroma pairs split into I420's
// planes) unless the encoder device sends them, RGB24 on the preview pin
// (into YUY2).
inline bool Converts(Pin pin, const AM_MEDIA_TYPE& mt, bool device = false)
{
    return (pin == kCapture && !device && (Is(mt.subtype, kYV12) || Is(mt.subtype, kNV12))) ||
           (pin == kPreview && Is(mt.subtype, kRGB24));
}

struct Required {
    LONG width = TARVELIN_DEFAULT_WIDTH;
    LONG height = TARVELIN_DEFAULT_HEIGHT;
    LONG frameRate = TARVELIN_DEFAULT_FRAME_RATE;
};

// The record reported for a newly set type: the major type and subtype (the
// converted subtype as what it becomes; the encoder device's YV12 and NV12
// are handed on, and reported, as they came); size and rate from a readable
// VideoInfo or VideoInfo2 block (a rate only from a non-zero duration, whole
// frames per second truncated; otherwise the previous record's rate); for any
// other format, and an unreadable block, the defaults.
inline VideoFormatInfo Report(Pin pin, const VideoFormatInfo& previous, const AM_MEDIA_TYPE& mt,
                              const Required& defaults, bool device = false)
{
    VideoFormatInfo info = previous;
    info.majortype = mt.majortype;
    info.subtype = mt.subtype;
    if (Converts(pin, mt, device) && pin == kCapture) {
        info.subtype = kI420;
    }
    if (pin == kPreview && Is(mt.subtype, kRGB24)) {
        info.subtype = kYUY2;
    }
    const BlockFields block = ReadBlock(mt);
    const bool sized = Is(mt.formattype, kFormatVideoInfo) || Is(mt.formattype, kFormatVideoInfo2);
    if (sized && block.readable) {
        info.width = block.width;
        info.height = block.height;
        if (block.duration != 0) {
            info.frameRate = static_cast<LONG>(10000000LL / block.duration);
        }
    } else {
        info.width = defaults.width;
        info.height = defaults.height;
        info.frameRate = defaults.frameRate;
    }
    return info;
}

// A unit record's format fields: the subtype as delivered, the frame size
// without signs, and the bytes per row of the first plane (4:2:0 planar: the
// width; YUY2: twice it; RGB32: four times; RGB24: three times, padded to 4;
// anything else, the encoded stream included: 0).
struct UnitFormat {
    GUID subtype = kNull;
    LONG width = 0;
    LONG height = 0;
    LONG stride = 0;
};

inline UnitFormat DescribeUnits(const GUID& subtype, LONG width, LONG height)
{
    UnitFormat f;
    f.subtype = subtype;
    const int64_t w = width < 0 ? -int64_t{width} : width;
    const int64_t h = height < 0 ? -int64_t{height} : height;
    f.width = static_cast<LONG>(w);
    f.height = static_cast<LONG>(h);
    int64_t stride = 0;
    if (Is(subtype, kI420) || Is(subtype, kYV12) || Is(subtype, kNV12)) {
        stride = w;
    } else if (Is(subtype, kYUY2)) {
        stride = 2 * w;
    } else if (Is(subtype, kRGB32)) {
        stride = 4 * w;
    } else if (Is(subtype, kRGB24)) {
        stride = (3 * w + 3) / 4 * 4;
    }
    f.stride = static_cast<LONG>(stride);
    return f;
}

// The recv pin's units as a type describes them: its own subtype and the
// size of a readable VideoInfo or VideoInfo2 block (else 0 x 0).
inline UnitFormat DescribeRecvUnits(const AM_MEDIA_TYPE& mt)
{
    const BlockFields block = ReadBlock(mt);
    const bool sized = block.readable && (Is(mt.formattype, kFormatVideoInfo) || Is(mt.formattype, kFormatVideoInfo2));
    return DescribeUnits(mt.subtype, sized ? block.width : 0, sized ? block.height : 0);
}

inline bool SameRecord(const VideoFormatInfo& a, const VideoFormatInfo& b)
{
    return std::memcmp(&a, &b, sizeof(VideoFormatInfo)) == 0;
}

// A media type with its own format block of exactly cbFormat bytes (or none).
class OwnedType {
public:
    OwnedType() { std::memset(&m_mt, 0, sizeof(m_mt)); }
    OwnedType(const OwnedType&) = delete;
    OwnedType& operator=(const OwnedType&) = delete;
    OwnedType(OwnedType&& other) noexcept : m_mt(other.m_mt), m_block(std::move(other.m_block))
    {
        std::memset(&other.m_mt, 0, sizeof(other.m_mt));
    }
    OwnedType& operator=(OwnedType&& other) noexcept
    {
        m_mt = other.m_mt;
        m_block = std::move(other.m_block);
        std::memset(&other.m_mt, 0, sizeof(other.m_mt));
        return *this;
    }

    // A copy as the pin keeps a type it was given: the block copied when it
    // is present and not empty, else none and a cbFormat of 0.
    static OwnedType Kept(const AM_MEDIA_TYPE& source)
    {
        OwnedType copy;
        copy.m_mt = source;
        copy.m_mt.pUnk = nullptr;
        copy.m_mt.pbFormat = nullptr;
        if (source.pbFormat && source.cbFormat > 0) {
            copy.AdoptCopy(source.pbFormat, source.cbFormat);
        } else {
            copy.m_mt.cbFormat = 0;
        }
        return copy;
    }
    // A copy as a sample hands its type over in task memory: the block copied
    // when present and not empty, else none; cbFormat as it was.
    static OwnedType Handed(const AM_MEDIA_TYPE& source)
    {
        OwnedType copy;
        copy.m_mt = source;
        copy.m_mt.pUnk = nullptr;
        copy.m_mt.pbFormat = nullptr;
        if (source.pbFormat && source.cbFormat > 0) {
            copy.AdoptCopy(source.pbFormat, source.cbFormat);
        }
        return copy;
    }

    void SetBlock(std::unique_ptr<uint8_t[]> block, ULONG cbFormat, bool present)
    {
        m_block = std::move(block);
        m_mt.cbFormat = cbFormat;
        m_mt.pbFormat = present ? m_block.get() : nullptr;
    }

    AM_MEDIA_TYPE& mt() { return m_mt; }
    const AM_MEDIA_TYPE& mt() const { return m_mt; }

private:
    void AdoptCopy(const BYTE* bytes, ULONG count)
    {
        m_block.reset(new uint8_t[count]);
        std::memcpy(m_block.get(), bytes, count);
        m_mt.pbFormat = m_block.get();
        m_mt.cbFormat = count;
    }

    AM_MEDIA_TYPE m_mt;
    std::unique_ptr<uint8_t[]> m_block;
};

// Two types are the same when their identifiers, cbFormat and block bytes
// agree; a missing block equals only a missing block, or any when cbFormat is 0.
inline bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b)
{
    if (!Is(a.majortype, b.majortype) || !Is(a.subtype, b.subtype) || !Is(a.formattype, b.formattype) ||
        a.cbFormat != b.cbFormat) {
        return false;
    }
    if (!a.pbFormat || !b.pbFormat) {
        return (!a.pbFormat && !b.pbFormat) || a.cbFormat == 0;
    }
    return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

// --- Decoding types from fuzz input ---------------------------------------

// One of the known identifiers (half of the choices), a one-byte near miss of
// one, or sixteen bytes from the input.
inline GUID PickGuid(fuzz::Reader& in, const GUID* known, size_t count)
{
    const uint8_t selector = in.U8();
    GUID guid = known[(selector >> 2) % count];
    switch (selector & 3) {
        case 2: {
            uint8_t bytes[sizeof(GUID)];
            std::memcpy(bytes, &guid, sizeof(bytes));
            const size_t at = in.U8() % sizeof(bytes);
            bytes[at] ^= static_cast<uint8_t>(in.U8() | 1);
            std::memcpy(&guid, bytes, sizeof(bytes));
            break;
        }
        case 3:
            in.Bytes(&guid, sizeof(guid));
            break;
        default:
            break;
    }
    return guid;
}

inline const GUID kMajorTypes[] = {kVideo, kVideo, kVideo, kAudio, kNull};
// NV12 last, so that the inputs that pick the others by index keep their meaning.
inline const GUID kSubtypes[] = {kEncoded, kI420, kYV12, kYUY2, kRGB24, kRGB32, kUYVY, kRGB555, kNV12};
inline const GUID kFormatTypes[] = {kFormatVideoInfo, kFormatVideoInfo2, kFormatNone, kFormatMpeg2Video, kNull};

// A media type from the input:
//   major, subtype, format type  (PickGuid each)
//   u8 shape: bits 0-2 cbFormat (0, 88, 112, 87, 111, 136, 89, or u16 % 4097);
//             bit 3 pbFormat null; bits 4-5 frame size written into the
//             block (required size, required + deltas, input values, none);
//             bits 6-7 duration (333333, 0, input value, none)
//   u32 seed of the block's bytes, then the deltas or values the shape asks for.
// The frame size is written at both layouts' offsets where the block has room.
inline OwnedType DecodeType(fuzz::Reader& in, LONG requiredWidth, LONG requiredHeight)
{
    OwnedType type;
    AM_MEDIA_TYPE& mt = type.mt();
    mt.majortype = PickGuid(in, kMajorTypes, sizeof(kMajorTypes) / sizeof(kMajorTypes[0]));
    mt.subtype = PickGuid(in, kSubtypes, sizeof(kSubtypes) / sizeof(kSubtypes[0]));
    mt.formattype = PickGuid(in, kFormatTypes, sizeof(kFormatTypes) / sizeof(kFormatTypes[0]));
    mt.bFixedSizeSamples = TRUE;
    const uint8_t shape = in.U8();
    static const ULONG kLengths[] = {0, 88, 112, 87, 111, 136, 89};
    const ULONG cbFormat = (shape & 7) < 7 ? kLengths[shape & 7] : in.U16() % 4097u;
    const bool present = (shape & 8) == 0;
    std::unique_ptr<uint8_t[]> block(new uint8_t[cbFormat]);
    fuzz::FillBytes(block.get(), cbFormat, in.U32());

    LONG width = requiredWidth;
    LONG height = requiredHeight;
    bool writeSize = true;
    switch ((shape >> 4) & 3) {
        case 1:
            // Wrapping, for required sizes at the ends of the range.
            width =
                static_cast<LONG>(static_cast<uint32_t>(width) + static_cast<uint32_t>(static_cast<int8_t>(in.U8())));
            height =
                static_cast<LONG>(static_cast<uint32_t>(height) + static_cast<uint32_t>(static_cast<int8_t>(in.U8())));
            break;
        case 2:
            width = in.I32();
            height = in.I32();
            break;
        case 3:
            writeSize = false;
            break;
        default:
            break;
    }
    int64_t duration = 333333;
    bool writeDuration = true;
    switch (shape >> 6) {
        case 1:
            duration = 0;
            break;
        case 2:
            duration = in.I64();
            break;
        case 3:
            writeDuration = false;
            break;
        default:
            break;
    }
    for (size_t widthAt : {size_t{52}, size_t{76}}) {
        if (writeSize && cbFormat >= widthAt + 8) {
            std::memcpy(block.get() + widthAt, &width, 4);
            std::memcpy(block.get() + widthAt + 4, &height, 4);
        }
    }
    if (writeDuration && cbFormat >= 48) {
        std::memcpy(block.get() + 40, &duration, 8);
    }
    type.SetBlock(std::move(block), cbFormat, present);
    return type;
}

// Format reports as the host's callback received them, in order.
struct ReportSeen {
    void* context;
    VideoFormatInfo info;
    int size;
};

inline std::vector<ReportSeen>& Reports()
{
    static std::vector<ReportSeen> reports;
    return reports;
}

inline void RecordFormat(void* context, VideoFormatInfo* info, int size)
{
    Reports().push_back({context, *info, size});
}

}  // namespace model
