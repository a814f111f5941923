/*
 * Writes whole lines and a progress line to stdout, with one critical section keeping output from
 * different threads apart. shown_ holds how many characters of live progress are on screen, which
 * decides what must be blanked before other text; it changes only under the lock. In Lines mode it
 * stays 0, so clearing and ending progress do nothing.
 */
#include "console.h"

#include <io.h>

#include <cstdarg>
#include <cstdio>

namespace demo {

Console::Mode Console::Detect()
{
    DWORD mode = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode))
        return Mode::Live;
    return _isatty(_fileno(stdout)) ? Mode::Live : Mode::Lines;
}

Console::Console(Mode mode) : mode_(mode) { InitializeCriticalSection(&lock_); }

Console::~Console() { DeleteCriticalSection(&lock_); }

// The caller must hold lock_.
void Console::ClearProgressLocked()
{
    if (shown_ == 0)
        return;
    std::string blank = "\r" + std::string(shown_, ' ') + "\r";
    std::fputs(blank.c_str(), stdout);
    shown_ = 0;
}

void Console::Print(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut. Formatting uses this call's own buffer, so it needs no
    // lock.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    EnterCriticalSection(&lock_);
    ClearProgressLocked();
    std::fputs(line, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    LeaveCriticalSection(&lock_);
}

void Console::Progress(const std::string& text)
{
    EnterCriticalSection(&lock_);
    if (mode_ == Mode::Live) {
        // Pads over a longer line shown before.
        std::string line = "\r" + text;
        if (text.size() < shown_)
            line += std::string(shown_ - text.size(), ' ');
        std::fputs(line.c_str(), stdout);
        // Never shrinks while the line stands: after 10 characters, a text of 4 is padded with 6
        // spaces and the count stays 10.
        shown_ = text.size() > shown_ ? text.size() : shown_;
    } else {
        std::fputs(text.c_str(), stdout);
        std::fputs("\n", stdout);
    }
    std::fflush(stdout);
    LeaveCriticalSection(&lock_);
}

void Console::EndProgress()
{
    EnterCriticalSection(&lock_);
    if (shown_ != 0) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        shown_ = 0;
    }
    LeaveCriticalSection(&lock_);
}

}  // namespace demo
