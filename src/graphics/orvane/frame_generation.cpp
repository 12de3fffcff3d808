/*
 * Presents pairs of images, a generated one and then the real one, from a single detached thread,
 * and spaces the two in time. StartPaced queues a pair with its fence; the thread waits for the
 * fence, presents the generated image, sleeps through Pace and presents the real one.
 * WaitForPresents holds a caller back and collects failures. The queue, the pacing state and the
 * device with its seams each have their own mutex, and none is held during a wait, a present or a
 * sleep.
 */
#include "graphics/orvane/frame_generation.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/thread.h"
#include "graphics/orvane/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/low_latency.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/swapchain.h"

namespace Orvane::FrameGeneration {

namespace {

constexpr std::int64_t Second = 1'000'000'000;

struct Entry {
    Swapchain* swapchain = nullptr;
    VkFence fence = VK_NULL_HANDLE;
    std::uint32_t generated_image = 0;
    std::uint32_t real_image = 0;
    std::uint64_t latency_frame = 0;
    bool present_id = false;
};

// An entry stays in the list until its images have been dealt with. queued counts pushes and
// finished counts fence waits that have ended, so their difference can be smaller than the list;
// present_failed stays set until WaitForPresents collects it.
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> entries;
    std::uint64_t queued = 0;
    std::uint64_t finished = 0;
    bool present_failed = false;
    std::once_flag thread_started;
};

// Never destroyed: the paced thread waits on it until the process ends, and a condition
// variable destroyed under a waiter blocks the exit.
Queue& ThePaced() {
    static Queue& queue = *new Queue;
    return queue;
}

// Written by whichever side paces a swapchain's presents: the paced thread or the render thread.
struct PacingState {
    std::mutex mutex;
    std::uint32_t rate = 1;
    // In nanoseconds, as is last, which is 0 until the first picture after a reset.
    std::int64_t period = Second;
    std::int64_t last = 0;
};

PacingState& ThePacing() {
    static PacingState& state = *new PacingState;
    return state;
}

// The device is borrowed: it has to stay valid for as long as the paced thread may wait with it.
struct Outside {
    std::mutex mutex;
    const Device* device = nullptr;
    FrameGenerationDetail::Seams seams;
};

Outside& TheOutside() {
    static Outside& outside = *new Outside;
    return outside;
}

std::int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The seams in force, with the real calls where a test set none.
FrameGenerationDetail::Seams Current(const Device*& device) {
    Outside& o = TheOutside();
    const std::scoped_lock lock{o.mutex};
    device = o.device;
    FrameGenerationDetail::Seams s = o.seams;
    if (!s.wait) {
        s.wait = [d = o.device](VkFence fence, std::uint64_t timeout) {
            // Without a device the wait fails at once, and the pair is then counted as not
            // presented.
            if (d == nullptr) {
                return VK_ERROR_INITIALIZATION_FAILED;
            }
            return d->dispatch.vkWaitForFences(static_cast<VkDevice>(d->device), 1, &fence, VK_TRUE,
                                               timeout);
        };
    }
    if (!s.present) {
        s.present = [](Swapchain* swapchain, std::uint32_t image, std::uint64_t id) {
            return swapchain->PresentPaced(image, id);
        };
    }
    if (!s.clock) {
        s.clock = &SteadyNow;
    }
    if (!s.sleep) {
        s.sleep = [](std::int64_t ns) { static_cast<void>(Common::NanoSleep(ns, nullptr, false)); };
    }
    return s;
}

// The one pacing rule of both sides: the period follows the gaps between game pictures by an
// eighth at a time, never below the configured rate's frame time; the real picture follows the
// generated one by half a period, at most 25 ms.
void Pace(std::int64_t now, const FrameGenerationDetail::Seams& seams) {
    std::int64_t period = 0;
    {
        PacingState& p = ThePacing();
        const std::scoped_lock lock{p.mutex};
        if (p.last != 0) {
            // The clamp keeps one odd gap from moving the period far: at 16,666,666 ns, a pause of
            // a whole second counts as 33,333,332 and raises the period only to 18,749,999.
            const std::int64_t gap = std::clamp(now - p.last, p.period / 2, 2 * p.period);
            p.period += (gap - p.period) / 8;
            p.period = std::max<std::int64_t>(p.period, Second / p.rate);
        }
        p.last = now;
        period = p.period;
    }
    // Counted from now, so time already spent on presenting the generated picture shortens the
    // sleep: with a 16 ms period and 3 ms gone, 5 ms are left.
    const std::int64_t until = now + std::min(period / 2, FrameGenerationDetail::MaxPresentGapNs);
    const std::int64_t left = until - seams.clock();
    if (left > 0) {
        seams.sleep(left);
    }
}

// Waits for a frame's GPU work in steps, as the frame loop does, so that a wait that makes no
// progress is seen between steps and a lost device ends it.
VkResult WaitForFrame(const FrameGenerationDetail::Seams& seams, const Device* device,
                      VkFence fence) {
    VkResult result;
    // Only VK_TIMEOUT repeats; success and errors alike end the loop and go to the caller.
    while ((result = seams.wait(fence, FrameGenerationDetail::WaitStepNs)) == VK_TIMEOUT) {
        if (Catcher::On) {
            Catcher::CountNotYet();
        }
    }
    if (device != nullptr) {
        DeviceLost::Check(*device, result, "the wait for the generated frame");
    }
    return result;
}

[[noreturn]] void PacedThread() {
    Common::SetCurrentThreadName("Orvane Paced");
    Queue& q = ThePaced();
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock{q.mutex};
            q.changed.wait(lock, [&q] { return !q.entries.empty(); });
            // Copied, but left at the front until both images are out: WaitForPresents(0) takes an
            // empty list to mean that nothing is still being presented.
            entry = q.entries.front();
        }
        const Device* device = nullptr;
        const FrameGenerationDetail::Seams seams = Current(device);
        const VkResult waited = WaitForFrame(seams, device, entry.fence);
        // Taken before the present, so that the pacing follows when the picture was ready and not
        // how long presenting took.
        const std::int64_t seen = seams.clock();
        {
            const std::scoped_lock lock{q.mutex};
            // Counted even when the wait failed, or a caller of WaitForPresents could be held for
            // ever.
            ++q.finished;
        }
        q.changed.notify_all();
        bool presented = false;
        if (waited == VK_SUCCESS) {
            LowLatency::MarkPresentStart(entry.latency_frame);
            presented = seams.present(entry.swapchain, entry.generated_image,
                                      entry.present_id ? entry.latency_frame : 0);
            LowLatency::MarkPresentEnd(entry.latency_frame);
            Pace(seen, seams);
            // The call stands before the && so that the real image is presented even when the
            // generated one failed; either failure marks the pair as failed.
            presented = seams.present(entry.swapchain, entry.real_image, 0) && presented;
        }
        {
            const std::scoped_lock lock{q.mutex};
            // New entries go in at the back and only this thread pops, so the front is still the
            // entry copied above.
            q.entries.pop_front();
            q.present_failed = q.present_failed || !presented;
        }
        q.changed.notify_all();
    }
}

} // namespace

// With the setting off nothing is recorded, and that is still a success. Otherwise the device is
// kept and the pacing starts at the configured rate's frame time, 16,666,666 ns for 60, with a
// rate of 0 taken as 1.
bool Start(const Device& device, Memory&, vk::Extent2D, vk::Extent2D) {
    const Settings::Values settings = Settings::Get();
    if (!settings.frame_generation) {
        return true;
    }
    FrameGenerationDetail::UseDevice(&device);
    FrameGenerationDetail::ResetPacing(std::max<std::uint32_t>(settings.frame_rate, 1));
    return true;
}

bool IsOn() {
    return false;
}

void Resize(vk::Extent2D, vk::Extent2D, vk::ImageView) {}

bool Presents(bool) {
    return false;
}

void RecordHudless(vk::CommandBuffer, vk::Image, vk::Extent2D) {}

const Image* HudlessImage() {
    return nullptr;
}

vk::Image RecordFsr314(vk::CommandBuffer, std::uint64_t, std::uint64_t, vk::Image, vk::Image,
                       vk::Image, vk::Extent2D, bool) {
    return {};
}

void StartPaced(Swapchain* swapchain, VkFence fence, std::uint32_t generated_image,
                std::uint32_t real_image, std::uint64_t latency_frame, bool present_id) {
    Queue& q = ThePaced();
    std::call_once(q.thread_started, [] { std::thread{&PacedThread}.detach(); });
    {
        const std::scoped_lock lock{q.mutex};
        q.entries.push_back(
            {swapchain, fence, generated_image, real_image, latency_frame, present_id});
        ++q.queued;
    }
    // The paced thread and the callers of WaitForPresents wait on the same variable, so waking
    // just one could wake the wrong one.
    q.changed.notify_all();
}

// Above 0, allowed bounds the pairs whose fence wait has not ended: with 5 queued, 3 finished and
// 1 allowed it blocks until 4 are finished, and it may return before the images are presented. At
// 0 it waits for the list to empty. A failure is reported once, by a false that also clears it.
bool WaitForPresents(std::uint32_t allowed) {
    Queue& q = ThePaced();
    std::unique_lock lock{q.mutex};
    if (allowed > 0) {
        q.changed.wait(lock, [&q, allowed] { return q.queued - q.finished <= allowed; });
    } else {
        q.changed.wait(lock, [&q] { return q.entries.empty(); });
    }
    return !std::exchange(q.present_failed, false);
}

// Besides adapting the period, this sleeps on the calling thread until the real picture is due.
// The device goes unused here; Current fills it along with the seams.
void AdaptPeriod(std::int64_t now) {
    const Device* device = nullptr;
    Pace(now, Current(device));
}

} // namespace Orvane::FrameGeneration

namespace Orvane::FrameGenerationDetail {

void UseDevice(const Device* device) {
    FrameGeneration::Outside& o = FrameGeneration::TheOutside();
    const std::scoped_lock lock{o.mutex};
    o.device = device;
}

void UseSeams(Seams seams) {
    FrameGeneration::Outside& o = FrameGeneration::TheOutside();
    const std::scoped_lock lock{o.mutex};
    o.seams = std::move(seams);
}

std::int64_t Period() {
    FrameGeneration::PacingState& p = FrameGeneration::ThePacing();
    const std::scoped_lock lock{p.mutex};
    return p.period;
}

void ResetPacing(std::uint32_t rate) {
    FrameGeneration::PacingState& p = FrameGeneration::ThePacing();
    const std::scoped_lock lock{p.mutex};
    // At least 1, because the rate is a divisor here and in Pace.
    p.rate = std::max<std::uint32_t>(rate, 1);
    p.period = FrameGeneration::Second / p.rate;
    p.last = 0;
}

} // namespace Orvane::FrameGenerationDetail
