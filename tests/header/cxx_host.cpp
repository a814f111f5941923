// A C++ host of the module's header: __uuidof(ITarvelin) and
// __uuidof(ITarvelin2), IID_PPV_ARGS, WRL's ComPtr, comdef.h's smart pointer
// and the call macros, against a fake ITarvelin and ITarvelin2 of its own;
// the records' layout; the C view of ITarvelin2's vtable against the C++
// one. Exit code 0 when every check holds; each failed check prints one line.
#define COBJMACROS
#include <initguid.h>

#include "tarvelin.h"

#include <comdef.h>
#include <wmcodecdsp.h>
#include <wrl/client.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <type_traits>

extern "C" const GUID* TarvelinIdentifierSeenBySecondUnit(int which);
extern "C" HRESULT TarvelinCallSlotFromC(ITarvelin2* p, int slot, void* arg);

// The callback types keep __cdecl when the compiler's default is another
// convention: this file is also compiled with GCC's -mrtd (stdcall by
// default, as MSVC's /Gz), where an unmarked pointer type would differ.
static_assert(std::is_same<SampleCallback, void(__cdecl*)(void*, BYTE*, LONG)>::value, "SampleCallback is __cdecl");
static_assert(std::is_same<FormatCallback, void(__cdecl*)(void*, VideoFormatInfo*, int)>::value,
              "FormatCallback is __cdecl");
static_assert(std::is_same<TarvelinUnitCallback, void(__cdecl*)(void*, const TarvelinUnit*)>::value,
              "TarvelinUnitCallback is __cdecl");
static_assert(std::is_same<TarvelinReleaseCallback, void(__cdecl*)(void*)>::value,
              "TarvelinReleaseCallback is __cdecl");

// The records hand the same bytes to 32- and 64-bit hosts.
static_assert(sizeof(TarvelinUnit) == 80 && sizeof(TarvelinPinStatistics) == 80, "both records are 80 bytes");
static_assert(offsetof(TarvelinUnit, cbSize) == 0 && offsetof(TarvelinUnit, pin) == 4 &&
                  offsetof(TarvelinUnit, kind) == 8 && offsetof(TarvelinUnit, flags) == 12 &&
                  offsetof(TarvelinUnit, sequence) == 16 && offsetof(TarvelinUnit, reserved) == 20 &&
                  offsetof(TarvelinUnit, start) == 24 && offsetof(TarvelinUnit, stop) == 32 &&
                  offsetof(TarvelinUnit, subtype) == 40 && offsetof(TarvelinUnit, width) == 56 &&
                  offsetof(TarvelinUnit, height) == 60 && offsetof(TarvelinUnit, stride) == 64 &&
                  offsetof(TarvelinUnit, length) == 68 && offsetof(TarvelinUnit, data) == 72,
              "TarvelinUnit's fields at their offsets");
static_assert(offsetof(TarvelinPinStatistics, cbSize) == 0 && offsetof(TarvelinPinStatistics, reserved) == 4 &&
                  offsetof(TarvelinPinStatistics, samplesReceived) == 8 &&
                  offsetof(TarvelinPinStatistics, unitsDelivered) == 16 &&
                  offsetof(TarvelinPinStatistics, bytesDelivered) == 24 &&
                  offsetof(TarvelinPinStatistics, samplesRefused) == 32 &&
                  offsetof(TarvelinPinStatistics, samplesDropped) == 40 &&
                  offsetof(TarvelinPinStatistics, unitsLate) == 48 &&
                  offsetof(TarvelinPinStatistics, endOfStreams) == 56 &&
                  offsetof(TarvelinPinStatistics, callbackExceptions) == 64 &&
                  offsetof(TarvelinPinStatistics, lastError) == 72,
              "TarvelinPinStatistics's fields at their offsets");
static_assert(std::is_base_of<ITarvelin, ITarvelin2>::value, "ITarvelin2 extends ITarvelin");

_COM_SMARTPTR_TYPEDEF(ITarvelin, __uuidof(ITarvelin));
_COM_SMARTPTR_TYPEDEF(ITarvelin2, __uuidof(ITarvelin2));

namespace {

int g_failures = 0;

// Reports and counts a failure but does not stop, so one run shows all the failing checks.
void Check(bool ok, const char* what)
{
    if (!ok) {
        std::printf("FAIL: %s\n", what);
        ++g_failures;
    }
}

// Counts references and records the last call and the IID it was asked for.
class FakeTarvelin final : public ITarvelin {
public:
    enum Method {
        // The resting value. CheckCallMacros puts it back after each callback setter, so a macro
        // that reached no method would be noticed.
        kNone,
        kSetCapture,
        kSetPreview,
        kSetCaptureFormatCb,
        kSetPreviewFormatCb,
        kSetCaptureSize,
        kSetPreviewSize,
        kSetRecv
    };

    // Starts with the reference of the code that declares the fake. A test is balanced when the
    // count is back at 1.
    ULONG refs = 1;
    // A copy of the IID. In C++ a REFIID is a reference, so the checks compare bytes, not
    // addresses.
    IID askedFor = {};
    Method last = kNone;
    const void* context = nullptr;
    int width = 0, height = 0, frameRate = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        // Recorded before the test below, so a refused request leaves its IID here as well.
        askedFor = riid;
        if (!IsEqualIID(riid, IID_ITarvelin) && !IsEqualIID(riid, IID_IUnknown)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<ITarvelin*>(this);
        ++refs;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Does not delete the object at zero, since the fakes are local variables.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }

    // The callback argument has no name and is not stored; the method and the context are what a
    // check can read back.
    STDMETHODIMP SetCaptureCallback(SampleCallback, void* c) override { return Record(kSetCapture, c); }
    STDMETHODIMP SetPreviewCallback(SampleCallback, void* c) override { return Record(kSetPreview, c); }
    STDMETHODIMP SetCaptureFormatCallback(FormatCallback, void* c) override { return Record(kSetCaptureFormatCb, c); }
    STDMETHODIMP SetPreviewFormatCallback(FormatCallback, void* c) override { return Record(kSetPreviewFormatCb, c); }
    STDMETHODIMP SetCaptureFormat(int w, int h, int r) override { return Size(kSetCaptureSize, w, h, r); }
    STDMETHODIMP SetPreviewFormat(int w, int h, int r) override { return Size(kSetPreviewSize, w, h, r); }
    STDMETHODIMP SetRecvCallback(SampleCallback, void* c) override { return Record(kSetRecv, c); }

private:
    HRESULT Record(Method m, const void* c)
    {
        last = m;
        context = c;
        return S_OK;
    }
    // Leaves context untouched, which is why the two size setters are checked without the run
    // helper.
    HRESULT Size(Method m, int w, int h, int r)
    {
        last = m;
        width = w;
        height = h;
        frameRate = r;
        return S_OK;
    }
};

// The same for ITarvelin2: each call records its vtable slot (as the binary
// interface numbers it), its pin and its pointer argument.
class FakeTarvelin2 final : public ITarvelin2 {
public:
    ULONG refs = 1;
    IID askedFor = {};
    int slot = -1;
    ULONG pin = 0;
    const void* arg = nullptr;
    const void* release = nullptr;
    BOOL on = FALSE;
    LONG size = 0;
    int width = 0, height = 0, frameRate = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        askedFor = riid;
        if (!IsEqualIID(riid, IID_ITarvelin2) && !IsEqualIID(riid, IID_ITarvelin) && !IsEqualIID(riid, IID_IUnknown)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<ITarvelin2*>(this);
        ++refs;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }

    STDMETHODIMP SetCaptureCallback(SampleCallback, void* c) override { return Record(3, c); }
    STDMETHODIMP SetPreviewCallback(SampleCallback, void* c) override { return Record(4, c); }
    STDMETHODIMP SetCaptureFormatCallback(FormatCallback, void* c) override { return Record(5, c); }
    STDMETHODIMP SetPreviewFormatCallback(FormatCallback, void* c) override { return Record(6, c); }
    STDMETHODIMP SetCaptureFormat(int w, int h, int r) override { return Size(7, w, h, r); }
    STDMETHODIMP SetPreviewFormat(int w, int h, int r) override { return Size(8, w, h, r); }
    STDMETHODIMP SetRecvCallback(SampleCallback, void* c) override { return Record(9, c); }
    STDMETHODIMP SetUnitCallback(ULONG p, TarvelinUnitCallback, void* c, TarvelinReleaseCallback r) override
    {
        pin = p;
        release = reinterpret_cast<const void*>(r);
        return Record(10, c);
    }
    STDMETHODIMP GetPinStatistics(ULONG p, TarvelinPinStatistics* stats) override
    {
        pin = p;
        return Record(11, stats);
    }
    STDMETHODIMP SetClockPacing(BOOL pace) override
    {
        on = pace;
        return Record(12, nullptr);
    }
    STDMETHODIMP SetKeepLatest(ULONG p, BOOL keep) override
    {
        pin = p;
        on = keep;
        return Record(13, nullptr);
    }
    STDMETHODIMP GetLatestUnit(ULONG p, BYTE* buffer, LONG cbBuffer, LONG* pcbUnit, TarvelinUnit* unit) override
    {
        pin = p;
        size = cbBuffer;
        last.pcbUnit = pcbUnit;
        last.unit = unit;
        return Record(14, buffer);
    }

    struct {
        LONG* pcbUnit;
        TarvelinUnit* unit;
    } last = {};

    // Every method answers a success code of its own slot.
    static HRESULT ResultOf(int slot) { return MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 0x200 + slot); }

private:
    HRESULT Record(int s, const void* a)
    {
        slot = s;
        arg = a;
        return ResultOf(s);
    }
    HRESULT Size(int s, int w, int h, int r)
    {
        width = w;
        height = h;
        frameRate = r;
        return Record(s, nullptr);
    }
};

// Compares contents, because __uuidof may yield a different object from the named IID constant.
bool SameBytes(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

void CheckUuid()
{
    Check(SameBytes(__uuidof(ITarvelin), IID_ITarvelin), "__uuidof(ITarvelin) equals IID_ITarvelin");
    ITarvelin* p = nullptr;
    Check(SameBytes(__uuidof(p), IID_ITarvelin), "__uuidof of an ITarvelin* equals IID_ITarvelin");
    Check(SameBytes(__uuidof(ITarvelin2), IID_ITarvelin2), "__uuidof(ITarvelin2) equals IID_ITarvelin2");
    ITarvelin2* p2 = nullptr;
    Check(SameBytes(__uuidof(p2), IID_ITarvelin2), "__uuidof of an ITarvelin2* equals IID_ITarvelin2");
    IID parsed = {};
    Check(SUCCEEDED(IIDFromString(L"{7C1E9B54-3A2D-4F61-9E0B-5D48C2A7F316}", &parsed)) &&
              SameBytes(parsed, IID_ITarvelin2),
          "IID_ITarvelin2 is {7C1E9B54-3A2D-4F61-9E0B-5D48C2A7F316}");
    const GUID* seen[] = {&CLSID_Tarvelin, &IID_ITarvelin, &TARVELIN_SUBTYPE_I420, &MEDIASUBTYPE_TarvelinEncoded,
                          &IID_ITarvelin2};
    for (int i = 0; i < 5; ++i) {
        Check(TarvelinIdentifierSeenBySecondUnit(i) == seen[i], "a C file refers to the C++ file's identifiers");
    }
}

// Follows the count through each way of getting a pointer: 1 at the start, 2 and back to 1 for
// raw, then 2, 3 and 4 for the three ComPtrs, and 5 for classic. Leaving the inner block drops it
// to 1 again.
void CheckSmartPointers()
{
    FakeTarvelin fake;
    // Held as IUnknown so that every route to ITarvelin has to go through QueryInterface instead
    // of a plain conversion.
    IUnknown* unknown = &fake;
    {
        ITarvelin* raw = nullptr;
        Check(unknown->QueryInterface(IID_PPV_ARGS(&raw)) == S_OK && raw == &fake &&
                  SameBytes(fake.askedFor, IID_ITarvelin),
              "IID_PPV_ARGS(ITarvelin**) asks for IID_ITarvelin");
        // Gives back the reference from the query, but only if the query filled raw in; the counts
        // expected below assume it was returned.
        if (raw) {
            raw->Release();
        }

        Microsoft::WRL::ComPtr<IUnknown> any(unknown);
        Microsoft::WRL::ComPtr<ITarvelin> control;
        // Overwrites the IID left by the previous query. Without this the check would pass even if
        // As asked for nothing.
        fake.askedFor = IID_IUnknown;
        Check(any.As(&control) == S_OK && control.Get() == &fake && SameBytes(fake.askedFor, IID_ITarvelin),
              "ComPtr<IUnknown>::As(ComPtr<ITarvelin>*) asks for IID_ITarvelin");
        Microsoft::WRL::ComPtr<ITarvelin> second;
        fake.askedFor = IID_IUnknown;
        Check(unknown->QueryInterface(IID_PPV_ARGS(second.ReleaseAndGetAddressOf())) == S_OK && second.Get() == &fake &&
                  SameBytes(fake.askedFor, IID_ITarvelin),
              "IID_PPV_ARGS into a ComPtr<ITarvelin>");
        // One reference belongs to the fake itself, the other three to any, control and second.
        Check(fake.refs == 4, "the ComPtrs hold one reference each");

        fake.askedFor = IID_IUnknown;
        ITarvelinPtr classic(unknown);
        Check(classic.GetInterfacePtr() == &fake && SameBytes(fake.askedFor, IID_ITarvelin),
              "_COM_SMARTPTR_TYPEDEF's ITarvelinPtr asks for IID_ITarvelin");
    }
    // Stands outside the inner block because the smart pointers release only when their
    // destructors run at its closing brace.
    Check(fake.refs == 1, "every smart pointer released its reference");
}

void CheckSmartPointers2()
{
    FakeTarvelin2 fake;
    IUnknown* unknown = &fake;
    {
        ITarvelin2* raw = nullptr;
        Check(unknown->QueryInterface(IID_PPV_ARGS(&raw)) == S_OK && raw == &fake &&
                  SameBytes(fake.askedFor, IID_ITarvelin2),
              "IID_PPV_ARGS(ITarvelin2**) asks for IID_ITarvelin2");
        if (raw) {
            raw->Release();
        }

        // From the ITarvelin a host already holds to the extended interface.
        Microsoft::WRL::ComPtr<ITarvelin> base;
        Microsoft::WRL::ComPtr<ITarvelin2> control;
        Check(unknown->QueryInterface(IID_PPV_ARGS(base.GetAddressOf())) == S_OK &&
                  SameBytes(fake.askedFor, IID_ITarvelin),
              "IID_PPV_ARGS(ITarvelin**) on an ITarvelin2 object asks for IID_ITarvelin");
        fake.askedFor = IID_IUnknown;
        Check(base.As(&control) == S_OK && control.Get() == &fake && SameBytes(fake.askedFor, IID_ITarvelin2),
              "ComPtr<ITarvelin>::As(ComPtr<ITarvelin2>*) asks for IID_ITarvelin2");
        Microsoft::WRL::ComPtr<ITarvelin2> second;
        fake.askedFor = IID_IUnknown;
        Check(unknown->QueryInterface(IID_PPV_ARGS(second.ReleaseAndGetAddressOf())) == S_OK && second.Get() == &fake &&
                  SameBytes(fake.askedFor, IID_ITarvelin2),
              "IID_PPV_ARGS into a ComPtr<ITarvelin2>");
        Check(fake.refs == 4, "the ComPtrs hold one reference each");

        fake.askedFor = IID_IUnknown;
        ITarvelin2Ptr classic(unknown);
        Check(classic.GetInterfacePtr() == &fake && SameBytes(fake.askedFor, IID_ITarvelin2),
              "_COM_SMARTPTR_TYPEDEF's ITarvelin2Ptr asks for IID_ITarvelin2");
    }
    Check(fake.refs == 1, "every ITarvelin2 smart pointer released its reference");
}

void __cdecl OnSample(void*, BYTE*, LONG) {}
void __cdecl OnFormat(void*, VideoFormatInfo*, int) {}
void __cdecl OnUnit(void*, const TarvelinUnit*) {}
void __cdecl OnRelease(void*) {}

void CheckCallMacros()
{
    FakeTarvelin fake;
    ITarvelin* p = &fake;
    int context = 0;
    void* out = nullptr;
    Check(ITarvelin_QueryInterface(p, IID_ITarvelin, &out) == S_OK && out == p, "ITarvelin_QueryInterface");
    Check(ITarvelin_AddRef(p) == 3, "ITarvelin_AddRef");
    // The left operand of && runs first, so the answers must be 2 and then 1, which returns the
    // count to its starting value.
    Check(ITarvelin_Release(p) == 2 && ITarvelin_Release(p) == 1, "ITarvelin_Release");
    // The macro call is an argument, so it has finished before the body looks at fake. Clearing
    // last and context afterwards stops one call's record from passing for the next one's.
    const auto run = [&](HRESULT hr, FakeTarvelin::Method expected, const char* name) {
        Check(hr == S_OK && fake.last == expected && fake.context == &context, name);
        fake.last = FakeTarvelin::kNone;
        fake.context = nullptr;
    };
    run(ITarvelin_SetCaptureCallback(p, OnSample, &context), FakeTarvelin::kSetCapture, "ITarvelin_SetCaptureCallback");
    run(ITarvelin_SetPreviewCallback(p, OnSample, &context), FakeTarvelin::kSetPreview, "ITarvelin_SetPreviewCallback");
    run(ITarvelin_SetCaptureFormatCallback(p, OnFormat, &context), FakeTarvelin::kSetCaptureFormatCb,
        "ITarvelin_SetCaptureFormatCallback");
    run(ITarvelin_SetPreviewFormatCallback(p, OnFormat, &context), FakeTarvelin::kSetPreviewFormatCb,
        "ITarvelin_SetPreviewFormatCallback");
    run(ITarvelin_SetRecvCallback(p, OnSample, &context), FakeTarvelin::kSetRecv, "ITarvelin_SetRecvCallback");
    Check(ITarvelin_SetCaptureFormat(p, 640, 480, 25) == S_OK && fake.last == FakeTarvelin::kSetCaptureSize &&
              fake.width == 640 && fake.height == 480 && fake.frameRate == 25,
          "ITarvelin_SetCaptureFormat");
    // Differs from the call above in every number, and carries a negative height through
    // unchanged.
    Check(ITarvelin_SetPreviewFormat(p, 320, -240, 15) == S_OK && fake.last == FakeTarvelin::kSetPreviewSize &&
              fake.width == 320 && fake.height == -240 && fake.frameRate == 15,
          "ITarvelin_SetPreviewFormat");
}

void CheckCallMacros2()
{
    FakeTarvelin2 fake;
    ITarvelin2* p = &fake;
    int context = 0;
    void* out = nullptr;
    Check(ITarvelin2_QueryInterface(p, IID_ITarvelin2, &out) == S_OK && out == p, "ITarvelin2_QueryInterface");
    Check(ITarvelin2_AddRef(p) == 3, "ITarvelin2_AddRef");
    Check(ITarvelin2_Release(p) == 2 && ITarvelin2_Release(p) == 1, "ITarvelin2_Release");
    const auto run = [&](HRESULT hr, int slot, const void* arg, const char* name) {
        Check(hr == FakeTarvelin2::ResultOf(slot) && fake.slot == slot && fake.arg == arg, name);
        fake.slot = -1;
        fake.arg = nullptr;
    };
    run(ITarvelin2_SetCaptureCallback(p, OnSample, &context), 3, &context, "ITarvelin2_SetCaptureCallback");
    run(ITarvelin2_SetPreviewCallback(p, OnSample, &context), 4, &context, "ITarvelin2_SetPreviewCallback");
    run(ITarvelin2_SetCaptureFormatCallback(p, OnFormat, &context), 5, &context, "ITarvelin2_SetCaptureFormatCallback");
    run(ITarvelin2_SetPreviewFormatCallback(p, OnFormat, &context), 6, &context, "ITarvelin2_SetPreviewFormatCallback");
    run(ITarvelin2_SetCaptureFormat(p, 640, 480, 25), 7, nullptr, "ITarvelin2_SetCaptureFormat");
    Check(fake.width == 640 && fake.height == 480 && fake.frameRate == 25, "ITarvelin2_SetCaptureFormat's size");
    run(ITarvelin2_SetPreviewFormat(p, 320, -240, 15), 8, nullptr, "ITarvelin2_SetPreviewFormat");
    Check(fake.width == 320 && fake.height == -240 && fake.frameRate == 15, "ITarvelin2_SetPreviewFormat's size");
    run(ITarvelin2_SetRecvCallback(p, OnSample, &context), 9, &context, "ITarvelin2_SetRecvCallback");
    run(ITarvelin2_SetUnitCallback(p, TARVELIN_PREVIEW, OnUnit, &context, OnRelease), 10, &context,
        "ITarvelin2_SetUnitCallback");
    Check(fake.pin == TARVELIN_PREVIEW && fake.release == reinterpret_cast<const void*>(OnRelease),
          "ITarvelin2_SetUnitCallback's pin and release");
    TarvelinPinStatistics stats = {};
    run(ITarvelin2_GetPinStatistics(p, TARVELIN_CAPTURE, &stats), 11, &stats, "ITarvelin2_GetPinStatistics");
    Check(fake.pin == TARVELIN_CAPTURE, "ITarvelin2_GetPinStatistics's pin");
    run(ITarvelin2_SetClockPacing(p, TRUE), 12, nullptr, "ITarvelin2_SetClockPacing");
    Check(fake.on == TRUE, "ITarvelin2_SetClockPacing's switch");
    run(ITarvelin2_SetKeepLatest(p, TARVELIN_RECV, TRUE), 13, nullptr, "ITarvelin2_SetKeepLatest");
    Check(fake.pin == TARVELIN_RECV && fake.on == TRUE, "ITarvelin2_SetKeepLatest's pin and switch");
    BYTE buffer[8];
    LONG cbUnit = 0;
    TarvelinUnit unit = {};
    run(ITarvelin2_GetLatestUnit(p, TARVELIN_RECV, buffer, 8, &cbUnit, &unit), 14, buffer, "ITarvelin2_GetLatestUnit");
    Check(fake.pin == TARVELIN_RECV && fake.size == 8 && fake.last.pcbUnit == &cbUnit && fake.last.unit == &unit,
          "ITarvelin2_GetLatestUnit's arguments");
}

// A C file calls this C++ object through the header's C view: each of its
// ITarvelinVtbl and ITarvelin2Vtbl slots reaches the C++ method declared there.
void CheckCViewOfCxxVtable()
{
    FakeTarvelin2 fake;
    int marker = 0;
    for (int slot = 3; slot <= 14; ++slot) {
        fake.slot = -1;
        fake.arg = nullptr;
        const bool pointerSlot = slot != 7 && slot != 8 && slot != 12 && slot != 13;
        const HRESULT hr = TarvelinCallSlotFromC(&fake, slot, &marker);
        if (hr != FakeTarvelin2::ResultOf(slot) || fake.slot != slot || fake.arg != (pointerSlot ? &marker : nullptr)) {
            std::printf("FAIL: the C view's slot %d reached the C++ method of slot %d\n", slot, fake.slot);
            ++g_failures;
        }
    }
    Check(fake.refs == 1, "the C view's calls took no reference");
}

void CheckConstants()
{
    // The SDK's own MEDIASUBTYPE_I420 (wmcodecdsp.h) lives beside the header's name for it.
    Check(SameBytes(TARVELIN_SUBTYPE_I420, MEDIASUBTYPE_I420), "TARVELIN_SUBTYPE_I420 equals the SDK's I420");
    Check(std::wcscmp(TARVELIN_PIN_CAPTURE, L"Capture In") == 0 &&
              std::wcscmp(TARVELIN_PIN_PREVIEW, L"Preview In") == 0 &&
              std::wcscmp(TARVELIN_PIN_RECV, L"Recv In") == 0 &&
              std::wcscmp(TARVELIN_FILTER_NAME, L"Vellox Video Transfer") == 0,
          "pin and filter names");
    Check(TARVELIN_CAPTURE == 0 && TARVELIN_PREVIEW == 1 && TARVELIN_RECV == 2, "pin indices");
    Check(TARVELIN_UNIT_SAMPLE == 0 && TARVELIN_UNIT_END_OF_STREAM == 1 && TARVELIN_UNIT_FLUSH == 2, "unit kinds");
    Check(TARVELIN_TIME_VALID == 0x1 && TARVELIN_STOP_VALID == 0x2 && TARVELIN_SYNC_POINT == 0x4 &&
              TARVELIN_DISCONTINUITY == 0x8 && TARVELIN_FORMAT_CHANGED == 0x10 && TARVELIN_LATE == 0x20,
          "unit flags");
    Check(TARVELIN_DEFAULT_WIDTH == 1280 && TARVELIN_DEFAULT_HEIGHT == 720 && TARVELIN_DEFAULT_FRAME_RATE == 30,
          "default format");
}

}  // namespace

int main()
{
    CheckUuid();
    CheckSmartPointers();
    CheckSmartPointers2();
    CheckCallMacros();
    CheckCallMacros2();
    CheckCViewOfCxxVtable();
    CheckConstants();
    if (g_failures) {
        std::printf("%d check(s) failed\n", g_failures);
        return 1;
    }
    std::printf("C++ host: all checks passed\n");
    return 0;
}
