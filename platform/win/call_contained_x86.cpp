// rt::CallContained on 32-bit x86 Windows.
//
// A host's C++ exception reaches the module as an exception of the operating
// system (SEH): a Visual C++ `throw` is RaiseException(0xE06D7363). The
// module's own run time unwinds by its DWARF tables and never looks at SEH,
// so its catch (...) cannot stop such an exception: without a handler of the
// operating system's kind it would end the process.
//
// On x86 the system finds SEH handlers through a chain of registration
// records on the stack, headed by fs:[0]. CallContained links a record of its
// own at the head for the length of the call. Its handler takes C++
// exception codes only: it unwinds the records inside the call (their
// handlers run, as a host's destructors need) and jumps back into
// CallContained, which answers false. Every other exception (an access
// violation, ...) passes on as if the record were not there.
//
// A `throw` of a GCC run time with DWARF tables raises no SEH exception at
// all: a host linked with its own static copy of that run time throws with
// an unwinder that cannot see the module's frames and ends the process
// before this code runs. No module can help such a host.
#include "platform/runtime.h"

#include <windows.h>

#if !defined(__i386__)
#error "call_contained_x86.cpp is the guard of 32-bit x86 builds"
#endif

namespace {

// The codes of a C++ `throw` as the operating system sees it: Visual C++'s,
// and that of GCC run times that throw through SEH.
constexpr DWORD kVisualCxxException = 0xE06D7363;
constexpr DWORD kGccCxxException = 0x20474343;

bool IsCxxException(DWORD code) { return code == kVisualCxxException || code == kGccCxxException; }

// The system's part of the record (next record, handler) comes first; the
// handler finds the rest from the frame address it is given, which is the
// record's own address.
struct GuardRecord {
    GuardRecord* next;
    void* handler;
    void* resume[5];  // __builtin_setjmp buffer of CallContained
};

GuardRecord* ChainHead()
{
    GuardRecord* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetChainHead(GuardRecord* head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

}  // namespace

// UnwindTo(frame, record) is RtlUnwind(frame, <its return>, record, 0): it
// calls the handlers of the records above `frame` with the unwinding flag and
// unlinks them. RtlUnwind need not keep ebx, esi, edi and ebp, which the
// compiled caller relies on, so this wrapper saves them around the call.
extern "C" void __cdecl tarvelin_call_contained_unwind(void* frame, EXCEPTION_RECORD* record);
__asm__(
    ".text\n"
    "_tarvelin_call_contained_unwind:\n"
    "    pushl %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl $0\n"        // ReturnValue
    "    pushl 28(%esp)\n"  // ExceptionRecord: the second argument
    "    pushl $1f\n"       // TargetIp: right after the call
    "    pushl 32(%esp)\n"  // TargetFrame: the first argument
    "    call _RtlUnwind@16\n"
    "1:\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");

namespace {

EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*)
{
    // An unwind on its way past (ours or another handler's) is not ours to stop.
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
        return ExceptionContinueSearch;
    }
    if (!IsCxxException(record->ExceptionCode)) {
        return ExceptionContinueSearch;
    }
    GuardRecord* guard = static_cast<GuardRecord*>(frame);
    tarvelin_call_contained_unwind(frame, record);
    // Back on CallContained's stack; the frames between are given up, as an
    // SEH handler does once the records inside it have unwound.
    __builtin_longjmp(guard->resume, 1);
}

}  // namespace

namespace rt {

// Not inlined: the record and the setjmp buffer belong to this one frame.
__attribute__((noinline)) bool CallContained(void (*pfn)(void*), void* pArgs)
{
    volatile GuardRecord record;
    record.handler = reinterpret_cast<void*>(&GuardHandler);
    record.next = ChainHead();
    if (__builtin_setjmp(const_cast<void**>(record.resume)) != 0) {
        // The handler stopped a C++ exception: the records above ours are
        // unwound, ours is the head; take it off.
        SetChainHead(record.next);
        return false;
    }
    SetChainHead(const_cast<GuardRecord*>(&record));
    pfn(pArgs);
    SetChainHead(record.next);
    return true;
}

}  // namespace rt
