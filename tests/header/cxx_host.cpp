// A C++ host of the module's header: __uuidof(ITarvelin), IID_PPV_ARGS, WRL's
// ComPtr, comdef.h's smart pointer and the call macros, against a fake
// ITarvelin of its own. Exit code 0 when every check holds; each failed
// check prints one line.
#define COBJMACROS
#include <initguid.h>

#include "tarvelin.h"

#include <comdef.h>
#include <wmcodecdsp.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <type_traits>

// Compile-time assertions fix the callback types, and four groups of run-time checks then share
// one failure count that main turns into the exit code. The groups hand a FakeTarvelin on the
// stack to each kind of caller and read back its reference count, the IID it was asked for and the
// last method reached. Identifiers are compared by bytes with __uuidof, and by address with this
// function, whose C linkage lets the C++ code link to its definition in a C file.
extern "C" const GUID* TarvelinIdentifierSeenBySecondUnit(int which);

// The callback types keep __cdecl when the compiler's default is another
// convention: this file is also compiled with GCC's -mrtd (stdcall by
// default, as MSVC's /Gz), where an unmarked pointer type would differ.
static_assert(std::is_same<SampleCallback, void(__cdecl*)(void*, BYTE*, LONG)>::value, "SampleCallback is __cdecl");
static_assert(std::is_same<FormatCallback, void(__cdecl*)(void*, VideoFormatInfo*, int)>::value,
              "FormatCallback is __cdecl");

// Declares ITarvelinPtr, the _com_ptr_t type that CheckSmartPointers constructs from a plain
// IUnknown.
_COM_SMARTPTR_TYPEDEF(ITarvelin, __uuidof(ITarvelin));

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

// Compares contents, because __uuidof may yield a different object from the named IID constant.
bool SameBytes(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

void CheckUuid()
{
    Check(SameBytes(__uuidof(ITarvelin), IID_ITarvelin), "__uuidof(ITarvelin) equals IID_ITarvelin");
    ITarvelin* p = nullptr;
    // Only the static type of p matters here, so the null pointer is never followed.
    Check(SameBytes(__uuidof(p), IID_ITarvelin), "__uuidof of an ITarvelin* equals IID_ITarvelin");
    // Same order as the cases 0 to 3 of TarvelinIdentifierSeenBySecondUnit, since the loop index
    // selects from both.
    const GUID* seen[] = {&CLSID_Tarvelin, &IID_ITarvelin, &TARVELIN_SUBTYPE_I420, &MEDIASUBTYPE_TarvelinEncoded};
    for (int i = 0; i < 4; ++i) {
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

void __cdecl OnSample(void*, BYTE*, LONG) {}
void __cdecl OnFormat(void*, VideoFormatInfo*, int) {}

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

void CheckConstants()
{
    // The SDK's own MEDIASUBTYPE_I420 (wmcodecdsp.h) lives beside the header's name for it.
    Check(SameBytes(TARVELIN_SUBTYPE_I420, MEDIASUBTYPE_I420), "TARVELIN_SUBTYPE_I420 equals the SDK's I420");
    // Four names share one check, so a failure says that one of them differs but not which.
    Check(std::wcscmp(TARVELIN_PIN_CAPTURE, L"Capture In") == 0 &&
              std::wcscmp(TARVELIN_PIN_PREVIEW, L"Preview In") == 0 &&
              std::wcscmp(TARVELIN_PIN_RECV, L"Recv In") == 0 &&
              std::wcscmp(TARVELIN_FILTER_NAME, L"Vellox Video Transfer") == 0,
          "pin and filter names");
}

}  // namespace

int main()
{
    CheckUuid();
    CheckSmartPointers();
    CheckCallMacros();
    CheckConstants();
    // Read only after all the groups have finished; one or more failures give exit code 1.
    if (g_failures) {
        std::printf("%d check(s) failed\n", g_failures);
        return 1;
    }
    std::printf("C++ host: all checks passed\n");
    return 0;
}
