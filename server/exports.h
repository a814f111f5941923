// The module's exported entry points, for the native build's tests.
#pragma once

#include "platform/dshow.h"

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** ppv);
STDAPI DllCanUnloadNow();
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
EXTERN_C BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved);
