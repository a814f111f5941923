// Test hooks of the native run-time stand-ins behind platform/runtime.h.
// Tests use them to inspect what the module wrote and to steer the stand-ins
// into failures. Every hook is thread-safe.
#pragma once

#include "platform/dshow.h"

#include <string>
#include <vector>

namespace rt::native {

// Restores every stand-in to its state at program start: no failure pending
// anywhere, every call count at 0 and no allocation record, an empty registry
// that accepts writes, the default module path, an empty mapper store with
// both mappers available and answering normally, a COM balance of 0, memory
// allocators created normally. The live counts (task memory, mapper objects,
// memory allocators) are not reset: they count what exists.
//
// The failure points below that take a count n fail the (n+1)-th call from
// now (n = 0: the next one); later calls succeed again. Arming one again
// replaces its pending failure; a negative n disarms it.
void ResetAll();

// --- rt::Allocate -----------------------------------------------------------
// The (n+1)-th rt::Allocate call from now returns null (n = 0: the next one);
// later calls succeed again. A new call replaces a pending one.
void FailAllocationAfter(long n);
// Cancels pending failures (of both kinds).
void NeverFailAllocation();
// rt::Allocate calls since ResetAll (failed ones included).
long AllocationCalls();
// The next rt::Allocate of exactly this many bytes returns null; later ones
// succeed again. A new call replaces a pending one.
void FailAllocationOfSize(size_t bytes);

// A record of rt::Allocate and rt::Free calls, for checking what was freed.
struct AllocationEvent {
    bool allocated;  // true: rt::Allocate (address null when it failed); false: rt::Free
    const void* address;
    size_t size;  // bytes asked for; 0 for a free
};
// Clears the record and starts recording (from every thread).
void StartAllocationLog();
// Stops recording and returns what was recorded, in call order.
std::vector<AllocationEvent> StopAllocationLog();

// --- Task memory ------------------------------------------------------------
// Blocks from rt::TaskMemAlloc not yet given to rt::TaskMemFree.
long TaskMemoryLive();
// The (n+1)-th rt::TaskMemAlloc call from now returns null.
void FailTaskMemAllocAfter(long n);
// rt::TaskMemAlloc calls since ResetAll (failed ones included).
long TaskMemAllocCalls();

// A copy of a media type in task memory: the record and its format block both
// from rt::TaskMemAlloc, the object (pUnk) with one more reference. Null when
// memory runs out or source is null.
AM_MEDIA_TYPE* TaskMemCopyMediaType(const AM_MEDIA_TYPE* source);
// The same into a caller's record: S_OK, E_POINTER or E_OUTOFMEMORY (then
// *dest is cleared).
HRESULT TaskMemCopyMediaTypeInto(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE& source);
// Frees the format block and releases the object of a record, clearing them.
void TaskMemFreeMediaTypeContents(AM_MEDIA_TYPE* mt);
// Frees a record made by TaskMemCopyMediaType, with its contents. Null is fine.
void TaskMemDeleteMediaType(AM_MEDIA_TYPE* mt);

// --- Registry (HKEY_CLASSES_ROOT) ---------------------------------------------
// Key paths use backslashes and compare case-insensitively, as do value names.
// A value name L"" is the key's default value.
bool RegistryKeyExists(const std::wstring& path);
bool RegistryGetString(const std::wstring& path, const std::wstring& name, std::wstring* out);
// Every key path, in the spelling of its creation, sorted case-insensitively.
std::vector<std::wstring> RegistryKeys();
void RegistryClear();
// From now on rt::RegistrySetString and rt::RegistryDeleteTree answer hr and
// change nothing; S_OK switches this off.
void RegistryFailWritesWith(HRESULT hr);
// Each rt::RegistrySetString call is one registry write: the key (with the
// keys above it) is created or opened, then the value is written. Failures
// come as Win32 error codes, which the call answers as HRESULT_FROM_WIN32.
// rt::RegistrySetString calls since ResetAll (failed ones included).
long RegistryWriteCalls();
// The (n+1)-th write from now cannot create its key: it answers the error
// and changes nothing.
void RegistryFailKeyCreateAfter(long n, LONG win32Error);
// The (n+1)-th write from now creates its key but cannot write the value: it
// answers the error, the key exists and the value is as it was.
void RegistryFailValueWriteAfter(long n, LONG win32Error);
// rt::RegistryDeleteTree calls since ResetAll (failed ones included).
long RegistryDeleteCalls();
// The (n+1)-th rt::RegistryDeleteTree call from now answers the error and
// deletes nothing.
void RegistryFailDeleteAfter(long n, LONG win32Error);

// --- Module path --------------------------------------------------------------
// What rt::GetModulePath reports; L"C:\\tests\\tarvelin.ax" at start.
void SetModulePath(const std::wstring& path);

// --- COM ----------------------------------------------------------------------
// rt::ComInitialize calls minus rt::ComUninitialize calls. The filter mappers
// can only be created while it is above 0 (else CO_E_NOTINITIALIZED).
long ComInitBalance();

// --- Filter mappers -----------------------------------------------------------
struct MapperEntry {
    CLSID clsid;
    std::wstring name;
    DWORD merit;
    bool fromMapper2;   // registered through IFilterMapper2 (else IFilterMapper)
    bool categoryNull;  // IFilterMapper2: no category given (default category)
    bool instanceNull;  // IFilterMapper2: no instance name given
    bool monikerNull;   // IFilterMapper2: no moniker requested
    DWORD version;      // IFilterMapper2: REGFILTER2::dwVersion; 0 otherwise
    ULONG pinCount;     // IFilterMapper2: the record's pin count; 0 otherwise
};
// The store that both mappers share, in registration order.
std::vector<MapperEntry> MapperEntries();
void MapperClear();
// An unavailable mapper cannot be created: REGDB_E_CLASSNOTREG and null.
void MapperSetAvailable(bool mapper2, bool mapper1);
// From now on RegisterFilter and UnregisterFilter of both mappers answer hr
// and change nothing; S_OK switches this off.
void MapperFailWith(HRESULT hr);
// Mapper objects created and not yet released to zero.
long MapperObjectsLive();
// rt::CreateFilterMapper2 and rt::CreateFilterMapper calls since ResetAll,
// failed ones included; both count in one sequence.
long MapperCreateCalls();
// The (n+1)-th mapper creation from now, of either mapper, answers hr and
// creates nothing (before any other check but the out pointer's).
void MapperFailCreateAfter(long n, HRESULT hr);
// RegisterFilter and UnregisterFilter calls of both mappers since ResetAll,
// failed ones included, in one sequence.
long MapperCalls();
// The (n+1)-th RegisterFilter or UnregisterFilter call from now, of either
// mapper, answers hr and changes nothing.
void MapperFailCallAfter(long n, HRESULT hr);

// --- Standard memory allocator ------------------------------------------------
// From now on rt::CreateMemoryAllocator answers hr and creates nothing; S_OK
// switches this off.
void MemoryAllocatorFailWith(HRESULT hr);
// Memory allocators that exist (an allocator lives while samples are out).
long MemoryAllocatorsLive();

}  // namespace rt::native
