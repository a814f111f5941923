// Failure injection at every point of an operation in turn.
//
//   const faults::FailurePoint point = {"module memory", rt::native::AllocationCalls,
//                                       rt::native::FailAllocationAfter};
//   const long points = faults::ForEachPoint([&](long n) {
//       ... set up ...
//       const faults::Injection injection = faults::Inject(point, n, [&] { return Operation(); });
//       ... check injection.hr ...
//       return injection.consumed;   // false: the operation met no failure, the loop ends
//   });
#pragma once

#include "platform/dshow.h"

#include <gtest/gtest.h>

#include <string>

namespace faults {

// A stand-in's failure point: its call count, and the hook that fails the
// (n+1)-th call from now (a negative n disarms it).
struct FailurePoint {
    const char* name;
    long (*calls)();
    void (*failAfter)(long n);
};

struct Injection {
    HRESULT hr;     // what the operation answered
    bool consumed;  // whether it reached the call that was made to fail
};

// Runs op with point armed for its (n+1)-th call, and disarms it after.
template <class Operation>
Injection Inject(const FailurePoint& point, long n, Operation op)
{
    const long before = point.calls();
    point.failAfter(n);
    const HRESULT hr = op();
    const long made = point.calls() - before;
    point.failAfter(-1);
    return Injection{hr, made > n};
}

// The C++ run time's `new (std::nothrow)`, which the test binary replaces
// (memory_faults_test.cpp) so that its failures can be injected as those of
// rt::Allocate are: calls since the start, and the (n+1)-th from now made to
// answer null (a negative n disarms it).
long NothrowNewCalls();
void FailNothrowNewAfter(long n);

// More points than any operation here has: the loop stops there.
constexpr long kMaxPoints = 200;

// Calls attempt(n) for n = 0, 1, ... until an attempt answers that its
// failure was not consumed, and returns that n: the number of points.
template <class Attempt>
long ForEachPoint(Attempt attempt)
{
    for (long n = 0; n < kMaxPoints; ++n) {
        SCOPED_TRACE("failure at call " + std::to_string(n));
        const bool consumed = attempt(n);
        if (::testing::Test::HasFatalFailure()) {
            return n;
        }
        if (!consumed) {
            return n;
        }
    }
    ADD_FAILURE() << "the operation still met its failure after " << kMaxPoints << " points";
    return kMaxPoints;
}

}  // namespace faults
