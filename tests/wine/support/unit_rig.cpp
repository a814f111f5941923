#include "unit_rig.h"

#include <cstdio>
#include <cstring>

#include "support/adopt.h"
#include "support/check.h"
#include "support/process_figures.h"
#include "support/threads.h"

namespace tvtest {

namespace {

class Hold {
public:
    explicit Hold(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~Hold() { LeaveCriticalSection(&cs_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    CRITICAL_SECTION& cs_;
};

}  // namespace

HRESULT PushStamped(IMemAllocator* allocator, IMemInputPin* input, const BYTE* bytes, LONG length, const Stamped& stamp)
{
    IMediaSample* sample = nullptr;
    HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* data = nullptr;
    hr = sample->GetPointer(&data);
    if (SUCCEEDED(hr) && sample->GetSize() < length)
        hr = VFW_E_BUFFER_OVERFLOW;
    if (SUCCEEDED(hr)) {
        if (length > 0)
            std::memcpy(data, bytes, (size_t)length);
        sample->SetActualDataLength(length);
        sample->SetPreroll(FALSE);
        sample->SetSyncPoint(stamp.syncPoint);
        sample->SetDiscontinuity(stamp.discontinuity);
        sample->SetMediaTime(nullptr, nullptr);
        REFERENCE_TIME start = stamp.start, stop = stamp.stop;
        switch (stamp.time) {
            case SampleTime::None:
                sample->SetTime(nullptr, nullptr);
                break;
            case SampleTime::StartOnly:
                sample->SetTime(&start, nullptr);
                break;
            case SampleTime::StartStop:
                sample->SetTime(&start, &stop);
                break;
        }
        if (stamp.newType)
            sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(stamp.newType));
        hr = input->Receive(sample);
    }
    sample->Release();
    return hr;
}

// ---------------------------------------------------------------------------

UnitLog::UnitLog() : changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) { InitializeCriticalSection(&lock_); }

UnitLog::~UnitLog()
{
    SetClock(nullptr);
    CloseHandle(changed_);
    DeleteCriticalSection(&lock_);
}

void UnitLog::SetClock(IReferenceClock* clock)
{
    Hold hold(lock_);
    if (clock)
        clock->AddRef();
    if (clock_)
        clock_->Release();
    clock_ = clock;
}

void __cdecl UnitLog::OnUnit(void* context, const TarvelinUnit* unit)
{
    UnitLog* log = static_cast<UnitLog*>(context);
    SeenUnit seen;
    {
        Hold hold(log->lock_);
        if (log->clock_)
            log->clock_->GetTime(&seen.clockTime);
    }
    seen.thread = GetCurrentThreadId();
    if (unit) {
        seen.unit = *unit;
        if (unit->data && unit->length > 0)
            seen.bytes.assign(unit->data, unit->data + unit->length);
    }
    {
        Hold hold(log->lock_);
        seen.order = log->calls_++;
        log->seenUnits_.push_back(std::move(seen));
    }
    InterlockedIncrement(&log->units_);
    SetEvent(log->changed_);
}

void __cdecl UnitLog::OnSample(void* context, BYTE* data, LONG length)
{
    UnitLog* log = static_cast<UnitLog*>(context);
    SeenSample seen;
    seen.thread = GetCurrentThreadId();
    if (data && length > 0)
        seen.bytes.assign(data, data + length);
    Hold hold(log->lock_);
    seen.order = log->calls_++;
    log->seenSamples_.push_back(std::move(seen));
}

std::vector<SeenUnit> UnitLog::Units()
{
    Hold hold(lock_);
    return seenUnits_;
}

std::vector<SeenSample> UnitLog::Samples()
{
    Hold hold(lock_);
    return seenSamples_;
}

bool UnitLog::WaitForUnits(LONG count, DWORD timeoutMs)
{
    const DWORD begin = GetTickCount();
    while (units_ < count) {
        const DWORD spent = GetTickCount() - begin;
        if (spent >= timeoutMs)
            return false;
        WaitForSingleObject(changed_, timeoutMs - spent);
    }
    return true;
}

TarvelinPinStatistics ReadStatistics(ITarvelin2* control, ULONG pin, HRESULT* hr)
{
    TarvelinPinStatistics stats;
    std::memset(&stats, 0, sizeof stats);
    stats.cbSize = sizeof stats;
    const HRESULT result = control->GetPinStatistics(pin, &stats);
    if (hr)
        *hr = result;
    return stats;
}

// ---------------------------------------------------------------------------

bool PinRig::Create()
{
    CASE_STEP("creating the graph and the filter");
    return CHECK_HR(g.Create(), S_OK) && CHECK_HR(g.AddNew(CLSID_Tarvelin, TARVELIN_FILTER_NAME, &filter), S_OK) &&
           CHECK_HR(filter->QueryInterface(IID_ITarvelin2, reinterpret_cast<void**>(control.GetAddressOf())), S_OK);
}

bool PinRig::Connect(const wchar_t* pinName, const MediaType& type, LONG bufferBytes)
{
    CASE_STEP("connecting the test source");
    if (!src) {
        src = Adopt(TestSource::Create(*type));
        if (!CHECK_HR(g.graph->AddFilter(src.Get(), L"Source"), S_OK))
            return false;
    }
    src->SetMediaType(*type);
    src->SetAllocatorRequest({3, bufferBytes, 1, 0});
    pin.Reset();
    input.Reset();
    allocator.Reset();
    if (!CHECK_HR(filter->FindPin(pinName, &pin), S_OK) ||
        !CHECK_HR_AS("ConnectDirect", g.graph->ConnectDirect(src->OutputPin(), pin.Get(), nullptr), S_OK))
        return false;
    *input.GetAddressOf() = src->ConnectedInput();
    // The input pin hands out the allocator it was notified of.
    return CHECK_AS("the source is connected", input) && CHECK_HR(input->GetAllocator(allocator.GetAddressOf()), S_OK);
}

bool PinRig::Disconnect()
{
    CASE_STEP("disconnecting the test source");
    input.Reset();
    allocator.Reset();
    return CHECK_HR(g.graph->Disconnect(pin.Get()), S_OK) && CHECK_HR(g.graph->Disconnect(src->OutputPin()), S_OK);
}

HRESULT PinRig::Push(const std::vector<BYTE>& bytes, const Stamped& stamp)
{
    return Push(bytes.data(), (LONG)bytes.size(), stamp);
}

HRESULT PinRig::Push(const BYTE* bytes, LONG length, const Stamped& stamp)
{
    CASE_STEP("IMemInputPin::Receive");
    if (!allocator || !input)
        return VFW_E_NOT_CONNECTED;
    return PushStamped(allocator.Get(), input.Get(), bytes, length, stamp);
}

void PinRig::Run(const char* what)
{
    CASE_STEP(what);
    CHECK_AS(what, SUCCEEDED(g.control->Run()));  // S_FALSE while the graph still pauses
}

void PinRig::Pause(const char* what)
{
    CASE_STEP(what);
    CHECK_AS(what, SUCCEEDED(g.control->Pause()));
}

void PinRig::Stop(const char* what)
{
    CASE_STEP(what);
    CHECK_HR_AS(what, g.control->Stop(), S_OK);
}

void PinRig::Finish()
{
    if (!g.graph)
        return;
    Stop("IMediaControl::Stop at the end");
    CASE_STEP("releasing the graph");
    allocator.Reset();
    input.Reset();
    pin.Reset();
    src.Reset();
    control.Reset();
    filter.Reset();
    g.control.Reset();
    g.graph.Reset();
    CaseWatchdog()->End();
}

}  // namespace tvtest
