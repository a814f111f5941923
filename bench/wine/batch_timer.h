// Times one operation in batches: a batch repeats it often enough to last a target time, so
// that the clock's resolution and the loop's own cost vanish, and the figure is the median
// time per operation over the timed batches. Several timers run their batches in turn, so that
// the operations they compare share the machine's state of the moment.
#pragma once

#include <algorithm>
#include <vector>

#include "stopwatch.h"

namespace tvbench {

class BatchTimer {
public:
    explicit BatchTimer(double targetSeconds = 0.02) : target_(targetSeconds) {}

    // Finds the batch length; `op` is one operation (it may move to the next frame itself).
    template <class Op>
    void Calibrate(Op op)
    {
        long count = 1;
        for (;;) {
            const double elapsed = Time(op, count);
            if (elapsed >= target_ || count >= (1L << 26)) {
                perBatch_ = count;
                return;
            }
            const double grow = elapsed > 0 ? target_ / elapsed * 1.2 : 10.0;
            count = static_cast<long>(count * std::min(10.0, std::max(2.0, grow)));
        }
    }

    // One timed batch (after Calibrate).
    template <class Op>
    void Run(Op op)
    {
        perOp_.push_back(Time(op, perBatch_) / static_cast<double>(perBatch_));
    }

    // Median seconds per operation over the batches run; 0 before the first.
    double Median() const
    {
        if (perOp_.empty())
            return 0;
        std::vector<double> sorted = perOp_;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    long PerBatch() const { return perBatch_; }
    long Operations() const { return perBatch_ * static_cast<long>(perOp_.size()); }
    int Batches() const { return static_cast<int>(perOp_.size()); }

private:
    template <class Op>
    static double Time(Op& op, long count)
    {
        const double start = Seconds();
        for (long i = 0; i < count; ++i)
            op();
        return Seconds() - start;
    }

    double target_;
    long perBatch_ = 1;
    std::vector<double> perOp_;
};

// Calibrates both timers, then runs `runs` batches of each in turn, the baseline first.
template <class Op, class BaselineOp>
void TimeInTurn(int runs, BatchTimer& timer, Op op, BatchTimer& baseline, BaselineOp baselineOp)
{
    baseline.Calibrate(baselineOp);
    timer.Calibrate(op);
    for (int run = 0; run < runs; ++run) {
        baseline.Run(baselineOp);
        timer.Run(op);
    }
}

}  // namespace tvbench
