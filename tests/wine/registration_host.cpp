// Registration of the module under Wine, through the real regsvr32, and what a
// host then finds: the COM server keys, the filter mapper's entry, the filter
// with its three pins and ITarvelin, and DllCanUnloadNow once all is released.
//
//   registration_host [cycle|check-registered|check-unregistered] [MODULE]
//
// MODULE (default: the TARVELIN_MODULE environment variable, which the Wine
// driver sets) is the module's Windows path. "cycle" (the default) runs
// regsvr32 itself: /u on a clean prefix, register twice, unregister twice,
// checking the state after each step.
#include <windows.h>
#include <dshow.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/check.h"
#include "support/graph.h"

// Defines the module's identifiers in this file.
#include <initguid.h>
#include "tarvelin.h"

using tvtest::ComPtr;

namespace {

const wchar_t kFriendlyName[] = L"Vellox Video Transfer";
const DWORD kMerit = 0x00200000;
// The order matters: CheckPins compares entry i with the i-th enumerated pin, and uses the same
// text as pin name, pin id and FindPin argument.
const wchar_t* const kPinNames[] = {L"Capture In", L"Preview In", L"Recv In"};

// Set once in main before any check runs. regsvr32, the registry comparison and the module handle
// lookup all use this one spelling.
std::wstring g_module;  // Windows path of the module

std::wstring ClsidText(REFCLSID clsid)
{
    // A GUID in registry form takes 38 characters: 32 digits, 4 hyphens and 2 braces. With the
    // terminator that is 39, so 40 is enough.
    wchar_t text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return text;
}

std::wstring ClassKey() { return L"CLSID\\" + ClsidText(CLSID_Tarvelin); }

// Compares by code unit with case ignored and no locale rules, as suits Windows paths: "C:\A.dll"
// equals "c:\a.DLL". The -1 lengths mean both strings are read up to their terminator.
bool SameTextNoCase(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A REG_SZ value under HKCR; the Win32 error on failure.
LONG ReadString(const std::wstring& key, const wchar_t* name, std::wstring* value)
{
    // The buffer holds 1024 characters with the terminator. A longer value makes the call fail,
    // and the caller's string then keeps what it had. A null name reads the key's default value.
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer;
    LONG err = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size);
    if (err == ERROR_SUCCESS)
        *value = buffer;
    return err;
}

// Runs regsvr32 with the given switches on the module; its exit code, or -1.
int RunRegsvr32(const wchar_t* switches)
{
    // The quotes keep a module path with spaces together as one argument.
    std::wstring cmd = L"regsvr32.exe " + std::wstring(switches) + L" \"" + g_module + L"\"";
    // CreateProcessW may write to its command line, so it gets a mutable, terminated copy and not
    // the string's own buffer.
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    // Starts as all ones, so a child that has not ended within 60 seconds is reported as -1, the
    // same as one that could not be started.
    DWORD code = (DWORD)-1;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}

// One filter entry as a moniker's property bag shows it.
struct Entry {
    std::wstring name;
    std::vector<BYTE> filterData;
};

// The entries for our class identifier among the monikers of `en`.
std::vector<Entry> EntriesFor(IEnumMoniker* en)
{
    // A null enumerator gives an empty list, because an empty device category hands back none.
    // Monikers that cannot be bound or that carry another class identifier are skipped, so the
    // size of the result is the number of registrations of this class.
    std::vector<Entry> entries;
    if (!en)
        return entries;
    ComPtr<IMoniker> moniker;
    // Each pass releases the previous moniker before the next is stored. Next returns S_FALSE at
    // the end of the list, which is a success code, hence the comparison with S_OK.
    while (en->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))))
            continue;
        VARIANT v;
        VariantInit(&v);
        // Stays null when the property is missing, is not a string or does not parse, and the
        // entry is then passed over as foreign.
        CLSID clsid = GUID_NULL;
        if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR)
            CLSIDFromString(v.bstrVal, &clsid);
        // Clearing frees the string and sets the variant back to empty, which lets the same
        // variable serve for the next two reads.
        VariantClear(&v);
        if (!IsEqualGUID(clsid, CLSID_Tarvelin))
            continue;
        Entry entry;
        if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
            entry.name = v.bstrVal;
        VariantClear(&v);
        if (SUCCEEDED(bag->Read(L"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1)) {
            BYTE* data = nullptr;
            // These bounds describe an empty array. Both ends of a SAFEARRAY are inclusive, so
            // bounds 0 and 15 give 15 - 0 + 1 = 16 bytes.
            LONG lo = 0, hi = -1;
            SafeArrayGetLBound(v.parray, 1, &lo);
            SafeArrayGetUBound(v.parray, 1, &hi);
            if (SUCCEEDED(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data)))) {
                entry.filterData.assign(data, data + (hi - lo + 1));
                // The bytes are copied while the array is locked. It must be unlocked before
                // VariantClear, which cannot destroy a locked array.
                SafeArrayUnaccessData(v.parray);
            }
        }
        VariantClear(&v);
        entries.push_back(entry);
    }
    return entries;
}

HRESULT ListFromMapper(std::vector<Entry>* entries)
{
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper));
    if (FAILED(hr))
        return hr;
    ComPtr<IEnumMoniker> en;
    // No filter is left out by this query: the lowest merit is 0, no media types, mediums or
    // categories are given, and neither rendering nor particular pins are required.
    hr = mapper->EnumMatchingFilters(&en, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                     nullptr, nullptr);
    if (SUCCEEDED(hr))
        *entries = EntriesFor(en.Get());
    return hr;
}

HRESULT ListFromCategory(std::vector<Entry>* entries)
{
    ComPtr<ICreateDevEnum> devEnum;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devEnum));
    if (FAILED(hr))
        return hr;
    ComPtr<IEnumMoniker> en;
    hr = devEnum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &en, 0);
    if (SUCCEEDED(hr))
        *entries = EntriesFor(en.Get());  // S_FALSE: an empty category, no enumerator
    // Turns S_FALSE into S_OK, since an empty category is a valid answer and CheckMapperEntry
    // expects S_OK from both listings. Failures pass through unchanged.
    return SUCCEEDED(hr) ? S_OK : hr;
}

struct Listing {
    const char* name;
    HRESULT (*list)(std::vector<Entry>*);
};
// Two separate routes to the same registration. CheckMapperEntry requires both to agree on whether
// the filter is there.
const Listing kListings[] = {
    {"IFilterMapper2::EnumMatchingFilters", ListFromMapper},
    {"system device enumerator, DirectShow filters category", ListFromCategory},
};

// Reads the 32-bit value at a position counted in DWORDs, or 0 if the data ends too early. Index 1
// needs at least 8 bytes and takes bytes 4 to 7. memcpy avoids any demand on alignment.
DWORD Dword(const std::vector<BYTE>& data, size_t index)
{
    DWORD value = 0;
    if (data.size() >= (index + 1) * 4)
        std::memcpy(&value, &data[index * 4], 4);
    return value;
}

void CheckMapperEntry(bool registered)
{
    for (const Listing& listing : kListings) {
        tvcheck::Scope scope("%s", listing.name);
        std::vector<Entry> entries;
        if (!CHECK_HR(listing.list(&entries), S_OK))
            continue;
        // The count is checked in both states; the contents only when an entry should exist.
        // Exactly one is required, so registering twice must not leave a duplicate.
        if (!CHECK_EQ(entries.size(), registered ? 1 : 0) || !registered)
            continue;
        const Entry& entry = entries[0];
        CHECK(entry.name == kFriendlyName);
        // Filter data: version, merit, pin count, reserved, then the pins.
        CHECK(entry.filterData.size() >= 16);
        const DWORD merit = Dword(entry.filterData, 1), pinCount = Dword(entry.filterData, 2);
        CHECK_EQ(merit, kMerit);
        // The registered data lists no pins, although the filter itself exposes three, which
        // CheckPins verifies on a live object.
        CHECK_EQ(pinCount, 0);
    }
}

void CheckKeys(bool registered)
{
    std::wstring value;
    if (!registered) {
        HKEY key = nullptr;
        // Only "not found" passes. Another error, such as denied access, would not prove that the
        // key is gone.
        CHECK_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, ClassKey().c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
        if (key)
            RegCloseKey(key);
        return;
    }
    const std::wstring inproc = ClassKey() + L"\\InprocServer32";
    if (CHECK_EQ(ReadString(ClassKey(), nullptr, &value), ERROR_SUCCESS))
        CHECK(value == L"Tarvelin");
    if (CHECK_EQ(ReadString(inproc, nullptr, &value), ERROR_SUCCESS)) {
        // Case is ignored here because the registered path may differ in case from the one given
        // to regsvr32.
        if (!CHECK(SameTextNoCase(value, g_module)))
            std::printf("     InprocServer32 is \"%ls\", the module was registered as \"%ls\"\n", value.c_str(),
                        g_module.c_str());
    }
    if (CHECK_EQ(ReadString(inproc, L"ThreadingModel", &value), ERROR_SUCCESS))
        CHECK(value == L"Both");
}

// The module file: its exports and its version resource. False when it cannot be loaded.
bool CheckModuleFile()
{
    // With no flags this is a full load: imports are resolved and DllMain runs, so a missing
    // dependency shows up here, before regsvr32 is tried.
    HMODULE module = LoadLibraryExW(g_module.c_str(), nullptr, 0);
    if (!CHECK(module != nullptr)) {
        std::printf("     LoadLibrary failed with error %lu\n", GetLastError());
        return false;
    }
    for (const char* name :
         {"DllMain", "DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
        tvcheck::Scope scope("export %s", name);
        CHECK(GetProcAddress(module, name));
    }
    FreeLibrary(module);

    DWORD handle = 0;
    // The size is 0 when there is no version resource. The vector is then empty and the check
    // below stops before it reads anything.
    std::vector<BYTE> info(GetFileVersionInfoSizeW(g_module.c_str(), &handle));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    if (CHECK(!info.empty() && GetFileVersionInfoW(g_module.c_str(), 0, (DWORD)info.size(), info.data()) &&
              VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) && fixed)) {
        // Each half packs two 16-bit numbers, the higher part first: 0x00030000 is 3.0 and
        // 0x00000004 is 0.4, together version 3.0.0.4.
        CHECK_EQ(fixed->dwFileVersionMS, 0x00030000);
        CHECK_EQ(fixed->dwFileVersionLS, 0x00000004);
        CHECK_EQ(fixed->dwProductVersionMS, 0x00030000);
        CHECK_EQ(fixed->dwProductVersionLS, 0x00000004);
    }
    return true;
}

void CheckPins(IBaseFilter* filter)
{
    std::vector<ComPtr<IPin>> pins = tvtest::Pins(filter);
    // The loop below indexes three pins, so any other count must end the function here.
    if (!CHECK_EQ(pins.size(), 3))
        return;
    for (size_t i = 0; i < 3; ++i) {
        const wchar_t* name = kPinNames[i];
        tvcheck::Scope scope("pin %u \"%ls\"", (unsigned)i, name);
        IPin* pin = pins[i].Get();
        PIN_INFO info = {};
        if (CHECK_HR(pin->QueryPinInfo(&info), S_OK)) {
            CHECK(lstrcmpW(info.achName, name) == 0);
            CHECK_EQ(info.dir, PINDIR_INPUT);
            CHECK(tvtest::SameObject(info.pFilter, filter));
            // QueryPinInfo hands out a counted reference to the filter. If it were kept, the
            // filter would outlive its release in CheckObject and DllCanUnloadNow could not report
            // S_OK.
            if (info.pFilter)
                info.pFilter->Release();
        }
        // Starts with the opposite direction, so a call that returns S_OK without writing the
        // result is still caught.
        PIN_DIRECTION dir = PINDIR_OUTPUT;
        CHECK_HR(pin->QueryDirection(&dir), S_OK);
        CHECK_EQ(dir, PINDIR_INPUT);
        LPWSTR id = nullptr;
        if (CHECK_HR(pin->QueryId(&id), S_OK)) {
            CHECK(id && lstrcmpW(id, name) == 0);
            // The id string is allocated by the pin with the COM task allocator and belongs to the
            // caller.
            CoTaskMemFree(id);
        }
        ComPtr<IPin> found;
        CHECK_HR(filter->FindPin(name, &found), S_OK);
        CHECK(tvtest::SameObject(found.Get(), pin));
        ComPtr<IPin> peer;
        CHECK_HR(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    }
    ComPtr<IPin> none;
    CHECK_HR(filter->FindPin(L"Out", &none), VFW_E_NOT_FOUND);
    CHECK(!none);
}

// Empty callbacks to hand to the setters. This host never connects a pin or runs a graph, so no
// samples are streamed to them.
void SampleSink(void*, BYTE*, LONG) {}
void FormatSink(void*, VideoFormatInfo*, int) {}

void CheckControlInterface(IBaseFilter* filter)
{
    ComPtr<ITarvelin> control;
    if (!CHECK_HR(filter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control.GetAddressOf())), S_OK))
        return;
    int context = 0;
    CHECK_HR(control->SetCaptureCallback(SampleSink, &context), S_OK);
    CHECK_HR(control->SetPreviewCallback(SampleSink, &context), S_OK);
    CHECK_HR(control->SetRecvCallback(SampleSink, &context), S_OK);
    CHECK_HR(control->SetCaptureFormatCallback(FormatSink, &context), S_OK);
    CHECK_HR(control->SetPreviewFormatCallback(FormatSink, &context), S_OK);
    CHECK_HR(control->SetCaptureFormat(640, 480, 25), S_OK);
    CHECK_HR(control->SetPreviewFormat(320, 240, 15), S_OK);
    // The control interface must lead back to the filter itself and not to a separate object.
    CHECK(tvtest::SameObject(control.Get(), filter));
}

void CheckObject()
{
    ComPtr<IBaseFilter> filter;
    if (!CHECK_HR(CoCreateInstance(CLSID_Tarvelin, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)), S_OK))
        return;
    // Looked up only after the filter exists, since CoCreateInstance is what loads the module. The
    // handle adds no reference, so there is nothing to free.
    HMODULE module = GetModuleHandleW(g_module.c_str());
    typedef HRESULT(STDAPICALLTYPE * CanUnloadFn)();
    auto canUnload =
        module ? reinterpret_cast<CanUnloadFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")))
               : nullptr;
    CHECK(canUnload);

    CLSID clsid = GUID_NULL;
    CHECK_HR(filter->GetClassID(&clsid), S_OK);
    CHECK(IsEqualGUID(clsid, CLSID_Tarvelin));
    CheckPins(filter.Get());
    CheckControlInterface(filter.Get());
    ComPtr<IAMovieSetup> setup;
    // S_FALSE is the expected answer here: a success code, but distinct from S_OK.
    if (CHECK_HR(filter->QueryInterface(IID_PPV_ARGS(&setup)), S_OK))
        CHECK_HR(setup->Register(), S_FALSE);
    // This pointer also keeps the filter alive, so it has to go before the unload checks. The
    // helpers above dropped their own references when they returned.
    setup.Reset();

    if (canUnload)
        CHECK_HR(canUnload(), S_FALSE);  // the filter is alive
    // Drops the last reference. COM does not unload an in-process server at that moment, so the
    // function pointer can still be called to see the answer change from S_FALSE to S_OK.
    filter.Reset();
    if (canUnload)
        CHECK_HR(canUnload(), S_OK);
}

void CheckRegistered()
{
    tvcheck::Scope scope("registered");
    CheckKeys(true);
    CheckMapperEntry(true);
    CheckObject();
}

void CheckUnregistered()
{
    tvcheck::Scope scope("unregistered");
    CheckKeys(false);
    CheckMapperEntry(false);
    ComPtr<IBaseFilter> filter;
    // With the keys gone, COM itself must refuse the class. In "cycle" this runs in the same
    // process that created the filter earlier.
    CHECK_HR(CoCreateInstance(CLSID_Tarvelin, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)),
             REGDB_E_CLASSNOTREG);
}

void Cycle()
{
    if (!CheckModuleFile())
        return;                          // nothing else can pass
    // Unregistering must succeed even when there is nothing to remove; the second /u further down
    // asks for the same after a real registration.
    CHECK_EQ(RunRegsvr32(L"/u /s"), 0);  // nothing registered yet
    CHECK_EQ(RunRegsvr32(L"/s"), 0);
    CheckRegistered();
    {
        tvcheck::Scope scope("registered twice");
        // Registering over an existing registration must succeed and leave the same state,
        // including a single mapper entry.
        CHECK_EQ(RunRegsvr32(L"/s"), 0);
        CheckRegistered();
    }
    CHECK_EQ(RunRegsvr32(L"/u /s"), 0);
    CheckUnregistered();
    {
        tvcheck::Scope scope("unregistered twice");
        CHECK_EQ(RunRegsvr32(L"/u /s"), 0);
        CheckUnregistered();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    tvcheck::init();
    const std::string mode = argc > 1 ? argv[1] : "cycle";
    wchar_t path[MAX_PATH] = {};
    // The narrow argument is converted from the ANSI code page, and -1 includes the terminator.
    // Without an argument or the variable the path stays empty, which leads to the usage text and
    // exit code 2.
    if (argc > 2)
        MultiByteToWideChar(CP_ACP, 0, argv[2], -1, path, MAX_PATH);
    else
        GetEnvironmentVariableW(L"TARVELIN_MODULE", path, MAX_PATH);
    g_module = path;
    if (g_module.empty() || (mode != "cycle" && mode != "check-registered" && mode != "check-unregistered")) {
        std::printf(
            "usage: registration_host [cycle|check-registered|check-unregistered] [MODULE]\n"
            "       (MODULE defaults to %%TARVELIN_MODULE%%)\n");
        return 2;
    }
    std::printf("module: %ls\n", g_module.c_str());
    // COM must be ready before any check creates an object. A class marked "Both" is created
    // directly in this multithreaded apartment, with no proxy in between.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (mode == "cycle")
        Cycle();
    else if (mode == "check-registered")
        CheckRegistered();
    else
        CheckUnregistered();
    // The checks hold their COM pointers in local variables, so all of them are released by the
    // time COM is shut down.
    CoUninitialize();
    return tvcheck::finish();
}
