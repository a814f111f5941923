// Playing an AVI file into the registered module under Wine: the host writes
// an uncompressed 1280x720 AVI file (YUY2 or I420, 8 frames at 30 fps, each
// frame different), adds it to a graph of Wine's filter graph manager with
// AddSourceFilter and lets intelligent connect (IGraphBuilder::Connect) join
// the file source's output to "Recv In" or "Capture In". The graph runs with
// no clock and must signal completion (EC_COMPLETE from the filter, which is
// the graph's only renderer); each frame must have reached the host's sample
// callback byte for byte and in order.
//
//   file_playback_host [recv] [capture]     (default: both pins)
//
// Wine's file source and AVI splitter sit on GStreamer: without its base and
// good plug-ins for the prefix's architecture the connection fails.
#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/avi_file.h"
#include "support/check.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/process_figures.h"
#include "support/threads.h"

// Defines the module's identifiers in this file.
#include <initguid.h>
#include "tarvelin.h"

using namespace tvtest;

namespace {

const LONG kWidth = 1280;
const LONG kHeight = 720;
const DWORD kRate = 30;
const int kFrames = 8;
const DWORD kCompletionMs = 10000;
// Bounds of the graph's own calls, which would otherwise hang the host.
const DWORD kCallMs = 30000;

// What the sample callback saw, under a lock (it runs on the splitter's thread).
class SampleLog {
public:
    SampleLog() { InitializeCriticalSection(&lock_); }
    ~SampleLog() { DeleteCriticalSection(&lock_); }
    SampleLog(const SampleLog&) = delete;
    SampleLog& operator=(const SampleLog&) = delete;

    void Add(const BYTE* data, LONG length)
    {
        EnterCriticalSection(&lock_);
        units_.emplace_back(data, data + length);
        LeaveCriticalSection(&lock_);
    }
    std::vector<std::vector<BYTE>> Take()
    {
        std::vector<std::vector<BYTE>> units;
        EnterCriticalSection(&lock_);
        units.swap(units_);
        LeaveCriticalSection(&lock_);
        return units;
    }

private:
    CRITICAL_SECTION lock_;
    std::vector<std::vector<BYTE>> units_;
};

void OnSample(void* context, BYTE* data, LONG length)
{
    if (data && length > 0)
        static_cast<SampleLog*>(context)->Add(data, length);
}

// The capture pin's format reports.
struct FormatLog {
    volatile LONG count = 0;
    VideoFormatInfo last = {};
};

void OnFormat(void* context, VideoFormatInfo* format, int size)
{
    FormatLog* log = static_cast<FormatLog*>(context);
    if (format && size == (int)sizeof(VideoFormatInfo))
        log->last = *format;
    InterlockedIncrement(&log->count);
}

// Which written frame a delivered unit equals, or -1.
int WhichFrame(const std::vector<BYTE>& unit, const std::vector<std::vector<BYTE>>& frames)
{
    for (size_t i = 0; i < frames.size(); ++i)
        if (unit == frames[i])
            return (int)i;
    return -1;
}

void CheckUnits(const std::vector<std::vector<BYTE>>& units, const std::vector<std::vector<BYTE>>& frames)
{
    if (!CHECK_EQ(units.size(), frames.size())) {
        for (size_t i = 0; i < units.size(); ++i)
            std::printf("     unit %u: %u bytes, frame %d of the file\n", (unsigned)i, (unsigned)units[i].size(),
                        WhichFrame(units[i], frames));
    }
    for (size_t i = 0; i < units.size() && i < frames.size(); ++i) {
        tvcheck::Scope scope("frame %u", (unsigned)i);
        char detail[120] = "";
        const std::vector<BYTE>& a = units[i];
        const std::vector<BYTE>& e = frames[i];
        bool same = a.size() == e.size();
        if (!same) {
            std::snprintf(detail, sizeof detail, "length %u, expected %u", (unsigned)a.size(), (unsigned)e.size());
        } else {
            for (size_t k = 0; k < a.size(); ++k) {
                if (a[k] != e[k]) {
                    std::snprintf(detail, sizeof detail, "first difference at byte %u: 0x%02X, expected 0x%02X%s",
                                  (unsigned)k, a[k], e[k], WhichFrame(a, frames) >= 0 ? " (another frame)" : "");
                    same = false;
                    break;
                }
            }
        }
        tvcheck::report(same, __FILE__, __LINE__, "unit equals the frame in the file", detail);
    }
}

struct Movie {
    VideoFormat format;
    std::wstring path;
    std::vector<std::vector<BYTE>> frames;
};

struct PinCase {
    const char* arg;
    const wchar_t* pin;
    HRESULT (STDMETHODCALLTYPE ITarvelin::*setCallback)(SampleCallback, void*);
    bool reports;  // has a format callback
};

const PinCase kPins[] = {
    {"recv", L"Recv In", &ITarvelin::SetRecvCallback, false},
    {"capture", L"Capture In", &ITarvelin::SetCaptureCallback, true},
};

// Sets *noSplitter when no filter could be found between the file source and the pin.
void PlayFile(const Movie& movie, const PinCase& pc, bool* noSplitter)
{
    SampleLog log;  // outlives the filter, which holds its address
    FormatLog formats;
    ComPtr<IBaseFilter> filter;
    {
        Graph g;
        if (!CHECK_HR(g.Create(), S_OK))
            return;
        ComPtr<IMediaEvent> events;
        ComPtr<IMediaFilter> graphFilter;
        if (!CHECK_HR(g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf())),
                      S_OK) ||
            !CHECK_HR(g.graph.As(&graphFilter), S_OK))
            return;
        if (!CHECK_HR(g.AddNew(CLSID_Tarvelin, L"Vellox Video Transfer", &filter), S_OK))
            return;
        ComPtr<ITarvelin> control;
        if (!CHECK_HR(filter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control.GetAddressOf())), S_OK))
            return;
        tvcheck::checkHr(((*control.Get()).*pc.setCallback)(OnSample, &log), S_OK, __FILE__, __LINE__,
                         "ITarvelin::Set...Callback(OnSample, &log)");
        if (pc.reports)
            CHECK_HR(control->SetCaptureFormatCallback(OnFormat, &formats), S_OK);

        ComPtr<IPin> in;
        if (!CHECK_HR(filter->FindPin(pc.pin, &in), S_OK))
            return;
        ComPtr<IBaseFilter> source;
        if (!CHECK_HR(g.graph->AddSourceFilter(movie.path.c_str(), L"Source", &source), S_OK))
            return;
        ComPtr<IPin> out = NthPin(source.Get(), PINDIR_OUTPUT, 0);
        if (!CHECK(out))
            return;
        HRESULT hr = E_FAIL;
        BOUNDED(kCallMs, "IGraphBuilder::Connect", [&] { hr = g.graph->Connect(out.Get(), in.Get()); });
        if (!tvcheck::checkHr(hr, S_OK, __FILE__, __LINE__, "IGraphBuilder::Connect(file source output, our pin)")) {
            if (hr == VFW_E_CANNOT_CONNECT) {
                std::printf(
                    "     no path from the file source to \"%ls\": Wine's AVI splitter needs GStreamer's "
                    "base and good plug-ins for this prefix's architecture (Debian: "
                    "gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386; "
                    "scripts/install-deps.sh installs them)\n",
                    pc.pin);
                *noSplitter = true;
            }
            return;
        }

        // The stream reached our pin as it is in the file: no filter in between converted it.
        {
            AM_MEDIA_TYPE mt = {};
            if (CHECK_HR(in->ConnectionMediaType(&mt), S_OK)) {
                CHECK(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
                CHECK(IsEqualGUID(mt.subtype, Subtype(movie.format)));
                const bool vih = IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER);
                if (CHECK(vih)) {
                    const BITMAPINFOHEADER& bmi = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
                    CHECK_EQ(bmi.biWidth, kWidth);
                    CHECK_EQ(bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight, kHeight);
                }
                FreeMediaTypeBlock(mt);
            }
        }
        // One report of the connection that was kept, with the file's geometry and rate.
        if (pc.reports && CHECK_EQ(formats.count, 1)) {
            tvcheck::Scope scope("format report");
            CHECK_EQ(formats.last.width, kWidth);
            CHECK_EQ(formats.last.height < 0 ? -formats.last.height : formats.last.height, kHeight);
            CHECK_EQ(formats.last.frameRate, (LONG)kRate);
            CHECK(IsEqualGUID(formats.last.subtype, Subtype(movie.format)));
        }

        CHECK_HR(graphFilter->SetSyncSource(nullptr), S_OK);
        BOUNDED(kCallMs, "IMediaControl::Run", [&] { hr = g.control->Run(); });
        tvcheck::check(SUCCEEDED(hr), __FILE__, __LINE__, "IMediaControl::Run succeeded");
        LONG code = 0;
        BOUNDED(kCompletionMs + kCallMs, "IMediaEvent::WaitForCompletion",
                [&] { hr = events->WaitForCompletion(kCompletionMs, &code); });
        // The graph's only renderer is our filter: the graph completes once it has sent EC_COMPLETE,
        // which must follow the last frame.
        tvcheck::checkHr(hr, S_OK, __FILE__, __LINE__, "IMediaEvent::WaitForCompletion(10000, &code)");
        tvcheck::checkEq(code, EC_COMPLETE, __FILE__, __LINE__, "code == EC_COMPLETE");
        const std::vector<std::vector<BYTE>> units = log.Take();
        CheckUnits(units, movie.frames);

        BOUNDED(kCallMs, "IMediaControl::Stop", [&] { hr = g.control->Stop(); });
        tvcheck::checkHr(hr, S_OK, __FILE__, __LINE__, "IMediaControl::Stop");
        {
            tvcheck::Scope scope("after Stop");
            CHECK_EQ(log.Take().size(), 0);
        }
        std::printf("     %u of %d frames through \"%ls\"\n", (unsigned)units.size(), kFrames, pc.pin);
        BOUNDED(kCallMs, "releasing the graph", [&] {
            events.Reset();
            graphFilter.Reset();
            control.Reset();
            in.Reset();
            out.Reset();
            source.Reset();
            g.control.Reset();
            g.graph.Reset();
        });
    }
    // The graph let go of the filter: ours is the last reference.
    tvcheck::checkEq(filter.Detach()->Release(), 0, __FILE__, __LINE__, "final IBaseFilter::Release");
}

}  // namespace

int main(int argc, char** argv)
{
    tvcheck::init();
    const std::wstring module = tvtest::TarvelinModulePath();
    std::printf("module: %ls\n", module.empty() ? L"(TARVELIN_MODULE not set)" : module.c_str());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::vector<Movie> movies;
    for (VideoFormat format : {VideoFormat::YUY2, VideoFormat::I420}) {
        Movie movie;
        movie.format = format;
        movie.path =
            std::wstring(temp) + L"tarvelin-" + std::wstring(format == VideoFormat::YUY2 ? L"yuy2" : L"i420") + L".avi";
        AviVideo video = {format, kWidth, kHeight, kRate, {}};
        for (int i = 0; i < kFrames; ++i)
            video.frames.push_back(RandomBytes(FrameBytes(format, kWidth, kHeight), 500 + 10 * (int)format + i));
        tvcheck::Scope scope("%s file", Name(format));
        if (CHECK(WriteAviFile(movie.path.c_str(), video))) {
            movie.frames = video.frames;
            movies.push_back(movie);
        }
    }

    bool noSplitter = false;
    for (const PinCase& pc : kPins) {
        if (noSplitter)
            break;  // the other cases would fail alike
        bool chosen = argc < 2;
        for (int i = 1; i < argc; ++i)
            chosen = chosen || std::strcmp(argv[i], pc.arg) == 0;
        if (!chosen)
            continue;
        for (const Movie& movie : movies) {
            if (noSplitter)
                break;
            tvcheck::Scope scope("%s file into \"%ls\"", Name(movie.format), pc.pin);
            std::printf("== %s file into \"%ls\"\n", Name(movie.format), pc.pin);
            PlayFile(movie, pc, &noSplitter);
        }
    }
    for (const Movie& movie : movies)
        DeleteFileW(movie.path.c_str());

    // Everything is released: the module may be unloaded.
    const tvtest::DllCanUnloadNowFn canUnload = tvtest::CanUnloadNowExport(tvtest::LoadedTarvelinModule());
    if (CHECK(canUnload))
        CHECK_HR(canUnload(), S_OK);
    CoUninitialize();
    return tvcheck::finish();
}
