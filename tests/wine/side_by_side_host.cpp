// The 32-bit and the 64-bit module registered side by side in one 64-bit
// prefix: a 64-bit host and a 32-bit host each create the filter through
// CoCreateInstance(CLSID_Tarvelin), and each must get the module of its own
// architecture, the one that its view of the registry names.
//
//   side_by_side_host                 64-bit: reads both registry views, creates
//                                     its filter, and while holding it starts
//                                     the 32-bit host (%TARVELIN_HOST32%) with
//                                     "one %TARVELIN_MODULE32%"
//   side_by_side_host one MODULE      any: checks its own registry view and the
//                                     module that owns the created filter
//
// The Wine driver copies the modules and the 32-bit host into the prefix,
// registers each module with the regsvr32 of its architecture and sets
// TARVELIN_MODULE (64-bit), TARVELIN_MODULE32 and TARVELIN_HOST32.
#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "support/check.h"
#include "support/graph.h"

// Defines the module's identifiers in this file.
#include <initguid.h>
#include "tarvelin.h"

using tvtest::ComPtr;

namespace {

const bool kIs64Bit = sizeof(void*) == 8;
const WORD kOwnMachine = kIs64Bit ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;

std::wstring Env(const wchar_t* name)
{
    wchar_t value[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? value : L"";
}

bool SameTextNoCase(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring InprocServerKey()
{
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_Tarvelin, clsid, 40);
    return std::wstring(L"Software\\Classes\\CLSID\\") + clsid + L"\\InprocServer32";
}

// The default value of the class's InprocServer32 key under HKLM in the given
// registry view (0: this process's own view); empty when it cannot be read.
std::wstring InprocServer(REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, InprocServerKey().c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return L"";
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof value - sizeof value[0], type = 0;
    LONG err = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return err == ERROR_SUCCESS && type == REG_SZ ? value : L"";
}

// The module whose image holds the object's table of methods.
HMODULE OwnerOf(IUnknown* object)
{
    const void* methods = *reinterpret_cast<void* const*>(object);
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(methods, &info, sizeof info) != sizeof info || info.Type != MEM_IMAGE)
        return nullptr;
    return static_cast<HMODULE>(info.AllocationBase);
}

std::wstring FileNameOf(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    DWORD n = module ? GetModuleFileNameW(module, path, MAX_PATH) : 0;
    return n > 0 && n < MAX_PATH ? path : L"";
}

// The machine field of a loaded image's file header.
WORD MachineOf(HMODULE module)
{
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return 0;
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt->FileHeader.Machine : 0;
}

void CheckProcess()
{
    BOOL wow64 = FALSE;
    CHECK(IsWow64Process(GetCurrentProcess(), &wow64));
    std::printf("%d-bit host%s\n", kIs64Bit ? 64 : 32, wow64 ? " under WoW64" : "");
    // In a 64-bit prefix a 32-bit process always runs under WoW64.
    CHECK(kIs64Bit ? !wow64 : !!wow64);
}

// Creates the filter and checks that it comes from `module`, an image of this
// process's architecture; the filter, or null.
ComPtr<IBaseFilter> CreateOwnFilter(const std::wstring& module)
{
    ComPtr<IBaseFilter> filter;
    if (!CHECK_HR(CoCreateInstance(CLSID_Tarvelin, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)), S_OK))
        return nullptr;
    CLSID clsid = GUID_NULL;
    CHECK_HR(filter->GetClassID(&clsid), S_OK);
    CHECK(IsEqualGUID(clsid, CLSID_Tarvelin));
    CHECK_EQ(tvtest::Pins(filter.Get()).size(), 3);

    HMODULE owner = OwnerOf(filter.Get());
    const std::wstring ownerPath = FileNameOf(owner);
    std::printf("     the filter's methods are in %ls\n", ownerPath.c_str());
    if (!CHECK(SameTextNoCase(ownerPath, module)))
        std::printf("     expected %ls\n", module.c_str());
    CHECK(owner && owner == GetModuleHandleW(module.c_str()));
    if (owner)
        CHECK_EQ(MachineOf(owner), kOwnMachine);
    return filter;
}

// What one host checks of its own view: the registration it reads and the
// module its filter comes from.
void CheckOne(const std::wstring& module)
{
    tvcheck::Scope scope("%d-bit host", kIs64Bit ? 64 : 32);
    CheckProcess();
    const std::wstring registered = InprocServer(0);
    std::printf("     InprocServer32 in this host's view: %ls\n", registered.c_str());
    CHECK(SameTextNoCase(registered, module));
    CreateOwnFilter(module);
}

// Starts `program` with `args` on this process's output; its exit code, or -1.
int RunChild(const std::wstring& program, const std::wstring& args, bool* wow64)
{
    std::wstring cmd = L"\"" + program + L"\" " + args;
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE self = GetCurrentProcess();
    DuplicateHandle(self, GetStdHandle(STD_INPUT_HANDLE), self, &si.hStdInput, 0, TRUE, DUPLICATE_SAME_ACCESS);
    DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &si.hStdOutput, 0, TRUE, DUPLICATE_SAME_ACCESS);
    DuplicateHandle(self, GetStdHandle(STD_ERROR_HANDLE), self, &si.hStdError, 0, TRUE, DUPLICATE_SAME_ACCESS);
    PROCESS_INFORMATION pi = {};
    BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        if (h)
            CloseHandle(h);
    if (!started) {
        std::printf("     CreateProcess failed with error %lu\n", GetLastError());
        return -1;
    }
    BOOL childWow64 = FALSE;
    IsWow64Process(pi.hProcess, &childWow64);
    *wow64 = childWow64 != FALSE;
    DWORD code = (DWORD)-1;
    if (WaitForSingleObject(pi.hProcess, 90000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 124);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}

void SideBySide(const std::wstring& module64, const std::wstring& module32, const std::wstring& host32)
{
    {
        tvcheck::Scope scope("registry views");
        const std::wstring view64 = InprocServer(KEY_WOW64_64KEY);
        const std::wstring view32 = InprocServer(KEY_WOW64_32KEY);
        std::printf("     64-bit view: %ls\n     32-bit view: %ls\n", view64.c_str(), view32.c_str());
        CHECK(SameTextNoCase(view64, module64));
        CHECK(SameTextNoCase(view32, module32));
        CHECK(!SameTextNoCase(view64, view32));
    }

    tvcheck::Scope scope("64-bit host");
    CheckProcess();
    CHECK(SameTextNoCase(InprocServer(0), module64));
    // Held while the 32-bit host makes its own: both modules are in use at once.
    ComPtr<IBaseFilter> filter = CreateOwnFilter(module64);

    bool childWow64 = false;
    std::printf("     starting %ls\n", host32.c_str());
    const int code = RunChild(host32, L"one \"" + module32 + L"\"", &childWow64);
    CHECK_EQ(code, 0);
    CHECK(childWow64);

    if (filter) {
        CHECK_EQ(tvtest::Pins(filter.Get()).size(), 3);
        CHECK(SameTextNoCase(FileNameOf(OwnerOf(filter.Get())), module64));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    tvcheck::init();
    const std::string mode = argc > 1 ? argv[1] : "both";
    std::wstring module;
    if (mode == "one" && argc > 2) {
        wchar_t path[MAX_PATH] = {};
        MultiByteToWideChar(CP_ACP, 0, argv[2], -1, path, MAX_PATH);
        module = path;
    }
    const std::wstring module64 = Env(L"TARVELIN_MODULE"), module32 = Env(L"TARVELIN_MODULE32"),
                       host32 = Env(L"TARVELIN_HOST32");
    const bool usable = mode == "one"
                            ? !module.empty()
                            : mode == "both" && kIs64Bit && !module64.empty() && !module32.empty() && !host32.empty();
    if (!usable) {
        std::printf(
            "usage: side_by_side_host            (64-bit; needs %%TARVELIN_MODULE%%, %%TARVELIN_MODULE32%%,\n"
            "                                     %%TARVELIN_HOST32%%)\n"
            "       side_by_side_host one MODULE\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (mode == "one")
        CheckOne(module);
    else
        SideBySide(module64, module32, host32);
    CoUninitialize();
    return tvcheck::finish();
}
