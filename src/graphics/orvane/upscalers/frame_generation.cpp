/*
 * Has FSR 3.1 make a picture between two of the game's and shows both at an even pace. The render
 * thread calls Start, which picks 3.1.6 or 3.1.4, and Resize, which rebuilds the context and
 * images when a size changes. Per frame RecordHudless copies the picture, then RecordFsr314
 * records the interpolation and answers whether its result may be shown. StartPaced passes the
 * finished pair to a detached thread, which waits for the fence, presents the generated picture,
 * sleeps in Pace and presents the real one. The render thread's state lives in Generation without
 * a lock; the queue, the pacing and the device with its seams each have a mutex, since both
 * threads use them.
 */
#include "graphics/orvane/upscalers/frame_generation.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/logging/log.h"
#include "common/thread.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/swapchain.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/low_latency.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/vulkan_shim.h"
#include "shaders/frame_generation_depth_comp.h"

namespace Orvane::FrameGeneration {

namespace {

// In nanoseconds, so dividing by a rate gives a frame time: 1'000'000'000 / 60 = 16'666'666.
constexpr std::int64_t Second = 1'000'000'000;

// One game frame's pair of presents. The swapchain and fence are borrowed, so they have to live
// until the entry has left the queue; WaitForPresents(0) waits for that.
struct Entry {
    Swapchain* swapchain = nullptr;
    VkFence fence = VK_NULL_HANDLE;
    std::uint32_t generated_image = 0;
    std::uint32_t real_image = 0;
    std::uint64_t latency_frame = 0;
    // When true, the generated picture's present carries `latency_frame` as its id; the real
    // picture's present carries 0 either way.
    bool present_id = false;
};

// Tracks two stages of an entry: `finished` rises once the wait for its fence ends, while the
// entry itself stays in `entries` until both presents were tried.
struct Queue {
    std::mutex mutex;
    // Shared by the paced thread and by WaitForPresents, which wait for different conditions, so
    // signals use notify_all; waking one waiter could pick the wrong one.
    std::condition_variable changed;
    std::deque<Entry> entries;
    // Entries ever pushed. It rises under the same lock as the push, so `finished` cannot pass it
    // and the unsigned `queued - finished` does not wrap.
    std::uint64_t queued = 0;
    std::uint64_t finished = 0;
    // Stays set until WaitForPresents reports and clears it; a later good present does not erase
    // it.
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
    // Never 0, because Pace divides by it; ResetPacing raises 0 to 1.
    std::uint32_t rate = 1;
    // The running estimate of the time between two game pictures, in nanoseconds.
    std::int64_t period = Second;
    // When the previous game picture was seen; 0 means there was none yet, and Pace then leaves
    // the period alone.
    std::int64_t last = 0;
};

// Left undestroyed like the queue, since the detached paced thread may still use it while the
// process exits.
PacingState& ThePacing() {
    static PacingState& state = *new PacingState;
    return state;
}

// What the paced thread needs from outside. UseDevice and UseSeams write it from another thread,
// hence the mutex.
struct Outside {
    std::mutex mutex;
    const Device* device = nullptr;
    FrameGenerationDetail::Seams seams;
};

Outside& TheOutside() {
    static Outside& outside = *new Outside;
    return outside;
}

// The seams in force, with the real calls where a test set none.
FrameGenerationDetail::Seams Current(const Device*& device) {
    Outside& o = TheOutside();
    const std::scoped_lock lock{o.mutex};
    device = o.device;
    // Works on a copy, so the calls themselves run without the lock and a long fence wait does not
    // block UseDevice. The defaults go into the copy alone, so the next call builds them anew with
    // the device of that moment.
    FrameGenerationDetail::Seams s = o.seams;
    if (!s.wait) {
        s.wait = [d = o.device](VkFence fence, std::uint64_t timeout) {
            // Without a device the answer is an error and not VK_TIMEOUT, so that WaitForFrame's
            // loop ends.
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
        s.clock = &Common::SteadyNowNs;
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
            // Limits what one odd gap can do. With a period of 16'666'666 ns, a pause of one
            // second counts as 33'333'332, which lengthens the period by 2'083'333 and not by an
            // eighth of the pause.
            const std::int64_t gap = std::clamp(now - p.last, p.period / 2, 2 * p.period);
            // A gap of 20 ms against 16'666'666 ns adds 3'333'334 / 8 = 416'666, giving
            // 17'083'332.
            p.period += (gap - p.period) / 8;
            // The floor lets the period grow when the game is slower than the configured rate and
            // shrink back, but not drop below Second / rate.
            p.period = std::max<std::int64_t>(p.period, Second / p.rate);
        }
        p.last = now;
        // Copied out so that the sleep below happens without the lock; Period and ResetPacing
        // would otherwise wait for it.
        period = p.period;
    }
    // Counted from `now`, not from the end of the first present, so the time that present took
    // comes off the sleep. With a period of 16'666'666 ns the target is 8'333'333 after `now`; if
    // 2 ms have passed, 6'333'333 remain. If the target has passed already, there is no sleep.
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
    // VK_TIMEOUT alone repeats the wait. Any other result, good or bad, goes back to the caller,
    // which must look at it before presenting.
    VkResult result;
    while ((result = seams.wait(fence, FrameGenerationDetail::WaitStepNs)) == VK_TIMEOUT) {
        if (Catcher::On) {
            Catcher::CountNotYet();
        }
    }
    // The device can be null when seams are set without UseDevice, and then there is nothing to
    // check.
    if (device != nullptr) {
        DeviceLost::Check(*device, result, "the wait for the generated frame");
    }
    return result;
}

// Works off the queue one entry at a time, in the order pushed. It has no way out, which is why
// StartPaced detaches it and why what it touches is never destroyed.
[[noreturn]] void PacedThread() {
    Common::SetCurrentThreadName("Orvane Paced");
    Queue& q = ThePaced();
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock{q.mutex};
            q.changed.wait(lock, [&q] { return !q.entries.empty(); });
            // Copied but left at the front: WaitForPresents(0) takes an empty queue to mean that
            // no present is running. Popping happens on this thread alone, so the front is still
            // this entry at pop_front below.
            entry = q.entries.front();
        }
        const Device* device = nullptr;
        // Fetched again for each entry, so a new device or new seams take effect from the next
        // one.
        const FrameGenerationDetail::Seams seams = Current(device);
        const VkResult waited = WaitForFrame(seams, device, entry.fence);
        // Read right after the fence, before any present, so the period follows when the GPU
        // finishes frames and not how long the presents block.
        const std::int64_t seen = seams.clock();
        {
            const std::scoped_lock lock{q.mutex};
            // Counted after a failed wait as well; otherwise a WaitForPresents with `allowed`
            // above 0 could block for good.
            ++q.finished;
        }
        q.changed.notify_all();
        bool presented = false;
        // After a failed wait neither picture is presented and `presented` stays false, which
        // reaches the render thread as a failed present.
        if (waited == VK_SUCCESS) {
            LowLatency::MarkPresentStart(entry.latency_frame);
            presented = seams.present(entry.swapchain, entry.generated_image,
                                      entry.present_id ? entry.latency_frame : 0);
            LowLatency::MarkPresentEnd(entry.latency_frame);
            Pace(seen, seams);
            // The call stands left of && on purpose: the real picture is presented even when the
            // generated one failed, and the result is true only if both went well.
            presented = seams.present(entry.swapchain, entry.real_image, 0) && presented;
        }
        {
            const std::scoped_lock lock{q.mutex};
            // The entry leaves in every case, failed or not, so that a drain through
            // WaitForPresents(0) comes to an end.
            q.entries.pop_front();
            q.present_failed = q.present_failed || !presented;
        }
        q.changed.notify_all();
    }
}

} // namespace

namespace {

namespace Fsr3 = PortableFsr3;
using L = vk::ImageLayout;
using St = vk::PipelineStageFlagBits2;
using Ac = vk::AccessFlagBits2;

// Both contexts, the hudless and interpolated images and the descriptions of the caller's picture
// share this format, so a change has to cover the picture passed in too.
constexpr vk::Format PictureFormat = vk::Format::eR8G8B8A8Unorm;

// Touched only by the render thread.
struct Generation {
    // Borrowed, as is `memory`. Start sets both, even with frame generation turned off, and Stop
    // leaves them set.
    const Device* device = nullptr;
    Memory* memory = nullptr;
    // Set once the GPU has passed Start's checks. While it is false, Resize does nothing and so
    // makes no context.
    bool started = false;
    // The version the next Make tries first. Which one is running is told by the context pointers
    // below, of which at most one is set.
    bool use_316 = false;
    Fsr3::Interpolation316* fsr316 = nullptr;
    Fsr3::InterpolationContext* fsr314 = nullptr;
    // One per recorded 3.1.6 interpolation: its dispatch id and the frame it was recorded in.
    std::deque<std::pair<std::uint64_t, std::uint64_t>> in_flight;
    // The sizes the current context and images were made for. Resize compares with them to decide
    // on a rebuild.
    vk::Extent2D render{};
    vk::Extent2D output{};
    std::uint32_t rate = 1;
    // The next recorded frame has no usable history. Set by a rebuild, a resize, a pause, a
    // skipped frame or a failed one, and cleared by a recorded success.
    bool reset_pending = true;
    // True from a successful RecordHudless until the next RecordFsr314, which uses the copy up, so
    // that an old copy is not interpolated a second time.
    bool hudless_ready = false;
    // The fallback images keep their contents and layout once cleared, so one clear per Make is
    // enough.
    bool fallbacks_cleared = false;
    // The last set of bits the 3.1.4 checks rejected, kept so that the same rejection is not
    // logged each frame.
    std::uint64_t last_rejection = 0;
    bool failure_logged = false;
    // The id given to each interpolation. A new Make does not set it back, so ids go on rising
    // from one context to the next.
    std::uint64_t dispatch_counter = 0;
    // False until Presents has given its first answer with a context, so that this answer is
    // logged whichever it is.
    bool presented_known = false;
    bool presented = false;
    Image hudless{};
    Image interpolated{};
    Image fallback_motion{};
    Image fallback_depth{};
    Image converted_depth{};
    // The 3.1.6 depth pass.
    vk::Sampler depth_sampler{};
    vk::DescriptorSetLayout depth_layout{};
    vk::DescriptorPool depth_pool{};
    // Allocated from `depth_pool` and gone with it; it is not freed by itself.
    vk::DescriptorSet depth_set{};
    Pipeline depth_pipeline{};
};

Generation& TheGeneration() {
    static Generation generation;
    return generation;
}

bool HasContext() {
    const Generation& g = TheGeneration();
    return g.fsr314 != nullptr || g.fsr316 != nullptr;
}

// Destroys the context and the images that depend on its size. The depth pass stays, as Resize
// only has to rewrite its set. Nothing here waits for the GPU, so the caller must know that no
// pending work uses them.
void Drop() {
    Generation& g = TheGeneration();
    Fsr3::DestroyInterpolation316(g.fsr316);
    g.fsr316 = nullptr;
    // These ids belong to the context just destroyed and must not be retired on the next one.
    g.in_flight.clear();
    static_cast<void>(Fsr3::DestroyInterpolation(g.fsr314));
    g.fsr314 = nullptr;
    // Null when Stop runs before any Start.
    if (g.memory != nullptr) {
        for (Image* image : {&g.hudless, &g.interpolated, &g.fallback_motion, &g.fallback_depth,
                             &g.converted_depth}) {
            g.memory->DestroyImage(*image);
        }
    }
}

// Turns a handle or function pointer into the 64-bit word that FSR 3.1.4's records carry. Meant
// for the handles that are pointers, such as device, queue and command buffer.
template <typename Handle>
std::uint64_t Word(Handle handle) {
    return reinterpret_cast<std::uint64_t>(handle);
}

bool MakeFsr314(vk::Extent2D render, vk::Extent2D output) {
    Generation& g = TheGeneration();
    const Device& d = *g.device;
    Fsr3::BackendDesc backend{};
    backend.size = sizeof(backend);
    backend.instance = Word(static_cast<VkInstance>(d.instance));
    backend.physicalDevice = Word(static_cast<VkPhysicalDevice>(d.gpu));
    backend.device = Word(static_cast<VkDevice>(d.device));
    backend.getDeviceProcAddr = Word(VulkanShim::DeviceProcAddr());
    backend.queue = Word(static_cast<VkQueue>(d.queue));
    backend.queueFamily = d.queue_family;
    backend.options[(76 - 60) / 4] = 1;
    backend.version = 1;
    // Record314 builds the same description again for its checks, so a change here has to be made
    // there as well.
    const Fsr3::InterpolationContextDesc desc{sizeof(Fsr3::InterpolationContextDesc),
                                              Fsr3::ContextDepthInverted,
                                              render.width,
                                              render.height,
                                              output.width,
                                              output.height,
                                              static_cast<std::uint32_t>(PictureFormat),
                                              static_cast<std::uint32_t>(PictureFormat)};
    const std::int32_t result = Fsr3::CreateInterpolation(&backend, &desc, &g.fsr314);
    if (result != Fsr3::Ok) {
        LOG_ERROR(Render_Vulkan, "Orvane frame generation: the FSR 3.1.4 context was not made ({})",
                  result);
        return false;
    }
    return true;
}

bool MakeFsr316(vk::Extent2D render, vk::Extent2D output) {
    Generation& g = TheGeneration();
    const Device& d = *g.device;
    const Fsr3::Interpolation316Desc desc{static_cast<VkPhysicalDevice>(d.gpu),
                                          static_cast<VkDevice>(d.device),
                                          render.width,
                                          render.height,
                                          output.width,
                                          output.height,
                                          static_cast<VkFormat>(PictureFormat)};
    const std::int32_t result = Fsr3::CreateInterpolation316(&desc, &g.fsr316);
    if (result != Fsr3::Result316Ok) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane frame generation: the FSR 3.1.6 context was not made ({}); FSR 3.1.4 "
                    "runs",
                    result);
        // Cleared because the rest of the code picks the version by this pointer being set.
        g.fsr316 = nullptr;
        return false;
    }
    using U = vk::ImageUsageFlagBits;
    // Takes the scene depth from the compute pass in Record316. Whether it was made is checked in
    // Make, together with the other images.
    g.converted_depth = g.memory->CreateImage(vk::Format::eR32Sfloat, render,
                                              U::eSampled | U::eStorage | U::eTransferSrc,
                                              vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    return true;
}

void DropDepthPass() {
    Generation& g = TheGeneration();
    // Stop can run before Start has set a device.
    if (g.device == nullptr) {
        return;
    }
    Pipeline::Destroy(*g.device, g.depth_pipeline);
    DestroySetObjects(*g.device, g.depth_sampler, g.depth_layout, g.depth_pool);
    // The set went with its pool. Resize tests this handle before writing descriptors, so it must
    // not keep the old value.
    g.depth_set = vk::DescriptorSet{};
}

bool MakeDepthPass() {
    Generation& g = TheGeneration();
    const Device& device = *g.device;
    // Start can run more than once; the objects of an earlier run are released first.
    DropDepthPass();
    // Nearest filtering, so that a depth is not mixed with its neighbours across an edge.
    g.depth_sampler = MakeClampedSampler(device, vk::Filter::eNearest);
    if (!g.depth_sampler) {
        return false;
    }
    const auto compute = vk::ShaderStageFlagBits::eCompute;
    const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
        {0, vk::DescriptorType::eCombinedImageSampler, 1, compute, &g.depth_sampler},
        {1, vk::DescriptorType::eStorageImage, 1, compute},
    }};
    if (!MakeOneSet(device, bindings, g.depth_layout, g.depth_pool, g.depth_set)) {
        // Releases whatever part was made, so a failure leaves no half-built pass behind.
        DropDepthPass();
        return false;
    }
    g.depth_pipeline = CreateComputePipeline(device, Shaders::frame_generation_depth_comp, 0,
                                             {&g.depth_layout, 1}, nullptr);
    if (!g.depth_pipeline.pipeline) {
        DropDepthPass();
        return false;
    }
    return true;
}

// Rebuilds everything for the two sizes. Afterwards either one context exists with all its images,
// or there is no context at all and HasContext is false.
bool Make(vk::Extent2D render, vk::Extent2D output) {
    Generation& g = TheGeneration();
    Drop();
    const auto t0 = std::chrono::steady_clock::now();
    if (g.use_316 && !MakeFsr316(render, output)) {
        // Lasts until the next Start: later resizes go straight to 3.1.4 and do not try 3.1.6
        // again.
        g.use_316 = false;
    }
    if (!g.use_316 && !MakeFsr314(render, output)) {
        return false;
    }
    Memory& m = *g.memory;
    using U = vk::ImageUsageFlagBits;
    const auto color = vk::ImageAspectFlagBits::eColor;
    g.hudless = m.CreateImage(PictureFormat, output,
                              U::eTransferSrc | U::eTransferDst | U::eSampled | U::eColorAttachment,
                              color, 1, 1, {}, {});
    g.interpolated = m.CreateImage(
        PictureFormat, output, U::eSampled | U::eStorage | U::eTransferSrc, color, 1, 1, {}, {});
    g.fallback_motion =
        m.CreateImage(vk::Format::eR16G16Sfloat, render,
                      U::eTransferDst | U::eSampled | U::eStorage, color, 1, 1, {}, {});
    // Must match what the running version is told in its prepare: a colour image for 3.1.6, a real
    // depth image for 3.1.4. RecordFsr314 picks the aspect and the kind of clear by the same
    // choice.
    g.fallback_depth =
        g.use_316 ? m.CreateImage(vk::Format::eR32Sfloat, render,
                                  U::eTransferDst | U::eSampled | U::eStorage, color, 1, 1, {}, {})
                  : m.CreateImage(vk::Format::eD32Sfloat, render, U::eTransferDst | U::eSampled,
                                  vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
    if (!g.hudless.image || !g.interpolated.image || !g.fallback_motion.image ||
        !g.fallback_depth.image || (g.use_316 && !g.converted_depth.image)) {
        LOG_ERROR(Render_Vulkan, "Orvane frame generation: no images for a {}x{} picture",
                  output.width, output.height);
        // Takes the context down with the images, so that HasContext cannot be true while an image
        // is missing.
        Drop();
        return false;
    }
    // Stored after full success. After a failure the old sizes remain, but the missing context
    // makes the next Resize try again regardless.
    g.render = render;
    g.output = output;
    g.reset_pending = true;
    g.hudless_ready = false;
    g.fallbacks_cleared = false;
    g.last_rejection = 0;
    g.failure_logged = false;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    LOG_INFO(Render_Vulkan, "Orvane frame generation: FSR {} {}x{} -> {}x{}, made in {} ms",
             g.use_316 ? "3.1.6" : "3.1.4", render.width, render.height, output.width,
             output.height, ms);
    return true;
}

// Logs one failure per Make. The prepare and the dispatch share the flag, so the first of them to
// fail hides later failures of the other.
void LogFailureOnce(const char* what, std::int32_t result) {
    Generation& g = TheGeneration();
    if (!g.failure_logged) {
        g.failure_logged = true;
        LOG_ERROR(Render_Vulkan, "Orvane frame generation: {} failed ({})", what, result);
    }
}

// The render size, jitter and motion scale every prepare record carries, whichever version.
template <typename Prepare>
void FillRenderInputs(Prepare& prepare, vk::Extent2D render, const std::array<float, 2>& jitter) {
    prepare.renderWidth = render.width;
    prepare.renderHeight = render.height;
    prepare.jitterX = jitter[0];
    prepare.jitterY = jitter[1];
    // Half the size, with y negated, turns vectors that span -1 to 1 across the picture with y
    // upwards into render pixels. At 1280x720 a stored (1, 1) becomes (640, -360).
    prepare.motionVectorScaleX = static_cast<float>(render.width) * 0.5f;
    prepare.motionVectorScaleY = static_cast<float>(render.height) * -0.5f;
}

// The camera and picture range every prepare and dispatch record carries: metres, 0 to 1.
template <typename Desc>
void FillCamera(Desc& desc, const Upscaler::CameraValues& camera) {
    desc.frameTimeMs = camera.frame_time;
    desc.cameraNear = camera.near_plane;
    desc.cameraFar = camera.far_plane;
    desc.cameraFovY = camera.vertical_angle;
    desc.viewSpaceToMeters = 1.0f;
    desc.minLuminance = 0.0f;
    desc.maxLuminance = 1.0f;
}

} // namespace

// False means that the GPU cannot do it. True also comes back when the setting is off or when Make
// failed, so whether a context exists has to be asked of IsOn.
bool Start(const Device& device, Memory& memory, vk::Extent2D render, vk::Extent2D picture) {
    Generation& g = TheGeneration();
    g.device = &device;
    g.memory = &memory;
    const Settings::Values settings = Settings::Get();
    if (!settings.frame_generation) {
        return true;
    }
    const auto& d = device.dispatch;
    const vk::PhysicalDeviceFeatures features = device.gpu.getFeatures(d);
    vk::PhysicalDeviceVulkan11Properties v11{};
    vk::PhysicalDeviceProperties2 properties{};
    // The Vulkan 1.1 record is filled through the chain; the subgroup stages and operations tested
    // below come from it.
    properties.pNext = &v11;
    device.gpu.getProperties2(&properties, d);
    // Done ahead of the query and of the contexts, because MakeFsr314 takes its device entry point
    // from the shim.
    VulkanShim::SetDevice(device);
    VulkanShim::SetPipelineCache(static_cast<VkPipelineCache>(device.pipeline_cache));
    Fsr3::DeviceCaps caps{};
    caps.size = sizeof(caps);
    const std::int32_t queried =
        Fsr3::QueryDevice(static_cast<VkPhysicalDevice>(device.gpu), &caps);
    const vk::SubgroupFeatureFlags ops = vk::SubgroupFeatureFlagBits::eBasic |
                                         vk::SubgroupFeatureFlagBits::eArithmetic |
                                         vk::SubgroupFeatureFlagBits::eQuad;
    // One missing item is enough to refuse. The subgroup test needs all three operations: a GPU
    // with basic and arithmetic but no quad fails it.
    if (queried != Fsr3::Ok || caps.interpolationSupported != 1 ||
        !features.shaderStorageImageReadWithoutFormat ||
        !features.shaderStorageImageWriteWithoutFormat || !device.storage_image_extended_formats ||
        !(v11.subgroupSupportedStages & vk::ShaderStageFlagBits::eCompute) ||
        (v11.subgroupSupportedOperations & ops) != ops) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane frame generation: the GPU cannot run FSR 3.1's frame generation; it "
                    "stays off");
        return false;
    }
    g.use_316 = false;
    if (settings.frame_generation_version == Settings::FrameGenerationVersion::Fsr_3_1_6) {
        // Either refusal of 3.1.6 leaves `use_316` false, so the Make below builds 3.1.4 and Start
        // still succeeds.
        if (!FrameGenerationDetail::DeviceTakesDerivatives()) {
            LOG_INFO(Render_Vulkan,
                     "Orvane frame generation: the device takes no derivatives in compute "
                     "shaders, which FSR 3.1.6 needs; FSR 3.1.4 runs");
        } else if (!MakeDepthPass()) {
            LOG_ERROR(Render_Vulkan,
                      "Orvane frame generation: FSR 3.1.6's depth pass was not made; FSR 3.1.4 "
                      "runs");
        } else {
            g.use_316 = true;
        }
    }
    g.started = true;
    // A configured rate of 0 becomes 1, as the pacing divides by it.
    g.rate = std::max<std::uint32_t>(settings.frame_rate, 1);
    FrameGenerationDetail::UseDevice(&device);
    FrameGenerationDetail::ResetPacing(g.rate);
    // A failure is not passed on, because Resize tries again as long as no context exists.
    static_cast<void>(Make(render, picture));
    return true;
}

// True whenever a context exists, even while the window is HDR; that pause is decided by Presents.
bool IsOn() {
    return HasContext();
}

// Also meant for a call with unchanged sizes: the context then stays, but the history is dropped
// and the bindings are renewed, as the depth view may be a new one.
void Resize(vk::Extent2D render, vk::Extent2D picture, vk::ImageView depth) {
    Generation& g = TheGeneration();
    if (!g.started) {
        return;
    }
    if (!HasContext() || render != g.render || picture != g.output) {
        if (!Make(render, picture)) {
            return;
        }
    }
    g.reset_pending = true;
    g.hudless_ready = false;
    // Make may have replaced the image, so the slot must get the new view before the generated
    // picture is drawn from it.
    Textures::BindImage(Ui::GeneratedPictureSlot, g.interpolated.view);
    // Without a depth view the set keeps its old contents. Vulkan forbids updating a set that
    // pending GPU work uses, so the caller must have waited.
    if (g.fsr316 != nullptr && g.depth_set && depth) {
        // The layouts named here must agree with the barriers: RecordFsr314 moves the scene depth
        // to the sampled state, and Record316 moves the converted depth to general before the
        // dispatch.
        const vk::DescriptorImageInfo scene{{}, depth, L::eShaderReadOnlyOptimal};
        const vk::DescriptorImageInfo converted{{}, g.converted_depth.view, L::eGeneral};
        const std::array<vk::WriteDescriptorSet, 2> writes{{
            {g.depth_set, 0, 0, 1, vk::DescriptorType::eCombinedImageSampler, &scene},
            {g.depth_set, 1, 0, 1, vk::DescriptorType::eStorageImage, &converted},
        }};
        g.device->device.updateDescriptorSets(writes, {}, g.device->dispatch);
    }
}

// Answers whether generated pictures are to be presented now. The last answer is kept so that the
// log shows changes and not each frame.
bool Presents(bool hdr_swapchain) {
    Generation& g = TheGeneration();
    if (!HasContext()) {
        g.reset_pending = true;
        return false;
    }
    const bool generating = !hdr_swapchain;
    if (g.presented_known && g.presented == generating) {
        if (!generating) {
            // Repeated on each paused call, so the first frame after the pause starts without the
            // old history.
            g.reset_pending = true;
        }
        return generating;
    }
    g.presented_known = true;
    g.presented = generating;
    if (generating) {
        LOG_INFO(Render_Vulkan,
                 "Orvane frame generation: on, a generated frame before each of the game's {} fps "
                 "at {:.2f} Hz",
                 g.rate, Pacing::DisplayRate());
    } else {
        LOG_INFO(Render_Vulkan, "Orvane frame generation: paused, the window is HDR");
        g.reset_pending = true;
    }
    return generating;
}

void RecordHudless(vk::CommandBuffer cmd, vk::Image picture, vk::Extent2D extent) {
    Generation& g = TheGeneration();
    // Cleared before the test, so a refused copy leaves HudlessImage null instead of offering the
    // previous frame's.
    g.hudless_ready = false;
    // The copy is one to one and needs equal sizes; a mismatch can occur until Resize has followed
    // a new picture size.
    if (!HasContext() || extent != g.output) {
        return;
    }
    const Device& device = *g.device;
    const auto color = vk::ImageAspectFlagBits::eColor;
    ImageBarrier(device, cmd, picture,
                 ImageUse{L::eShaderReadOnlyOptimal,
                          St::eColorAttachmentOutput | St::eFragmentShader,
                          Ac::eColorAttachmentWrite | Ac::eShaderSampledRead},
                 Use::CopySource, color);
    // The old contents are dropped, but the barrier still waits for the compute stage, where the
    // previous frame's interpolation read this image.
    ImageBarrier(device, cmd, g.hudless.image, Use::Undefined(St::eComputeShader), Use::CopyTarget,
                 color);
    const vk::ImageCopy whole{
        {color, 0, 0, 1}, {}, {color, 0, 0, 1}, {}, {extent.width, extent.height, 1}};
    cmd.copyImage(picture, L::eTransferSrcOptimal, g.hudless.image, L::eTransferDstOptimal, whole,
                  device.dispatch);
    // Puts the picture back into the state for sampling in fragment shaders, so that the caller
    // can go on drawing with it.
    ImageBarrier(device, cmd, picture, Use::CopySource, Use::Sampled(St::eFragmentShader), color);
    ImageBarrier(device, cmd, g.hudless.image, Use::CopyTarget, Use::Sampled(St::eComputeShader),
                 color);
    g.hudless_ready = true;
}

// Null before the frame's copy and again once RecordFsr314 has used it up.
const Image* HudlessImage() {
    const Generation& g = TheGeneration();
    return g.hudless_ready ? &g.hudless : nullptr;
}

namespace {

Fsr3::ImageDesc Picture316(vk::Image image, vk::Format format, vk::Extent2D size, L layout,
                           vk::ImageUsageFlags usage) {
    return {static_cast<VkImage>(image),
            static_cast<VkFormat>(format),
            size.width,
            size.height,
            static_cast<VkImageLayout>(layout),
            static_cast<VkImageUsageFlags>(usage)};
}

// The 3.1.6 interpolation of this frame, after the scene depth was turned the way it takes it;
// true when both the prepare and the dispatch were recorded.
bool Record316(vk::CommandBuffer cmd, vk::Image motion, vk::Image present, vk::Extent2D extent,
               bool inputs_fit, bool reset, const Upscaler::CameraValues& camera,
               const std::array<float, 2>& jitter) {
    Generation& g = TheGeneration();
    const Device& device = *g.device;
    const auto color = vk::ImageAspectFlagBits::eColor;
    const vk::Extent2D render = g.render;
    // Stays the choice when the scene's inputs do not fit; RecordFsr314 has cleared this image
    // before it calls here.
    vk::Image depth = g.fallback_depth.image;
    if (inputs_fit) {
        // The wait covers the compute and copy stages, where the last frame's interpolation may
        // still read this image; its old contents are not needed.
        ImageBarrier(device, cmd, g.converted_depth.image,
                     Use::Undefined(St::eComputeShader | St::eCopy),
                     Use::General(St::eComputeShader, Ac::eShaderStorageWrite), color);
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, g.depth_pipeline.pipeline,
                         device.dispatch);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, g.depth_pipeline.layout, 0,
                               g.depth_set, {}, device.dispatch);
        // Rounds up so that the edge is covered: a width of 1283 gives (1283 + 7) / 8 = 161
        // groups, where plain division would give 160 and miss three columns.
        cmd.dispatch((render.width + 7) / 8, (render.height + 7) / 8, 1, device.dispatch);
        ImageBarrier(device, cmd, g.converted_depth.image,
                     Use::General(St::eComputeShader, Ac::eShaderStorageWrite),
                     Use::Sampled(St::eComputeShader), color);
        depth = g.converted_depth.image;
    }
    using U = vk::ImageUsageFlagBits;
    Fsr3::Prepare316Desc prepare{};
    prepare.commandBuffer = static_cast<VkCommandBuffer>(cmd);
    prepare.presentColor =
        Picture316(present, PictureFormat, extent, L::eShaderReadOnlyOptimal,
                   U::eTransferSrc | U::eTransferDst | U::eSampled | U::eColorAttachment);
    prepare.hudlessColor =
        Picture316(g.hudless.image, PictureFormat, extent, L::eShaderReadOnlyOptimal,
                   U::eTransferSrc | U::eTransferDst | U::eSampled);
    prepare.depth = Picture316(depth, vk::Format::eR32Sfloat, render, L::eShaderReadOnlyOptimal,
                               U::eSampled | U::eStorage);
    // Described as general, which is the layout the fallback image is left in by its clear; the
    // scene's motion image has to arrive in the same one.
    prepare.motionVectors =
        Picture316(inputs_fit ? motion : g.fallback_motion.image, vk::Format::eR16G16Sfloat, render,
                   L::eGeneral, U::eSampled | U::eStorage);
    FillRenderInputs(prepare, render, jitter);
    FillCamera(prepare, camera);
    prepare.transferFunction = 0;
    // The same number goes into the dispatch below and, through RecordFsr314, into `in_flight`,
    // where it is later retired.
    prepare.frameSerial = g.dispatch_counter;
    prepare.reset = reset ? 1 : 0;

    Fsr3::Dispatch316Desc dispatch{};
    dispatch.commandBuffer = prepare.commandBuffer;
    dispatch.presentColor = prepare.presentColor;
    // The output is handed over in the layout it was just moved to for the storage writes.
    dispatch.output = Picture316(g.interpolated.image, PictureFormat, extent, L::eGeneral,
                                 U::eSampled | U::eStorage);
    dispatch.displayWidth = extent.width;
    dispatch.displayHeight = extent.height;
    FillCamera(dispatch, camera);
    dispatch.transferFunction = 0;
    dispatch.frameSerial = g.dispatch_counter;
    dispatch.reset = prepare.reset;

    // The run's first frame has no frame time yet, which 3.1.6 refuses: that frame is a reset
    // and never shown anyway, and counting it as the failure would hide a later real one.
    if (camera.frame_time == 0.0f) {
        // Answering false keeps `reset_pending` set in the caller, so the next frame is a reset
        // too.
        return false;
    }
    if (const std::int32_t prepared = Fsr3::PrepareInterpolation316(g.fsr316, &prepare);
        prepared != Fsr3::Result316Ok) {
        LogFailureOnce("the prepare", prepared);
        return false;
    }
    if (const std::int32_t dispatched = Fsr3::DispatchInterpolation316(g.fsr316, &dispatch);
        dispatched != Fsr3::Result316Ok) {
        LogFailureOnce("the dispatch", dispatched);
        return false;
    }
    return true;
}

bool Record314(vk::CommandBuffer cmd, vk::Image depth, vk::Image motion, vk::Image present,
               vk::Extent2D extent, bool inputs_fit, bool reset,
               const Upscaler::CameraValues& camera, const std::array<float, 2>& jitter);

} // namespace

// Records the interpolation with whichever version has a context, despite the name. `frame`
// numbers this frame and `finished` is the newest one the GPU has completed. True means that the
// generated picture may be shown.
bool RecordFsr314(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t finished,
                  vk::Image depth, vk::Image motion, vk::Image present, vk::Extent2D extent,
                  bool inputs_fit) {
    Generation& g = TheGeneration();
    // Placed before the early return, so that finished work is retired even in frames that record
    // nothing. With (7, 20), (8, 21), (9, 22) in flight and `finished` 21, the loop removes the
    // first two and passes on id 8.
    if (g.fsr316 != nullptr && !g.in_flight.empty() && g.in_flight.front().second <= finished) {
        std::uint64_t last = 0;
        while (!g.in_flight.empty() && g.in_flight.front().second <= finished) {
            last = g.in_flight.front().first;
            g.in_flight.pop_front();
        }
        static_cast<void>(Fsr3::RetireInterpolation316(g.fsr316, last));
    }
    if (!HasContext() || !g.hudless_ready || extent != g.output) {
        g.hudless_ready = false;
        // A skipped frame breaks the chain of pictures, so the next one that is recorded starts
        // without history.
        g.reset_pending = true;
        return false;
    }
    g.hudless_ready = false;
    const Device& device = *g.device;
    const auto& dd = device.dispatch;
    const Upscaler::CameraValues camera = Upscaler::CameraInfo();
    // The fallback inputs were not drawn with a jittered projection, so no jitter is reported for
    // them.
    const std::array<float, 2> jitter =
        inputs_fit ? Upscaler::Jitter() : std::array<float, 2>{0.0f, 0.0f};
    // The camera's own reset counts only when the scene's inputs are used; a pending one applies
    // in either case.
    const bool reset = g.reset_pending || (camera.reset && inputs_fit);
    const auto color = vk::ImageAspectFlagBits::eColor;
    const auto depth_aspect = vk::ImageAspectFlagBits::eDepth;

    if (inputs_fit) {
        ImageBarrier(
            device, cmd, depth,
            Use::DepthRead(St::eEarlyFragmentTests | St::eLateFragmentTests | St::eFragmentShader,
                           Ac::eDepthStencilAttachmentRead | Ac::eShaderSampledRead),
            Use::Sampled(St::eComputeShader), depth_aspect);
    } else if (!g.fallbacks_cleared) {
        ImageBarrier(device, cmd, g.fallback_motion.image, Use::Undefined(),
                     Use::General(St::eClear, Ac::eTransferWrite), color);
        const vk::ImageSubresourceRange colors{color, 0, 1, 0, 1};
        // Zero motion says that nothing moved between the two pictures.
        cmd.clearColorImage(g.fallback_motion.image, L::eGeneral,
                            vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 0}}, colors, dd);
        ImageBarrier(device, cmd, g.fallback_motion.image,
                     Use::General(St::eClear, Ac::eTransferWrite),
                     Use::General(St::eComputeShader, Ac::eShaderRead), color);
        const auto fallback_aspect = g.fsr316 != nullptr ? color : depth_aspect;
        ImageBarrier(device, cmd, g.fallback_depth.image, Use::Undefined(), Use::ClearTarget,
                     fallback_aspect);
        const vk::ImageSubresourceRange depths{fallback_aspect, 0, 1, 0, 1};
        // Both values stand for the far plane. The 3.1.4 context was made for inverted depth,
        // where that is 0; the 3.1.6 path takes depth the other way round, where it is 1.
        if (g.fsr316 != nullptr) {
            cmd.clearColorImage(g.fallback_depth.image, L::eTransferDstOptimal,
                                vk::ClearColorValue{std::array<float, 4>{1, 0, 0, 0}}, depths, dd);
        } else {
            cmd.clearDepthStencilImage(g.fallback_depth.image, L::eTransferDstOptimal,
                                       vk::ClearDepthStencilValue{0.0f, 0}, depths, dd);
        }
        ImageBarrier(device, cmd, g.fallback_depth.image, Use::ClearTarget,
                     Use::Sampled(St::eComputeShader), fallback_aspect);
        // Set while recording, so this command buffer has to be submitted; later frames rely on
        // the cleared contents and layouts.
        g.fallbacks_cleared = true;
    }
    ImageBarrier(
        device, cmd, present,
        ImageUse{L::eShaderReadOnlyOptimal, St::eColorAttachmentOutput, Ac::eColorAttachmentWrite},
        Use::Sampled(St::eComputeShader), color);
    // The previous generated picture is discarded, once the fragment shaders that sampled it are
    // done.
    ImageBarrier(device, cmd, g.interpolated.image, Use::Undefined(St::eFragmentShader),
                 Use::General(St::eComputeShader, Ac::eShaderStorageWrite), color);

    bool ok = false;
    if (g.fsr316 != nullptr) {
        ok = Record316(cmd, motion, present, extent, inputs_fit, reset, camera, jitter);
        // Listed and counted even if Record316 failed, so that an id is not given out twice.
        // Record314 advances the counter itself.
        g.in_flight.emplace_back(g.dispatch_counter, frame);
        ++g.dispatch_counter;
    } else {
        ok = Record314(cmd, depth, motion, present, extent, inputs_fit, reset, camera, jitter);
    }
    // Undoes the first barrier, so that the depth returns in the state it came in.
    if (inputs_fit) {
        ImageBarrier(
            device, cmd, depth, Use::Sampled(St::eComputeShader),
            Use::DepthRead(St::eEarlyFragmentTests | St::eLateFragmentTests | St::eFragmentShader,
                           Ac::eDepthStencilAttachmentRead | Ac::eShaderSampledRead),
            depth_aspect);
    }
    ImageBarrier(device, cmd, present,
                 ImageUse{L::eShaderReadOnlyOptimal, St::eComputeShader | St::eCopy,
                          Ac::eShaderSampledRead | Ac::eTransferRead},
                 Use::Sampled(St::eFragmentShader), color);
    ImageBarrier(device, cmd, g.interpolated.image,
                 Use::General(St::eComputeShader | St::eCopy, Ac::eShaderStorageWrite),
                 Use::Sampled(St::eFragmentShader), color);
    // A failed frame leaves no history to build on, so the next one becomes a reset.
    g.reset_pending = !ok;
    // A reset frame has no earlier picture to interpolate from: it is recorded to fill the history
    // but not shown. After a resize the first recorded frame answers false and the second can
    // answer true.
    return ok && !reset;
}

namespace {

bool Record314(vk::CommandBuffer cmd, vk::Image depth, vk::Image motion, vk::Image present,
               vk::Extent2D extent, bool inputs_fit, bool reset,
               const Upscaler::CameraValues& camera, const std::array<float, 2>& jitter) {
    Generation& g = TheGeneration();
    const auto color = vk::ImageAspectFlagBits::eColor;
    const auto depth_aspect = vk::ImageAspectFlagBits::eDepth;
    using U = vk::ImageUsageFlagBits;
    const vk::Extent2D render = g.render;
    Fsr3::InterpolationPrepareDesc prepare{};
    prepare.size = sizeof(prepare);
    prepare.commandBuffer = Word(static_cast<VkCommandBuffer>(cmd));
    prepare.depth =
        Fsr3::DescribeImage(inputs_fit ? depth : g.fallback_depth.image, vk::Format::eD32Sfloat,
                            render, U::eSampled, depth_aspect, Fsr3::StateComputeRead);
    // Unlike the depth, the motion image is in general layout, hence a different state.
    prepare.motionVectors = Fsr3::DescribeImage(
        inputs_fit ? motion : g.fallback_motion.image, vk::Format::eR16G16Sfloat, render,
        U::eSampled | U::eStorage, color, Fsr3::StateGenericRead);
    FillRenderInputs(prepare, render, jitter);
    FillCamera(prepare, camera);
    prepare.reset = reset ? 1 : 0;
    prepare.frameId = g.dispatch_counter;

    Fsr3::InterpolationDispatchDesc dispatch{};
    dispatch.size = sizeof(dispatch);
    dispatch.commandBuffer = prepare.commandBuffer;
    dispatch.presentColor =
        Fsr3::DescribeImage(present, PictureFormat, extent,
                            U::eTransferSrc | U::eTransferDst | U::eSampled | U::eColorAttachment,
                            color, Fsr3::StateComputeRead);
    const Fsr3::Resource source = Fsr3::DescribeImage(
        g.hudless.image, PictureFormat, extent, U::eTransferSrc | U::eTransferDst | U::eSampled,
        color, Fsr3::StateComputeRead);
    // The prepare call below receives this same resource, so both steps see one hudless picture.
    dispatch.hudlessColor = source;
    dispatch.output =
        Fsr3::DescribeImage(g.interpolated.image, PictureFormat, extent, U::eSampled | U::eStorage,
                            color, Fsr3::StateUnorderedAccess);
    dispatch.outputWidth = extent.width;
    dispatch.outputHeight = extent.height;
    dispatch.rectWidth = static_cast<std::int32_t>(extent.width);
    dispatch.rectHeight = static_cast<std::int32_t>(extent.height);
    FillCamera(dispatch, camera);
    dispatch.reset = prepare.reset;
    dispatch.frameId = g.dispatch_counter;

    // The context description the checks compare with, as the context was made.
    const Fsr3::InterpolationContextDesc context{sizeof(Fsr3::InterpolationContextDesc),
                                                 Fsr3::ContextDepthInverted,
                                                 render.width,
                                                 render.height,
                                                 g.output.width,
                                                 g.output.height,
                                                 static_cast<std::uint32_t>(PictureFormat),
                                                 static_cast<std::uint32_t>(PictureFormat)};
    // A plain | and not ||, so that both checks run and the log shows the bits of both.
    const std::uint64_t rejected = Fsr3::CheckInterpolationPrepare(&context, &prepare) |
                                   Fsr3::CheckInterpolationDispatch(&context, &dispatch);
    bool ok = false;
    if (rejected != 0) {
        // Logs when the bits change. A rejected frame skips the prepare and the dispatch and comes
        // back as a failure.
        if (rejected != g.last_rejection) {
            g.last_rejection = rejected;
            LOG_ERROR(Render_Vulkan, "Orvane frame generation: FSR 3.1.4 rejects the frame ({:#x})",
                      rejected);
        }
    } else if (const std::int32_t prepared =
                   Fsr3::PrepareInterpolation(g.fsr314, &prepare, &source);
               prepared != Fsr3::Ok) {
        LogFailureOnce("the prepare", prepared);
    } else if (const std::int32_t dispatched = Fsr3::DispatchInterpolation(g.fsr314, &dispatch);
               dispatched != Fsr3::Ok) {
        LogFailureOnce("the dispatch", dispatched);
    } else {
        ok = true;
    }
    // Advanced for rejected and failed frames too, so no two frames share an id.
    ++g.dispatch_counter;
    return ok;
}

} // namespace

// Hands a frame to the paced thread and returns at once. The fence should belong to work that is
// submitted, as the thread waits on it before it presents.
void StartPaced(Swapchain* swapchain, VkFence fence, std::uint32_t generated_image,
                std::uint32_t real_image, std::uint64_t latency_frame, bool present_id) {
    Queue& q = ThePaced();
    // The thread starts with the first frame handed over, so a run without generated frames has
    // none.
    std::call_once(q.thread_started, [] { std::thread{&PacedThread}.detach(); });
    {
        const std::scoped_lock lock{q.mutex};
        q.entries.push_back(
            {swapchain, fence, generated_image, real_image, latency_frame, present_id});
        ++q.queued;
    }
    q.changed.notify_all();
}

// With `allowed` above 0 this limits how many frames the GPU may be behind: with 12 queued, 10
// finished and 1 allowed, it waits for the eleventh. With 0 it waits until the presents are done
// too, as is needed before a swapchain goes away.
bool WaitForPresents(std::uint32_t allowed) {
    Queue& q = ThePaced();
    std::unique_lock lock{q.mutex};
    if (allowed > 0) {
        q.changed.wait(lock, [&q, allowed] { return q.queued - q.finished <= allowed; });
    } else {
        q.changed.wait(lock, [&q] { return q.entries.empty(); });
    }
    // Reports a failure once and clears it. When `allowed` is above 0, presents may still be
    // running, and their failure shows up in a later call.
    return !std::exchange(q.present_failed, false);
}

// The render thread's way into the same pacing, for presents it makes itself. It can sleep up to
// half a period, and `now` must come from the same clock as the seams'.
void AdaptPeriod(std::int64_t now) {
    const Device* device = nullptr;
    Pace(now, Current(device));
}

} // namespace Orvane::FrameGeneration

namespace Orvane::FrameGenerationDetail {

// The pointer is kept, not the device, and the paced thread uses it, so the device has to outlive
// the queued entries.
void UseDevice(const Device* device) {
    FrameGeneration::Outside& o = FrameGeneration::TheOutside();
    const std::scoped_lock lock{o.mutex};
    o.device = device;
}

// A seam left empty gets the real call in Current. An entry already being handled finishes with
// the seams it started with.
void UseSeams(Seams seams) {
    FrameGeneration::Outside& o = FrameGeneration::TheOutside();
    const std::scoped_lock lock{o.mutex};
    o.seams = std::move(seams);
}

const Image* InterpolatedImage() {
    const FrameGeneration::Generation& g = FrameGeneration::TheGeneration();
    return g.interpolated.image ? &g.interpolated : nullptr;
}

namespace {
// A test's answer in place of the device's; empty means that the device is asked.
std::optional<bool>& Derivatives() {
    static std::optional<bool> derivatives;
    return derivatives;
}
} // namespace

void UseDerivatives(std::optional<bool> derivatives) {
    Derivatives() = derivatives;
}

bool DeviceTakesDerivatives() {
    // value_or evaluates its argument first, so the upscaler is asked even when a test has set an
    // answer.
    return Derivatives().value_or(Upscaler::HasComputeDerivatives());
}

// Null while 3.1.4 runs, since MakeFsr316 alone makes this image.
const Image* ConvertedDepthImage() {
    const FrameGeneration::Generation& g = FrameGeneration::TheGeneration();
    return g.converted_depth.image ? &g.converted_depth : nullptr;
}

// Tells which version is running, which can differ from the setting after a fallback.
bool Uses316() {
    return FrameGeneration::TheGeneration().fsr316 != nullptr;
}

// Releases the GPU objects and puts the flags back for another Start. It neither ends the paced
// thread nor drains its queue, so the caller has to wait for the presents and the GPU first.
void Stop() {
    FrameGeneration::Drop();
    FrameGeneration::DropDepthPass();
    FrameGeneration::Generation& g = FrameGeneration::TheGeneration();
    g.started = false;
    g.use_316 = false;
    g.presented_known = false;
    g.reset_pending = true;
    g.hudless_ready = false;
}

std::int64_t Period() {
    FrameGeneration::PacingState& p = FrameGeneration::ThePacing();
    const std::scoped_lock lock{p.mutex};
    return p.period;
}

// Starts from the configured rate: 60 gives a period of 16'666'666 ns. With `last` at 0, the time
// before the reset is not taken for a gap.
void ResetPacing(std::uint32_t rate) {
    FrameGeneration::PacingState& p = FrameGeneration::ThePacing();
    const std::scoped_lock lock{p.mutex};
    p.rate = std::max<std::uint32_t>(rate, 1);
    p.period = FrameGeneration::Second / p.rate;
    p.last = 0;
}

} // namespace Orvane::FrameGenerationDetail
