/*
 * Prints how the filter is registered and whether it can be created, reading from three places:
 * the registry, the filter mapper and COM itself. The three Show functions do not depend on each
 * other's results and can be called in any order. ShowMapperEntry and ShowFilter create COM
 * objects, so COM must be initialised on the calling thread first. Output goes straight to stdout,
 * and the HRESULT tells the caller whether that part was found.
 */
#include "registration_view.h"

#include <dshow.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tarvelin.h"

using Microsoft::WRL::ComPtr;

namespace demo {

// The braced text of a GUID is 38 characters, 39 with its terminator, so 40 is enough.
static std::wstring GuidText(REFGUID guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// Prints a key's values and, indented, its subkeys.
static void PrintKey(HKEY parent, const std::wstring& path, const std::wstring& label, int depth)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        std::printf("%*s%ls: not present\n", depth * 2, "", label.c_str());
        return;
    }
    std::printf("%*s%ls\n", depth * 2, "", label.c_str());
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLen = 256, type = 0;
        BYTE data[1024] = {};
        // The zeroed buffer is offered one wchar_t short of its size. Registry strings may be
        // stored without a terminator, and the two bytes held back make sure one follows when the
        // data is printed as text.
        DWORD dataLen = sizeof data - sizeof(wchar_t);
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS)
            break;
        // String values are shown as text with any %VARIABLE% left unexpanded; other types are
        // shown by size and type number. A value without a name is the key's default.
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            std::printf("%*s%-16ls = %ls\n", depth * 2 + 2, "", nameLen ? name : L"(default)",
                        reinterpret_cast<wchar_t*>(data));
        else
            std::printf("%*s%-16ls : %lu bytes of type %lu\n", depth * 2 + 2, "", nameLen ? name : L"(default)",
                        dataLen, type);
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLen = 256;
        if (RegEnumKeyExW(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // The subkey is opened relative to the key still open here, so its name alone serves as
        // the path. Each level adds 1 to depth, which is two more spaces of indent.
        PrintKey(key, name, name, depth + 1);
    }
    RegCloseKey(key);
}

HRESULT ShowRegistration()
{
    const std::wstring path = L"CLSID\\" + GuidText(CLSID_Tarvelin);
    PrintKey(HKEY_CLASSES_ROOT, path, L"HKEY_CLASSES_ROOT\\" + path, 1);
    HKEY key = nullptr;
    // PrintKey returns nothing, so the key is opened once more just to learn whether it exists.
    // ERROR_SUCCESS becomes S_OK below, and a missing key becomes a failure code.
    LONG err = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
    if (key)
        RegCloseKey(key);
    return HRESULT_FROM_WIN32(err);
}

// Names exact matches; for a value in between, the caller's hexadecimal number has to speak for
// itself.
static const char* MeritName(DWORD merit)
{
    switch (merit) {
        case MERIT_PREFERRED:
            return "MERIT_PREFERRED";
        case MERIT_NORMAL:
            return "MERIT_NORMAL";
        case MERIT_UNLIKELY:
            return "MERIT_UNLIKELY";
        case MERIT_DO_NOT_USE:
            return "MERIT_DO_NOT_USE";
        default:
            return "";
    }
}

// Finds the filter among the filter mapper's entries and prints its name and merit.
HRESULT ShowMapperEntry()
{
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper));
    if (FAILED(hr))
        return hr;
    ComPtr<IEnumMoniker> en;
    // No media types, pins or categories are asked for and the lowest merit is 0, so filters
    // marked MERIT_DO_NOT_USE are enumerated as well. The match by class id is made in the loop.
    hr = mapper->EnumMatchingFilters(&en, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                     nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    int found = 0;
    ComPtr<IMoniker> moniker;
    // ReleaseAndGetAddressOf drops the previous moniker before the next one is stored; a plain
    // GetAddressOf would leak it.
    while (en->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))))
            continue;
        VARIANT clsid, name, data;
        // The variants must be valid before Read, which looks at vt for the wanted type, and for
        // VariantClear, which also runs for entries where name and data are not read.
        VariantInit(&clsid);
        VariantInit(&name);
        VariantInit(&data);
        GUID id = GUID_NULL;
        // If the class id is missing or is not a string, id stays GUID_NULL and the entry does not
        // match.
        if (SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR)
            CLSIDFromString(clsid.bstrVal, &id);
        if (IsEqualGUID(id, CLSID_Tarvelin)) {
            ++found;
            bag->Read(L"FriendlyName", &name, nullptr);
            bag->Read(L"FilterData", &data, nullptr);
            DWORD head[3] = {};  // version, merit, pin count
            void* bytes = nullptr;
            // The first three DWORDs are copied only from a byte array of at least 12 bytes.
            // Otherwise head stays zero, and the entry is printed with merit 0 and 0 pins.
            if (data.vt == (VT_ARRAY | VT_UI1) && data.parray->rgsabound[0].cElements >= sizeof head &&
                SUCCEEDED(SafeArrayAccessData(data.parray, &bytes))) {
                std::memcpy(head, bytes, sizeof head);
                SafeArrayUnaccessData(data.parray);
            }
            std::printf("  name   %ls\n  class  %ls\n  merit  0x%08lX %s\n  pins   %lu registered\n",
                        name.vt == VT_BSTR ? name.bstrVal : L"?", GuidText(id).c_str(), head[1], MeritName(head[1]),
                        head[2]);
        }
        VariantClear(&clsid);
        VariantClear(&name);
        VariantClear(&data);
    }
    if (!found)
        std::printf("  no entry for %ls\n", GuidText(CLSID_Tarvelin).c_str());
    // Exactly one entry counts as success; a duplicate registration fails just as a missing one
    // does.
    return found == 1 ? S_OK : E_FAIL;
}

static const wchar_t* DirectionName(PIN_DIRECTION dir) { return dir == PINDIR_INPUT ? L"input" : L"output"; }

static HRESULT ShowPins(IBaseFilter* filter)
{
    ComPtr<IEnumPins> en;
    HRESULT hr = filter->EnumPins(&en);
    if (FAILED(hr))
        return hr;
    ComPtr<IPin> pin;
    for (int n = 1; en->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK; ++n) {
        PIN_INFO info = {};
        LPWSTR id = nullptr;
        pin->QueryPinInfo(&info);
        // QueryPinInfo adds a reference to the filter it returns, which has to be given back for
        // each pin.
        if (info.pFilter)
            info.pFilter->Release();
        pin->QueryId(&id);
        ComPtr<IPin> peer;
        const bool connected = pin->ConnectedTo(&peer) == S_OK;
        std::printf("    %d. %-12ls %-6ls id \"%ls\"%s\n", n, info.achName, DirectionName(info.dir), id ? id : L"",
                    connected ? "  connected" : "");
        // QueryId allocates the string with the COM allocator. If it failed, id is still null,
        // which CoTaskMemFree accepts.
        CoTaskMemFree(id);
    }
    return S_OK;
}

// Creates the filter through COM and shows where it came from, its pins and ITarvelin.
HRESULT ShowFilter()
{
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(CLSID_Tarvelin, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter));
    if (FAILED(hr))
        return hr;
    // The module that holds the object's function table is the one COM loaded.
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = L"?";
    // The object's first pointer is its function table, which lies inside the module that
    // implements it. The flag for an unchanged reference count means that no FreeLibrary is due.
    // If the lookup fails, the path stays "?".
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(*reinterpret_cast<void**>(filter.Get())), &module))
        GetModuleFileNameW(module, path, MAX_PATH);
    std::printf("  loaded from  %ls\n  pins\n", path);
    hr = ShowPins(filter.Get());
    if (FAILED(hr))
        return hr;
    ComPtr<ITarvelin> control;
    hr = filter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control.GetAddressOf()));
    std::printf("  ITarvelin    %s\n", SUCCEEDED(hr) ? "available" : "missing");
    // The answer for ITarvelin decides the result, so a filter that lists its pins but lacks the
    // interface is reported as a failure.
    return hr;
}

}  // namespace demo
