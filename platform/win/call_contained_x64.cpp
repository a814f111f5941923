// rt::CallContained on x64 Windows.
//
// A host's C++ exception reaches the module as an exception of the operating
// system (SEH): a Visual C++ `throw` is RaiseException(0xE06D7363). The
// module's own run time throws through SEH as well (code 0x20474343), and its
// catch (...) catches those, also a GCC host's; an exception of another run
// time passes it by, and without a handler that takes it the process ends.
//
// On x64 the system finds SEH handlers in the unwind tables of the functions
// on the stack. The call therefore runs inside a small assembler thunk whose
// unwind data names a handler of ours. For a C++ exception code the handler
// unwinds the stack down to the thunk (the handlers of the frames inside run,
// as a host's destructors need) and resumes the thunk at a label where it
// answers false. Every other exception (an access violation, ...) passes on
// as if the thunk were not there.
#include "platform/runtime.h"

#include <windows.h>

#if !defined(__x86_64__)
#error "call_contained_x64.cpp is the guard of x64 builds"
#endif

namespace {

// The codes of a C++ `throw` as the operating system sees it: Visual C++'s,
// and that of GCC run times.
constexpr DWORD kVisualCxxException = 0xE06D7363;
constexpr DWORD kGccCxxException = 0x20474343;

bool IsCxxException(DWORD code) { return code == kVisualCxxException || code == kGccCxxException; }

}  // namespace

// Thunk(pfn, pArgs) calls pfn(pArgs) and answers 1; resumed at
// tarvelin_call_contained_resume by the handler, it answers the unwind's
// return value, 0. The instruction after the call matters: with the epilogue
// right at the return address, the unwinder would take the thunk to be
// leaving already and skip its handler.
extern "C" int tarvelin_call_contained_thunk(void (*pfn)(void*), void* pArgs);
extern "C" char tarvelin_call_contained_resume[];
__asm__(
    ".text\n"
    ".def tarvelin_call_contained_thunk; .scl 3; .type 32; .endef\n"
    ".seh_proc tarvelin_call_contained_thunk\n"
    "tarvelin_call_contained_thunk:\n"
    "    subq $40, %rsp\n"  // shadow space, and rsp 16-byte aligned at the call
    "    .seh_stackalloc 40\n"
    "    .seh_endprologue\n"
    "    .seh_handler tarvelin_call_contained_handler, @except\n"
    "    movq %rcx, %rax\n"
    "    movq %rdx, %rcx\n"
    "    call *%rax\n"
    "    movl $1, %eax\n"
    "tarvelin_call_contained_resume:\n"
    "    addq $40, %rsp\n"
    "    ret\n"
    ".seh_endproc\n");

// Named by the thunk's unwind data; called only while exceptions are
// dispatched (@except), not while they unwind.
extern "C" EXCEPTION_DISPOSITION tarvelin_call_contained_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT*,
                                                                 DISPATCHER_CONTEXT* dispatch)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
        return ExceptionContinueSearch;
    }
    if (!IsCxxException(record->ExceptionCode)) {
        return ExceptionContinueSearch;
    }
    // `frame` is the thunk's stack pointer after its prologue: unwinding to it
    // runs the handlers of every frame inside the call, then continues at
    // the resume label with rax = 0. It does not return here.
    RtlUnwindEx(frame, tarvelin_call_contained_resume, record, nullptr, dispatch->ContextRecord,
                dispatch->HistoryTable);
    return ExceptionContinueSearch;
}

namespace rt {

bool CallContained(void (*pfn)(void*), void* pArgs) { return tarvelin_call_contained_thunk(pfn, pArgs) != 0; }

}  // namespace rt
