// Pieces shared by the Wine hosts that drive ITarvelin2: samples pushed with
// exactly the times and flags a test names, a log of what a pin's unit
// callback and sample callback received, a graph with our filter and the
// test source connected to one of its pins, and the parent that runs each
// case of a host in a child process of its own, timed by a watchdog.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "support/case_runner.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/test_source.h"
#include "support/watchdog.h"
#include "tarvelin.h"

namespace tvtest {

enum class SampleTime {
    None,       // SetTime(NULL, NULL)
    StartOnly,  // SetTime(&start, NULL): GetTime answers VFW_S_NO_STOP_TIME
    StartStop,  // SetTime(&start, &stop)
};

// What one pushed sample carries besides its bytes.
struct Stamped {
    SampleTime time = SampleTime::None;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool syncPoint = false;
    bool discontinuity = false;
    const AM_MEDIA_TYPE* newType = nullptr;  // announced with the sample; the caller keeps it alive
};

// Takes a buffer of `allocator`, writes the bytes and the stamp into it and
// hands it to `input`; gives GetBuffer's failure or Receive's answer.
HRESULT PushStamped(IMemAllocator* allocator, IMemInputPin* input, const BYTE* bytes, LONG length,
                    const Stamped& stamp);

// One call of a unit callback, with a copy of the record and of its bytes.
struct SeenUnit {
    TarvelinUnit unit = {};  // as the callback got it (data is the pointer it got)
    std::vector<BYTE> bytes;
    DWORD thread = 0;
    REFERENCE_TIME clockTime = 0;  // the log's clock when the callback began; 0 without one
    ULONG order = 0;               // position among all the log's calls
};

// One call of ITarvelin's sample callback.
struct SeenSample {
    std::vector<BYTE> bytes;
    DWORD thread = 0;
    ULONG order = 0;
};

// Records every call of its unit callback (OnUnit) and sample callback
// (OnSample), in one order. Thread-safe.
class UnitLog {
public:
    UnitLog();
    ~UnitLog();
    UnitLog(const UnitLog&) = delete;
    UnitLog& operator=(const UnitLog&) = delete;

    // The clock read at the start of each unit callback (with a reference).
    void SetClock(IReferenceClock* clock);

    static void __cdecl OnUnit(void* context, const TarvelinUnit* unit);
    static void __cdecl OnSample(void* context, BYTE* data, LONG length);

    std::vector<SeenUnit> Units();
    std::vector<SeenSample> Samples();
    LONG UnitCount() const { return units_; }
    // True once the unit callback has been called `count` times.
    bool WaitForUnits(LONG count, DWORD timeoutMs);

private:
    CRITICAL_SECTION lock_;
    std::vector<SeenUnit> seenUnits_;
    std::vector<SeenSample> seenSamples_;
    ULONG calls_ = 0;
    volatile LONG units_ = 0;
    IReferenceClock* clock_ = nullptr;
    HANDLE changed_;
};

// A pin's figures read through ITarvelin2, cbSize set.
TarvelinPinStatistics ReadStatistics(ITarvelin2* control, ULONG pin, HRESULT* hr = nullptr);

// Our filter in a graph of Wine's graph manager, and the test source
// connected to one of its pins.
struct PinRig {
    Graph g;
    ComPtr<IBaseFilter> filter;
    ComPtr<ITarvelin2> control;
    ComPtr<IPin> pin;
    ComPtr<TestSource> src;
    ComPtr<IMemInputPin> input;       // the connected pin's IMemInputPin
    ComPtr<IMemAllocator> allocator;  // the allocator the source and the pin agreed on

    PinRig() = default;
    PinRig(const PinRig&) = delete;
    PinRig& operator=(const PinRig&) = delete;
    ~PinRig() { Finish(); }

    // The graph and the filter, with no connection.
    bool Create();
    // Connects the test source (added on the first call) to `pinName` with
    // `type`, with buffers of `bufferBytes`.
    bool Connect(const wchar_t* pinName, const MediaType& type, LONG bufferBytes);
    // Disconnects both ends while stopped.
    bool Disconnect();

    HRESULT Push(const std::vector<BYTE>& bytes, const Stamped& stamp = Stamped());
    HRESULT Push(const BYTE* bytes, LONG length, const Stamped& stamp = Stamped());

    void Run(const char* what = "IMediaControl::Run");
    void Pause(const char* what = "IMediaControl::Pause");
    void Stop(const char* what = "IMediaControl::Stop");
    // Stops the graph and lets everything go.
    void Finish();
};

}  // namespace tvtest

// Checks under a name of their own rather than the expression's text.
#define CHECK_HR_AS(what, expr, expected) tvcheck::checkHr((expr), (expected), __FILE__, __LINE__, (what))
#define CHECK_EQ_AS(what, expr, expected) \
    tvcheck::checkEq((long long)(expr), (long long)(expected), __FILE__, __LINE__, (what))
#define CHECK_AS(what, cond) tvcheck::check(!!(cond), __FILE__, __LINE__, (what))
