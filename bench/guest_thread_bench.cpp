// Guest thread creation and join of an empty thread against the host's own.
#include <pthread.h>

#include <benchmark/benchmark.h>

#include "core/libraries/kernel/threads/pthread.h"

namespace {

void* Empty(void*) {
    return nullptr;
}

void BM_GuestCreateJoin(benchmark::State& state) {
    using namespace Libraries::Kernel;
    for (auto _ : state) {
        PthreadT thread = nullptr;
        if (posix_pthread_create(&thread, nullptr, &Empty, nullptr) != 0 ||
            posix_pthread_join(thread, nullptr) != 0) {
            state.SkipWithError("guest thread failed");
            break;
        }
    }
}
BENCHMARK(BM_GuestCreateJoin)->UseRealTime();

void BM_HostCreateJoin(benchmark::State& state) {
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

} // namespace
