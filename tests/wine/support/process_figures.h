// What this process holds, for soak tests: private bytes and open handles,
// and the module under test as this process has loaded it.
//
// The heaps' blocks in use are counted exactly, which page-sized commit
// figures cannot show for small leaks.
//
// Wine 8 answers GetProcessMemoryInfo with a PrivateUsage of 0 and
// GetProcessHandleCount with 0 handles. Windows keeps PagefileUsage equal to
// PrivateUsage (both are the process's private commit), and the system
// handle list names every handle's owner, so those stand in where the direct
// figures are missing; each figure says where it came from.
#pragma once

#include <windows.h>

#include <string>

namespace tvtest {

struct ProcessFigures {
    ULONGLONG privateBytes = 0;
    ULONGLONG heapBytes = 0;  // bytes of the blocks in use in all the process's heaps (HeapWalk)
    ULONG heapBlocks = 0;
    ULONG handles = 0;
    const char* privateSource = "";  // "PrivateUsage" or "PagefileUsage"
    const char* handleSource = "";   // "GetProcessHandleCount" or "system handle list"
};

ProcessFigures SampleProcessFigures();

// %TARVELIN_MODULE%, the module's Windows path that the driver sets.
std::wstring TarvelinModulePath();
// That module if this process has it loaded, else null.
HMODULE LoadedTarvelinModule();

// The module's own exports, called through GetProcAddress on the loaded module.
using DllCanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
DllCanUnloadNowFn CanUnloadNowExport(HMODULE module);
DllGetClassObjectFn GetClassObjectExport(HMODULE module);

}  // namespace tvtest
