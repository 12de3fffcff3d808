// The low-latency hooks on the pad read and the semaphore wait with no mode on, against a call
// of an empty function that cannot be inlined (the goal: at most 1.5 times as long).
#include <benchmark/benchmark.h>

#include "graphics/orvane/upscalers/low_latency.h"

namespace {

[[gnu::noinline]] void Empty() {
    asm volatile("");
}

void BM_EmptyCall(benchmark::State& state) {
    for (auto _ : state) {
        Empty();
    }
}
BENCHMARK(BM_EmptyCall);

void BM_OnPadReadOff(benchmark::State& state) {
    for (auto _ : state) {
        Orvane::LowLatency::OnPadRead();
    }
}
BENCHMARK(BM_OnPadReadOff);

void BM_BeforeWaitOff(benchmark::State& state) {
    std::int32_t id = 5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(id);
        Orvane::LowLatency::BeforeWait(id);
    }
}
BENCHMARK(BM_BeforeWaitOff);

} // namespace
