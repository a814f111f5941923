/*
 * Times one named step at a time from a second thread and turns crashes into a reported failure.
 * Begin and End update the step under a lock, while Main wakes periodically, compares its age with
 * the limit and calls Abandon when it is late. The crash filter works independently of any
 * Watchdog object.
 */
#include "watchdog.h"

#include <cstdio>
#include <cstring>

#include "check.h"
#include "threads.h"

namespace tvtest {

namespace {
// An overrun is noticed up to about 200 ms after the limit passes.
const DWORD kPollMs = 200;
}

Watchdog::Watchdog(DWORD limitMs) : limitMs_(limitMs)
{
    InitializeCriticalSection(&lock_);
    quit_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Started last, because Main uses the lock and the event at once.
    thread_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
}

Watchdog::~Watchdog()
{
    SetEvent(quit_);
    if (thread_) {
        // The thread must be gone before the event and lock it uses are destroyed.
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    CloseHandle(quit_);
    DeleteCriticalSection(&lock_);
}

void Watchdog::Begin(const char* file, int line, const char* what)
{
    EnterCriticalSection(&lock_);
    std::snprintf(what_, sizeof what_, "%s", what);
    // Only the pointer is kept, so the string must outlive the step; `what` is copied, cut to 199
    // characters.
    file_ = file;
    line_ = line;
    started_ = GetTickCount();
    active_ = true;
    LeaveCriticalSection(&lock_);
}

void Watchdog::End()
{
    EnterCriticalSection(&lock_);
    active_ = false;
    LeaveCriticalSection(&lock_);
}

DWORD WINAPI Watchdog::Main(void* param)
{
    auto* self = static_cast<Watchdog*>(param);
    while (WaitForSingleObject(self->quit_, kPollMs) == WAIT_TIMEOUT) {
        char what[sizeof self->what_ + 64];
        const char* file = nullptr;
        int line = 0;
        EnterCriticalSection(&self->lock_);
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x100 gives
        // 512 ms.
        const bool late = self->active_ && GetTickCount() - self->started_ > self->limitMs_;
        if (late) {
            std::snprintf(what, sizeof what, "%s (limit %lu ms)", self->what_, (unsigned long)self->limitMs_);
            file = self->file_;
            line = self->line_;
        }
        LeaveCriticalSection(&self->lock_);
        if (late)
            Abandon(file, line, what);
    }
    return 0;
}

namespace {

LONG WINAPI ReportUnhandled(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    char detail[160];
    std::snprintf(detail, sizeof detail, "unhandled exception 0x%08lX at %p",
                  record ? (unsigned long)record->ExceptionCode : 0ul, record ? record->ExceptionAddress : nullptr);
    tvcheck::report(false, "process", 0, "the process ran on", detail);
    tvcheck::finish();
    // TerminateProcess does not flush stdio buffers, so the report could be lost without this.
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 4);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallCrashReport() { SetUnhandledExceptionFilter(ReportUnhandled); }

}  // namespace tvtest
