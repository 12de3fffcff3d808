// Guest code calling the kernel through its imports, against the host's own calls in the same
// run: creating and joining an empty thread, sceKernelUsleep(0) and sched_yield. The benchmark
// loop itself runs on a guest thread, so each iteration is one guest call.
#include <cstdio>
#include <cstdlib>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "guest_module.h"
#include "process_cost.h"

namespace {

using GuestLoop = long (*)(long iterations);

using Bench::ProcessCost;

// The converted module, loaded and linked once.
std::int32_t GuestModule() {
    static const std::int32_t handle = [] {
        Core::Linker& linker = Core::Linker::Instance();
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        const std::int32_t loaded = Bench::LoadGuestModule(BENCH_GUEST_KERNEL_THREADS);
        return loaded;
    }();
    return handle;
}

GuestLoop GuestFunction(const char* name) {
    return reinterpret_cast<GuestLoop>(Core::Linker::Instance().DlSym(GuestModule(), name));
}

struct LoopOnGuest {
    benchmark::State* state;
    GuestLoop body;
    bool failed = false;
};

void* RunLoop(void* arg) {
    auto* const loop = static_cast<LoopOnGuest*>(arg);
    for (auto _ : *loop->state) {
        if (loop->body(1) != 0) {
            loop->failed = true;
            break;
        }
    }
    return nullptr;
}

// Runs the benchmark loop on a guest thread, one call of `name` per iteration.
void RunOnGuestThread(benchmark::State& state, const char* name) {
    LoopOnGuest loop{&state, GuestFunction(name)};
    if (loop.body == nullptr) {
        state.SkipWithError("guest function missing");
        return;
    }
    using namespace Libraries::Kernel;
    const ProcessCost cost{state};
    PthreadT thread = nullptr;
    if (posix_pthread_create(&thread, nullptr, &RunLoop, &loop) != 0 ||
        posix_pthread_join(thread, nullptr) != 0) {
        state.SkipWithError("guest thread failed");
        return;
    }
    if (loop.failed) {
        state.SkipWithError("guest call failed");
    }
}

void* Empty(void*) {
    return nullptr;
}

void BM_GuestCreateJoin(benchmark::State& state) {
    RunOnGuestThread(state, "bench_create_join");
}
BENCHMARK(BM_GuestCreateJoin)->UseRealTime();

void BM_HostCreateJoin(benchmark::State& state) {
    const ProcessCost cost{state};
    for (auto _ : state) {
        pthread_t thread{};
        if (pthread_create(&thread, nullptr, &Empty, nullptr) != 0 ||
            pthread_join(thread, nullptr) != 0) {
            state.SkipWithError("host thread failed");
            break;
        }
    }
}
BENCHMARK(BM_HostCreateJoin)->UseRealTime();

void BM_GuestUsleepZero(benchmark::State& state) {
    RunOnGuestThread(state, "bench_usleep0");
}
BENCHMARK(BM_GuestUsleepZero)->UseRealTime();

void BM_HostUsleepZero(benchmark::State& state) {
    const ProcessCost cost{state};
    for (auto _ : state) {
        usleep(0);
    }
}
BENCHMARK(BM_HostUsleepZero)->UseRealTime();

void BM_GuestYield(benchmark::State& state) {
    RunOnGuestThread(state, "bench_yield");
}
BENCHMARK(BM_GuestYield)->UseRealTime();

void BM_HostYield(benchmark::State& state) {
    const ProcessCost cost{state};
    for (auto _ : state) {
        sched_yield();
    }
}
BENCHMARK(BM_HostYield)->UseRealTime();

} // namespace
