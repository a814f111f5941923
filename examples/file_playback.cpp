#include "file_playback.h"

#include <dshow.h>
#include <wrl/client.h>

#include <string>

#include "pin_monitor.h"
#include "stream_report.h"
#include "support/graph.h"
#include "tarvelin.h"
#include "unit_monitor.h"
#include "video_subtypes.h"

using Microsoft::WRL::ComPtr;

namespace demo {

namespace {

// How long the first frame, and the first after a seek, may take to come.
const DWORD kFirstUnitMs = 10000;

std::string FlagsText(ULONG flags)
{
    std::string text;
    const struct {
        ULONG flag;
        const char* name;
    } names[] = {{TARVELIN_SYNC_POINT, "sync point"},
                 {TARVELIN_DISCONTINUITY, "discontinuity"},
                 {TARVELIN_FORMAT_CHANGED, "format changed"},
                 {TARVELIN_LATE, "late"}};
    for (const auto& n : names)
        if (flags & n.flag)
            text += std::string(text.empty() ? "" : ", ") + n.name;
    return text.empty() ? "no flags" : text;
}

// The connected type of "Recv In", e.g. "YUY2 320x240, 30.00 fps".
std::string ConnectionText(IPin* pin)
{
    AM_MEDIA_TYPE mt = {};
    if (FAILED(pin->ConnectionMediaType(&mt)))
        return "unknown type";
    std::string text = SubtypeName(mt.subtype);
    const BITMAPINFOHEADER* bmi = nullptr;
    REFERENCE_TIME frame = 0;
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        bmi = &vih->bmiHeader;
        frame = vih->AvgTimePerFrame;
    } else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
        bmi = &vih->bmiHeader;
        frame = vih->AvgTimePerFrame;
    }
    char part[64];
    if (bmi) {
        std::snprintf(part, sizeof part, " %ldx%ld", bmi->biWidth, bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight);
        text += part;
    }
    if (frame > 0) {
        std::snprintf(part, sizeof part, ", %.2f fps", 1e7 / (double)frame);
        text += part;
    }
    tvtest::FreeMediaTypeBlock(mt);
    return text;
}

const char* KnownName(HRESULT hr)
{
    switch (hr) {
        case E_NOTIMPL:
            return " (E_NOTIMPL)";
        case E_FAIL:
            return " (E_FAIL)";
        case VFW_E_CANNOT_CONNECT:
            return " (VFW_E_CANNOT_CONNECT)";
        default:
            return "";
    }
}

}  // namespace

int PlayFile(const DemoOptions& o, Console& console, HANDLE stop)
{
    int failures = 0;
    // The monitors outlive the graph, whose filter holds their addresses.
    PinMonitor samples(L"Recv In", o.snapshotFrame);
    UnitMonitor units;

    console.Print("\nGraph");
    tvtest::Graph g;
    ComPtr<IBaseFilter> filter, source;
    ComPtr<ITarvelin2> control;
    HRESULT hr = g.Create();
    if (SUCCEEDED(hr))
        hr = g.AddNew(CLSID_Tarvelin, TARVELIN_FILTER_NAME, &filter);
    if (SUCCEEDED(hr))
        hr = filter->QueryInterface(IID_PPV_ARGS(control.GetAddressOf()));
    if (SUCCEEDED(hr))
        hr = control->SetRecvCallback(PinMonitor::OnSample, &samples);
    if (SUCCEEDED(hr))
        hr = control->SetUnitCallback(TARVELIN_RECV, UnitMonitor::OnUnit, &units, UnitMonitor::OnRelease);
    if (SUCCEEDED(hr))
        hr = control->SetClockPacing(o.pace ? TRUE : FALSE);
    if (FAILED(hr)) {
        console.Print("  the filter could not be set up: 0x%08lX", (unsigned long)hr);
        return 1;
    }
    console.Print("  Vellox Video Transfer: sample and unit callbacks on Recv In%s",
                  o.pace ? ", paced by the graph's clock" : "");

    ComPtr<IPin> in;
    hr = filter->FindPin(TARVELIN_PIN_RECV, &in);
    if (SUCCEEDED(hr))
        hr = g.graph->AddSourceFilter(o.file.c_str(), L"File Source", &source);
    if (FAILED(hr)) {
        console.Print("  %ls cannot be opened: 0x%08lX", o.file.c_str(), (unsigned long)hr);
        return 1;
    }
    ComPtr<IPin> out = tvtest::NthPin(source.Get(), PINDIR_OUTPUT, 0);
    hr = out ? g.graph->Connect(out.Get(), in.Get()) : E_NOINTERFACE;
    if (FAILED(hr)) {
        console.Print("  %ls -> Recv In: connecting FAILED: 0x%08lX%s", o.file.c_str(), (unsigned long)hr,
                      KnownName(hr));
        if (hr == VFW_E_CANNOT_CONNECT)
            console.Print("  (the file source's AVI splitter needs GStreamer's base and good plug-ins)");
        return 1;
    }
    console.Print("  %ls -> AVI splitter -> Recv In: %s", o.file.c_str(), ConnectionText(in.Get()).c_str());

    // The graph asks its renderers, this filter, which pass the calls upstream.
    ComPtr<IMediaSeeking> seeking;
    LONGLONG duration = 0;
    hr = g.graph->QueryInterface(IID_PPV_ARGS(seeking.GetAddressOf()));
    if (SUCCEEDED(hr))
        hr = seeking->GetDuration(&duration);
    const bool knowDuration = SUCCEEDED(hr) && duration > 0;
    if (knowDuration)
        console.Print("  duration %s (the graph's IMediaSeeking::GetDuration)", TimeText(duration).c_str());
    else
        console.Print("  no duration: the graph's IMediaSeeking::GetDuration answered 0x%08lX%s", (unsigned long)hr,
                      KnownName(hr));

    console.Print("\nPlaying");
    hr = g.control->Run();
    console.Print("  IMediaControl::Run answered 0x%08lX", (unsigned long)hr);
    if (FAILED(hr))
        return 1;
    if (!units.WaitForUnit(false, kFirstUnitMs)) {
        console.Print("  no frame came within %lu s: FAILED", kFirstUnitMs / 1000);
        ++failures;
    }

    bool seeked = false;
    if (o.seek && !knowDuration) {
        console.Print("  no seek: without a duration the middle is unknown");
    } else if (o.seek) {
        LONGLONG middle = duration / 2;
        hr = seeking->SetPositions(&middle, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        console.Print("  seek to %s: IMediaSeeking::SetPositions answered 0x%08lX%s", TimeText(middle).c_str(),
                      (unsigned long)hr, KnownName(hr));
        if (FAILED(hr)) {
            ++failures;
        } else if (units.WaitForUnit(true, kFirstUnitMs)) {
            seeked = true;
            const UnitSummary u = units.Summary();
            console.Print("  the first frame after the seek: start %s, %s", TimeText(u.afterFlushStart).c_str(),
                          FlagsText(u.afterFlushFlags).c_str());
            console.Print("    (its start counts from the new segment, which begins at the seek's position)");
        } else {
            console.Print("  no frame came within %lu s of the seek: FAILED", kFirstUnitMs / 1000);
            ++failures;
        }
    }

    // The filter is the graph's renderer: EC_COMPLETE once "Recv In" had its end of stream.
    ComPtr<IMediaEvent> events;
    long code = 0;
    const DWORD limitMs = (DWORD)((knowDuration ? duration / 10000 : 0) + 30000);
    hr = g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        for (DWORD waited = 0; waited < limitMs; waited += 250) {
            hr = events->WaitForCompletion(250, &code);
            if (hr != E_ABORT || WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
                break;
        }
    }
    if (hr == S_OK && code == EC_COMPLETE) {
        console.Print("  EC_COMPLETE: the file has played to its end");
    } else {
        console.Print("  no completion: IMediaEvent::WaitForCompletion answered 0x%08lX", (unsigned long)hr);
        ++failures;
    }
    hr = g.control->Stop();
    console.Print("  IMediaControl::Stop answered 0x%08lX", (unsigned long)hr);
    if (FAILED(hr))
        ++failures;

    // Replaced by none: the registration is released, its context unused from then on.
    control->SetUnitCallback(TARVELIN_RECV, nullptr, nullptr, nullptr);
    FiguresRow row = {TARVELIN_PIN_RECV, E_FAIL, {}, units.Summary(), units.Releases(), 0, 0};
    row.stats.cbSize = sizeof row.stats;
    row.statsResult = control->GetPinStatistics(TARVELIN_RECV, &row.stats);
    const PinStats s = samples.Stats();
    row.sampleUnits = s.units;
    row.sampleBytes = s.bytes;

    const UnitSummary& u = row.units;
    console.Print("\nWhat the filter counted");
    console.Print("  %ld frames of %s %ldx%ld, %lld bytes; %ld flush%s, %ld end%s of stream", u.units,
                  SubtypeName(u.subtype).c_str(), u.width, u.height, u.bytes, u.flushes, u.flushes == 1 ? "" : "es",
                  u.endOfStreams, u.endOfStreams == 1 ? "" : "s");
    if (!PrintFigures(console, {row}))
        ++failures;
    if (o.pace) {
        console.Print("\nPaced by the graph's clock");
        PrintIntervals(console, {{TARVELIN_PIN_RECV, units.Intervals(), row.stats.unitsLate}});
    }
    if (u.units == 0)
        ++failures;
    if (o.seek && knowDuration && !seeked)
        ++failures;
    console.Print("\n%s", failures ? "Some checks FAILED." : "The file played into Recv In.");
    return failures;
}

}  // namespace demo
