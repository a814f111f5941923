#include "support/case_runner.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/check.h"
#include "support/process_figures.h"
#include "support/threads.h"

namespace tvtest {

namespace {

Watchdog* g_caseWatchdog = nullptr;

}  // namespace

Watchdog* CaseWatchdog() { return g_caseWatchdog; }

namespace {

int RunOne(const HostCase& c, DWORD stepLimitMs)
{
    InstallCrashReport();
    Watchdog dog(stepLimitMs);
    g_caseWatchdog = &dog;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        tvcheck::Scope scope("%s", c.name);
        c.run(c.row);
    }
    dog.End();
    CoUninitialize();
    const int code = tvcheck::finish();
    g_caseWatchdog = nullptr;
    return code;
}

bool Chosen(const HostCase& c, int argc, char** argv)
{
    if (argc < 2)
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(c.name, argv[i], std::strlen(argv[i])) == 0)
            return true;
    return false;
}

}  // namespace

int RunHostCases(const HostCase* cases, size_t count, int argc, char** argv, DWORD stepLimitMs, DWORD childMs)
{
    tvcheck::init();
    if (argc == 3 && std::strcmp(argv[1], "case") == 0) {
        for (size_t i = 0; i < count; ++i)
            if (std::strcmp(cases[i].name, argv[2]) == 0)
                return RunOne(cases[i], stepLimitMs);
        std::printf("no case %s\n", argv[2]);
        return 2;
    }
    const std::wstring module = TarvelinModulePath();
    std::printf("module: %ls\n", module.empty() ? L"(TARVELIN_MODULE not set)" : module.c_str());
    std::vector<const HostCase*> failed;
    for (size_t i = 0; i < count; ++i) {
        const HostCase& c = cases[i];
        if (!Chosen(c, argc, argv))
            continue;
        std::printf("== %s: %s\n", c.name, c.title);
        std::wstring args = L"case ";
        for (const char* s = c.name; *s; ++s)
            args += (wchar_t)*s;
        const long code = RunSelf(args.c_str(), childMs);
        tvcheck::Scope scope("%s", c.name);
        const char* meaning = code == 3    ? "a call did not return: deadlock"
                              : code == 4  ? "the process crashed"
                              : code == -2 ? "the child did not end"
                              : code == -1 ? "the child did not start"
                                           : "checks failed";
        if (!tvcheck::checkEq(code, 0, __FILE__, __LINE__, "exit code of the case's process")) {
            std::printf("     %s\n", meaning);
            failed.push_back(&c);
        }
    }
    if (!failed.empty()) {
        std::printf("failing cases:\n");
        for (const HostCase* c : failed)
            std::printf("  %s: %s\n", c->name, c->title);
    }
    return tvcheck::finish();
}

}  // namespace tvtest
