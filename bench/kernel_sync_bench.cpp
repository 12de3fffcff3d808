// Guest synchronisation against the host's in the same run: an uncontended mutex lock and
// unlock, a condition-variable ping-pong between two threads, a semaphore ping-pong, a user-event
// ping-pong over two event queues (the host's: eventfd and epoll) and an event-flag ping-pong
// (the host's: the condition-variable one). The guest loops run on guest threads of a converted
// module, one round per iteration. Every side reports the process's CPU time per iteration
// (cpu_us) beside the wall time. Last, triggering and taking one event of a queue holding 100
// and 10,000 events.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "guest_module.h"
#include "process_cost.h"

namespace {

using GuestRounds = long (*)(long iterations);

GuestRounds GuestFunction(const char* name) {
    static const std::int32_t handle = [] {
        Core::Linker& linker = Core::Linker::Instance();
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        const std::int32_t loaded = Bench::LoadGuestModule(BENCH_GUEST_KERNEL_SYNC);
        return loaded;
    }();
    return reinterpret_cast<GuestRounds>(Core::Linker::Instance().DlSym(handle, name));
}

// Uncontended lock and unlock pairs per iteration on both sides, so that the call into the
// guest loop weighs as little as the host loop's own overhead.
constexpr long MutexBatch = 100;

struct GuestLoop {
    benchmark::State* state;
    GuestRounds rounds;
    long batch = 1;
    bool failed = false;
    // Run on the guest thread before the timed loop, and with 0 after it.
    GuestRounds setup = nullptr;
    long setup_arg = 0;
};

void* RunLoop(void* arg) {
    auto* const loop = static_cast<GuestLoop*>(arg);
    if (loop->setup != nullptr && loop->setup(loop->setup_arg) != 0) {
        loop->failed = true;
        return nullptr;
    }
    for (auto _ : *loop->state) {
        if (loop->rounds(loop->batch) != 0) {
            loop->failed = true;
            break;
        }
    }
    // Stops a partner thread, where the rounds have one.
    loop->rounds(-1);
    if (loop->setup != nullptr) {
        loop->setup(0);
    }
    return nullptr;
}

void RunOnGuestThread(benchmark::State& state, const char* name, long batch = 1,
                      const char* setup = nullptr, long setup_arg = 0) {
    GuestLoop loop{&state, GuestFunction(name), batch};
    if (setup != nullptr) {
        loop.setup = GuestFunction(setup);
        loop.setup_arg = setup_arg;
    }
    if (loop.rounds == nullptr || (setup != nullptr && loop.setup == nullptr)) {
        state.SkipWithError("guest function missing");
        return;
    }
    using namespace Libraries::Kernel;
    // Covers the partner thread too, which the guest loop starts and stops.
    const Bench::ProcessCost cost{state};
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

void BM_GuestMutexLockUnlock(benchmark::State& state) {
    RunOnGuestThread(state, "bench_mutex", MutexBatch);
}
BENCHMARK(BM_GuestMutexLockUnlock);

void BM_HostMutexLockUnlock(benchmark::State& state) {
    const Bench::ProcessCost cost{state};
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        for (long i = 0; i < MutexBatch; ++i) {
            pthread_mutex_lock(&mutex);
            pthread_mutex_unlock(&mutex);
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(BM_HostMutexLockUnlock);

void BM_GuestCondPingPong(benchmark::State& state) {
    RunOnGuestThread(state, "bench_cond_pingpong");
}
BENCHMARK(BM_GuestCondPingPong)->UseRealTime();

void BM_HostCondPingPong(benchmark::State& state) {
    const Bench::ProcessCost cost{state};
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    int turn = 0;
    bool stop = false;
    std::thread partner([&] {
        pthread_mutex_lock(&mutex);
        for (;;) {
            while (turn != 1 && !stop) {
                pthread_cond_wait(&cond, &mutex);
            }
            if (stop) {
                break;
            }
            turn = 0;
            pthread_cond_signal(&cond);
        }
        pthread_mutex_unlock(&mutex);
    });
    pthread_mutex_lock(&mutex);
    for (auto _ : state) {
        turn = 1;
        pthread_cond_signal(&cond);
        while (turn != 0) {
            pthread_cond_wait(&cond, &mutex);
        }
    }
    stop = true;
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&mutex);
    partner.join();
}
BENCHMARK(BM_HostCondPingPong)->UseRealTime();

void BM_GuestSemaPingPong(benchmark::State& state) {
    RunOnGuestThread(state, "bench_sema_pingpong");
}
BENCHMARK(BM_GuestSemaPingPong)->UseRealTime();

void BM_HostSemPingPong(benchmark::State& state) {
    const Bench::ProcessCost cost{state};
    sem_t there;
    sem_t back;
    sem_init(&there, 0, 0);
    sem_init(&back, 0, 0);
    bool stop = false;
    std::thread partner([&] {
        for (;;) {
            sem_wait(&there);
            if (stop) {
                return;
            }
            sem_post(&back);
        }
    });
    for (auto _ : state) {
        sem_post(&there);
        sem_wait(&back);
    }
    stop = true;
    sem_post(&there);
    partner.join();
    sem_destroy(&there);
    sem_destroy(&back);
}
BENCHMARK(BM_HostSemPingPong)->UseRealTime();

void BM_GuestEqueuePingPong(benchmark::State& state) {
    RunOnGuestThread(state, "bench_equeue_pingpong");
}
BENCHMARK(BM_GuestEqueuePingPong)->UseRealTime();

// One eventfd per direction, each watched by an epoll set of its own, as each guest queue holds
// one user event; a wait takes the event (epoll_wait, then read) as delivery does.
struct EventChannel {
    int event = eventfd(0, EFD_NONBLOCK);
    int poll = epoll_create1(0);

    EventChannel() {
        epoll_event watch{};
        watch.events = EPOLLIN;
        epoll_ctl(poll, EPOLL_CTL_ADD, event, &watch);
    }
    ~EventChannel() {
        close(poll);
        close(event);
    }
    void Fire() const {
        const std::uint64_t one = 1;
        benchmark::DoNotOptimize(write(event, &one, sizeof(one)));
    }
    void Take() const {
        epoll_event ready{};
        while (epoll_wait(poll, &ready, 1, -1) != 1) {
        }
        std::uint64_t count = 0;
        benchmark::DoNotOptimize(read(event, &count, sizeof(count)));
    }
};

void BM_HostEventfdPingPong(benchmark::State& state) {
    const Bench::ProcessCost cost{state};
    const EventChannel there;
    const EventChannel back;
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            there.Take();
            if (stop.load()) {
                return;
            }
            back.Fire();
        }
    });
    for (auto _ : state) {
        there.Fire();
        back.Take();
    }
    stop = true;
    there.Fire();
    partner.join();
}
BENCHMARK(BM_HostEventfdPingPong)->UseRealTime();

// Triggering and taking one event of a queue with 100 or 10,000 registered: the cost should
// hardly depend on how many there are.
void BM_GuestEqueueTriggerTake(benchmark::State& state) {
    RunOnGuestThread(state, "bench_equeue_trigger_take", 1, "bench_equeue_fill", state.range(0));
}
BENCHMARK(BM_GuestEqueueTriggerTake)->Arg(100)->Arg(10'000);

void BM_GuestEventFlagPingPong(benchmark::State& state) {
    RunOnGuestThread(state, "bench_event_flag_pingpong");
}
BENCHMARK(BM_GuestEventFlagPingPong)->UseRealTime();

} // namespace
