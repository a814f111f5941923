// Host callbacks that throw, under Wine: our test source pushes samples into
// "Recv In" (and connects "Capture In") of the registered module in a graph
// of Wine's filter graph manager, on this host's main thread, and the host's
// callbacks raise exceptions of the operating system or throw C++ exceptions
// of this host's own (static) GCC run time.
//
// A C++ exception that leaves a callback must end in the module: Receive
// still answers S_OK (the source's Deliver result), the next sample reaches
// the callback again, a connection whose format callback throws still
// succeeds, and the host's own exception handling still works afterwards. An
// exception that is not a C++ one (an access violation) must not be
// swallowed: it reaches the host's top-level filter and ends the process.
//
//   callback_exception_host              runs each case in a child process
//   callback_exception_host case NAME    runs one case in this process
//
// The parent reads each child's output, since a process that crashes under
// Wine may still end with exit code 0: a case that must survive has to print
// its summary with no failure, a case that must end the process has to print
// the marker of the handler that ended it, and no Receive answer after the
// sample that raised.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "support/adopt.h"
#include "support/check.h"
#include "support/graph.h"
#include "support/media_types.h"
#include "support/process_figures.h"
#include "support/test_source.h"

// Defines the module's identifiers in this file.
#include <initguid.h>
#include "tarvelin.h"

using namespace tvtest;

#define CHECK_HR_AS(what, expr, expected) tvcheck::checkHr((expr), (expected), __FILE__, __LINE__, (what))
#define CHECK_EQ_AS(what, expr, expected) \
    tvcheck::checkEq((long long)(expr), (long long)(expected), __FILE__, __LINE__, (what))
#define CHECK_AS(what, cond) tvcheck::check(!!(cond), __FILE__, __LINE__, (what))

namespace {

// What a Visual C++ `throw` is, as the operating system sees it.
const DWORD kVisualCxxException = 0xE06D7363;

const REFERENCE_TIME kFrame30 = 333333;
const int kSamples = 3;
const DWORD kChildMs = 60000;

// Exit codes of a child that the host itself ends, and the lines it prints then.
const UINT kTerminatedExit = 71;  // std::terminate in this host's run time
const UINT kUnhandledExit = 72;   // an exception no handler took, at the top-level filter
const char kTerminatedMarker[] = "std::terminate in the host";
const char kUnhandledMarker[] = "unhandled exception at the host's top-level filter";
// Printed before each push, and once Receive has answered.
const char kPushingMarker[] = "pushing sample";
const char kAnsweredMarker[] = "Receive answered";

DWORD g_mainThread = 0;

void __cdecl OnTerminate()
{
    std::printf("%s: the exception found no handler\n", kTerminatedMarker);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kTerminatedExit);
}

LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* pointers)
{
    std::printf("%s: code 0x%08lX\n", kUnhandledMarker, (unsigned long)pointers->ExceptionRecord->ExceptionCode);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kUnhandledExit);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The head of this thread's chain of SEH registration records. On x86 a
// guard that leaves a record of its own behind, or drops one of the host's,
// changes it; x64 keeps no such chain.
#if defined(__i386__)
void* SehChainHead()
{
    void* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}
#endif

// ---------------------------------------------------------------------------
// The host's callbacks. Each counts its call before it raises or throws.

struct Probe {
    volatile LONG calls = 0;
    volatile LONG destroyed = 0;  // locals of the throwing callback destroyed while unwinding
    volatile LONG otherThread = 0;
    LONG lastLength = 0;
    VideoFormatInfo lastFormat = {};
};

void Count(Probe* p, const char* what)
{
    InterlockedIncrement(&p->calls);
    if (GetCurrentThreadId() != g_mainThread)
        InterlockedIncrement(&p->otherThread);
    std::printf("     callback call %ld: %s\n", p->calls, what);
}

struct HostError {
    int value;
};

// A local whose destructor the unwinding of the callback's frame must run.
struct Sentinel {
    Probe* p;
    ~Sentinel() { InterlockedIncrement(&p->destroyed); }
};

__attribute__((noinline)) void ThrowHostError(int value) { throw HostError{value}; }

void __cdecl RaiseVisualCxx(void* context, BYTE*, LONG length)
{
    Probe* p = static_cast<Probe*>(context);
    p->lastLength = length;
    Count(p, "raising 0xE06D7363");
    RaiseException(kVisualCxxException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void __cdecl ThrowGcc(void* context, BYTE*, LONG length)
{
    Probe* p = static_cast<Probe*>(context);
    p->lastLength = length;
    Sentinel sentinel{p};
    Count(p, "throwing");
    ThrowHostError(42);
}

void __cdecl RaiseAccessViolation(void* context, BYTE*, LONG length)
{
    Probe* p = static_cast<Probe*>(context);
    p->lastLength = length;
    Count(p, "raising 0xC0000005");
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
}

void __cdecl CountSample(void* context, BYTE*, LONG length)
{
    Probe* p = static_cast<Probe*>(context);
    p->lastLength = length;
    InterlockedIncrement(&p->calls);
}

void __cdecl RaiseInFormat(void* context, VideoFormatInfo* info, int size)
{
    Probe* p = static_cast<Probe*>(context);
    if (info && size == (int)sizeof(VideoFormatInfo))
        p->lastFormat = *info;
    Count(p, "raising 0xE06D7363");
    RaiseException(kVisualCxxException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void RaiseVisualCxxNow() { RaiseException(kVisualCxxException, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

}  // namespace

// The raise inside a frame with an SEH handler of the host's own, as a Visual
// C++ frame with destructors has one: unwinding past it must call it. At
// file scope, since the x64 unwind data below names the handler.
static volatile LONG g_hostFrameUnwinds = 0;

extern "C" EXCEPTION_DISPOSITION __cdecl HostFrameHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*)
{
    if (record->ExceptionFlags & EXCEPTION_UNWINDING)
        InterlockedIncrement(&g_hostFrameUnwinds);
    return ExceptionContinueSearch;
}

#if defined(__i386__)
// A registration record of the host's at the head of the chain; the raise
// never returns, so the guard's unwind has to take the record off.
__attribute__((noinline)) static void InHostFrame(void (*body)())
{
    volatile struct {
        void* next;
        void* handler;
    } record;
    record.next = SehChainHead();
    record.handler = reinterpret_cast<void*>(&HostFrameHandler);
    __asm__ volatile("movl %0, %%fs:0" : : "r"(&record) : "memory");
    body();
    __asm__ volatile("movl %0, %%fs:0" : : "r"(record.next) : "memory");
}
#else
// A function whose unwind data names the host's handler for both the
// dispatch and the unwind of an exception.
extern "C" void tvtest_in_host_frame(void (*body)());
__asm__(
    ".text\n"
    ".def tvtest_in_host_frame; .scl 3; .type 32; .endef\n"
    ".seh_proc tvtest_in_host_frame\n"
    "tvtest_in_host_frame:\n"
    "    subq $40, %rsp\n"
    "    .seh_stackalloc 40\n"
    "    .seh_endprologue\n"
    "    .seh_handler HostFrameHandler, @except, @unwind\n"
    "    call *%rcx\n"
    "    nop\n"
    "    addq $40, %rsp\n"
    "    ret\n"
    ".seh_endproc\n");
static void InHostFrame(void (*body)()) { tvtest_in_host_frame(body); }
#endif

namespace {

void __cdecl RaiseInHostFrame(void* context, BYTE*, LONG length)
{
    Probe* p = static_cast<Probe*>(context);
    p->lastLength = length;
    Count(p, "raising 0xE06D7363 in a host SEH frame");
    InHostFrame(RaiseVisualCxxNow);
}

// The host's own C++ exceptions, thrown and caught after the callbacks threw.
bool HostCatchWorks()
{
    try {
        ThrowHostError(7);
    } catch (const HostError& e) {
        return e.value == 7;
    } catch (...) {
        return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The graph: test source -> one input pin of the filter.

struct Rig {
    Graph g;
    ComPtr<IBaseFilter> filter;
    ComPtr<ITarvelin> control;
    ComPtr<IPin> in;
    ComPtr<TestSource> src;

    bool Build(const wchar_t* pin, const MediaType& type, LONG bufferBytes)
    {
        if (!CHECK_HR(g.Create(), S_OK) || !CHECK_HR(g.AddNew(CLSID_Tarvelin, TARVELIN_FILTER_NAME, &filter), S_OK))
            return false;
        if (!CHECK_HR(filter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(control.GetAddressOf())), S_OK) ||
            !CHECK_HR(filter->FindPin(pin, &in), S_OK))
            return false;
        src = Adopt(TestSource::Create(*type));
        src->SetAllocatorRequest({2, bufferBytes, 1, 0});
        return CHECK_HR(g.graph->AddFilter(src.Get(), L"Source"), S_OK);
    }

    HRESULT Connect() { return g.graph->ConnectDirect(src->OutputPin(), in.Get(), nullptr); }

    // Pushes one sample on this thread; its Receive answer.
    HRESULT Push(int index, const std::vector<BYTE>& bytes)
    {
        std::printf("     %s %d\n", kPushingMarker, index);
        SampleToPush sample;
        sample.bytes = bytes;
        const HRESULT hr = src->PushOne(sample);
        std::printf("     %s 0x%08lX for sample %d\n", kAnsweredMarker, (unsigned long)hr, index);
        return hr;
    }

    ~Rig()
    {
        if (g.control)
            CHECK_HR_AS("IMediaControl::Stop at the end", g.control->Stop(), S_OK);
        in.Reset();
        control.Reset();
        filter.Reset();
        src.Reset();
        g.control.Reset();
        g.graph.Reset();
    }
};

const LONG kRecvWidth = 320;
const LONG kRecvHeight = 240;

// `callback` on "Recv In", then kSamples samples pushed. Every push must be
// answered S_OK and reach the callback once more.
void PushThroughRecv(SampleCallback callback, Probe* p)
{
    const LONG bytes = FrameBytes(VideoFormat::YUY2, kRecvWidth, kRecvHeight);
    Rig rig;
    if (!rig.Build(TARVELIN_PIN_RECV, VideoInfoType(VideoFormat::YUY2, kRecvWidth, kRecvHeight, kFrame30), bytes))
        return;
    CHECK_HR(rig.control->SetRecvCallback(callback, p), S_OK);
    if (!CHECK_HR(rig.Connect(), S_OK) || !CHECK_AS("IMediaControl::Run succeeded", SUCCEEDED(rig.g.control->Run())))
        return;
#if defined(__i386__)
    void* const head = SehChainHead();
#endif
    for (int i = 0; i < kSamples; ++i) {
        tvcheck::Scope scope("sample %d", i);
        CHECK_HR_AS("Receive's answer", rig.Push(i, PatternBytes(bytes, (BYTE)i)), S_OK);
        CHECK_EQ_AS("callback calls so far", p->calls, i + 1);
#if defined(__i386__)
        CHECK_AS("this thread's SEH chain is as it was before the push", SehChainHead() == head);
#endif
    }
    CHECK_EQ_AS("bytes handed to the last callback", p->lastLength, bytes);
    CHECK_EQ_AS("callbacks on another thread than the pushing one", p->otherThread, 0);
}

// ---------------------------------------------------------------------------
// The cases.

// (1) A Visual C++ host's `throw`, as RaiseException of its code.
void RaiseCase()
{
    Probe p;
    PushThroughRecv(RaiseVisualCxx, &p);
    CHECK_AS("the host's own try/catch works afterwards", HostCatchWorks());
}

// (1) The same from inside a frame with the host's own SEH handler: the
// guard's unwind must call it, once per sample.
void RaiseFramedCase()
{
    Probe p;
    const LONG before = g_hostFrameUnwinds;
    PushThroughRecv(RaiseInHostFrame, &p);
    CHECK_EQ_AS("unwind calls to the host's frame handler", g_hostFrameUnwinds - before, kSamples);
    CHECK_AS("the host's own try/catch works afterwards", HostCatchWorks());
}

// (2) A `throw` of this host's GCC run time. On x64 it unwinds through SEH,
// which sees every frame, and the module's catch takes it; the callback's
// local is destroyed on the way. On i686 the host's static run time unwinds
// by its own DWARF tables, which hold none of the module's frames: it finds
// no handler and calls std::terminate before the module sees anything. No
// module can change that (the module's interface documents it), so there
// the case is run to show that this, and nothing else, happens.
void ThrowCase()
{
    Probe p;
    PushThroughRecv(ThrowGcc, &p);
    CHECK_EQ_AS("callback locals destroyed while unwinding", p.destroyed, kSamples);
    CHECK_AS("the host's own try/catch works afterwards", HostCatchWorks());
}

// (3) A format callback that raises while "Capture In" connects: the
// connection stands, a second connection reports again, and frames flow.
void FormatRaiseCase()
{
    const LONG width = TARVELIN_DEFAULT_WIDTH, height = TARVELIN_DEFAULT_HEIGHT;
    const LONG bytes = FrameBytes(VideoFormat::YUY2, width, height);
    Probe formats, samples;
    Rig rig;
    if (!rig.Build(TARVELIN_PIN_CAPTURE, VideoInfoType(VideoFormat::YUY2, width, height, kFrame30), bytes))
        return;
    CHECK_HR(rig.control->SetCaptureFormatCallback(RaiseInFormat, &formats), S_OK);
    CHECK_HR(rig.control->SetCaptureCallback(CountSample, &samples), S_OK);
#if defined(__i386__)
    void* const head = SehChainHead();
#endif
    for (int round = 1; round <= 2; ++round) {
        tvcheck::Scope scope("connection %d", round);
        if (round > 1) {
            CHECK_HR(rig.g.graph->Disconnect(rig.in.Get()), S_OK);
            CHECK_HR(rig.g.graph->Disconnect(rig.src->OutputPin()), S_OK);
        }
        if (!CHECK_HR_AS("ConnectDirect to \"Capture In\"", rig.Connect(), S_OK))
            return;
        CHECK_EQ_AS("format callback calls so far", formats.calls, round);
        CHECK_EQ_AS("reported width", formats.lastFormat.width, width);
        CHECK_EQ_AS("reported height", formats.lastFormat.height, height);
        ComPtr<IPin> peer;
        CHECK_HR_AS("\"Capture In\" is connected", rig.in->ConnectedTo(&peer), S_OK);
        CHECK_AS("... to the source", SameObject(peer.Get(), rig.src->OutputPin()));
#if defined(__i386__)
        CHECK_AS("this thread's SEH chain is as it was before the connection", SehChainHead() == head);
#endif
    }
    if (!CHECK_AS("IMediaControl::Run succeeded", SUCCEEDED(rig.g.control->Run())))
        return;
    for (int i = 0; i < 2; ++i) {
        tvcheck::Scope scope("frame %d", i);
        CHECK_HR_AS("Receive's answer", rig.Push(i, PatternBytes(bytes, (BYTE)i)), S_OK);
        CHECK_EQ_AS("capture callback calls so far", samples.calls, i + 1);
    }
    CHECK_EQ_AS("bytes handed to the capture callback", samples.lastLength, bytes);
    CHECK_EQ_AS("format callbacks on another thread", formats.otherThread, 0);
    CHECK_AS("the host's own try/catch works afterwards", HostCatchWorks());
}

// (4) An access violation is no C++ exception: it must pass the module by and
// reach this host's top-level filter, which ends the process.
void AccessViolationCase()
{
    Probe p;
    PushThroughRecv(RaiseAccessViolation, &p);
}

enum class Outcome {
    Survives,    // every check passes and the process ends normally
    Terminates,  // the host's run time calls std::terminate in the first callback
    Unhandled,   // an access violation reaches the host's top-level filter in the first callback
};

struct Case {
    const char* name;
    const char* title;
    void (*run)();
    Outcome expected;
};

const Case kCases[] = {
    {"raise", "callback raises 0xE06D7363", RaiseCase, Outcome::Survives},
    {"raise-framed", "callback raises 0xE06D7363 under a host SEH frame", RaiseFramedCase, Outcome::Survives},
#if defined(__i386__)
    {"throw", "callback throws with the host's static GCC run time (i686: known limitation)", ThrowCase,
     Outcome::Terminates},
#else
    {"throw", "callback throws with the host's static GCC run time", ThrowCase, Outcome::Survives},
#endif
    {"format-raise", "format callback raises 0xE06D7363 during connection", FormatRaiseCase, Outcome::Survives},
    {"access-violation", "callback raises EXCEPTION_ACCESS_VIOLATION", AccessViolationCase, Outcome::Unhandled},
};

const Case* FindCase(const char* name)
{
    for (const Case& c : kCases)
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

int RunCase(const Case& c)
{
    std::set_terminate(OnTerminate);
    SetUnhandledExceptionFilter(OnUnhandled);
    g_mainThread = GetCurrentThreadId();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("== case %s: %s\n", c.name, c.title);
    {
        tvcheck::Scope scope("%s", c.name);
        c.run();
    }
    CoUninitialize();
    return tvcheck::finish();
}

// ---------------------------------------------------------------------------
// The parent: each case in a child process, its output read back.

struct ChildRun {
    long exitCode = -1;  // -1: did not start, -2: did not end in time
    std::string output;
};

ChildRun RunChild(const char* caseName)
{
    ChildRun run;
    wchar_t self[MAX_PATH], dir[MAX_PATH], path[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH) || !GetTempPathW(MAX_PATH, dir) ||
        !GetTempFileNameW(dir, L"tvx", 0, path))
        return run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return run;
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" case ";
    for (const char* s = caseName; *s; ++s)
        commandLine += (wchar_t)*s;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = file;
    si.hStdError = file;
    PROCESS_INFORMATION pi = {};
    const BOOL started = CreateProcessW(self, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(file);
    if (started) {
        CloseHandle(pi.hThread);
        if (WaitForSingleObject(pi.hProcess, kChildMs) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            run.exitCode = (long)code;
        } else {
            TerminateProcess(pi.hProcess, 124);
            WaitForSingleObject(pi.hProcess, 5000);
            run.exitCode = -2;
        }
        CloseHandle(pi.hProcess);
    }
    if (FILE* in = _wfopen(path, L"rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            run.output.append(buffer, n);
        std::fclose(in);
    }
    DeleteFileW(path);
    return run;
}

bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// The child's closing "N passed, N failed" line; false when there is none.
bool Summary(const std::string& output, int* passed, int* failed)
{
    bool found = false;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        int p = 0, f = 0;
        char rest = 0;
        if (std::sscanf(line.c_str(), "%d passed, %d failed%c", &p, &f, &rest) >= 2) {
            *passed = p;
            *failed = f;
            found = true;
        }
        start = end + 1;
    }
    return found;
}

void Judge(const Case& c, const ChildRun& run)
{
    tvcheck::Scope scope("%s", c.name);
    CHECK_AS("the child started and ended in time", run.exitCode != -1 && run.exitCode != -2);
    switch (c.expected) {
        case Outcome::Survives: {
            int passed = 0, failed = -1;
            const bool summary = Summary(run.output, &passed, &failed);
            CHECK_AS("the child printed its summary (it survived every callback)", summary);
            CHECK_AS("the child's checks all passed", summary && passed > 0 && failed == 0);
            CHECK_EQ_AS("the child's exit code", run.exitCode, 0);
            CHECK_AS("no std::terminate", !Contains(run.output, kTerminatedMarker));
            CHECK_AS("no unhandled exception", !Contains(run.output, kUnhandledMarker));
            break;
        }
        case Outcome::Terminates:
        case Outcome::Unhandled: {
            const bool terminates = c.expected == Outcome::Terminates;
            const char* marker = terminates ? kTerminatedMarker : kUnhandledMarker;
            CHECK_AS("the child pushed its first sample", Contains(run.output, kPushingMarker));
            CHECK_AS("the callback was called", Contains(run.output, "callback call 1: "));
            CHECK_AS("no Receive answered: the process ended in the first callback",
                     !Contains(run.output, kAnsweredMarker));
            CHECK_AS(
                terminates ? "the host's std::terminate ended the child" : "the exception reached the top-level filter",
                Contains(run.output, marker));
            if (!terminates)
                CHECK_AS("... as an access violation", Contains(run.output, "code 0xC0000005"));
            CHECK_EQ_AS("the child's exit code", run.exitCode, terminates ? kTerminatedExit : kUnhandledExit);
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    tvcheck::init();
    if (argc == 3 && std::strcmp(argv[1], "case") == 0) {
        const Case* c = FindCase(argv[2]);
        if (!c) {
            std::printf("no case %s\n", argv[2]);
            return 2;
        }
        return RunCase(*c);
    }

    const std::wstring module = TarvelinModulePath();
    std::printf("module: %ls\n", module.empty() ? L"(TARVELIN_MODULE not set)" : module.c_str());
#if defined(__i386__)
    std::printf(
        "i686: a host's own static GCC run time cannot unwind through the module's frames;\n"
        "      the \"throw\" case checks that its std::terminate, and nothing else, ends the child\n");
#endif
    for (const Case& c : kCases) {
        std::printf("== %s: %s\n", c.name, c.title);
        const ChildRun run = RunChild(c.name);
        size_t start = 0;
        while (start < run.output.size()) {
            size_t end = run.output.find('\n', start);
            if (end == std::string::npos)
                end = run.output.size();
            std::string line = run.output.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::printf("   | %s\n", line.c_str());
            start = end + 1;
        }
        std::printf("   exit code %ld\n", run.exitCode);
        Judge(c, run);
    }
    return tvcheck::finish();
}
