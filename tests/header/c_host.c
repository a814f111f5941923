/* A C host of the module's header. It defines the identifiers (<initguid.h>),
 * drives a fake ITarvelin of its own through the COBJMACROS call macros and
 * checks the constants. Exit code 0 when every check holds; each failed
 * check prints one line. */
#define COBJMACROS
#include <initguid.h>

#include "tarvelin.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* Four groups of checks run one after another from main and share one failure count, so a failing
   check never stops the later ones. The layout group compares struct offsets with slot numbers.
   The macro group calls through a hand-built vtable whose functions record their arguments in a
   FakeTarvelin and return a code tied to their slot. The identifier group parses printed GUID
   text, then compares addresses with this function, which is defined in another source file and
   takes an index that must follow the same order as the table here. */
const GUID* TarvelinIdentifierSeenBySecondUnit(int which);

/* Raised by Check and by the loops that print their own message; main reads it once, after all the
   groups have run. */
static int g_failures;

/* Returns normally on failure, so the caller goes on with its next check. A passing check prints
   nothing. */
static void Check(int ok, const char* what)
{
    if (!ok) {
        printf("FAIL: %s\n", what);
        ++g_failures;
    }
}

/* The vtable slots in the order the binary interface fixes. */
enum Slot {
    /* The enum starts at 0 and has no gaps, so each value is the function's index in the vtable
       and can be multiplied by the pointer size to get its offset. */
    kQueryInterface,
    kAddRef,
    kRelease,
    kSetCaptureCallback,
    kSetPreviewCallback,
    kSetCaptureFormatCallback,
    kSetPreviewFormatCallback,
    kSetCaptureFormat,
    kSetPreviewFormat,
    kSetRecvCallback,
    /* Comes to 10, the number of slots before it. It sizes the offset table and the expected
       vtable, so a new slot belongs above it. */
    kSlotCount
};

/* Records the last call: which function ran, on which object, with what. */
typedef struct FakeTarvelin {
    /* Has to stay the first member: Enter casts the interface pointer straight back to the whole
       struct, which C permits only for the first member. */
    ITarvelin iface;
    /* Only a number to check against. Reaching zero releases nothing, because the fake is a local
       variable of its test. */
    ULONG refs;
    int slot;
    ITarvelin* self;
    /* The pointer itself is kept, not a copy of the IID, so a check can tell whether the macro
       passed on the very address it was given. */
    const IID* riid;
    void** ppv;
    SampleCallback sample;
    FormatCallback format;
    void* context;
    int width, height, frameRate;
} FakeTarvelin;

/* What each slot's function answers: a success code of its own, so that a
 * check sees which function's answer a macro returned. */
#define FAKE_RESULT(slot) MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 0x200 + (slot))

/* Every vtable function comes through here first, so slot and self always describe the latest
   call. The other fields keep what an earlier call left in them until a call that uses them writes
   them again. */
static FakeTarvelin* Enter(ITarvelin* This, int slot)
{
    /* Valid because iface sits at offset zero of FakeTarvelin. */
    FakeTarvelin* fake = (FakeTarvelin*)This;
    fake->slot = slot;
    fake->self = This;
    return fake;
}

/* In C a REFIID is a pointer, which is why it can be stored as it is and why the comparisons below
   take addresses. */
static HRESULT STDMETHODCALLTYPE Fake_QueryInterface(ITarvelin* This, REFIID riid, void** ppv)
{
    FakeTarvelin* fake = Enter(This, kQueryInterface);
    fake->riid = riid;
    fake->ppv = ppv;
    /* Compares the GUID bytes, so an equal IID stored at another address is accepted too. Any
       other IID gets a null result and leaves the count alone. */
    if (!IsEqualIID(riid, &IID_ITarvelin) && !IsEqualIID(riid, &IID_IUnknown)) {
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    *ppv = This;
    /* Counted directly rather than through Fake_AddRef, which would overwrite the recorded slot
       with kAddRef. */
    ++fake->refs;
    return S_OK;
}

/* The increment applies to the refs field that Enter's result points to, and the new value is
   returned: a count of 2 becomes and answers 3. */
static ULONG STDMETHODCALLTYPE Fake_AddRef(ITarvelin* This) { return ++Enter(This, kAddRef)->refs; }

static ULONG STDMETHODCALLTYPE Fake_Release(ITarvelin* This) { return --Enter(This, kRelease)->refs; }

/* Shared by the three sample callback slots. The slot number is the only thing that tells them
   apart, in the record and in the answer: slot 3 answers 0x00040203 and slot 9 answers 0x00040209. */
static HRESULT SetSample(ITarvelin* This, int slot, SampleCallback callback, void* context)
{
    FakeTarvelin* fake = Enter(This, slot);
    fake->sample = callback;
    fake->context = context;
    return FAKE_RESULT(slot);
}

static HRESULT SetFormat(ITarvelin* This, int slot, FormatCallback callback, void* context)
{
    FakeTarvelin* fake = Enter(This, slot);
    fake->format = callback;
    fake->context = context;
    return FAKE_RESULT(slot);
}

/* Stores the numbers without testing them, so a negative height arrives in the record as it was
   passed. */
static HRESULT SetSize(ITarvelin* This, int slot, int width, int height, int frameRate)
{
    FakeTarvelin* fake = Enter(This, slot);
    fake->width = width;
    fake->height = height;
    fake->frameRate = frameRate;
    return FAKE_RESULT(slot);
}

static HRESULT STDMETHODCALLTYPE Fake_SetCaptureCallback(ITarvelin* This, SampleCallback callback, void* context)
{
    return SetSample(This, kSetCaptureCallback, callback, context);
}

static HRESULT STDMETHODCALLTYPE Fake_SetPreviewCallback(ITarvelin* This, SampleCallback callback, void* context)
{
    return SetSample(This, kSetPreviewCallback, callback, context);
}

static HRESULT STDMETHODCALLTYPE Fake_SetCaptureFormatCallback(ITarvelin* This, FormatCallback callback, void* context)
{
    return SetFormat(This, kSetCaptureFormatCallback, callback, context);
}

static HRESULT STDMETHODCALLTYPE Fake_SetPreviewFormatCallback(ITarvelin* This, FormatCallback callback, void* context)
{
    return SetFormat(This, kSetPreviewFormatCallback, callback, context);
}

static HRESULT STDMETHODCALLTYPE Fake_SetCaptureFormat(ITarvelin* This, int width, int height, int frameRate)
{
    return SetSize(This, kSetCaptureFormat, width, height, frameRate);
}

static HRESULT STDMETHODCALLTYPE Fake_SetPreviewFormat(ITarvelin* This, int width, int height, int frameRate)
{
    return SetSize(This, kSetPreviewFormat, width, height, frameRate);
}

static HRESULT STDMETHODCALLTYPE Fake_SetRecvCallback(ITarvelin* This, SampleCallback callback, void* context)
{
    return SetSample(This, kSetRecvCallback, callback, context);
}

/* Positional: each function lands in the member declared at its slot. */
static ITarvelinVtbl g_FakeVtbl = {
    Fake_QueryInterface,
    Fake_AddRef,
    Fake_Release,
    Fake_SetCaptureCallback,
    Fake_SetPreviewCallback,
    Fake_SetCaptureFormatCallback,
    Fake_SetPreviewFormatCallback,
    Fake_SetCaptureFormat,
    Fake_SetPreviewFormat,
    Fake_SetRecvCallback,
};

/* Never called: the fake only stores the address, and the checks compare it. */
static void __cdecl OnSample(void* context, BYTE* data, LONG length) { (void)context, (void)data, (void)length; }

static void __cdecl OnFormat(void* context, VideoFormatInfo* format, int size)
{
    (void)context, (void)format, (void)size;
}

/* The last call ran the function of `slot`, on the fake itself. */
static int Ran(const FakeTarvelin* fake, int slot) { return fake->slot == slot && fake->self == &fake->iface; }

static void CheckVtableLayout(void)
{
    /* Rows stand in slot order, because the loop takes the row index as the expected slot. */
    static const struct {
        size_t offset;
        const char* name;
    } kSlots[kSlotCount] = {
        {offsetof(ITarvelinVtbl, QueryInterface), "QueryInterface"},
        {offsetof(ITarvelinVtbl, AddRef), "AddRef"},
        {offsetof(ITarvelinVtbl, Release), "Release"},
        {offsetof(ITarvelinVtbl, SetCaptureCallback), "SetCaptureCallback"},
        {offsetof(ITarvelinVtbl, SetPreviewCallback), "SetPreviewCallback"},
        {offsetof(ITarvelinVtbl, SetCaptureFormatCallback), "SetCaptureFormatCallback"},
        {offsetof(ITarvelinVtbl, SetPreviewFormatCallback), "SetPreviewFormatCallback"},
        {offsetof(ITarvelinVtbl, SetCaptureFormat), "SetCaptureFormat"},
        {offsetof(ITarvelinVtbl, SetPreviewFormat), "SetPreviewFormat"},
        {offsetof(ITarvelinVtbl, SetRecvCallback), "SetRecvCallback"},
    };
    int i;
    for (i = 0; i < kSlotCount; ++i) {
        /* Slot 3, for example, must lie at 3 * 8 = 24 bytes where pointers have 8 bytes, and at 12
           where they have 4. */
        if (kSlots[i].offset != (size_t)i * sizeof(void*)) {
            printf("FAIL: %s is not vtable slot %d\n", kSlots[i].name, i);
            ++g_failures;
        }
    }
    /* The loop cannot notice a member added after the last slot; the total size can. */
    Check(sizeof(ITarvelinVtbl) == kSlotCount * sizeof(void*), "the vtable has exactly ten slots");
}

static void CheckCallMacros(void)
{
    FakeTarvelin fake;
    ITarvelin* p = &fake.iface;
    void* out = NULL;
    int context = 0;
    /* Zeroing makes slot equal to kQueryInterface already, so the first check relies on self, riid
       and ppv to prove that the call happened. */
    memset(&fake, 0, sizeof(fake));
    fake.iface.lpVtbl = &g_FakeVtbl;
    /* The object starts with its creator's reference. The query makes it 2, AddRef 3 and Release
       2, so the next three checks depend on their order. */
    fake.refs = 1;

    Check(ITarvelin_QueryInterface(p, &IID_ITarvelin, &out) == S_OK && Ran(&fake, kQueryInterface) &&
              fake.riid == &IID_ITarvelin && fake.ppv == &out && out == p,
          "ITarvelin_QueryInterface");
    Check(ITarvelin_AddRef(p) == 3 && Ran(&fake, kAddRef), "ITarvelin_AddRef");
    Check(ITarvelin_Release(p) == 2 && Ran(&fake, kRelease), "ITarvelin_Release");

    Check(ITarvelin_SetCaptureCallback(p, OnSample, &context) == FAKE_RESULT(kSetCaptureCallback) &&
              Ran(&fake, kSetCaptureCallback) && fake.sample == OnSample && fake.context == &context,
          "ITarvelin_SetCaptureCallback");
    /* The context alternates between &context and &fake from call to call, so a value left by the
       previous callback setter cannot satisfy this check. */
    Check(ITarvelin_SetPreviewCallback(p, OnSample, &fake) == FAKE_RESULT(kSetPreviewCallback) &&
              Ran(&fake, kSetPreviewCallback) && fake.sample == OnSample && fake.context == &fake,
          "ITarvelin_SetPreviewCallback");
    Check(ITarvelin_SetCaptureFormatCallback(p, OnFormat, &context) == FAKE_RESULT(kSetCaptureFormatCallback) &&
              Ran(&fake, kSetCaptureFormatCallback) && fake.format == OnFormat && fake.context == &context,
          "ITarvelin_SetCaptureFormatCallback");
    Check(ITarvelin_SetPreviewFormatCallback(p, OnFormat, &fake) == FAKE_RESULT(kSetPreviewFormatCallback) &&
              Ran(&fake, kSetPreviewFormatCallback) && fake.format == OnFormat && fake.context == &fake,
          "ITarvelin_SetPreviewFormatCallback");
    Check(ITarvelin_SetCaptureFormat(p, 640, 480, 25) == FAKE_RESULT(kSetCaptureFormat) &&
              Ran(&fake, kSetCaptureFormat) && fake.width == 640 && fake.height == 480 && fake.frameRate == 25,
          "ITarvelin_SetCaptureFormat");
    /* All three numbers differ from the call before, and the negative height shows that the sign
       survives the macro. */
    Check(ITarvelin_SetPreviewFormat(p, 320, -240, 15) == FAKE_RESULT(kSetPreviewFormat) &&
              Ran(&fake, kSetPreviewFormat) && fake.width == 320 && fake.height == -240 && fake.frameRate == 15,
          "ITarvelin_SetPreviewFormat");
    Check(ITarvelin_SetRecvCallback(p, OnSample, &context) == FAKE_RESULT(kSetRecvCallback) &&
              Ran(&fake, kSetRecvCallback) && fake.sample == OnSample && fake.context == &context,
          "ITarvelin_SetRecvCallback");
}

/* The header's identifiers hold the values their comments print. */
static void CheckIdentifiers(void)
{
    /* The order matters: the row index is also handed to the second source file, which maps 0 to 3
       onto the same four identifiers. */
    static const struct {
        const GUID* value;
        const WCHAR* text;
        const char* name;
    } kIds[] = {
        {&CLSID_Tarvelin, L"{5FCAE301-17B8-4E3F-A55A-D3CD7AA81E28}", "CLSID_Tarvelin"},
        {&IID_ITarvelin, L"{A62DA2E0-2D3F-4D84-B8FC-815F5B8BFAE9}", "IID_ITarvelin"},
        {&TARVELIN_SUBTYPE_I420, L"{30323449-0000-0010-8000-00AA00389B71}", "TARVELIN_SUBTYPE_I420"},
        {&MEDIASUBTYPE_TarvelinEncoded, L"{8D2D71CB-243F-45E3-B2D8-5FD7967EC09B}", "MEDIASUBTYPE_TarvelinEncoded"},
    };
    size_t i;
    for (i = 0; i < sizeof(kIds) / sizeof(kIds[0]); ++i) {
        IID parsed;
        /* The comparison runs only when parsing succeeded, since parsed holds nothing usable
           otherwise. */
        if (FAILED(IIDFromString(kIds[i].text, &parsed)) || memcmp(&parsed, kIds[i].value, sizeof(GUID)) != 0) {
            printf("FAIL: %s differs from its printed value\n", kIds[i].name);
            ++g_failures;
        }
        /* The file without <initguid.h> refers to this file's definition. */
        if (TarvelinIdentifierSeenBySecondUnit((int)i) != kIds[i].value) {
            printf("FAIL: %s is not one object in both files\n", kIds[i].name);
            ++g_failures;
        }
    }
}

static void CheckNames(void)
{
    /* Wide string literals: they initialise WCHAR arrays. */
    static const WCHAR kFilter[] = TARVELIN_FILTER_NAME;
    static const WCHAR kCapture[] = TARVELIN_PIN_CAPTURE;
    static const WCHAR kPreview[] = TARVELIN_PIN_PREVIEW;
    static const WCHAR kRecv[] = TARVELIN_PIN_RECV;
    /* A full comparison up to the terminator, so a longer or shorter name fails as well. */
    Check(wcscmp(kFilter, L"Vellox Video Transfer") == 0, "TARVELIN_FILTER_NAME");
    Check(wcscmp(kCapture, L"Capture In") == 0, "TARVELIN_PIN_CAPTURE");
    Check(wcscmp(kPreview, L"Preview In") == 0, "TARVELIN_PIN_PREVIEW");
    Check(wcscmp(kRecv, L"Recv In") == 0, "TARVELIN_PIN_RECV");
}

int main(void)
{
    CheckVtableLayout();
    CheckCallMacros();
    CheckIdentifiers();
    CheckNames();
    /* Any number of failures gives exit code 1; the count itself appears only in the printed line. */
    if (g_failures) {
        printf("%d check(s) failed\n", g_failures);
        return 1;
    }
    printf("C host: all checks passed\n");
    return 0;
}
