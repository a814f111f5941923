// Threads and child processes for the Wine hosts, on the Win32 API (the
// toolchain's win32-threads flavour has no std::thread). A call that may hang
// runs on a Worker and is waited for with a time limit; when it does not
// return, the host reports it and ends its process (Abandon), since the stuck
// thread may hold locks that any clean-up would wait for.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

namespace tvtest {

// A Win32 thread that runs one function, started on construction (with COM
// initialised for the multithreaded apartment).
class Worker {
public:
    explicit Worker(std::function<void()> body);
    // Waits for the thread when it has finished or when `Join` was never
    // called; a thread that has been seen to time out is left behind.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool Started() const { return state_ != nullptr && state_->thread != nullptr; }
    HANDLE Handle() const { return state_ ? state_->thread : nullptr; }
    DWORD Id() const { return state_ ? state_->id : 0; }
    // True when the thread has ended within `timeoutMs`.
    bool Join(DWORD timeoutMs);
    bool Finished() const;

private:
    struct State {
        std::function<void()> body;
        HANDLE thread = nullptr;
        DWORD id = 0;
        bool abandoned = false;
    };
    static DWORD WINAPI Main(void* state);
    State* state_;
};

// Waits for all workers together; true when every one has ended in time.
bool JoinAll(const std::vector<Worker*>& workers, DWORD timeoutMs);

// Prints a FAIL line naming what did not finish and the summary, then ends
// the process with exit code 3 without running any clean-up.
[[noreturn]] void Abandon(const char* file, int line, const char* what);

// Runs `body` on a worker; abandons the process when it takes longer than `timeoutMs`.
void Bounded(DWORD timeoutMs, const char* file, int line, const char* what, std::function<void()> body);

// Runs this program again with `arguments`, sharing its standard output and
// error. Gives the child's exit code, or -1 when it could not start and -2
// when it did not end within `timeoutMs` (it is then terminated).
long RunSelf(const wchar_t* arguments, DWORD timeoutMs);

}  // namespace tvtest

#define ABANDON(what) tvtest::Abandon(__FILE__, __LINE__, (what))
#define BOUNDED(ms, what, body) tvtest::Bounded((ms), __FILE__, __LINE__, (what), (body))
