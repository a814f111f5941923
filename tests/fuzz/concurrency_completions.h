// The concurrency fuzzer's oracles over one filter's EC_COMPLETE events, as
// its test graph records them:
//  2. At most one EC_COMPLETE per run: between a Stop of the state thread and
//     the next, no more EC_COMPLETE than Run calls plus completed flush
//     cycles (BeginFlush, then EndFlush) of a connected pin.
//  3. No EC_COMPLETE while the filter is stopped: after its Stop returned (on
//     the state thread, or inside a callback), or before its first Pause or
//     Run, until the state thread's next Pause or Run.
// The driver tells the book of every Pause, Run and Stop of the state thread
// (and of the final Stop) as it begins or returns, of each Stop inside a
// callback, and of each completed flush cycle of a connected pin; the book
// checks oracle 3 when a Pause or Run begins, when a Stop of the state thread
// returns and before the final Stop, and both oracles after the final Stop.
//
//   concurrency::CompletionBook book(graph);  // the graph the filter joined
//   book.TransitionBegins(f, true);           // then Run
//   book.TransitionEnded();                   // Run returned
//   book.StopReturned(f);                     // a Stop of the state thread returned
//   ...
//   book.CheckBeforeFinalStop(f);             // then the final Stop
//   book.StopReturned(f);
//   book.CheckAfterFinalStop(f);              // once nothing streams any more
#pragma once

#include "platform/dshow.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_graph.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace concurrency {

// The EC_COMPLETE bookkeeping of one run: from one Stop of the state thread
// to the next.
struct Period {
    int runs = 0;
    int flushCycles = 0;
    size_t endCount = 0;  // EC_COMPLETE recorded when the Stop that ends it returned
};

// One filter's runs and quiet spells, and the oracles over them; safe from
// any thread.
class CompletionBook {
public:
    explicit CompletionBook(const testsupport::TestGraph& graph) : m_graph(graph) {}
    CompletionBook(const CompletionBook&) = delete;
    CompletionBook& operator=(const CompletionBook&) = delete;

    size_t Completions() const { return m_graph.CountEvents(EC_COMPLETE); }

    // A Pause or Run of the state thread begins: the filter is no longer
    // quiet, and a Run may complete once more in this run.
    void TransitionBegins(int f, bool run)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        CheckQuiet(f, run ? "at the next Run" : "at the next Pause");
        m_quiet = false;
        m_transitions.fetch_add(1);
        if (run) {
            ++m_periods.back().runs;
        }
    }

    // That Pause or Run has returned.
    void TransitionEnded() { m_transitions.fetch_add(1); }

    // Odd while the state thread is inside Pause or Run; raised under the
    // book's lock when such a call begins.
    unsigned Transitions() const { return m_transitions.load(); }

    // After a Stop of the state thread returned: the run ends, and the
    // filter is quiet until the next Pause or Run.
    void StopReturned(int f)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        CheckQuiet(f, "when a later Stop returned");
        const size_t count = Completions();
        m_periods.back().endCount = count;
        m_periods.emplace_back();
        if (!m_quiet) {
            m_quiet = true;
            m_quietCount = count;
        }
    }

    // After a Stop inside a callback returned, `before` being Transitions()
    // before it was called: only when no Pause or Run of the state thread
    // overlapped it is the filter quiet from here, and the answer true.
    bool StopInsideCallbackReturned(unsigned before)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if ((before & 1) != 0 || m_transitions.load() != before) {
            return false;
        }
        if (!m_quiet) {
            m_quiet = true;
            m_quietCount = Completions();
        }
        return true;
    }

    // The run in progress, where a flush cycle begins.
    size_t CurrentPeriod()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_periods.size() - 1;
    }

    // A flush cycle of a connected pin that began in run `from` has ended:
    // one more EC_COMPLETE is allowed in each run it spans.
    void CreditFlushCycle(size_t from)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (size_t k = from; k < m_periods.size(); ++k) {
            ++m_periods[k].flushCycles;
        }
    }

    void CheckBeforeFinalStop(int f)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        CheckQuiet(f, "before the final Stop");
    }

    // After the final Stop returned and the pins were disconnected: nothing
    // since that Stop, and no run with more EC_COMPLETE than it allows.
    void CheckAfterFinalStop(int f)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const size_t count = Completions();
        FUZZ_CHECK(count == m_periods[m_periods.size() - 2].endCount,
                   "filter %d: EC_COMPLETE after the final Stop returned (%zu, %zu when it returned)", f, count,
                   m_periods[m_periods.size() - 2].endCount);
        size_t before = 0;
        for (size_t k = 0; k + 1 < m_periods.size(); ++k) {
            const Period& period = m_periods[k];
            const size_t completions = period.endCount - before;
            const size_t allowed = static_cast<size_t>(period.runs + period.flushCycles);
            FUZZ_CHECK(completions <= allowed,
                       "filter %d: %zu EC_COMPLETE in run %zu, at most %zu (%d Run calls, %d completed flush "
                       "cycles of a connected pin)",
                       f, completions, k, allowed, period.runs, period.flushCycles);
            before = period.endCount;
        }
    }

private:
    // With m_lock held: oracle 3.
    void CheckQuiet(int f, const char* when)
    {
        if (!m_quiet) {
            return;
        }
        const size_t count = Completions();
        FUZZ_CHECK(count == m_quietCount,
                   "filter %d: %zu EC_COMPLETE while stopped (after a Stop returned, or before the first Pause or "
                   "Run), seen %s",
                   f, count - m_quietCount, when);
    }

    const testsupport::TestGraph& m_graph;
    std::atomic<unsigned> m_transitions{0};  // see Transitions()
    std::mutex m_lock;                       // guards what follows
    std::vector<Period> m_periods = std::vector<Period>(1);
    bool m_quiet = true;  // stopped, and no Pause or Run of the state thread since
    size_t m_quietCount = 0;
};

}  // namespace concurrency
