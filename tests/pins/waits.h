// Waiting in tests for calls that may deadlock: a call that has not returned
// within kDeadlock ends the test program with a message rather than hang the
// run; kSettle only shows that a call is still waiting, never passes a test.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace pintest {

constexpr auto kSettle = std::chrono::milliseconds(100);
constexpr auto kDeadlock = std::chrono::seconds(10);

template <class T>
T Await(std::future<T>& result, const char* what)
{
    if (result.wait_for(kDeadlock) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s did not return\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    return result.get();
}

template <class T>
bool StillWaiting(std::future<T>& result)
{
    return result.wait_for(kSettle) == std::future_status::timeout;
}

}  // namespace pintest
