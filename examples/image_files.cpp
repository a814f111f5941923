/*
 * Writes 24-bit pictures to disk as PNG or PPM and prepares the folders and paths for them. The
 * PNG writer hands the pixels to WIC as they are, while the PPM writer builds the whole file in
 * memory with the colour order reversed. The path helpers are independent of both writers; a
 * folder has to exist before a picture is written into it.
 */
#include "image_files.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <cstdio>
#include <vector>

namespace demo {

using Microsoft::WRL::ComPtr;

HRESULT WritePng(const std::wstring& path, const tvtest::BgrImage& image)
{
    ComPtr<IWICImagingFactory> factory;
    // COM must already be initialised on the calling thread. From here each step runs only if the
    // one before succeeded, so hr ends up holding the first failure.
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
    ComPtr<IWICStream> stream;
    if (SUCCEEDED(hr))
        hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
    ComPtr<IWICBitmapEncoder> encoder;
    if (SUCCEEDED(hr))
        hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr))
        hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    if (SUCCEEDED(hr))
        hr = encoder->CreateNewFrame(&frame, &options);
    if (SUCCEEDED(hr))
        hr = frame->Initialize(options.Get());
    if (SUCCEEDED(hr))
        hr = frame->SetSize((UINT)image.width, (UINT)image.height);
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(hr))
        hr = frame->SetPixelFormat(&format);
    // The encoder may answer with another format it would rather take.
    if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
        hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr)) {
        // Rows are packed without padding: 642 pixels take 1926 bytes, not a multiple of 4.
        const UINT stride = (UINT)image.width * 3;
        hr = frame->WritePixels((UINT)image.height, stride, stride * (UINT)image.height,
                                const_cast<BYTE*>(image.pixels.data()));
    }
    // The frame has to be committed before the encoder, whose commit completes the file.
    if (SUCCEEDED(hr))
        hr = frame->Commit();
    if (SUCCEEDED(hr))
        hr = encoder->Commit();
    return hr;
}

bool WritePpm(const std::wstring& path, const tvtest::BgrImage& image)
{
    char head[64];
    const int headLen = std::snprintf(head, sizeof head, "P6\n%ld %ld\n255\n", image.width, image.height);
    std::vector<BYTE> bytes(head, head + headLen);
    bytes.reserve(bytes.size() + image.pixels.size());
    // Pixels are stored blue, green, red and PPM wants red first, so 10 20 30 is written as 30 20
    // 10.
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        bytes.push_back(image.pixels[i + 2]);
        bytes.push_back(image.pixels[i + 1]);
        bytes.push_back(image.pixels[i]);
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr) && written == bytes.size();
    // CloseHandle comes first in the expression so that the handle is closed after a failed write
    // too.
    return CloseHandle(file) && ok;
}

bool EnsureFolder(const std::wstring& path)
{
    // Each missing folder on the way, from the first below the root.
    const wchar_t* separators = L"\\/";
    // Starting at index 3 steps over a root such as "C:\". For "C:\out\a\b" the loop makes
    // "C:\out" and "C:\out\a"; the call after it makes the full path.
    for (size_t at = path.find_first_of(separators, 3); at != std::wstring::npos;
         at = path.find_first_of(separators, at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(path.c_str(), nullptr);
    // CreateDirectoryW also fails for a folder that exists, so its results are ignored and the
    // attributes decide.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring JoinPath(const std::wstring& folder, const wchar_t* name)
{
    std::wstring path = folder;
    // An empty folder gives the bare name, not a path at the root of the drive.
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    return path + name;
}

}  // namespace demo
