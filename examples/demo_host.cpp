// Demo host: what a host application sees of the registered module.
//
// Run it under Wine with examples/run_demo.sh, which registers the module with
// regsvr32 in a fresh private prefix first. It prints the COM registration
// keys, the filter mapper's entry, and the filter created through COM with its
// pins and control interface; then it builds a graph in which a test source
// feeds each of the three pins, runs it, and shows what the host's callbacks
// received. Each part is one step of the table in main().
#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/graph.h"
#include "support/media_types.h"
#include "support/test_source.h"

#include <initguid.h>
#include "tarvelin.h"

using Microsoft::WRL::ComPtr;
using tvtest::VideoFormat;

namespace {

std::wstring GuidText(REFGUID guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// Prints a key's values and, indented, its subkeys.
void PrintKey(HKEY parent, const std::wstring& path, const std::wstring& label, int depth)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        std::printf("%*s%ls: not present\n", depth * 2, "", label.c_str());
        return;
    }
    std::printf("%*s%ls\n", depth * 2, "", label.c_str());
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLen = 256, type = 0;
        BYTE data[1024] = {};
        DWORD dataLen = sizeof data - sizeof(wchar_t);
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS)
            break;
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            std::printf("%*s%-16ls = %ls\n", depth * 2 + 2, "", nameLen ? name : L"(default)",
                        reinterpret_cast<wchar_t*>(data));
        else
            std::printf("%*s%-16ls : %lu bytes of type %lu\n", depth * 2 + 2, "", nameLen ? name : L"(default)",
                        dataLen, type);
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLen = 256;
        if (RegEnumKeyExW(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        PrintKey(key, name, name, depth + 1);
    }
    RegCloseKey(key);
}

HRESULT ShowRegistration()
{
    const std::wstring path = L"CLSID\\" + GuidText(CLSID_Tarvelin);
    PrintKey(HKEY_CLASSES_ROOT, path, L"HKEY_CLASSES_ROOT\\" + path, 1);
    HKEY key = nullptr;
    LONG err = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
    if (key)
        RegCloseKey(key);
    return HRESULT_FROM_WIN32(err);
}

const char* MeritName(DWORD merit)
{
    switch (merit) {
        case MERIT_PREFERRED:
            return "MERIT_PREFERRED";
        case MERIT_NORMAL:
            return "MERIT_NORMAL";
        case MERIT_UNLIKELY:
            return "MERIT_UNLIKELY";
        case MERIT_DO_NOT_USE:
            return "MERIT_DO_NOT_USE";
        default:
            return "";
    }
}

// Finds the filter among the filter mapper's entries and prints its name and merit.
HRESULT ShowMapperEntry()
{
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper));
    if (FAILED(hr))
        return hr;
    ComPtr<IEnumMoniker> en;
    hr = mapper->EnumMatchingFilters(&en, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                     nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    int found = 0;
    ComPtr<IMoniker> moniker;
    while (en->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))))
            continue;
        VARIANT clsid, name, data;
        VariantInit(&clsid);
        VariantInit(&name);
        VariantInit(&data);
        GUID id = GUID_NULL;
        if (SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR)
            CLSIDFromString(clsid.bstrVal, &id);
        if (IsEqualGUID(id, CLSID_Tarvelin)) {
            ++found;
            bag->Read(L"FriendlyName", &name, nullptr);
            bag->Read(L"FilterData", &data, nullptr);
            DWORD head[3] = {};  // version, merit, pin count
            void* bytes = nullptr;
            if (data.vt == (VT_ARRAY | VT_UI1) && data.parray->rgsabound[0].cElements >= sizeof head &&
                SUCCEEDED(SafeArrayAccessData(data.parray, &bytes))) {
                std::memcpy(head, bytes, sizeof head);
                SafeArrayUnaccessData(data.parray);
            }
            std::printf("  name   %ls\n  class  %ls\n  merit  0x%08lX %s\n  pins   %lu registered\n",
                        name.vt == VT_BSTR ? name.bstrVal : L"?", GuidText(id).c_str(), head[1], MeritName(head[1]),
                        head[2]);
        }
        VariantClear(&clsid);
        VariantClear(&name);
        VariantClear(&data);
    }
    if (!found)
        std::printf("  no entry for %ls\n", GuidText(CLSID_Tarvelin).c_str());
    return found == 1 ? S_OK : E_FAIL;
}

const wchar_t* DirectionName(PIN_DIRECTION dir) { return dir == PINDIR_INPUT ? L"input" : L"output"; }

HRESULT ShowPins(IBaseFilter* filter)
{
    ComPtr<IEnumPins> en;
    HRESULT hr = filter->EnumPins(&en);
    if (FAILED(hr))
        return hr;
    ComPtr<IPin> pin;
    for (int n = 1; en->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK; ++n) {
        PIN_INFO info = {};
        LPWSTR id = nullptr;
        pin->QueryPinInfo(&info);
        if (info.pFilter)
            info.pFilter->Release();
        pin->QueryId(&id);
        ComPtr<IPin> peer;
        const bool connected = pin->ConnectedTo(&peer) == S_OK;
        std::printf("    %d. %-12ls %-6ls id \"%ls\"%s\n", n, info.achName, DirectionName(info.dir), id ? id : L"",
                    connected ? "  connected" : "");
        CoTaskMemFree(id);
    }
    return S_OK;
}

// Creates the filter through COM and shows where it came from, its pins and ITarvelin.
HRESULT ShowFilter()
{
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(CLSID_Tarvelin, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter));
    if (FAILED(hr))
        return hr;
    // The module that holds the object's function table is the one COM loaded.
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = L"?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(*reinterpret_cast<void**>(filter.Get())), &module))
        GetModuleFileNameW(module, path, MAX_PATH);
    std::printf("  loaded from  %ls\n  pins\n", path);
    hr = ShowPins(filter.Get());
    if (FAILED(hr))
        return hr;
    ComPtr<ITarvelin> control;
    hr = filter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control.GetAddressOf()));
    std::printf("  ITarvelin    %s\n", SUCCEEDED(hr) ? "available" : "missing");
    return hr;
}

// What one pin's sample callback saw: the units, their sizes, a CRC-32 over
// all their bytes in order, and whether they came on the source's thread.
class StreamLog {
public:
    StreamLog() { InitializeCriticalSection(&lock_); }
    ~StreamLog() { DeleteCriticalSection(&lock_); }

    static void OnSample(void* context, BYTE* data, LONG length)
    {
        auto* self = static_cast<StreamLog*>(context);
        EnterCriticalSection(&self->lock_);
        if (self->units_ == 0 || length < self->minBytes_)
            self->minBytes_ = length;
        if (self->units_ == 0 || length > self->maxBytes_)
            self->maxBytes_ = length;
        ++self->units_;
        self->crc_ = Crc32(self->crc_, data, length);
        self->threads_.push_back(GetCurrentThreadId());
        LeaveCriticalSection(&self->lock_);
    }

    LONG units() const { return units_; }
    LONG minBytes() const { return minBytes_; }
    LONG maxBytes() const { return maxBytes_; }
    uint32_t crc() const { return ~crc_; }
    bool AllOnThread(DWORD thread) const
    {
        for (DWORD t : threads_)
            if (t != thread)
                return false;
        return !threads_.empty();
    }

private:
    static uint32_t Crc32(uint32_t crc, const BYTE* data, LONG length)
    {
        static uint32_t table[256];
        if (!table[1]) {
            for (uint32_t i = 0; i < 256; ++i) {
                uint32_t c = i;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                table[i] = c;
            }
        }
        for (LONG i = 0; i < length; ++i)
            crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
        return crc;
    }

    CRITICAL_SECTION lock_;
    LONG units_ = 0;
    LONG minBytes_ = 0;
    LONG maxBytes_ = 0;
    uint32_t crc_ = 0xFFFFFFFFu;
    std::vector<DWORD> threads_;
};

// The format reports of one pin; they arrive on the connecting thread.
struct FormatLog {
    std::vector<VideoFormatInfo> reports;
    std::vector<int> sizes;

    static void OnFormat(void* context, VideoFormatInfo* format, int size)
    {
        auto* self = static_cast<FormatLog*>(context);
        self->reports.push_back(*format);
        self->sizes.push_back(size);
    }
};

std::string SubtypeName(REFGUID subtype)
{
    for (VideoFormat f : {VideoFormat::YV12, VideoFormat::I420, VideoFormat::RGB24, VideoFormat::YUY2})
        if (IsEqualGUID(subtype, tvtest::Subtype(f)))
            return tvtest::Name(f);
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-...}", (unsigned long)subtype.Data1);
    return text;
}

const char* HrName(HRESULT hr)
{
    return hr == S_OK ? "S_OK" : hr == S_FALSE ? "S_FALSE" : SUCCEEDED(hr) ? "success" : "failure";
}

// One stream of the demo: a test source and the pin it feeds.
struct Plan {
    const wchar_t* pin;
    const wchar_t* source;
    VideoFormat format;
    LONG width, height;
    VideoFormat deliveredFormat;  // as the pin hands each unit over
    LONG deliveredBytes;          // likewise, per unit
};

const Plan kPlans[] = {
    {L"Capture In", L"Capture source", VideoFormat::YV12, 1280, 720, VideoFormat::I420, 1280 * 720 * 3 / 2},
    {L"Preview In", L"Preview source", VideoFormat::RGB24, 1280, 720, VideoFormat::YUY2, 1280 * 720 * 2},
    {L"Recv In", L"Recv source", VideoFormat::YV12, 176, 144, VideoFormat::YV12, 176 * 144 * 3 / 2},
};

// What the host saw of one stream.
struct Stream {
    const Plan* plan = nullptr;
    StreamLog samples;
    FormatLog formats;
    ComPtr<tvtest::TestSource> src;
};

const int kDemoFrames = 5;
const REFERENCE_TIME kDemoFrameTime = 333333;  // 30 frames per second

// A graph with the filter and one test source per pin: connect, run, push a
// few frames on every source at once, stop, and show what arrived.
HRESULT ShowStreams()
{
    Stream streams[3];
    for (int i = 0; i < 3; ++i)
        streams[i].plan = &kPlans[i];
    Stream& capture = streams[0];
    Stream& preview = streams[1];
    Stream& recv = streams[2];

    tvtest::Graph g;
    HRESULT hr = g.Create();
    if (FAILED(hr))
        return hr;
    ComPtr<IBaseFilter> filter;
    hr = g.AddNew(CLSID_Tarvelin, L"Vellox Video Transfer", &filter);
    if (FAILED(hr))
        return hr;
    ComPtr<ITarvelin> control;
    hr = filter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    control->SetCaptureCallback(StreamLog::OnSample, &capture.samples);
    control->SetPreviewCallback(StreamLog::OnSample, &preview.samples);
    control->SetRecvCallback(StreamLog::OnSample, &recv.samples);
    control->SetCaptureFormatCallback(FormatLog::OnFormat, &capture.formats);
    control->SetPreviewFormatCallback(FormatLog::OnFormat, &preview.formats);

    std::printf("  connected\n");
    for (Stream& s : streams) {
        const Plan& p = *s.plan;
        tvtest::MediaType type = tvtest::VideoInfoType(p.format, p.width, p.height, kDemoFrameTime);
        s.src.Attach(tvtest::TestSource::Create(*type));
        s.src->SetAllocatorRequest({2, 0, 1, 0});
        hr = g.graph->AddFilter(s.src.Get(), p.source);
        ComPtr<IPin> in;
        if (SUCCEEDED(hr))
            hr = filter->FindPin(p.pin, &in);
        if (SUCCEEDED(hr))
            hr = g.graph->ConnectDirect(s.src->OutputPin(), in.Get(), nullptr);
        std::printf("    %-16ls %-5s %4ldx%-4ld -> %ls%s\n", p.source, tvtest::Name(p.format), p.width, p.height, p.pin,
                    SUCCEEDED(hr) ? "" : "  FAILED");
        if (FAILED(hr))
            return hr;
    }

    std::printf("  format reports, made while connecting\n");
    for (Stream* s : {&capture, &preview}) {
        for (size_t i = 0; i < s->formats.reports.size(); ++i) {
            const VideoFormatInfo& f = s->formats.reports[i];
            std::printf("    %-11ls %ld x %ld, %ld fps, %s / %s, %d bytes\n", s->plan->pin, f.width, f.height,
                        f.frameRate, IsEqualGUID(f.majortype, MEDIATYPE_Video) ? "Video" : "?",
                        SubtypeName(f.subtype).c_str(), s->formats.sizes[i]);
        }
        if (s->formats.reports.empty())
            std::printf("    %-11ls none\n", s->plan->pin);
    }

    hr = g.control->Run();
    std::printf("  run            IMediaControl::Run answered 0x%08lX (%s)\n", (unsigned long)hr, HrName(hr));
    if (FAILED(hr))
        return hr;
    bool pushedAll = true;
    for (Stream& s : streams) {
        std::vector<tvtest::SampleToPush> frames;
        const LONG bytes = tvtest::FrameBytes(s.plan->format, s.plan->width, s.plan->height);
        for (int i = 0; i < kDemoFrames; ++i)
            frames.push_back({tvtest::PatternBytes(bytes, (BYTE)(17 * i))});
        pushedAll = s.src->StartPush(frames) && pushedAll;
    }
    for (Stream& s : streams) {
        std::vector<HRESULT> results;
        const bool done = s.src->WaitPush(30000, &results);
        for (HRESULT r : results)
            pushedAll = pushedAll && r == S_OK;
        pushedAll = pushedAll && done && results.size() == kDemoFrames;
    }
    std::printf("  pushed         %d frames on each source, all three sources at once, each on its own thread%s\n",
                kDemoFrames, pushedAll ? "" : " (some pushes FAILED)");
    hr = g.control->Stop();
    std::printf("  stop           IMediaControl::Stop answered 0x%08lX (%s)\n\n", (unsigned long)hr, HrName(hr));

    bool asExpected = pushedAll;
    std::printf("    %-10s  %-26s  %-26s  %-8s  %s\n", "pin", "pushed", "delivered", "CRC-32",
                "on the source's thread");
    for (Stream& s : streams) {
        const Plan& p = *s.plan;
        const StreamLog& log = s.samples;
        char pushed[40], delivered[40];
        std::snprintf(pushed, sizeof pushed, "%d x %7ld bytes %s", kDemoFrames,
                      tvtest::FrameBytes(p.format, p.width, p.height), tvtest::Name(p.format));
        if (log.minBytes() == log.maxBytes())
            std::snprintf(delivered, sizeof delivered, "%ld x %7ld bytes %s", log.units(), log.maxBytes(),
                          tvtest::Name(p.deliveredFormat));
        else
            std::snprintf(delivered, sizeof delivered, "%ld x %ld..%ld bytes", log.units(), log.minBytes(),
                          log.maxBytes());
        const bool onThread = log.AllOnThread(s.src->PushThreadId());
        std::printf("    %-10ls  %-26s  %-26s  %08lX  %s\n", p.pin, pushed, delivered, (unsigned long)log.crc(),
                    onThread ? "yes" : "no");
        asExpected = asExpected && onThread && log.units() == kDemoFrames && log.minBytes() == p.deliveredBytes &&
                     log.maxBytes() == p.deliveredBytes;
    }
    std::printf("    (CRC-32 over every byte the pin's callback received, in order)\n");
    std::printf("\n  %s\n", asExpected ? "Every pushed frame reached the host once, in the size the pin delivers."
                                       : "Not every frame arrived as expected.");
    return hr == S_OK && asExpected ? S_OK : E_FAIL;
}

struct Step {
    const char* title;
    HRESULT (*run)();
};

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    const Step steps[] = {
        {"Registration keys", ShowRegistration},
        {"Filter mapper entry", ShowMapperEntry},
        {"Filter created through COM", ShowFilter},
        {"Three streams through a graph", ShowStreams},
    };
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int failed = 0;
    for (const Step& step : steps) {
        std::printf("\n%s\n", step.title);
        HRESULT hr = step.run();
        if (FAILED(hr)) {
            std::printf("  failed: 0x%08lX\n", (unsigned long)hr);
            ++failed;
        }
    }
    CoUninitialize();
    std::printf("\n%s\n", failed ? "Some steps failed." : "Done.");
    return failed ? 1 : 0;
}
