/*
 * Samples the memory and handles that the process holds, and finds the module under test with its
 * exports. SampleProcessFigures walks the heaps, then asks for private bytes and the handle count,
 * using a second source when the direct answer is 0. The module helpers start from an environment
 * variable and find the module only if it is already loaded.
 */
#include "process_figures.h"

#include <psapi.h>

#include <cstddef>
#include <vector>

namespace tvtest {

namespace {

// NtQuerySystemInformation and the records of its handle list
// (information class 16), declared here: the toolchain's headers lack them.
using QuerySystemInformationFn = LONG(NTAPI*)(ULONG infoClass, void* buffer, ULONG length, ULONG* needed);
const ULONG kSystemHandleInformation = 16;
const LONG kStatusInfoLengthMismatch = (LONG)0xC0000004;

// Overlaid directly on the system's buffer, so field order and sizes must stay as they are.
struct HandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    void* object;
    ACCESS_MASK access;
};

// A variable-length record: `count` entries follow in memory, and the array of 1 only marks where
// they start.
struct HandleList {
    ULONG count;
    HandleEntry entries[1];
};

// This process's entries in the system handle list, or -1 when it cannot be read.
long CountOwnHandles()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto query = ntdll ? reinterpret_cast<QuerySystemInformationFn>(
                             reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQuerySystemInformation")))
                       : nullptr;
    if (!query)
        return -1;
    std::vector<BYTE> buffer(1 << 16);
    LONG status;
    // The required size is known only by trying, so the buffer doubles from 64 KiB until the list
    // fits or 64 MiB is reached. A mismatch at that size ends as -1.
    for (;;) {
        ULONG needed = 0;
        status = query(kSystemHandleInformation, buffer.data(), (ULONG)buffer.size(), &needed);
        if (status != kStatusInfoLengthMismatch || buffer.size() >= (64u << 20))
            break;
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0)
        return -1;
    const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
    // Limits the loop to entries that fit in the buffer, whatever `count` says.
    const size_t room = (buffer.size() - offsetof(HandleList, entries)) / sizeof(HandleEntry);
    const ULONG pid = GetCurrentProcessId();
    long own = 0;
    for (ULONG i = 0; i < list->count && i < room; ++i)
        if (list->entries[i].ownerPid == pid)
            ++own;
    return own;
}

// Walks every heap of the process, each under its lock.
void CountHeapBlocks(ProcessFigures* figures)
{
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps((DWORD)heaps.size(), heaps.data());
    // A count above the capacity means the array was too small. The 16 spare slots allow for heaps
    // created between the two calls.
    if (count > heaps.size()) {
        heaps.resize(count + 16);
        count = GetProcessHeaps((DWORD)heaps.size(), heaps.data());
    }
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i]))
            continue;
        // A zeroed entry, with lpData null, tells HeapWalk to start at the beginning.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            // Free ranges and region records also appear in the walk; only allocated blocks count.
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                figures->heapBytes += entry.cbData;
                ++figures->heapBlocks;
            }
        }
        HeapUnlock(heaps[i]);
    }
}

}  // namespace

ProcessFigures SampleProcessFigures()
{
    ProcessFigures figures;
    CountHeapBlocks(&figures);
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
        // If the call itself fails, the figure stays 0 and its source stays an empty string.
        if (memory.PrivateUsage != 0) {
            figures.privateBytes = memory.PrivateUsage;
            figures.privateSource = "PrivateUsage";
        } else {
            figures.privateBytes = memory.PagefileUsage;
            figures.privateSource = "PagefileUsage";
        }
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles != 0) {
        figures.handles = handles;
        figures.handleSource = "GetProcessHandleCount";
    } else {
        const long own = CountOwnHandles();
        // A result of -1 is reported as 0 handles with the source "unavailable", which tells it
        // apart from a real count.
        figures.handles = own > 0 ? (ULONG)own : 0;
        figures.handleSource = own >= 0 ? "system handle list" : "unavailable";
    }
    return figures;
}

std::wstring TarvelinModulePath()
{
    wchar_t path[MAX_PATH] = {};
    // An unset variable leaves the zeroed buffer alone, so the path comes back empty.
    GetEnvironmentVariableW(L"TARVELIN_MODULE", path, MAX_PATH);
    return path;
}

HMODULE LoadedTarvelinModule()
{
    const std::wstring path = TarvelinModulePath();
    // GetModuleHandleW adds no reference: the handle must not be passed to FreeLibrary and is
    // valid only while the module stays loaded.
    return path.empty() ? nullptr : GetModuleHandleW(path.c_str());
}

// Null for a null module and also when the export is missing, so test the result before calling
// it.
DllCanUnloadNowFn CanUnloadNowExport(HMODULE module)
{
    return module ? reinterpret_cast<DllCanUnloadNowFn>(
                        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")))
                  : nullptr;
}

DllGetClassObjectFn GetClassObjectExport(HMODULE module)
{
    return module ? reinterpret_cast<DllGetClassObjectFn>(
                        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")))
                  : nullptr;
}

}  // namespace tvtest
