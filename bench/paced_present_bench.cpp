// Handing a frame's two presents to the paced thread (StartPaced, then WaitForPresents(1)) with
// a fence that is already signalled and presents that return at once, against a plain mutex and
// condition-variable hand-over of the same entry between two threads that keeps at most one
// entry waiting the same way.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "graphics/orvane/upscalers/frame_generation.h"

namespace {

// The fields stand in the order of StartPaced's arguments, so both benchmarks hand over the same
// six values.
struct Entry {
    void* swapchain;
    VkFence fence;
    std::uint32_t generated;
    std::uint32_t real;
    std::uint64_t latency;
    bool present_id;
};

void BM_PacedHandOver(benchmark::State& state) {
    Orvane::FrameGenerationDetail::Seams seams;
    seams.wait = [](VkFence, std::uint64_t) { return VK_SUCCESS; };
    seams.present = [](Orvane::Swapchain*, std::uint32_t, std::uint64_t) { return true; };
    seams.sleep = [](std::int64_t) {};
    Orvane::FrameGenerationDetail::UseSeams(seams);
    Orvane::FrameGenerationDetail::ResetPacing(1'000'000);
    for (auto _ : state) {
        Orvane::FrameGeneration::StartPaced(nullptr, VK_NULL_HANDLE, 1, 2, 0, false);
        benchmark::DoNotOptimize(Orvane::FrameGeneration::WaitForPresents(1));
    }
    benchmark::DoNotOptimize(Orvane::FrameGeneration::WaitForPresents(0));
    Orvane::FrameGenerationDetail::UseSeams({});
}
// Real time, because the calling thread's CPU time would leave out what it spends blocked on the
// other thread.
BENCHMARK(BM_PacedHandOver)->UseRealTime();

void BM_PlainHandOver(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> entries;
    std::uint64_t queued = 0;
    std::uint64_t finished = 0;
    bool stop = false;
    std::thread consumer{[&] {
        for (;;) {
            Entry entry;
            {
                std::unique_lock lock{mutex};
                changed.wait(lock, [&] { return stop || !entries.empty(); });
                // Reached with an empty queue only after stop, so entries still queued at the end
                // are consumed before the thread leaves.
                if (entries.empty()) {
                    return;
                }
                // The entry is copied but stays at the front until it has been counted as
                // finished. Only this thread pops, so the later pop_front removes this same entry
                // even if the producer has pushed another meanwhile.
                entry = entries.front();
            }
            benchmark::DoNotOptimize(entry);
            {
                const std::scoped_lock lock{mutex};
                ++finished;
            }
            changed.notify_all();
            {
                const std::scoped_lock lock{mutex};
                entries.pop_front();
            }
            changed.notify_all();
        }
    }};
    for (auto _ : state) {
        {
            const std::scoped_lock lock{mutex};
            entries.push_back({nullptr, VK_NULL_HANDLE, 1, 2, 0, false});
            ++queued;
        }
        changed.notify_all();
        std::unique_lock lock{mutex};
        // The first push gives 1 - 0 = 1 and passes at once; a second gives 2 - 0 = 2 and waits
        // until the consumer has finished one. finished never passes queued, so the unsigned
        // difference cannot wrap.
        changed.wait(lock, [&] { return queued - finished <= 1; });
    }
    {
        const std::scoped_lock lock{mutex};
        // Set under the mutex: otherwise the consumer could test its condition, miss the
        // notification and then sleep for good, and join would hang.
        stop = true;
    }
    changed.notify_all();
    consumer.join();
}
BENCHMARK(BM_PlainHandOver)->UseRealTime();

} // namespace
