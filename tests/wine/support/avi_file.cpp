/*
 * Builds an uncompressed AVI file in memory and writes it to disk in one go. AviFileBytes lays
 * down the headers, the frames and the index in file order through a Riff buffer, and WriteAviFile
 * hands the result to the Win32 file calls. Each chunk is opened with a placeholder size that is
 * patched when it closes, so inner chunks must close before the lists that hold them. The frame
 * loop records the offsets that the index repeats afterwards.
 */
#include "avi_file.h"

#include <cstring>

namespace tvtest {

namespace {

// Takes exactly four characters plus the terminator; a literal of another length does not compile.
// The first character lands in the low byte, so U32 writes the code in reading order.
DWORD Fourcc(const char (&code)[5]) { return MAKEFOURCC(code[0], code[1], code[2], code[3]); }

DWORD Compression(VideoFormat format)
{
    switch (format) {
        case VideoFormat::YV12:
            return Fourcc("YV12");
        case VideoFormat::I420:
            return Fourcc("I420");
        case VideoFormat::YUY2:
            return Fourcc("YUY2");
        case VideoFormat::RGB24:
            break;
    }
    // RGB24 ends up here, since uncompressed RGB is marked by BI_RGB rather than by a character
    // code.
    return BI_RGB;
}

WORD BitCount(VideoFormat format)
{
    switch (format) {
        case VideoFormat::YV12:
        case VideoFormat::I420:
            // Average per pixel in 4:2:0: 8 bits of luma plus two chroma planes at a quarter of
            // the resolution, 8 + 2 + 2.
            return 12;
        case VideoFormat::YUY2:
            return 16;
        case VideoFormat::RGB24:
            break;
    }
    return 24;
}

// Little-endian writer with chunks whose sizes are filled in when they close.
class Riff {
public:
    void U16(WORD v)
    {
        bytes_.push_back((BYTE)v);
        bytes_.push_back((BYTE)(v >> 8));
    }
    void U32(DWORD v)
    {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back((BYTE)(v >> (8 * i)));
    }
    void Code(const char (&code)[5]) { U32(Fourcc(code)); }
    void Bytes(const void* data, size_t length)
    {
        const BYTE* p = static_cast<const BYTE*>(data);
        bytes_.insert(bytes_.end(), p, p + length);
    }
    // Opens a chunk (or a RIFF or LIST with its form type); gives the offset of its size field.
    size_t Open(const char (&id)[5])
    {
        Code(id);
        const size_t at = bytes_.size();
        // Placeholder that Close overwrites, using the offset returned here.
        U32(0);
        return at;
    }
    size_t OpenList(const char (&id)[5], const char (&type)[5])
    {
        const size_t at = Open(id);
        // Written after the size field, so the type's four bytes count towards the list's size.
        Code(type);
        return at;
    }
    // Closes a chunk: its size excludes the pad byte that keeps the next chunk on an even offset.
    void Close(size_t sizeAt)
    {
        // The 4 leaves out the size field itself. A 5-byte payload stores 5 here, then gets one
        // pad byte; an enclosing list closes later and so counts 6.
        const DWORD size = (DWORD)(bytes_.size() - sizeAt - 4);
        for (int i = 0; i < 4; ++i)
            bytes_[sizeAt + i] = (BYTE)(size >> (8 * i));
        if (size & 1)
            bytes_.push_back(0);
    }
    size_t Size() const { return bytes_.size(); }
    std::vector<BYTE>& Take() { return bytes_; }

private:
    std::vector<BYTE> bytes_;
};

const DWORD kAvifHasIndex = 0x10;
const DWORD kAviifKeyframe = 0x10;

}  // namespace

std::vector<BYTE> AviFileBytes(const AviVideo& v)
{
    const DWORD frameBytes = (DWORD)FrameBytes(v.format, v.width, v.height);
    const DWORD count = (DWORD)v.frames.size();
    // A negative height keeps its sign only in biHeight; the other headers take the plain row
    // count, e.g. -480 gives 480.
    const DWORD rows = (DWORD)(v.height < 0 ? -v.height : v.height);
    Riff f;
    const size_t riff = f.OpenList("RIFF", "AVI ");

    const size_t hdrl = f.OpenList("LIST", "hdrl");
    const size_t avih = f.Open("avih");     // MainAVIHeader, 56 bytes
    // Integer division: 25 fps gives 40000, 30 fps gives 33333. The rate must not be 0.
    f.U32(1000000 / v.framesPerSecond);     // dwMicroSecPerFrame
    f.U32(frameBytes * v.framesPerSecond);  // dwMaxBytesPerSec
    f.U32(0);                               // dwPaddingGranularity
    f.U32(kAvifHasIndex);                   // dwFlags
    f.U32(count);                           // dwTotalFrames
    f.U32(0);                               // dwInitialFrames
    f.U32(1);                               // dwStreams
    f.U32(frameBytes);                      // dwSuggestedBufferSize
    f.U32((DWORD)v.width);
    f.U32(rows);
    for (int i = 0; i < 4; ++i)
        f.U32(0);  // dwReserved
    f.Close(avih);

    const size_t strl = f.OpenList("LIST", "strl");
    const size_t strh = f.Open("strh");  // AVIStreamHeader, 56 bytes
    f.Code("vids");
    f.U32(Compression(v.format));  // fccHandler
    f.U32(0);                      // dwFlags
    f.U16(0);                      // wPriority
    f.U16(0);                      // wLanguage
    f.U32(0);                      // dwInitialFrames
    f.U32(1);                      // dwScale
    f.U32(v.framesPerSecond);      // dwRate
    f.U32(0);                      // dwStart
    f.U32(count);                  // dwLength
    f.U32(frameBytes);             // dwSuggestedBufferSize
    f.U32(0xFFFFFFFF);             // dwQuality: default
    f.U32(0);                      // dwSampleSize: one frame per chunk
    f.U16(0);                      // rcFrame
    f.U16(0);
    f.U16((WORD)v.width);
    f.U16((WORD)rows);
    f.Close(strh);
    const size_t strf = f.Open("strf");
    BITMAPINFOHEADER bmi = {};
    bmi.biSize = sizeof bmi;
    bmi.biWidth = v.width;
    bmi.biHeight = v.height;
    bmi.biPlanes = 1;
    bmi.biBitCount = BitCount(v.format);
    bmi.biCompression = Compression(v.format);
    bmi.biSizeImage = frameBytes;
    f.Bytes(&bmi, sizeof bmi);  // x86: already little-endian
    f.Close(strf);
    f.Close(strl);
    f.Close(hdrl);

    // idx1 offsets count from the 'movi' form type.
    const size_t movi = f.OpenList("LIST", "movi");
    // movi is the offset of the list's size field, and the form type follows those four bytes.
    const size_t moviType = movi + 4;
    std::vector<DWORD> offsets;
    for (const std::vector<BYTE>& frame : v.frames) {
        // Taken before Open, so it points at the chunk's id. The first frame gets 4; after a
        // 6-byte frame the next gets 4 + 8 + 6 = 18.
        offsets.push_back((DWORD)(f.Size() - moviType));
        const size_t chunk = f.Open("00dc");
        f.Bytes(frame.data(), frame.size());
        f.Close(chunk);
    }
    f.Close(movi);

    const size_t idx1 = f.Open("idx1");
    for (size_t i = 0; i < v.frames.size(); ++i) {
        f.Code("00dc");
        f.U32(kAviifKeyframe);
        f.U32(offsets[i]);
        // The unpadded length, equal to the size stored in the frame's own chunk.
        f.U32((DWORD)v.frames[i].size());
    }
    f.Close(idx1);
    f.Close(riff);
    // Take returns a reference to the member, so without the move the whole buffer would be
    // copied.
    return std::move(f.Take());
}

bool WriteAviFile(const wchar_t* path, const AviVideo& video)
{
    const std::vector<BYTE> bytes = AviFileBytes(video);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as failure too.
    const bool ok = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr) && written == bytes.size();
    // CloseHandle comes first so that the handle is closed even when the write failed.
    return CloseHandle(file) && ok;
}

}  // namespace tvtest
