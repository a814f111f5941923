// The module's class table, its filter setup record and its exports.
#include "filter/tarvelin_filter.h"
#include "platform/factory.h"
#include "platform/register.h"

namespace {

// MERIT_DO_NOT_USE keeps automatic graph building from picking this filter; an application has to
// add it itself. The record lists no pins.
const AMOVIESETUP_FILTER kFilterSetup = {
    &CLSID_Tarvelin, L"Vellox Video Transfer", MERIT_DO_NOT_USE, 0, nullptr,
};

}  // namespace

// A namespace-scope const has internal linkage by default; extern lets other source files link to
// the table.
extern const CFactoryTemplate g_Templates[] = {
    {L"Tarvelin", &CLSID_Tarvelin, CTarvelin::CreateInstance, nullptr, &kFilterSetup},
};
// Computed from the array, so a new row is counted without a second edit.
extern const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** ppv)
{
    return GetClassObjectFromTemplates(rClsID, riid, ppv);
}

STDAPI DllCanUnloadNow() { return CanUnloadModule(); }

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

EXTERN_C BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    return DllEntryPoint(hInstance, dwReason, pReserved);
}
