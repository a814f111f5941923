/* A C host of the module's header. It defines the identifiers (<initguid.h>),
 * drives a fake ITarvelin and ITarvelin2 of its own through the COBJMACROS
 * call macros and checks the records' layout and the constants. Exit code 0
 * when every check holds; each failed check prints one line. */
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
    kSlotCount,
    /* ITarvelin2 goes on after ITarvelin's ten. */
    kSetUnitCallback = kSlotCount,
    kGetPinStatistics,
    kSetClockPacing,
    kSetKeepLatest,
    kGetLatestUnit,
    kSlotCount2
};

/* Records the last call: which function ran, on which object, with what.
 * The same object serves as an ITarvelin2 when its vtable is g_FakeVtbl2. */
typedef struct FakeTarvelin {
    ITarvelin iface;
    ULONG refs;
    int slot;
    ITarvelin* self;
    const IID* riid;
    void** ppv;
    SampleCallback sample;
    FormatCallback format;
    void* context;
    int width, height, frameRate;
    ULONG pin;
    TarvelinUnitCallback unit;
    TarvelinReleaseCallback release;
    TarvelinPinStatistics* stats;
    BOOL on;
    BYTE* buffer;
    LONG cbBuffer;
    LONG* pcbUnit;
    TarvelinUnit* record;
} FakeTarvelin;

/* What each slot's function answers: a success code of its own, so that a
 * check sees which function's answer a macro returned. */
#define FAKE_RESULT(slot) MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 0x200 + (slot))

static ITarvelin2Vtbl g_FakeVtbl2;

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

static HRESULT STDMETHODCALLTYPE Fake_QueryInterface(ITarvelin* This, REFIID riid, void** ppv)
{
    FakeTarvelin* fake = Enter(This, kQueryInterface);
    fake->riid = riid;
    fake->ppv = ppv;
    if (!IsEqualIID(riid, &IID_ITarvelin) && !IsEqualIID(riid, &IID_IUnknown) &&
        !(IsEqualIID(riid, &IID_ITarvelin2) && fake->iface.lpVtbl == (ITarvelinVtbl*)&g_FakeVtbl2)) {
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    *ppv = This;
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

/* ITarvelin2's functions: the first ten run ITarvelin's with the same object. */
static ITarvelin* AsV1(ITarvelin2* This) { return (ITarvelin*)This; }

static HRESULT STDMETHODCALLTYPE Fake2_QueryInterface(ITarvelin2* This, REFIID riid, void** ppv)
{
    return Fake_QueryInterface(AsV1(This), riid, ppv);
}

static ULONG STDMETHODCALLTYPE Fake2_AddRef(ITarvelin2* This) { return Fake_AddRef(AsV1(This)); }

static ULONG STDMETHODCALLTYPE Fake2_Release(ITarvelin2* This) { return Fake_Release(AsV1(This)); }

static HRESULT STDMETHODCALLTYPE Fake2_SetCaptureCallback(ITarvelin2* This, SampleCallback callback, void* context)
{
    return SetSample(AsV1(This), kSetCaptureCallback, callback, context);
}

static HRESULT STDMETHODCALLTYPE Fake2_SetPreviewCallback(ITarvelin2* This, SampleCallback callback, void* context)
{
    return SetSample(AsV1(This), kSetPreviewCallback, callback, context);
}

static HRESULT STDMETHODCALLTYPE Fake2_SetCaptureFormatCallback(ITarvelin2* This, FormatCallback callback,
                                                                void* context)
{
    return SetFormat(AsV1(This), kSetCaptureFormatCallback, callback, context);
}

static HRESULT STDMETHODCALLTYPE Fake2_SetPreviewFormatCallback(ITarvelin2* This, FormatCallback callback,
                                                                void* context)
{
    return SetFormat(AsV1(This), kSetPreviewFormatCallback, callback, context);
}

static HRESULT STDMETHODCALLTYPE Fake2_SetCaptureFormat(ITarvelin2* This, int width, int height, int frameRate)
{
    return SetSize(AsV1(This), kSetCaptureFormat, width, height, frameRate);
}

static HRESULT STDMETHODCALLTYPE Fake2_SetPreviewFormat(ITarvelin2* This, int width, int height, int frameRate)
{
    return SetSize(AsV1(This), kSetPreviewFormat, width, height, frameRate);
}

static HRESULT STDMETHODCALLTYPE Fake2_SetRecvCallback(ITarvelin2* This, SampleCallback callback, void* context)
{
    return SetSample(AsV1(This), kSetRecvCallback, callback, context);
}

static HRESULT STDMETHODCALLTYPE Fake2_SetUnitCallback(ITarvelin2* This, ULONG pin, TarvelinUnitCallback callback,
                                                       void* context, TarvelinReleaseCallback release)
{
    FakeTarvelin* fake = Enter(AsV1(This), kSetUnitCallback);
    fake->pin = pin;
    fake->unit = callback;
    fake->context = context;
    fake->release = release;
    return FAKE_RESULT(kSetUnitCallback);
}

static HRESULT STDMETHODCALLTYPE Fake2_GetPinStatistics(ITarvelin2* This, ULONG pin, TarvelinPinStatistics* stats)
{
    FakeTarvelin* fake = Enter(AsV1(This), kGetPinStatistics);
    fake->pin = pin;
    fake->stats = stats;
    return FAKE_RESULT(kGetPinStatistics);
}

static HRESULT STDMETHODCALLTYPE Fake2_SetClockPacing(ITarvelin2* This, BOOL pace)
{
    FakeTarvelin* fake = Enter(AsV1(This), kSetClockPacing);
    fake->on = pace;
    return FAKE_RESULT(kSetClockPacing);
}

static HRESULT STDMETHODCALLTYPE Fake2_SetKeepLatest(ITarvelin2* This, ULONG pin, BOOL keep)
{
    FakeTarvelin* fake = Enter(AsV1(This), kSetKeepLatest);
    fake->pin = pin;
    fake->on = keep;
    return FAKE_RESULT(kSetKeepLatest);
}

static HRESULT STDMETHODCALLTYPE Fake2_GetLatestUnit(ITarvelin2* This, ULONG pin, BYTE* buffer, LONG cbBuffer,
                                                     LONG* pcbUnit, TarvelinUnit* unit)
{
    FakeTarvelin* fake = Enter(AsV1(This), kGetLatestUnit);
    fake->pin = pin;
    fake->buffer = buffer;
    fake->cbBuffer = cbBuffer;
    fake->pcbUnit = pcbUnit;
    fake->record = unit;
    return FAKE_RESULT(kGetLatestUnit);
}

static ITarvelin2Vtbl g_FakeVtbl2 = {
    Fake2_QueryInterface,
    Fake2_AddRef,
    Fake2_Release,
    Fake2_SetCaptureCallback,
    Fake2_SetPreviewCallback,
    Fake2_SetCaptureFormatCallback,
    Fake2_SetPreviewFormatCallback,
    Fake2_SetCaptureFormat,
    Fake2_SetPreviewFormat,
    Fake2_SetRecvCallback,
    Fake2_SetUnitCallback,
    Fake2_GetPinStatistics,
    Fake2_SetClockPacing,
    Fake2_SetKeepLatest,
    Fake2_GetLatestUnit,
};

/* Never called: the fake only stores the address, and the checks compare it. */
static void __cdecl OnSample(void* context, BYTE* data, LONG length) { (void)context, (void)data, (void)length; }

static void __cdecl OnFormat(void* context, VideoFormatInfo* format, int size)
{
    (void)context, (void)format, (void)size;
}

static void __cdecl OnUnit(void* context, const TarvelinUnit* unit) { (void)context, (void)unit; }

static void __cdecl OnRelease(void* context) { (void)context; }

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

/* ITarvelin2's vtable: ITarvelin's ten slots, then its own five. */
static void CheckVtableLayout2(void)
{
    static const struct {
        size_t offset;
        const char* name;
    } kSlots[kSlotCount2] = {
        {offsetof(ITarvelin2Vtbl, QueryInterface), "QueryInterface"},
        {offsetof(ITarvelin2Vtbl, AddRef), "AddRef"},
        {offsetof(ITarvelin2Vtbl, Release), "Release"},
        {offsetof(ITarvelin2Vtbl, SetCaptureCallback), "SetCaptureCallback"},
        {offsetof(ITarvelin2Vtbl, SetPreviewCallback), "SetPreviewCallback"},
        {offsetof(ITarvelin2Vtbl, SetCaptureFormatCallback), "SetCaptureFormatCallback"},
        {offsetof(ITarvelin2Vtbl, SetPreviewFormatCallback), "SetPreviewFormatCallback"},
        {offsetof(ITarvelin2Vtbl, SetCaptureFormat), "SetCaptureFormat"},
        {offsetof(ITarvelin2Vtbl, SetPreviewFormat), "SetPreviewFormat"},
        {offsetof(ITarvelin2Vtbl, SetRecvCallback), "SetRecvCallback"},
        {offsetof(ITarvelin2Vtbl, SetUnitCallback), "SetUnitCallback"},
        {offsetof(ITarvelin2Vtbl, GetPinStatistics), "GetPinStatistics"},
        {offsetof(ITarvelin2Vtbl, SetClockPacing), "SetClockPacing"},
        {offsetof(ITarvelin2Vtbl, SetKeepLatest), "SetKeepLatest"},
        {offsetof(ITarvelin2Vtbl, GetLatestUnit), "GetLatestUnit"},
    };
    int i;
    for (i = 0; i < kSlotCount2; ++i) {
        if (kSlots[i].offset != (size_t)i * sizeof(void*)) {
            printf("FAIL: ITarvelin2's %s is not vtable slot %d\n", kSlots[i].name, i);
            ++g_failures;
        }
    }
    Check(sizeof(ITarvelin2Vtbl) == kSlotCount2 * sizeof(void*), "ITarvelin2's vtable has exactly fifteen slots");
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

/* Every ITarvelin2 macro runs its own slot's function with its arguments in place. */
static void CheckCallMacros2(void)
{
    FakeTarvelin fake;
    ITarvelin2* p;
    ITarvelin* base = NULL;
    void* out = NULL;
    int context = 0;
    TarvelinPinStatistics stats;
    TarvelinUnit unit;
    BYTE buffer[16];
    LONG cbUnit = 0;
    memset(&fake, 0, sizeof(fake));
    fake.iface.lpVtbl = (ITarvelinVtbl*)&g_FakeVtbl2;
    fake.refs = 1;
    p = (ITarvelin2*)&fake.iface;

    Check(ITarvelin2_QueryInterface(p, &IID_ITarvelin2, &out) == S_OK && Ran(&fake, kQueryInterface) &&
              fake.riid == &IID_ITarvelin2 && fake.ppv == &out && out == (void*)p,
          "ITarvelin2_QueryInterface");
    Check(ITarvelin2_AddRef(p) == 3 && Ran(&fake, kAddRef), "ITarvelin2_AddRef");
    Check(ITarvelin2_Release(p) == 2 && Ran(&fake, kRelease), "ITarvelin2_Release");
    /* An ITarvelin2 is an ITarvelin: ITarvelin's macros reach the same slots. */
    Check(ITarvelin2_QueryInterface(p, &IID_ITarvelin, (void**)&base) == S_OK && base == &fake.iface &&
              ITarvelin_SetRecvCallback(base, OnSample, &context) == FAKE_RESULT(kSetRecvCallback) &&
              Ran(&fake, kSetRecvCallback) && ITarvelin_Release(base) == 2,
          "ITarvelin's macros on an ITarvelin2");

    Check(ITarvelin2_SetCaptureCallback(p, OnSample, &context) == FAKE_RESULT(kSetCaptureCallback) &&
              Ran(&fake, kSetCaptureCallback) && fake.sample == OnSample && fake.context == &context,
          "ITarvelin2_SetCaptureCallback");
    Check(ITarvelin2_SetPreviewCallback(p, OnSample, &fake) == FAKE_RESULT(kSetPreviewCallback) &&
              Ran(&fake, kSetPreviewCallback) && fake.sample == OnSample && fake.context == &fake,
          "ITarvelin2_SetPreviewCallback");
    Check(ITarvelin2_SetCaptureFormatCallback(p, OnFormat, &context) == FAKE_RESULT(kSetCaptureFormatCallback) &&
              Ran(&fake, kSetCaptureFormatCallback) && fake.format == OnFormat && fake.context == &context,
          "ITarvelin2_SetCaptureFormatCallback");
    Check(ITarvelin2_SetPreviewFormatCallback(p, OnFormat, &fake) == FAKE_RESULT(kSetPreviewFormatCallback) &&
              Ran(&fake, kSetPreviewFormatCallback) && fake.format == OnFormat && fake.context == &fake,
          "ITarvelin2_SetPreviewFormatCallback");
    Check(ITarvelin2_SetCaptureFormat(p, 640, 480, 25) == FAKE_RESULT(kSetCaptureFormat) &&
              Ran(&fake, kSetCaptureFormat) && fake.width == 640 && fake.height == 480 && fake.frameRate == 25,
          "ITarvelin2_SetCaptureFormat");
    Check(ITarvelin2_SetPreviewFormat(p, 320, -240, 15) == FAKE_RESULT(kSetPreviewFormat) &&
              Ran(&fake, kSetPreviewFormat) && fake.width == 320 && fake.height == -240 && fake.frameRate == 15,
          "ITarvelin2_SetPreviewFormat");
    Check(ITarvelin2_SetRecvCallback(p, OnSample, &context) == FAKE_RESULT(kSetRecvCallback) &&
              Ran(&fake, kSetRecvCallback) && fake.sample == OnSample && fake.context == &context,
          "ITarvelin2_SetRecvCallback");

    Check(ITarvelin2_SetUnitCallback(p, TARVELIN_RECV, OnUnit, &context, OnRelease) == FAKE_RESULT(kSetUnitCallback) &&
              Ran(&fake, kSetUnitCallback) && fake.pin == TARVELIN_RECV && fake.unit == OnUnit &&
              fake.context == &context && fake.release == OnRelease,
          "ITarvelin2_SetUnitCallback");
    Check(ITarvelin2_GetPinStatistics(p, TARVELIN_PREVIEW, &stats) == FAKE_RESULT(kGetPinStatistics) &&
              Ran(&fake, kGetPinStatistics) && fake.pin == TARVELIN_PREVIEW && fake.stats == &stats,
          "ITarvelin2_GetPinStatistics");
    Check(ITarvelin2_SetClockPacing(p, TRUE) == FAKE_RESULT(kSetClockPacing) && Ran(&fake, kSetClockPacing) &&
              fake.on == TRUE,
          "ITarvelin2_SetClockPacing");
    Check(ITarvelin2_SetKeepLatest(p, TARVELIN_CAPTURE, TRUE) == FAKE_RESULT(kSetKeepLatest) &&
              Ran(&fake, kSetKeepLatest) && fake.pin == TARVELIN_CAPTURE && fake.on == TRUE,
          "ITarvelin2_SetKeepLatest");
    Check(ITarvelin2_GetLatestUnit(p, TARVELIN_RECV, buffer, (LONG)sizeof(buffer), &cbUnit, &unit) ==
                  FAKE_RESULT(kGetLatestUnit) &&
              Ran(&fake, kGetLatestUnit) && fake.pin == TARVELIN_RECV && fake.buffer == buffer &&
              fake.cbBuffer == (LONG)sizeof(buffer) && fake.pcbUnit == &cbUnit && fake.record == &unit,
          "ITarvelin2_GetLatestUnit");
}

/* The records' sizes and offsets, the same for 32- and 64-bit hosts. */
static void CheckRecordLayout(void)
{
    static const struct {
        size_t offset;
        size_t expected;
        const char* name;
    } kFields[] = {
        {offsetof(TarvelinUnit, cbSize), 0, "TarvelinUnit.cbSize"},
        {offsetof(TarvelinUnit, pin), 4, "TarvelinUnit.pin"},
        {offsetof(TarvelinUnit, kind), 8, "TarvelinUnit.kind"},
        {offsetof(TarvelinUnit, flags), 12, "TarvelinUnit.flags"},
        {offsetof(TarvelinUnit, sequence), 16, "TarvelinUnit.sequence"},
        {offsetof(TarvelinUnit, reserved), 20, "TarvelinUnit.reserved"},
        {offsetof(TarvelinUnit, start), 24, "TarvelinUnit.start"},
        {offsetof(TarvelinUnit, stop), 32, "TarvelinUnit.stop"},
        {offsetof(TarvelinUnit, subtype), 40, "TarvelinUnit.subtype"},
        {offsetof(TarvelinUnit, width), 56, "TarvelinUnit.width"},
        {offsetof(TarvelinUnit, height), 60, "TarvelinUnit.height"},
        {offsetof(TarvelinUnit, stride), 64, "TarvelinUnit.stride"},
        {offsetof(TarvelinUnit, length), 68, "TarvelinUnit.length"},
        {offsetof(TarvelinUnit, data), 72, "TarvelinUnit.data"},
        {sizeof(TarvelinUnit), 80, "sizeof(TarvelinUnit)"},
        {offsetof(TarvelinPinStatistics, cbSize), 0, "TarvelinPinStatistics.cbSize"},
        {offsetof(TarvelinPinStatistics, reserved), 4, "TarvelinPinStatistics.reserved"},
        {offsetof(TarvelinPinStatistics, samplesReceived), 8, "TarvelinPinStatistics.samplesReceived"},
        {offsetof(TarvelinPinStatistics, unitsDelivered), 16, "TarvelinPinStatistics.unitsDelivered"},
        {offsetof(TarvelinPinStatistics, bytesDelivered), 24, "TarvelinPinStatistics.bytesDelivered"},
        {offsetof(TarvelinPinStatistics, samplesRefused), 32, "TarvelinPinStatistics.samplesRefused"},
        {offsetof(TarvelinPinStatistics, samplesDropped), 40, "TarvelinPinStatistics.samplesDropped"},
        {offsetof(TarvelinPinStatistics, unitsLate), 48, "TarvelinPinStatistics.unitsLate"},
        {offsetof(TarvelinPinStatistics, endOfStreams), 56, "TarvelinPinStatistics.endOfStreams"},
        {offsetof(TarvelinPinStatistics, callbackExceptions), 64, "TarvelinPinStatistics.callbackExceptions"},
        {offsetof(TarvelinPinStatistics, lastError), 72, "TarvelinPinStatistics.lastError"},
        {sizeof(TarvelinPinStatistics), 80, "sizeof(TarvelinPinStatistics)"},
        {sizeof(VideoFormatInfo), 44, "sizeof(VideoFormatInfo)"},
    };
    size_t i;
    for (i = 0; i < sizeof(kFields) / sizeof(kFields[0]); ++i) {
        if (kFields[i].offset != kFields[i].expected) {
            printf("FAIL: %s is %u, not %u\n", kFields[i].name, (unsigned)kFields[i].offset,
                   (unsigned)kFields[i].expected);
            ++g_failures;
        }
    }
}

/* The constants a host compares with what the module hands over. */
static void CheckConstants(void)
{
    static const struct {
        long value;
        long expected;
        const char* name;
    } kConstants[] = {
        {TARVELIN_CAPTURE, 0, "TARVELIN_CAPTURE"},
        {TARVELIN_PREVIEW, 1, "TARVELIN_PREVIEW"},
        {TARVELIN_RECV, 2, "TARVELIN_RECV"},
        {TARVELIN_UNIT_SAMPLE, 0, "TARVELIN_UNIT_SAMPLE"},
        {TARVELIN_UNIT_END_OF_STREAM, 1, "TARVELIN_UNIT_END_OF_STREAM"},
        {TARVELIN_UNIT_FLUSH, 2, "TARVELIN_UNIT_FLUSH"},
        {TARVELIN_TIME_VALID, 0x1, "TARVELIN_TIME_VALID"},
        {TARVELIN_STOP_VALID, 0x2, "TARVELIN_STOP_VALID"},
        {TARVELIN_SYNC_POINT, 0x4, "TARVELIN_SYNC_POINT"},
        {TARVELIN_DISCONTINUITY, 0x8, "TARVELIN_DISCONTINUITY"},
        {TARVELIN_FORMAT_CHANGED, 0x10, "TARVELIN_FORMAT_CHANGED"},
        {TARVELIN_LATE, 0x20, "TARVELIN_LATE"},
        {TARVELIN_DEFAULT_WIDTH, 1280, "TARVELIN_DEFAULT_WIDTH"},
        {TARVELIN_DEFAULT_HEIGHT, 720, "TARVELIN_DEFAULT_HEIGHT"},
        {TARVELIN_DEFAULT_FRAME_RATE, 30, "TARVELIN_DEFAULT_FRAME_RATE"},
    };
    size_t i;
    for (i = 0; i < sizeof(kConstants) / sizeof(kConstants[0]); ++i) {
        if (kConstants[i].value != kConstants[i].expected) {
            printf("FAIL: %s is %ld, not %ld\n", kConstants[i].name, kConstants[i].value, kConstants[i].expected);
            ++g_failures;
        }
    }
}

/* The header's identifiers hold the values their comments print. */
static void CheckIdentifiers(void)
{
    static const struct {
        const GUID* value;
        const WCHAR* text;
        const char* name;
    } kIds[] = {
        {&CLSID_Tarvelin, L"{5FCAE301-17B8-4E3F-A55A-D3CD7AA81E28}", "CLSID_Tarvelin"},
        {&IID_ITarvelin, L"{A62DA2E0-2D3F-4D84-B8FC-815F5B8BFAE9}", "IID_ITarvelin"},
        {&TARVELIN_SUBTYPE_I420, L"{30323449-0000-0010-8000-00AA00389B71}", "TARVELIN_SUBTYPE_I420"},
        {&MEDIASUBTYPE_TarvelinEncoded, L"{8D2D71CB-243F-45E3-B2D8-5FD7967EC09B}", "MEDIASUBTYPE_TarvelinEncoded"},
        {&IID_ITarvelin2, L"{7C1E9B54-3A2D-4F61-9E0B-5D48C2A7F316}", "IID_ITarvelin2"},
    };
    size_t i;
    for (i = 0; i < sizeof(kIds) / sizeof(kIds[0]); ++i) {
        IID parsed;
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
    CheckVtableLayout2();
    CheckCallMacros();
    CheckCallMacros2();
    CheckRecordLayout();
    CheckConstants();
    CheckIdentifiers();
    CheckNames();
    if (g_failures) {
        printf("%d check(s) failed\n", g_failures);
        return 1;
    }
    printf("C host: all checks passed\n");
    return 0;
}
