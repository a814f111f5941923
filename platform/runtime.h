// Thin seams to the run-time services the base classes use. On Windows they
// reach the real COM run time, registry and module; natively they reach
// in-memory stand-ins that tests can inspect (platform/native/).
#pragma once

#include "platform/dshow.h"

#include <cstddef>

namespace rt {

// Memory for module objects and buffers. Never throws; null on failure.
void* Allocate(size_t bytes) noexcept;
void Free(void* p) noexcept;

// COM task memory, as media types and pin identifiers hand it to callers.
void* TaskMemAlloc(size_t bytes) noexcept;
void TaskMemFree(void* p) noexcept;

// A new standard memory allocator, with one reference.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);

// The module's full file path, as a wide string. Fails rather than truncating.
HRESULT GetModulePath(HMODULE module, WCHAR* path, DWORD capacity);

// Registry under HKEY_CLASSES_ROOT. Paths use backslashes; a null value name
// is the key's default value. Results are HRESULTs of the Win32 error.
HRESULT RegistrySetString(const WCHAR* keyPath, const WCHAR* valueName, const WCHAR* value);
// Deletes a key with all its subkeys, deepest first; a missing key is S_OK.
HRESULT RegistryDeleteTree(const WCHAR* keyPath);

// COM apartment for registration, and the filter mappers.
HRESULT ComInitialize();
void ComUninitialize();
void ComFreeUnusedLibraries();
HRESULT CreateFilterMapper2(IFilterMapper2** ppMapper);
HRESULT CreateFilterMapper(IFilterMapper** ppMapper);

// Text of a GUID in braces with upper-case digits (38 characters and a null).
int GuidToString(REFGUID guid, WCHAR* text, int capacity);

// Runs pfn(pArgs) so that a C++ exception of another run time raised inside
// it (the host's, as the operating system sees it) ends the call instead of
// the process: false when one did. Exceptions of the module's own run time
// are for pfn to catch.
bool CallContained(void (*pfn)(void*), void* pArgs);

}  // namespace rt
