// Minimal checks for the Wine host programs: one "ok" or "FAIL" line per
// check with its file and line, and a closing "N passed, N failed" line.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tvcheck {

struct Counts {
    int passed = 0;
    int failed = 0;
    char context[160] = "";  // names the table row being checked
};

inline Counts& counts()
{
    static Counts c;
    return c;
}

// Unbuffered output, so that a crash or a timeout loses no line.
inline void init() { setvbuf(stdout, nullptr, _IONBF, 0); }

inline bool report(bool ok, const char* file, int line, const char* what, const char* detail)
{
    const char* base = file;
    for (const char* p = file; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    if (ok)
        ++counts().passed;
    else
        ++counts().failed;
    const char* ctx = counts().context;
    std::printf("%s %s:%d %s%s%s%s%s%s\n", ok ? "ok  " : "FAIL", base, line, what, ctx[0] ? " [" : "", ctx,
                ctx[0] ? "]" : "", detail[0] ? "  -- " : "", detail);
    return ok;
}

// Labels the checks made during its life, e.g. with the row of a table of cases;
// nested labels are joined.
class Scope {
public:
    Scope(const char* format, ...)
    {
        char* ctx = counts().context;
        std::memcpy(saved_, ctx, sizeof saved_);
        size_t used = std::strlen(ctx);
        if (used && used + 2 < sizeof saved_) {
            std::memcpy(ctx + used, ", ", 3);
            used += 2;
        }
        va_list args;
        va_start(args, format);
        std::vsnprintf(ctx + used, sizeof saved_ - used, format, args);
        va_end(args);
    }
    ~Scope() { std::memcpy(counts().context, saved_, sizeof saved_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    char saved_[sizeof(Counts::context)];
};

inline bool check(bool ok, const char* file, int line, const char* what) { return report(ok, file, line, what, ""); }

inline bool checkHr(HRESULT actual, HRESULT expected, const char* file, int line, const char* what)
{
    char detail[64] = "";
    if (actual != expected)
        std::snprintf(detail, sizeof detail, "got 0x%08lX, expected 0x%08lX", (unsigned long)actual,
                      (unsigned long)expected);
    return report(actual == expected, file, line, what, detail);
}

inline bool checkEq(long long actual, long long expected, const char* file, int line, const char* what)
{
    char detail[80] = "";
    if (actual != expected)
        std::snprintf(detail, sizeof detail, "got %lld (0x%llX), expected %lld (0x%llX)", actual,
                      (unsigned long long)actual, expected, (unsigned long long)expected);
    return report(actual == expected, file, line, what, detail);
}

// Prints the summary and gives the process exit code.
inline int finish()
{
    std::printf("%d passed, %d failed\n", counts().passed, counts().failed);
    return counts().failed == 0 && counts().passed > 0 ? 0 : 1;
}

}  // namespace tvcheck

#define CHECK(cond) tvcheck::check(!!(cond), __FILE__, __LINE__, #cond)
#define CHECK_HR(expr, expected) tvcheck::checkHr((expr), (expected), __FILE__, __LINE__, #expr)
#define CHECK_EQ(expr, expected) tvcheck::checkEq((long long)(expr), (long long)(expected), __FILE__, __LINE__, #expr)
