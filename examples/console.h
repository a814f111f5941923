// The demo's standard output: whole lines from any thread, and one progress
// line that a terminal shows updating in place (carriage return, no new line)
// and anything else gets as a plain line each time.
#pragma once

#include <windows.h>

#include <string>

namespace demo {

class Console {
public:
    enum class Mode { Live, Lines };

    // Live when standard output is a console or a terminal: GetConsoleMode
    // succeeds on its handle, or the C run time's _isatty says so (Wine gives a
    // terminal either way, depending on how it was started).
    static Mode Detect();

    explicit Console(Mode mode);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    Mode mode() const { return mode_; }

    // Prints a line (printf format, the new line added); a live progress line
    // is cleared first and drawn again by the next Progress.
    void Print(const char* format, ...);
    // Shows the progress line: in place when live, else as a line of its own.
    void Progress(const std::string& text);
    // Leaves a live progress line standing, with a new line after it.
    void EndProgress();

private:
    void ClearProgressLocked();

    Mode mode_;
    CRITICAL_SECTION lock_;
    size_t shown_ = 0;  // characters of the live progress line on the screen
};

}  // namespace demo
