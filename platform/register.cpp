#include "platform/register.h"

#include "platform/factory.h"
#include "platform/runtime.h"

#include <cwchar>

namespace {

// 0x80070002: the mapper had no such filter, which is what unregistering wants.
constexpr HRESULT kMapperNotFound = static_cast<HRESULT>(0x80070002u);

// Longest path the module's file name can have.
constexpr DWORD kMaxModulePath = 32768;

constexpr size_t kClsidKeyLength = 6 + 38 + 1;             // "CLSID\" + "{...}" + null
constexpr size_t kServerKeyLength = kClsidKeyLength + 15;  // + "\InprocServer32"

// The array reference ties the buffer size to the type, so a shorter buffer does not compile.
HRESULT ClsidKey(REFCLSID clsid, WCHAR (&key)[kClsidKeyLength])
{
    WCHAR text[39];
    if (rt::GuidToString(clsid, text, 39) == 0) {
        return E_INVALIDARG;
    }
    std::swprintf(key, kClsidKeyLength, L"CLSID\\%ls", text);
    return S_OK;
}

HRESULT WriteServerKeys(const CFactoryTemplate& entry, const WCHAR* pModulePath)
{
    WCHAR clsidKey[kClsidKeyLength];
    HRESULT hr = ClsidKey(*entry.m_ClsID, clsidKey);
    if (FAILED(hr)) {
        return hr;
    }
    // A null value name sets the key's default value.
    hr = rt::RegistrySetString(clsidKey, nullptr, entry.m_Name);
    if (FAILED(hr)) {
        return hr;
    }
    WCHAR serverKey[kServerKeyLength];
    std::swprintf(serverKey, kServerKeyLength, L"%ls\\InprocServer32", clsidKey);
    hr = rt::RegistrySetString(serverKey, nullptr, pModulePath);
    if (FAILED(hr)) {
        return hr;
    }
    return rt::RegistrySetString(serverKey, L"ThreadingModel", L"Both");
}

HRESULT DeleteServerKeys(const CFactoryTemplate& entry)
{
    WCHAR clsidKey[kClsidKeyLength];
    const HRESULT hr = ClsidKey(*entry.m_ClsID, clsidKey);
    if (SUCCEEDED(hr)) {
        // The result is dropped, so a key that cannot be deleted does not keep the remaining
        // entries from being tried.
        rt::RegistryDeleteTree(clsidKey);
    }
    return S_OK;
}

HRESULT MapperResult(HRESULT hr) { return hr == kMapperNotFound ? S_OK : hr; }

HRESULT UpdateMapper2(IFilterMapper2* pMapper, const AMOVIESETUP_FILTER& setup, BOOL bRegister)
{
    // The first failure is the answer: a filter the mapper would not let go
    // of is not registered again over it.
    HRESULT hr = MapperResult(pMapper->UnregisterFilter(nullptr, nullptr, *setup.clsID));
    if (bRegister && SUCCEEDED(hr)) {
        REGFILTER2 record = {};
        record.dwVersion = 1;
        record.dwMerit = setup.dwMerit;
        record.cPins = setup.nPins;
        record.rgPins = setup.lpPin;
        hr = MapperResult(pMapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, nullptr, nullptr, &record));
    }
    return hr;
}

HRESULT UpdateMapper1(IFilterMapper* pMapper, const AMOVIESETUP_FILTER& setup, BOOL bRegister)
{
    HRESULT hr = MapperResult(pMapper->UnregisterFilter(*setup.clsID));
    if (bRegister && SUCCEEDED(hr)) {
        hr = MapperResult(pMapper->RegisterFilter(*setup.clsID, setup.strName, setup.dwMerit));
    }
    return hr;
}

// Updates the filter mapper for every entry with setup data.
HRESULT UpdateFilterMapper(BOOL bRegister)
{
    const HRESULT hrInit = rt::ComInitialize();
    IFilterMapper2* pMapper2 = nullptr;
    IFilterMapper* pMapper1 = nullptr;
    HRESULT hr = rt::CreateFilterMapper2(&pMapper2);
    if (FAILED(hr)) {
        pMapper2 = nullptr;
        // The older interface is tried only when the newer one cannot be had, and its result then
        // replaces the first error.
        hr = rt::CreateFilterMapper(&pMapper1);
        if (FAILED(hr)) {
            pMapper1 = nullptr;
        }
    }
    if (pMapper2 || pMapper1) {
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
            const AMOVIESETUP_FILTER* pSetup = g_Templates[i].m_pAMovieSetup_Filter;
            if (!pSetup) {
                continue;
            }
            hr = pMapper2 ? UpdateMapper2(pMapper2, *pSetup, bRegister) : UpdateMapper1(pMapper1, *pSetup, bRegister);
        }
        // The mappers must be released before COM is uninitialized.
        if (pMapper2) {
            pMapper2->Release();
        }
        if (pMapper1) {
            pMapper1->Release();
        }
    }
    rt::ComFreeUnusedLibraries();
    // S_FALSE, meaning COM was already initialized, also counts as success and needs the matching
    // call.
    if (SUCCEEDED(hrInit)) {
        rt::ComUninitialize();
    }
    return hr;
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister)
{
    auto* pModulePath = static_cast<WCHAR*>(rt::Allocate(kMaxModulePath * sizeof(WCHAR)));
    if (!pModulePath) {
        return E_OUTOFMEMORY;
    }
    // The path is fetched for unregistering too, although only registering uses it, so a failure
    // here ends both.
    HRESULT hr = rt::GetModulePath(ModuleHandle(), pModulePath, kMaxModulePath);
    if (SUCCEEDED(hr) && bRegister) {
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
            hr = WriteServerKeys(g_Templates[i], pModulePath);
        }
    }
    rt::Free(pModulePath);
    if (FAILED(hr)) {
        return hr;
    }

    hr = UpdateFilterMapper(bRegister);

    if (!bRegister && SUCCEEDED(hr)) {
        for (int i = 0; i < g_cTemplates; ++i) {
            DeleteServerKeys(g_Templates[i]);
        }
        hr = S_OK;
    }
    return hr;
}
