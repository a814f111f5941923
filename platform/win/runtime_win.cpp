// The run-time seams on Windows: the real COM run time, registry and module.
#include "platform/runtime.h"

#include <cstdlib>

namespace rt {

// A request for zero bytes asks for one instead, since malloc(0) may return null and null must
// mean only failure here.
void* Allocate(size_t bytes) noexcept { return std::malloc(bytes ? bytes : 1); }

void Free(void* p) noexcept { std::free(p); }

void* TaskMemAlloc(size_t bytes) noexcept { return CoTaskMemAlloc(bytes); }

void TaskMemFree(void* p) noexcept { CoTaskMemFree(p); }

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator)
{
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(ppAllocator));
}

HRESULT GetModulePath(HMODULE module, WCHAR* path, DWORD capacity)
{
    // GetModuleFileNameW need not reset the last error on success, so a stale
    // ERROR_INSUFFICIENT_BUFFER would make a good path look cut short below.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(module, path, capacity);
    if (length == 0) {
        const DWORD error = GetLastError();
        // HRESULT_FROM_WIN32(0) is S_OK, so a failure that left no error code needs a substitute
        // to stay a failure.
        return HRESULT_FROM_WIN32(error ? error : ERROR_MOD_NOT_FOUND);
    }
    // A full buffer means the name was cut short.
    if (length >= capacity || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    return S_OK;
}

HRESULT RegistrySetString(const WCHAR* keyPath, const WCHAR* valueName, const WCHAR* value)
{
    HKEY key = nullptr;
    LONG error = RegCreateKeyW(HKEY_CLASSES_ROOT, keyPath, &key);
    if (error != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(error);
    }
    // The size counts bytes and includes the terminating null, as REG_SZ data requires: "abc"
    // gives (3 + 1) * 2 = 8.
    const DWORD bytes = static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(WCHAR));
    error = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
    RegCloseKey(key);
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

namespace {

// Deletes a key's subkeys, deepest first, then the key itself.
LONG DeleteKeyTree(HKEY parent, const WCHAR* name)
{
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(parent, name, 0, KEY_READ | KEY_WRITE, &key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    WCHAR child[256];
    DWORD length = sizeof(child) / sizeof(child[0]);
    // Index 0 every time, because each deletion moves the remaining subkeys down; a rising index
    // would skip some.
    while (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        if (DeleteKeyTree(key, child) != ERROR_SUCCESS) {
            break;  // a subkey that cannot go would be found again and again
        }
        // The call replaced length with the length of the name it found; unless restored, a longer
        // name next would not fit and would end the loop early.
        length = sizeof(child) / sizeof(child[0]);
    }
    RegCloseKey(key);
    // RegDeleteKeyW refuses a key that still has subkeys, so a child left behind makes this fail
    // too, and the error stops the caller's loop in turn.
    return RegDeleteKeyW(parent, name);
}

}  // namespace

HRESULT RegistryDeleteTree(const WCHAR* keyPath)
{
    DeleteKeyTree(HKEY_CLASSES_ROOT, keyPath);
    return S_OK;
}

// S_FALSE, for a thread already initialized, is also a success and needs its own ComUninitialize.
HRESULT ComInitialize() { return CoInitialize(nullptr); }

void ComUninitialize() { CoUninitialize(); }

void ComFreeUnusedLibraries() { CoFreeUnusedLibraries(); }

HRESULT CreateFilterMapper2(IFilterMapper2** ppMapper)
{
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            reinterpret_cast<void**>(ppMapper));
}

HRESULT CreateFilterMapper(IFilterMapper** ppMapper)
{
    return CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                            reinterpret_cast<void**>(ppMapper));
}

// Returns the characters written including the null, 39 for a GUID, or 0 when capacity is too
// small.
int GuidToString(REFGUID guid, WCHAR* text, int capacity) { return StringFromGUID2(guid, text, capacity); }

}  // namespace rt
