/*
 * Asks COM for the filter first and turns to the module's own class factory only when COM answers
 * REGDB_E_CLASSNOTREG, so other COM failures reach the caller unchanged.
 */
#include "tarvelin_module.h"

// The module's identifiers are defined in this file of each host.
#include <initguid.h>
#include "tarvelin.h"

namespace tvbench {

namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

HRESULT CreateThroughExports(IBaseFilter** filter)
{
    wchar_t path[MAX_PATH] = {};
    // An unset or empty variable yields 0, and the caller then gets the same code COM gave.
    if (!GetEnvironmentVariableW(L"TARVELIN_MODULE", path, MAX_PATH))
        return REGDB_E_CLASSNOTREG;
    // Stays loaded for the life of the process, as COM would keep it.
    const HMODULE module = LoadLibraryW(path);
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    // The step through void (*)() keeps GCC from warning about a cast between unlike function
    // types.
    const auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject)
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(CLSID_Tarvelin, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    // Released whether or not CreateInstance succeeded; hr still holds its result.
    factory->Release();
    return hr;
}

}  // namespace

HRESULT CreateTarvelinFilter(IBaseFilter** filter, const char** how)
{
    *filter = nullptr;
    *how = "registered";
    HRESULT hr = CoCreateInstance(CLSID_Tarvelin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(filter));
    // From here *how reads "loaded" even if the fallback fails.
    if (hr == REGDB_E_CLASSNOTREG) {
        *how = "loaded";
        hr = CreateThroughExports(filter);
    }
    return hr;
}

}  // namespace tvbench
