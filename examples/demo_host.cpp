// Demo host: the registered module in a real graph of the platform's filter
// graph manager, fed by sources of ours, with the host's callbacks on all
// three pins.
//
//   Synthetic Camera --> Smart Tee --Capture--> "Capture In"
//                                  --Preview--> "Preview In"
//   Recv Source -----------------------------> "Recv In"
//
// With --device, a synthetic encoder device ("Nubrix AVStream Device") feeds
// "Capture In" instead and the camera feeds "Preview In" directly. Every
// source pushes a moving test pattern on its own thread at the chosen rate;
// with --pace the camera and the Recv source push as fast as they can and the
// filter delivers each time-stamped frame at its time on the graph's clock
// (ITarvelin2::SetClockPacing). With --file an AVI file plays into "Recv In"
// instead (file_playback.h).
// While the graph runs a progress line shows each pin's units, rate and
// bytes; format reports are printed as they arrive. At the end a table gives
// per pin the units, bytes, mean and worst interval between callbacks and the
// CRC-32 of all delivered bytes, checked against the frames sent; a second
// table the filter's own figures (ITarvelin2::GetPinStatistics) with the first
// and last time stamps of the unit records (ITarvelin2::SetUnitCallback); one
// delivered frame of each pin is decoded to RGB, compared with the pattern the
// source drew and, with --snapshot, written as a PNG.
//
// Run it under Wine with examples/run_demo.sh or tests/wine/run_wine_test.sh
// --register MODULE demo_host.exe [options]; --help lists the options.
#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "demo_options.h"
#include "device_units.h"
#include "encoder_device.h"
#include "file_playback.h"
#include "image_files.h"
#include "picture_check.h"
#include "pin_monitor.h"
#include "registration_view.h"
#include "stream_report.h"
#include "support/graph.h"
#include "synthetic_camera.h"
#include "tarvelin.h"
#include "unit_monitor.h"
#include "video_subtypes.h"

using Microsoft::WRL::ComPtr;
using tvtest::VideoFormat;

namespace {

using namespace demo;

// The encoder device's units must fit in what it may send at once.
const size_t kMaxDeviceUnit = 3u << 20;

HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD)
{
    SetEvent(g_stop);
    return TRUE;
}

// What each pin makes of a frame: YV12 capture re-ordered into I420, RGB24
// preview converted into YUY2, everything else handed on as it came.
VideoFormat CaptureDelivers(VideoFormat f) { return f == VideoFormat::YV12 ? VideoFormat::I420 : f; }
VideoFormat PreviewDelivers(VideoFormat f) { return f == VideoFormat::RGB24 ? VideoFormat::YUY2 : f; }

const char* HrName(HRESULT hr)
{
    return hr == S_OK ? "S_OK" : hr == S_FALSE ? "S_FALSE" : SUCCEEDED(hr) ? "success" : "FAILED";
}

std::string SizeText(LONG w, LONG h)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ldx%ld", w, h < 0 ? -h : h);
    return text;
}

double SecondsSince(const LARGE_INTEGER& t0)
{
    LARGE_INTEGER now, f;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&f);
    return (double)(now.QuadPart - t0.QuadPart) / (double)f.QuadPart;
}

// One pin of the demo with its monitors and where its frames come from.
struct PinPlan {
    const wchar_t* pin;
    const wchar_t* file;  // base name of its snapshot and reference files
    ULONG index;          // TARVELIN_CAPTURE, TARVELIN_PREVIEW or TARVELIN_RECV
    PinMonitor* samples;
    UnitMonitor* units;
    FormatMonitor* formats;  // null for "Recv In"
    // The picture its source drew for frame `index`.
    tvtest::BgrImage (*picture)(const void* source, int index);
    const void* source;
    DeliveredLayout fallback;  // layout when the pin reports none
};

tvtest::BgrImage CameraPicture(const void* s, int i) { return static_cast<const SyntheticCamera*>(s)->Picture(i); }
tvtest::BgrImage DevicePicture(const void* s, int i) { return static_cast<const EncoderDevice*>(s)->Picture(i); }

// How the pin's units are laid out: from its last format report when it has one.
DeliveredLayout LayoutOf(const PinPlan& p)
{
    VideoFormatInfo info;
    if (p.formats && p.formats->Last(&info))
        return {info.subtype, info.width, info.height};
    return p.fallback;
}

HRESULT Connect(tvtest::Graph& g, IPin* out, IBaseFilter* filter, const wchar_t* pinName)
{
    ComPtr<IPin> in;
    HRESULT hr = filter->FindPin(pinName, &in);
    if (SUCCEEDED(hr))
        hr = g.graph->ConnectDirect(out, in.Get(), nullptr);
    return hr;
}

// Decodes, compares and writes one pin's kept frame; true when it matches.
bool CheckPicture(Console& console, const PinPlan& p, const DemoOptions& o)
{
    int index = -1;
    const std::vector<BYTE> unit = p.samples->KeptUnit(&index);
    const DeliveredLayout layout = LayoutOf(p);
    tvtest::BgrImage got;
    std::string why;
    if (!DecodeDelivered(layout, unit, &got, &why)) {
        console.Print("  %-10ls  %s: FAILED", p.pin, why.c_str());
        return false;
    }
    const tvtest::BgrImage want = p.picture(p.source, index);
    const PictureDifference d = Compare(got, want);
    const bool ok = d.sameSize && d.worst <= kPictureTolerance;
    std::string result;
    char text[160];
    if (!d.sameSize)
        std::snprintf(text, sizeof text, "%ldx%ld, the source drew %ldx%ld: FAILED", got.width, got.height, want.width,
                      want.height);
    else
        std::snprintf(text, sizeof text, "max diff %d at %ld,%ld, mean %.2f  %s", d.worst, d.worstX, d.worstY, d.mean,
                      ok ? "ok" : "FAILED");
    result = text;
    console.Print("  %-10ls  frame %-3d %-7s %-9s  %s", p.pin, index, SubtypeName(layout.subtype).c_str(),
                  SizeText(got.width, got.height).c_str(), result.c_str());
    bool written = true;
    if (!o.snapshotFolder.empty()) {
        const std::wstring path = JoinPath(o.snapshotFolder, (std::wstring(p.file) + L".png").c_str());
        const HRESULT hr = WritePng(path, got);
        console.Print("    snapshot   %ls%s", path.c_str(), SUCCEEDED(hr) ? "" : "  NOT WRITTEN");
        written = SUCCEEDED(hr);
    }
    if (!o.referenceFolder.empty()) {
        const std::wstring path = JoinPath(o.referenceFolder, (std::wstring(p.file) + L".ppm").c_str());
        const bool saved = WritePpm(path, want);
        console.Print("    reference  %ls%s", path.c_str(), saved ? "" : "  NOT WRITTEN");
        written = written && saved;
    }
    return ok && written;
}

int RunDemo(const DemoOptions& o, Console& console)
{
    int failures = 0;
    for (const std::wstring* folder : {&o.snapshotFolder, &o.referenceFolder})
        if (!folder->empty() && !EnsureFolder(*folder)) {
            console.Print("  the folder %ls cannot be made", folder->c_str());
            return 1;
        }
    if (o.showSetup) {
        const struct {
            const char* title;
            HRESULT (*run)();
        } steps[] = {{"Registration keys", ShowRegistration},
                     {"Filter mapper entry", ShowMapperEntry},
                     {"Filter created through COM", ShowFilter}};
        for (const auto& step : steps) {
            console.Print("\n%s", step.title);
            const HRESULT hr = step.run();
            if (FAILED(hr)) {
                console.Print("  failed: 0x%08lX", (unsigned long)hr);
                ++failures;
            }
        }
    }

    if (!o.file.empty())
        return failures + PlayFile(o, console, g_stop) > 0 ? 1 : 0;

    // The monitors outlive the graph, whose filter holds their addresses.
    UnitMonitor captureUnits, previewUnits, recvUnits;
    PinMonitor capture(L"Capture In", o.snapshotFrame), preview(L"Preview In", o.snapshotFrame),
        recv(L"Recv In", o.snapshotFrame);
    FormatMonitor captureFormats(L"Capture In", &console), previewFormats(L"Preview In", &console);

    const CameraSettings cameraSettings = {"CAMERA", o.format, o.width, o.height, o.fps};
    const CameraSettings recvSettings = {"RECV", o.recvFormat, o.recvWidth, o.recvHeight, o.fps};
    SyntheticCamera camera(cameraSettings, o.device ? 2 : 4);
    SyntheticCamera recvSource(recvSettings, 2);
    // Paced by the filter: the frames' time stamps and the graph's clock set the rate.
    camera.SetFreeRunning(o.pace);
    recvSource.SetFreeRunning(o.pace);
    std::unique_ptr<EncoderDevice> device;
    if (o.device)
        device.reset(new EncoderDevice(o.width, o.height, o.fps, &capture));

    console.Print("\nGraph");
    tvtest::Graph g;
    ComPtr<IBaseFilter> filter, tee;
    ComPtr<ITarvelin> control;
    ComPtr<ITarvelin2> control2;
    HRESULT hr = g.Create();
    if (SUCCEEDED(hr))
        hr = g.AddNew(CLSID_Tarvelin, L"Vellox Video Transfer", &filter);
    if (SUCCEEDED(hr))
        hr = filter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control.GetAddressOf()));
    if (SUCCEEDED(hr))
        hr = control.As(&control2);
    const HRESULT registered[] = {
        SUCCEEDED(hr) ? control->SetCaptureFormat(o.width, o.height, o.fps) : hr,
        SUCCEEDED(hr) ? control->SetPreviewFormat(o.width, o.height, o.fps) : hr,
        SUCCEEDED(hr) ? control->SetCaptureCallback(PinMonitor::OnSample, &capture) : hr,
        SUCCEEDED(hr) ? control->SetPreviewCallback(PinMonitor::OnSample, &preview) : hr,
        SUCCEEDED(hr) ? control->SetRecvCallback(PinMonitor::OnSample, &recv) : hr,
        SUCCEEDED(hr) ? control->SetCaptureFormatCallback(FormatMonitor::OnFormat, &captureFormats) : hr,
        SUCCEEDED(hr) ? control->SetPreviewFormatCallback(FormatMonitor::OnFormat, &previewFormats) : hr,
        SUCCEEDED(hr)
            ? control2->SetUnitCallback(TARVELIN_CAPTURE, UnitMonitor::OnUnit, &captureUnits, UnitMonitor::OnRelease)
            : hr,
        SUCCEEDED(hr)
            ? control2->SetUnitCallback(TARVELIN_PREVIEW, UnitMonitor::OnUnit, &previewUnits, UnitMonitor::OnRelease)
            : hr,
        SUCCEEDED(hr)
            ? control2->SetUnitCallback(TARVELIN_RECV, UnitMonitor::OnUnit, &recvUnits, UnitMonitor::OnRelease)
            : hr,
        SUCCEEDED(hr) ? control2->SetClockPacing(o.pace ? TRUE : FALSE) : hr,
    };
    for (HRESULT r : registered)
        if (FAILED(r))
            hr = r;
    if (FAILED(hr)) {
        console.Print("  the filter could not be set up: 0x%08lX", (unsigned long)hr);
        return 1;
    }
    console.Print("  Vellox Video Transfer: capture and preview %ldx%ld at %d fps, callbacks on", o.width, o.height,
                  o.fps);
    console.Print("  all three pins; unit callbacks with a release (ITarvelin2) on all three");
    if (o.pace)
        console.Print("  delivery paced by the graph's clock (ITarvelin2::SetClockPacing)");

    const std::string cameraText =
        std::string(tvtest::Name(o.format)) + " " + SizeText(o.width, o.height) + " " + std::to_string(o.fps) + " fps";
    // Each connection is announced first, so that the format reports made while connecting follow it.
    hr = g.graph->AddFilter(camera.Filter(), L"Synthetic Camera");
    if (SUCCEEDED(hr) && !o.device) {
        console.Print("  Synthetic Camera %s -> Smart Tee -> Capture In, Preview In", cameraText.c_str());
        hr = g.AddNew(CLSID_SmartTee, L"Smart Tee", &tee);
        if (SUCCEEDED(hr)) {
            ComPtr<IPin> teeIn = tvtest::NthPin(tee.Get(), PINDIR_INPUT, 0);
            ComPtr<IPin> teeCapture = tvtest::NthPin(tee.Get(), PINDIR_OUTPUT, 0);
            ComPtr<IPin> teePreview = tvtest::NthPin(tee.Get(), PINDIR_OUTPUT, 1);
            hr = teeIn && teeCapture && teePreview ? S_OK : E_NOINTERFACE;
            if (SUCCEEDED(hr))
                hr = g.graph->ConnectDirect(camera.OutputPin(), teeIn.Get(), nullptr);
            if (SUCCEEDED(hr))
                hr = Connect(g, teeCapture.Get(), filter.Get(), L"Capture In");
            if (SUCCEEDED(hr))
                hr = Connect(g, teePreview.Get(), filter.Get(), L"Preview In");
        }
        const ALLOCATOR_PROPERTIES a = camera.Allocator();
        if (SUCCEEDED(hr))
            console.Print("    the Smart Tee copies frames into its %ld buffers of %ld bytes", a.cBuffers, a.cbBuffer);
        camera.AddDownstream(&capture, CaptureDelivers(o.format));
        camera.AddDownstream(&preview, PreviewDelivers(o.format));
    } else if (SUCCEEDED(hr)) {
        console.Print("  Nubrix AVStream Device encoded %s -> Capture In", SizeText(o.width, o.height).c_str());
        hr = g.graph->AddFilter(device->Filter(), kEncoderDeviceName);
        if (SUCCEEDED(hr))
            hr = Connect(g, device->OutputPin(), filter.Get(), L"Capture In");
        if (SUCCEEDED(hr))
            console.Print("    units in 1 to 4 fragments, all but the last marked preroll");
        if (SUCCEEDED(hr)) {
            console.Print("  Synthetic Camera %s -> Preview In", cameraText.c_str());
            hr = Connect(g, camera.OutputPin(), filter.Get(), L"Preview In");
        }
        camera.AddDownstream(&preview, PreviewDelivers(o.format));
    }
    if (SUCCEEDED(hr)) {
        console.Print("  Recv Source      %s %s %d fps -> Recv In", tvtest::Name(o.recvFormat),
                      SizeText(o.recvWidth, o.recvHeight).c_str(), o.fps);
        hr = g.graph->AddFilter(recvSource.Filter(), L"Recv Source");
        if (SUCCEEDED(hr))
            hr = Connect(g, recvSource.OutputPin(), filter.Get(), L"Recv In");
        recvSource.AddDownstream(&recv, o.recvFormat);
    }
    if (FAILED(hr)) {
        console.Print("  connecting FAILED: 0x%08lX", (unsigned long)hr);
        return 1;
    }

    RunLimit limit;
    limit.frames = o.frames;
    limit.seconds = o.seconds;
    if (o.frames > 0)
        console.Print("\nRunning for %d frames", o.frames);
    else
        console.Print("\nRunning for %g seconds", o.seconds);
    hr = g.control->Run();
    console.Print("  IMediaControl::Run answered 0x%08lX (%s)", (unsigned long)hr, HrName(hr));
    if (FAILED(hr))
        return 1;

    std::vector<PacedSource*> sources = {&camera, &recvSource};
    if (device)
        sources.push_back(device.get());
    LARGE_INTEGER t0;
    QueryPerformanceCounter(&t0);
    for (PacedSource* s : sources)
        if (!s->Start(limit, g_stop)) {
            console.Print("  a source thread could not start");
            SetEvent(g_stop);
            ++failures;
        }
    std::vector<HANDLE> threads;
    for (PacedSource* s : sources)
        if (s->Thread())
            threads.push_back(s->Thread());

    ProgressLine progress({{"capture", &capture}, {"preview", &preview}, {"recv", &recv}});
    const DWORD tick = console.mode() == Console::Mode::Live ? 250 : 1000;
    const double deadline = (o.frames > 0 ? (double)o.frames / o.fps : o.seconds) + 60.0;
    bool overran = false;
    while (!threads.empty() &&
           WaitForMultipleObjects((DWORD)threads.size(), threads.data(), TRUE, tick) == WAIT_TIMEOUT) {
        const double t = SecondsSince(t0);
        console.Progress(progress.Text(t));
        if (t > deadline && !overran) {
            overran = true;
            SetEvent(g_stop);
            console.Print("  the sources have not finished %.0f s after they should have: stopping them", t);
            g.control->Stop();  // releases a push that waits for a buffer
        }
    }
    console.Progress(progress.Text(SecondsSince(t0)));
    console.EndProgress();
    if (overran)
        ++failures;
    if (WaitForSingleObject(g_stop, 0) == WAIT_OBJECT_0 && !overran)
        console.Print("  stopped early on request");

    for (PacedSource* s : sources) {
        const bool isDevice = s == device.get();
        const char* name = s == &camera ? "Synthetic Camera" : s == &recvSource ? "Recv Source" : "Encoder device";
        char pace[48];
        if (s->FreeRunning())
            std::snprintf(pace, sizeof pace, "each pushed once the filter took the last");
        else
            std::snprintf(pace, sizeof pace, "at most %.1f ms late", s->WorstLateMs());
        console.Print("  %-16s  %d %s, %s; end of stream: %s%s", name, s->Frames(), isDevice ? "units" : "frames", pace,
                      HrName(s->EndOfStreamResult()), FAILED(s->Failure()) ? "; a push FAILED" : "");
        if (FAILED(s->Failure()))
            ++failures;
    }
    if (device)
        console.Print("    in %ld fragments (%ld marked preroll); largest unit %lu bytes", device->Fragments(),
                      device->PrerollFragments(), (unsigned long)device->LargestUnit());

    // Every pin has had its end of stream: the filter, the graph's renderer, completes the graph.
    ComPtr<IMediaEvent> events;
    long code = 0;
    hr = g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf()));
    if (SUCCEEDED(hr))
        hr = events->WaitForCompletion(5000, &code);
    if (hr == S_OK && code == EC_COMPLETE)
        console.Print("  EC_COMPLETE: every pin had its end of stream, the graph has completed");
    else
        console.Print("  no completion within 5 s: IMediaEvent::WaitForCompletion answered 0x%08lX", (unsigned long)hr);
    hr = g.control->Stop();
    console.Print("  IMediaControl::Stop answered 0x%08lX (%s)", (unsigned long)hr, HrName(hr));
    if (FAILED(hr))
        ++failures;

    // Each unit registration replaced by none is released, its context unused from then on.
    for (ULONG pin : {TARVELIN_CAPTURE, TARVELIN_PREVIEW, TARVELIN_RECV})
        control2->SetUnitCallback(pin, nullptr, nullptr, nullptr);

    const DeliveredLayout recvLayout = {tvtest::Subtype(o.recvFormat), o.recvWidth, o.recvHeight};
    const DeliveredLayout noLayout = {GUID_NULL, 0, 0};
    std::vector<PinPlan> plans = {
        {L"Capture In", L"capture", TARVELIN_CAPTURE, &capture, &captureUnits, &captureFormats,
         device ? DevicePicture : CameraPicture, device ? static_cast<const void*>(device.get()) : &camera, noLayout},
        {L"Preview In", L"preview", TARVELIN_PREVIEW, &preview, &previewUnits, &previewFormats, CameraPicture, &camera,
         noLayout},
        {L"Recv In", L"recv", TARVELIN_RECV, &recv, &recvUnits, nullptr, CameraPicture, &recvSource, recvLayout},
    };

    console.Print("\nWhat the callbacks received");
    std::vector<TableRow> rows;
    for (const PinPlan& p : plans) {
        const DeliveredLayout layout = LayoutOf(p);
        rows.push_back({p.pin, SubtypeName(layout.subtype) + " " + SizeText(layout.width, layout.height),
                        p.samples->Stats(), p.samples->ExpectedUnits(), p.samples->ExpectedCrc()});
    }
    if (!PrintTable(console, rows))
        ++failures;

    console.Print("\nWhat the filter counted, and the units' time stamps");
    std::vector<FiguresRow> figures;
    for (const PinPlan& p : plans) {
        FiguresRow row = {p.pin, E_FAIL, {}, p.units->Summary(), p.units->Releases(), 0, 0};
        row.stats.cbSize = sizeof row.stats;
        row.statsResult = control2->GetPinStatistics(p.index, &row.stats);
        const PinStats s = p.samples->Stats();
        row.sampleUnits = s.units;
        row.sampleBytes = s.bytes;
        figures.push_back(row);
    }
    if (!PrintFigures(console, figures))
        ++failures;
    if (o.pace) {
        console.Print("\nPaced by the graph's clock: the intervals between deliveries");
        std::vector<IntervalRow> intervals;
        for (size_t i = 0; i < plans.size(); ++i)
            intervals.push_back({plans[i].pin, plans[i].units->Intervals(), figures[i].stats.unitsLate});
        PrintIntervals(console, intervals);
    }

    console.Print("\nPictures: a delivered frame of each pin decoded to RGB, against the pattern");
    console.Print("its source drew (tolerance %d per colour channel)", kPictureTolerance);
    for (const PinPlan& p : plans)
        if (!CheckPicture(console, p, o))
            ++failures;

    console.Print("\n%s", failures ? "Some checks FAILED." : "Every pin delivered what was sent.");
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    DemoOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "demo_host: %s\nRun demo_host --help for the options.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        PrintUsage(stdout);
        return 0;
    }
    if (options.device && MaxUnitBytes(options.width, options.height) > kMaxDeviceUnit) {
        std::fprintf(stderr, "demo_host: --device sends units of at most %lu bytes: %ldx%ld frames are too large\n",
                     (unsigned long)kMaxDeviceUnit, options.width, options.height);
        return 2;
    }
    Console::Mode mode = Console::Detect();
    if (options.progress == DemoOptions::Progress::Live)
        mode = Console::Mode::Live;
    else if (options.progress == DemoOptions::Progress::Lines)
        mode = Console::Mode::Lines;
    Console console(mode);

    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    console.Print("Vellox Video Transfer demo (demo_host --help lists the options)");
    const int rc = RunDemo(options, console);
    CoUninitialize();
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    CloseHandle(g_stop);
    return rc;
}
