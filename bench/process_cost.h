// The whole process's CPU time and context switches over a benchmark, per iteration: beside the
// wall time they show what waiting threads cost (spinning shows up here, not in the wall time).
#pragma once

#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace Bench {

class ProcessCost {
public:
    explicit ProcessCost(benchmark::State& state_) : state{state_} {
        getrusage(RUSAGE_SELF, &start);
    }
    ~ProcessCost() {
        rusage end{};
        getrusage(RUSAGE_SELF, &end);
        const auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
        const double cpu = micros(end.ru_utime) + micros(end.ru_stime) - micros(start.ru_utime) -
                           micros(start.ru_stime);
        const double switches =
            static_cast<double>(end.ru_nvcsw + end.ru_nivcsw - start.ru_nvcsw - start.ru_nivcsw);
        state.counters["cpu_us"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
        state.counters["switches"] =
            benchmark::Counter(switches, benchmark::Counter::kAvgIterations);
    }
    ProcessCost(const ProcessCost&) = delete;
    ProcessCost& operator=(const ProcessCost&) = delete;

private:
    benchmark::State& state;
    rusage start{};
};

} // namespace Bench
