/*
 * Runs test code on worker threads or in a child process with a time limit, so that a hang ends in
 * a reported failure. A Worker keeps its body and thread handle in a heap State, which can outlive
 * the Worker if Join times out and the thread still runs. Bounded builds on this and ends the
 * process through Abandon when its body is late.
 */
#include "threads.h"

#include <objbase.h>

#include <cstdio>
#include <string>

#include "check.h"

namespace tvtest {

Worker::Worker(std::function<void()> body) : state_(new State)
{
    state_->body = std::move(body);
    // The body must be in place first, as the thread may start before CreateThread returns.
    state_->thread = CreateThread(nullptr, 0, Main, state_, 0, &state_->id);
}

Worker::~Worker()
{
    if (!state_->thread) {
        delete state_;
        return;
    }
    if (state_->abandoned && WaitForSingleObject(state_->thread, 0) != WAIT_OBJECT_0)
        return;  // still running: its state must stay valid
    // A worker that no Join gave up on is waited for without limit.
    WaitForSingleObject(state_->thread, INFINITE);
    CloseHandle(state_->thread);
    delete state_;
}

DWORD WINAPI Worker::Main(void* param)
{
    State* state = static_cast<State*>(param);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    state->body();
    CoUninitialize();
    return 0;
}

bool Worker::Join(DWORD timeoutMs)
{
    if (!state_->thread)
        return false;
    const bool done = WaitForSingleObject(state_->thread, timeoutMs) == WAIT_OBJECT_0;
    if (!done)
        state_->abandoned = true;
    return done;
}

bool Worker::Finished() const { return state_->thread && WaitForSingleObject(state_->thread, 0) == WAIT_OBJECT_0; }

bool JoinAll(const std::vector<Worker*>& workers, DWORD timeoutMs)
{
    std::vector<HANDLE> handles;
    for (Worker* w : workers) {
        if (!w->Started())
            return false;
        handles.push_back(w->Handle());
    }
    // Needs 1 to 64 workers, the range WaitForMultipleObjects accepts; outside it the wait fails
    // and the result is false.
    const DWORD r = WaitForMultipleObjects((DWORD)handles.size(), handles.data(), TRUE, timeoutMs);
    // Success lies below the number of handles; a time-out is 258, so with 3 workers it falls
    // through.
    if (r < WAIT_OBJECT_0 + handles.size())
        return true;
    for (Worker* w : workers)
        w->Join(0);  // marks those still running as abandoned
    return false;
}

void Abandon(const char* file, int line, const char* what)
{
    tvcheck::report(false, file, line, what, "did not finish in time: abandoning the process");
    tvcheck::finish();
    // TerminateProcess skips the C runtime's clean-up, so buffered output would be lost without
    // this.
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    // Never return: the late body may still use locals of the caller.
    for (;;)
        Sleep(INFINITE);
}

void Bounded(DWORD timeoutMs, const char* file, int line, const char* what, std::function<void()> body)
{
    Worker worker(std::move(body));
    if (!worker.Started()) {
        tvcheck::report(false, file, line, what, "CreateThread failed");
        return;
    }
    if (!worker.Join(timeoutMs))
        Abandon(file, line, what);
}

long RunSelf(const wchar_t* arguments, DWORD timeoutMs)
{
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH))
        return -1;
    // The quotes keep a path with spaces together as the first argument.
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + arguments;

    // The child writes to the same files as this process.
    HANDLE out = nullptr, err = nullptr;
    const HANDLE me = GetCurrentProcess();
    DuplicateHandle(me, GetStdHandle(STD_OUTPUT_HANDLE), me, &out, 0, TRUE, DUPLICATE_SAME_ACCESS);
    DuplicateHandle(me, GetStdHandle(STD_ERROR_HANDLE), me, &err, 0, TRUE, DUPLICATE_SAME_ACCESS);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    // Puts our buffered output ahead of the child's in the shared file.
    std::fflush(stdout);
    const BOOL started = CreateProcessW(self, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    if (out)
        CloseHandle(out);
    if (err)
        CloseHandle(err);
    if (!started)
        return -1;
    CloseHandle(pi.hThread);
    // -2 stands for a time-out and -1 for a failed start; otherwise the child's exit code is
    // returned, where 0xC0000005 becomes -1073741819.
    long result = -2;
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result = (long)code;
    } else {
        TerminateProcess(pi.hProcess, 124);
        // Termination is asynchronous, so give the child up to 5 seconds to be gone.
        WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hProcess);
    return result;
}

}  // namespace tvtest
