/*
 * Chooses an upscaler from the settings, builds its context and images for a render and an output
 * size, and runs it once a frame. ExtendInstance and ExtendDevice come before the device exists
 * and note what was enabled; Start judges the wanted kind by that and makes the first context, and
 * Resize remakes it. BeginFrame then gives the jitter, frame time and camera, and Record consumes
 * these with the bound images. All of it shares one State. A failing upscaler goes through
 * TurnOff, after which the scale is 1 and the kind is Off.
 */
#include "graphics/orvane/upscalers/upscaler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "common/logging/log.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/sgsr2.h"
#include "graphics/orvane/upscalers/upscaler_fsr4.h"
#include "graphics/qln_fsr3/vulkan_shim.h"
#include "shaders/upscaler_input_copy_comp.h"

namespace Orvane::Upscaler {

namespace {

using namespace BarrierNames;
using U = vk::ImageUsageFlagBits;
using T = vk::DescriptorType;

// Output size over render size, indexed by the quality setting; Start clamps the index to the last
// entry.
constexpr std::array<float, 5> Factors{1.0f, 1.5f, 1.7f, 2.0f, 3.0f};
// A gap between two BeginFrame calls above this, 100 ms, makes the history useless and asks for a
// reset.
constexpr std::int64_t ResetGapNs = 100'000'000;
// Milliseconds. A longer gap is reported as this value, so a pause does not reach the upscaler as
// one huge step.
constexpr float MaxFrameTime = 200.0f;
// The scene slot's camera block: the camera motion (four rows of four floats), then the view
// tangents and the two depth terms.
constexpr std::size_t CameraMotion = 12'352;
// Directly behind the motion matrix: 12,352 plus 16 floats of 4 bytes is 12,416.
constexpr std::size_t CameraTerms = 12'416;
// 250 ms; the steps are short so that RunStartup can check for a lost device between them.
constexpr std::uint64_t StartupStepNs = 250'000'000;
// A stuck device must not hold the render thread for ever: 5 s of steps.
constexpr int StartupSteps = 20;

// The output and copy images; also copied from, so that they can be read back.
constexpr vk::ImageUsageFlags ReadableUsage =
    U::eTransferDst | U::eTransferSrc | U::eSampled | U::eStorage;

// The settings' kind is cast straight to these numbers, and DisplayName indexes its table with
// them less one, so a new kind must keep all three in step.
enum : std::uint32_t { Off = 0, Fsr3 = 1, Fsr4 = 2, Dlss = 3, Xess = 4, Sgsr2 = 5 };

// The push constants of the input copy; the order and size must match what the shader declares.
struct InputsConstants {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t flags;
};

// Everything the upscaler keeps between calls. Only the kind and the scale are atomic, so the
// other fields must be touched by one thread at a time.
struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    // The kind that runs, not the one wished for: it stays Off when Accepts refuses and goes back
    // to Off in TurnOff.
    std::atomic<std::uint32_t> kind{Off};
    std::uint32_t quality = 1;
    bool sharpening = false;
    // Output over render size, 1 while off. RenderSize and LodBias derive from it, so it changes
    // together with the kind.
    std::atomic<float> scale{1.0f};
    vk::Extent2D render;
    vk::Extent2D output;
    // The length of the jitter sequence, set by Make from the size ratio; the phase runs from 0 to
    // one less.
    std::int32_t phases = 1;
    std::int32_t phase = 0;
    std::array<float, 2> jitter{};
    // Stays set until a Record has run the upscaler, so a reset asked for in a frame that records
    // nothing is not lost.
    bool reset = false;
    // Set only by BeginFrame and cleared at its next call, unlike the flag above; CameraInfo
    // reports this one.
    bool reset_this_frame = false;
    // Nanoseconds of the last BeginFrame; 0 means there was none, and then no gap is measured.
    std::int64_t last_begin = 0;
    float frame_time = 0.0f;
    float near_plane = 0.0f;
    float far_plane = 0.0f;
    float angle = 0.0f;
    bool camera_known = false;
    std::uint64_t frame = 0;
    std::uint32_t frames_in_flight = 2;
    // Makes the next Resize build anew even when the sizes have not changed.
    bool remake_requested = false;
    bool failure_logged = false;
    // A vendor kind's context exists, made with this sharpening flag.
    bool context = false;
    // Compared in SetSharpening with the wanted flag to see whether the context is out of date.
    bool context_sharpening = false;
    // What FSR 4's context was made with.
    bool fsr4_reads_scene = false;
    // Whether FSR 4 can write the picture itself; SetSharpening then has to remake the context
    // when the flag changes.
    bool fsr4_direct_output = false;
    bool sgsr2_started = false;
    Image output_image{};
    // This image and view, like the motion and colour ones below, belong to the caller: Release
    // leaves them alone.
    vk::Image depth;
    vk::ImageView depth_view;
    vk::Image motion;
    vk::ImageView motion_view;
    vk::Image color;
    vk::ImageView color_view;
    std::uint32_t color_format = 0;
    // Colour, motion and depth, in this order, at render size; made only when UsesCopies says so.
    std::array<Image, 3> copies{};
    vk::DescriptorSetLayout copy_layout;
    vk::DescriptorPool copy_pool;
    vk::DescriptorSet copy_set;
    Pipeline copy_pipeline;
    vk::CommandPool startup_pool;
    vk::CommandBuffer startup;
    vk::Fence startup_fence;
    bool startup_pending = false;
    // What ExtendDevice chose.
    bool compute_derivatives = false;
    bool cooperative_vectors = false;
    // One byte per device feature in the fixed order ExtendDevice writes. Accepts reads entries 5,
    // 6 and 12 by number, and CreateFsr4 receives the whole array, so the order must not shift.
    std::array<std::uint8_t, 18> fsr4_device{};
    // Holds the array the device create info points into, and the two structs below are linked
    // into its feature chain. They live here because device creation reads them after ExtendDevice
    // has returned.
    std::vector<const char*> extensions;
    VkPhysicalDeviceComputeShaderDerivativesFeaturesNV derivatives{};
    VkExtra::PhysicalDeviceCooperativeVectorFeaturesNv cooperative{};
};

State& TheState() {
    static State state;
    return state;
}

// Starts with parts made without a device, because ExtendInstance and ExtendDevice ask for them
// before there is one. Start replaces them with parts made for the device.
UpscalerDetail::VendorParts& Parts() {
    static UpscalerDetail::VendorParts parts = UpscalerDetail::ProgramParts(nullptr);
    return parts;
}
// Tests put in parts of their own.
bool g_parts_injected = false;

// FSR 4 runs its own part unless a test put in answers for the vendor kinds.
bool OwnFsr4(std::uint32_t kind) {
    // Injected parts must see FSR 4 calls too, so the built-in path steps aside while they are in.
    return kind == Fsr4 && !g_parts_injected;
}

// The outer optional says whether a test clock is set at all; without one Now reads the steady
// clock.
std::optional<std::function<std::int64_t()>>& TestClock() {
    static std::optional<std::function<std::int64_t()>> clock;
    return clock;
}

// When set, it answers for the upscaler in IsOn, OutputView and Record, whatever the kind is.
std::optional<UpscalerDetail::StandIn>& TheStandIn() {
    static std::optional<UpscalerDetail::StandIn> stand_in;
    return stand_in;
}
std::uint32_t g_stand_in_records = 0;

// Nanoseconds from a clock that does not jump when the system time is changed, so gaps between
// frames cannot turn negative.
std::int64_t Now() {
    if (TestClock()) {
        return (*TestClock())();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// For the built-in FSR 4 the answer depends on the context: Release clears fsr4_reads_scene and
// Make sets it from what CreateFsr4 reports. Ask only after that; before it the answer for FSR 4
// is yes.
bool UsesCopies(const State& s) {
    const std::uint32_t kind = s.kind.load(std::memory_order_relaxed);
    const bool reads_scene = OwnFsr4(kind) ? s.fsr4_reads_scene : Parts().fsr4_reads_scene;
    return kind == Dlss || (kind == Fsr4 && !reads_scene);
}

// The radical inverse of n in the base: its digits mirrored behind the point.
float RadicalInverse(std::uint32_t n, std::uint32_t base) {
    // For n = 5 in base 3 the digits are 12: the loop adds 2/3, then 1/9, giving 0.778. For n = 3
    // in base 2 it adds 0.5 and 0.25. The result is 0 for n = 0 and stays below 1 otherwise.
    float result = 0.0f;
    float fraction = 1.0f / static_cast<float>(base);
    while (n > 0) {
        result += static_cast<float>(n % base) * fraction;
        n /= base;
        fraction /= static_cast<float>(base);
    }
    return result;
}

bool Offered(const std::vector<VkExtensionProperties>& offered, std::string_view name) {
    // The string_view on the left makes this compare the characters and not the pointers.
    return std::any_of(offered.begin(), offered.end(),
                       [&](const VkExtensionProperties& e) { return name == e.extensionName; });
}

// Puts a feature struct at the front of the chain, keeping what was linked before. The struct must
// begin with sType and pNext and outlive the device creation; its own old pNext is overwritten.
void Chain(VkPhysicalDeviceFeatures2& features, void* next) {
    auto* header = static_cast<VkBaseOutStructure*>(next);
    header->pNext = static_cast<VkBaseOutStructure*>(features.pNext);
    features.pNext = header;
}

bool MakeCopyObjects(State& s) {
    const Device& device = *s.device;
    const auto compute = vk::ShaderStageFlagBits::eCompute;
    // 0 to 2 are the scene's colour, motion and depth, 3 to 5 the copies of them in the same
    // order. WriteCopy derives the descriptor type from this split at 3.
    const std::array<vk::DescriptorSetLayoutBinding, 6> bindings{{
        {0, T::eSampledImage, 1, compute},
        {1, T::eSampledImage, 1, compute},
        {2, T::eSampledImage, 1, compute},
        {3, T::eStorageImage, 1, compute},
        {4, T::eStorageImage, 1, compute},
        {5, T::eStorageImage, 1, compute},
    }};
    if (!MakeOneSet(device, bindings, s.copy_layout, s.copy_pool, s.copy_set)) {
        return false;
    }
    // The constants' size given here has to equal what CopyInputs pushes.
    s.copy_pipeline = CreateComputePipeline(device, Shaders::upscaler_input_copy_comp,
                                            sizeof(InputsConstants), {&s.copy_layout, 1}, nullptr);
    return static_cast<bool>(s.copy_pipeline.pipeline);
}

// Does nothing without a set or a view, so the Bind calls may come with a null view or before the
// set was made; the binding then keeps its old content.
void WriteCopy(const State& s, std::uint32_t binding, vk::ImageView view, vk::ImageLayout layout) {
    if (!s.copy_set || !view) {
        return;
    }
    const vk::DescriptorImageInfo image{{}, view, layout};
    const vk::WriteDescriptorSet write{
        s.copy_set, binding, 0, 1, binding < 3 ? T::eSampledImage : T::eStorageImage, &image};
    s.device->device.updateDescriptorSets(1, &write, 0, nullptr, s.device->dispatch);
}

// Makes the copies in the order colour, motion, depth and puts each at binding 3 plus its index. A
// failure leaves the earlier ones in place for Release to destroy.
bool CreateInputs(State& s, vk::Extent2D render) {
    constexpr std::array<vk::Format, 3> formats{vk::Format::eR16G16B16A16Sfloat,
                                                vk::Format::eR16G16Sfloat, vk::Format::eR32Sfloat};
    for (std::size_t i = 0; i < 3; ++i) {
        s.copies[i] = s.memory->CreateImage(formats[i], render, ReadableUsage,
                                            vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        if (!s.copies[i].image) {
            return false;
        }
        WriteCopy(s, static_cast<std::uint32_t>(3 + i), s.copies[i].view, L::eGeneral);
    }
    return true;
}

// Frees the context and the images but keeps the pipelines, the sizes and the kind. It needs no
// earlier Start, since each part is checked before it is released.
void Release(State& s) {
    // FSR 4's own context goes whatever the kind is now; without one this does nothing.
    ReleaseFsr4();
    // The vendor's release is told the kind, so the kind must still be the one the context was
    // made with. The built-in FSR 4 sets the context flag too, but has gone above.
    if (s.context && !OwnFsr4(s.kind.load(std::memory_order_relaxed)) && Parts().release) {
        Parts().release(s.kind.load(std::memory_order_relaxed));
    }
    s.fsr4_reads_scene = false;
    s.fsr4_direct_output = false;
    s.context = false;
    // Commands recorded for the old context must not be submitted once it is gone.
    s.startup_pending = false;
    if (s.sgsr2_started) {
        Sgsr2::ReleaseImages();
    }
    if (s.memory != nullptr) {
        s.memory->DestroyImage(s.output_image);
        for (Image& copy : s.copies) {
            s.memory->DestroyImage(copy);
        }
    }
}

// A vendor context made; or, when its maker gives a reason, the upscaler turned off for it.
bool Took(State& s, const std::string& failure) {
    // An empty string means success.
    if (!failure.empty()) {
        TurnOff(failure);
        return false;
    }
    s.context = true;
    s.context_sharpening = s.sharpening;
    return true;
}

// Builds everything that depends on the sizes. False means that images could not be made; a
// context that fails turns the upscaler off instead and counts as true, because running without an
// upscaler is a valid outcome.
bool Make(State& s, vk::Extent2D render, vk::Extent2D output) {
    // The old images go before the new ones are made, so both sets do not need memory at once.
    // Nothing of the old context can be kept past this line.
    Release(s);
    const std::uint32_t kind = s.kind.load(std::memory_order_relaxed);
    if (kind == Off) {
        return true;
    }
    // SGSR 2 draws into it while sharpening is on.
    s.output_image = s.memory->CreateImage(vk::Format::eR16G16B16A16Sfloat, output,
                                           ReadableUsage | U::eColorAttachment,
                                           vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    if (!s.output_image.image) {
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    if (kind == Sgsr2) {
        if (!Sgsr2::Make(render, output)) {
            return false;
        }
    } else if (OwnFsr4(kind)) {
        // The sharpening flag goes into the context itself, so a later change of it may need a
        // remake.
        const Fsr4Made made = CreateFsr4(*s.device, render, output, s.quality, s.sharpening,
                                         s.fsr4_device, s.cooperative_vectors);
        // TurnOff has already released the output image made above, so there is nothing left to
        // undo.
        if (!Took(s, made.failure)) {
            return true;
        }
        s.fsr4_reads_scene = made.direct_inputs;
        s.fsr4_direct_output = made.direct_output;
    } else {
        if (!Parts().make) {
            TurnOff(
                fmt::format("the {} context was not made (not in this build)", DisplayName(kind)));
            return true;
        }
        // A remake before the last start-up commands ran records them afresh.
        if (kind == Dlss && s.startup_pool) {
            static_cast<void>(
                s.device->device.resetCommandPool(s.startup_pool, {}, s.device->dispatch));
        }
        // The maker may record into the start-up buffer; startup_pending then tells Resize to
        // submit it. For kinds other than DLSS the pool and buffer are not set up by Accepts.
        const UpscalerDetail::VendorParts::Made made =
            Parts().make(kind, render, output, s.startup_pool, s.startup);
        if (!Took(s, made.failure)) {
            return true;
        }
        s.startup_pending = made.startup_pending;
    }
    // Has to follow the context's creation, because only then is it known whether FSR 4 reads the
    // scene directly.
    if (UsesCopies(s) && !CreateInputs(s, render)) {
        return false;
    }
    // Eight phases times the ratio squared, so that each output pixel gets about eight samples
    // over a cycle: 1.5 gives 1.5 * 12 = 18, 2 gives 32, 3 gives 72. Only the widths count, and
    // the render width must not be 0.
    const float ratio = static_cast<float>(output.width) / static_cast<float>(render.width);
    const auto n = static_cast<std::int32_t>(std::ceil(ratio * (8.0f * ratio)));
    s.phases = std::clamp(n, 1, 256);
    // DLSS gets at least 16 phases: at a ratio of 1 the formula gives 8, which is raised here.
    if (kind == Dlss && n < 16) {
        s.phases = 16;
    }
    s.render = render;
    s.output = output;
    // BeginFrame steps the phase before using it, so the first frame after this runs with phase 1.
    s.phase = 0;
    // New images hold no history, so the first Record has to start without one.
    s.reset = true;
    s.failure_logged = false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    LOG_INFO(Render_Vulkan, "Orvane upscaler: {} {}x{} -> {}x{}, {} jitter phases, made in {} ms",
             DisplayName(kind), render.width, render.height, output.width, output.height, s.phases,
             ms);
    return true;
}

// The DLSS start-up commands, submitted and waited for in steps that notice a lost device.
bool RunStartup(State& s) {
    const Device& device = *s.device;
    const vk::DispatchLoaderDynamic& d = device.dispatch;
    // The fence may still be signalled from an earlier run, and a signalled fence would end the
    // wait at once.
    if (device.device.resetFences(1, &s.startup_fence, d) != vk::Result::eSuccess) {
        return false;
    }
    const vk::CommandBufferSubmitInfo commands{s.startup};
    const vk::SubmitInfo2 submit{{}, {}, commands, {}};
    // Vulkan wants one thread at a time on a queue. The lock covers the submit alone, so other
    // submitters are not held up during the wait.
    std::unique_lock queue{PassTimes::QueueMutex()};
    const vk::Result submitted = device.queue.submit2(1, &submit, s.startup_fence, d);
    queue.unlock();
    DeviceLost::Check(device, static_cast<std::int32_t>(submitted), "DLSS's start-up commands");
    if (submitted != vk::Result::eSuccess) {
        return false;
    }
    // Each wait lasts up to 250 ms. A timeout goes on to the next step, any other result ends the
    // loop, and only success counts as done. After 20 timeouts the function gives up with false.
    for (int step = 0; step < StartupSteps; ++step) {
        const vk::Result waited =
            device.device.waitForFences(1, &s.startup_fence, VK_TRUE, StartupStepNs, d);
        DeviceLost::Check(device, static_cast<std::int32_t>(waited), "DLSS's start-up commands");
        if (waited != vk::Result::eTimeout) {
            return waited == vk::Result::eSuccess;
        }
    }
    return false;
}

bool MakeStartupObjects(State& s) {
    const Device& device = *s.device;
    const vk::DispatchLoaderDynamic& d = device.dispatch;
    // The pool lacks the flag for resetting single buffers, which is why Make resets the whole
    // pool before recording again.
    const vk::CommandPoolCreateInfo pool_info{vk::CommandPoolCreateFlagBits::eTransient,
                                              device.queue_family};
    if (device.device.createCommandPool(&pool_info, nullptr, &s.startup_pool, d) !=
        vk::Result::eSuccess) {
        return false;
    }
    const vk::FenceCreateInfo fence_info{};
    if (device.device.createFence(&fence_info, nullptr, &s.startup_fence, d) !=
        vk::Result::eSuccess) {
        return false;
    }
    const vk::CommandBufferAllocateInfo allocate{s.startup_pool, vk::CommandBufferLevel::ePrimary,
                                                 1};
    return device.device.allocateCommandBuffers(&allocate, &s.startup, d) == vk::Result::eSuccess;
}

// For refusals at start, where nothing was made that needs releasing; TurnOff is the counterpart
// for a running upscaler.
void Refuse(std::string_view text) {
    LOG_WARNING(Render_Vulkan, "Orvane upscaler: {}; the game's antialiasing runs", text);
}

// Whether the wanted kind can run here; logs the refusal when not.
bool Accepts(State& s, std::uint32_t kind) {
    const Device& device = *s.device;
    const vk::PhysicalDeviceFeatures features = device.gpu.getFeatures(device.dispatch);
    switch (kind) {
    case Fsr3:
        if (Parts().fsr3_supported && features.shaderStorageImageWriteWithoutFormat) {
            return true;
        }
        Refuse("the GPU cannot run FSR 3.1");
        return false;
    case Fsr4:
        // Entries 5, 12 and 6 are integer dot products, extended storage formats and subgroup size
        // control. They are zero until ExtendDevice fills them, so FSR 4 is refused without it.
        if (s.fsr4_device[5] != 0 && s.fsr4_device[12] != 0 && s.fsr4_device[6] != 0) {
            return true;
        }
        Refuse("the GPU lacks integer dot products, extended storage formats or subgroup size "
               "control for FSR 4");
        return false;
    case Dlss:
        // A reason from the parts wins; an empty one means DLSS was not prepared when the device
        // was made, which only a restart can change.
        if (!Parts().dlss_ready) {
            const std::string reason = Parts().dlss_off_reason.empty()
                                           ? "DLSS needs a restart: it was off when the game "
                                             "started"
                                           : Parts().dlss_off_reason;
            Refuse(fmt::format("DLSS is off: {}", reason));
            return false;
        }
        if (!MakeStartupObjects(s)) {
            Refuse("DLSS is off: no command buffer for its start-up commands");
            return false;
        }
        return true;
    case Xess:
        Refuse("XeSS is off: XeSS needs Windows");
        return false;
    case Sgsr2:
        if (Sgsr2::Start(device, *s.memory)) {
            // Lets Release know that SGSR 2 has images to free.
            s.sgsr2_started = true;
            return true;
        }
        Refuse("SGSR 2's pipelines were not made");
        // Start may have failed halfway, so what it did make is taken down again.
        Sgsr2::Stop();
        return false;
    // A number outside the known kinds is refused without a log line, and Start leaves the
    // upscaler off.
    default:
        return false;
    }
}

} // namespace

std::string_view DisplayName(std::uint32_t kind) {
    constexpr std::array<std::string_view, 5> Names{"FSR 3.1", "FSR 4", "DLSS", "XeSS", "SGSR 2"};
    // Kind 1 reads entry 0 and kind 5 entry 4; 0 and anything above 5 give "off" without touching
    // the table.
    return kind >= 1 && kind <= 5 ? Names[kind - 1] : "off";
}

void ExtendInstance(std::vector<const char*>& extensions, std::uint32_t, Device& device) {
    // Only DLSS asks for instance extensions, and the settings are read here because the kind in
    // State is not set until Start.
    if (Settings::Get().upscaler == Kind::Dlss && Parts().dlss_extend_instance) {
        Parts().dlss_extend_instance(extensions, device);
    }
}

// Adds features and extensions to the device about to be made and notes in State what was asked
// for. The pointers left in info and features lead into State, so this must not run again before
// the device is created.
void ExtendDevice(vk::Instance instance, vk::PhysicalDevice gpu, Device& device,
                  VkDeviceCreateInfo& info, VkPhysicalDeviceFeatures2& features,
                  VkPhysicalDeviceVulkan11Features& v11, VkPhysicalDeviceVulkan12Features& v12,
                  VkPhysicalDeviceVulkan13Features& v13) {
    State& s = TheState();
    const Settings::Values settings = Settings::Get();
    const auto wanted = static_cast<std::uint32_t>(settings.upscaler);
    const bool generation = settings.frame_generation;
    // Frame generation needs some of the same features, so the work is done for it even with the
    // upscaler off.
    if (wanted == Off && !generation) {
        return;
    }
    const vk::DispatchLoaderDynamic& d = device.dispatch;
    const auto physical = static_cast<VkPhysicalDevice>(gpu);
    // Cleared first, as a device made again may lack what the previous one had.
    s.compute_derivatives = false;
    s.cooperative_vectors = false;

    CoreFeatures supported;
    // Copying only supported bits matters: vkCreateDevice fails when a feature is requested that
    // the GPU does not have.
    d.vkGetPhysicalDeviceFeatures2(physical, &supported.head);
    const VkPhysicalDeviceFeatures& s10 = supported.head.features;
    const VkPhysicalDeviceVulkan11Features& s11 = supported.v11;
    const VkPhysicalDeviceVulkan12Features& s12 = supported.v12;
    const VkPhysicalDeviceVulkan13Features& s13 = supported.v13;

    VkPhysicalDeviceFeatures& f = features.features;
    f.shaderStorageImageWriteWithoutFormat = s10.shaderStorageImageWriteWithoutFormat;
    if (generation) {
        f.shaderStorageImageReadWithoutFormat = s10.shaderStorageImageReadWithoutFormat;
    }

    std::uint32_t count = 0;
    d.vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> offered(count);
    if (d.vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, offered.data()) !=
        VK_SUCCESS) {
        // Any result but success, an incomplete list included, counts as no extensions. The
        // optional ones are then left out and the device can still be made.
        count = 0;
    }
    offered.resize(count);
    // The names appended below must outlive the create info.
    s.extensions.assign(info.ppEnabledExtensionNames,
                        info.ppEnabledExtensionNames + info.enabledExtensionCount);

    bool quads = false;
    if (Offered(offered, VkExtra::ComputeShaderDerivativesName) && (wanted == Fsr4 || generation)) {
        const auto query =
            AskFeatures(gpu, d, vk::PhysicalDeviceComputeShaderDerivativesFeaturesNV{});
        // Linear groups are the requirement; quads are taken along when the GPU has them and are
        // reported separately in the last byte of fsr4_device.
        if (query.computeDerivativeGroupLinear) {
            // Starts from zero so that a link from an earlier call does not stay in the chain.
            s.derivatives = {};
            s.derivatives.sType =
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV;
            s.derivatives.computeDerivativeGroupQuads = query.computeDerivativeGroupQuads;
            s.derivatives.computeDerivativeGroupLinear = VK_TRUE;
            Chain(features, &s.derivatives);
            s.extensions.push_back(VkExtra::ComputeShaderDerivativesName);
            s.compute_derivatives = true;
            quads = query.computeDerivativeGroupQuads != VK_FALSE;
        }
    }

    if (wanted == Fsr4) {
        f.shaderStorageImageReadWithoutFormat = s10.shaderStorageImageReadWithoutFormat;
        f.shaderImageGatherExtended = s10.shaderImageGatherExtended;
        f.shaderInt16 = s10.shaderInt16;
        f.shaderFloat64 = s10.shaderFloat64;
        v11.storageBuffer16BitAccess = s11.storageBuffer16BitAccess;
        v11.uniformAndStorageBuffer16BitAccess = s11.uniformAndStorageBuffer16BitAccess;
        v12.storageBuffer8BitAccess = s12.storageBuffer8BitAccess;
        v12.uniformAndStorageBuffer8BitAccess = s12.uniformAndStorageBuffer8BitAccess;
        v12.shaderFloat16 = s12.shaderFloat16;
        v12.shaderInt8 = s12.shaderInt8;
        v13.shaderIntegerDotProduct = s13.shaderIntegerDotProduct;
        v13.subgroupSizeControl = s13.subgroupSizeControl;
        // The cooperative vectors are enabled together with the Vulkan memory model, so a GPU
        // without that model is passed over.
        if (Offered(offered, VkExtra::CooperativeVectorName) && s12.vulkanMemoryModel) {
            const auto query =
                AskFeatures(gpu, d, VkExtra::PhysicalDeviceCooperativeVectorFeaturesNv{});
            // Fetched by name, since this is an extension's function; it can be null, which is
            // checked before the first call.
            const auto list = reinterpret_cast<VkExtra::PfnGetCooperativeVectorPropertiesNv>(
                d.vkGetInstanceProcAddr(static_cast<VkInstance>(instance),
                                        "vkGetPhysicalDeviceCooperativeVectorPropertiesNV"));
            bool fits = false;
            std::uint32_t entries = 0;
            if (query.cooperativeVector && list != nullptr &&
                list(physical, &entries, nullptr) == VK_SUCCESS && entries > 0) {
                // Bounded: a driver's list is a handful of entries.
                std::vector<VkExtra::CooperativeVectorPropertiesNv> properties(
                    std::min<std::uint32_t>(entries, 4096));
                entries = static_cast<std::uint32_t>(properties.size());
                // Accepts VK_INCOMPLETE as well, a positive code, because the list was cut to 4096
                // entries and a partial list can still hold the match.
                if (list(physical, &entries, properties.data()) >= VK_SUCCESS) {
                    // The second call may write fewer entries than the first one promised; the
                    // untouched ones are dropped.
                    properties.resize(std::min<std::size_t>(entries, properties.size()));
                    // One entry with exactly this combination is enough: 8-bit integers packed in
                    // 32-bit words as input, an 8-bit matrix, and 32-bit bias and result.
                    fits = std::any_of(properties.begin(), properties.end(), [](const auto& p) {
                        return p.inputType == VkExtra::ComponentTypeUint32 &&
                               p.inputInterpretation == VkExtra::ComponentTypeSint8PackedNv &&
                               p.matrixInterpretation == VkExtra::ComponentTypeSint8 &&
                               p.biasInterpretation == VkExtra::ComponentTypeSint32 &&
                               p.resultType == VkExtra::ComponentTypeSint32;
                    });
                }
            }
            if (fits) {
                s.cooperative = {};
                s.cooperative.cooperativeVector = VK_TRUE;
                Chain(features, &s.cooperative);
                v12.vulkanMemoryModel = VK_TRUE;
                s.extensions.push_back(VkExtra::CooperativeVectorName);
                s.cooperative_vectors = true;
            }
        }
    }

    const auto on = [](VkBool32 value) { return static_cast<std::uint8_t>(value ? 1 : 0); };
    // Built from what is being requested, not from what the GPU supports, so it has to come after
    // all the assignments above. 64-bit integers and the extended storage formats are not set in
    // this function and are taken as the caller filled them in.
    s.fsr4_device = {on(v12.shaderFloat16),
                     on(f.shaderFloat64),
                     on(v12.shaderInt8),
                     on(f.shaderInt16),
                     on(f.shaderInt64),
                     on(v13.shaderIntegerDotProduct),
                     on(v13.subgroupSizeControl),
                     on(v12.storageBuffer8BitAccess),
                     on(v12.uniformAndStorageBuffer8BitAccess),
                     on(v11.storageBuffer16BitAccess),
                     on(v11.uniformAndStorageBuffer16BitAccess),
                     on(f.shaderImageGatherExtended),
                     on(f.shaderStorageImageExtendedFormats),
                     on(f.shaderStorageImageReadWithoutFormat),
                     on(f.shaderStorageImageWriteWithoutFormat),
                     on(s.compute_derivatives),
                     on(s.compute_derivatives),
                     on(s.compute_derivatives && quads)};

    if (wanted == Dlss && Parts().dlss_extend_device) {
        // The hook works on the create info, so the names appended so far have to be in it first.
        info.enabledExtensionCount = static_cast<std::uint32_t>(s.extensions.size());
        info.ppEnabledExtensionNames = s.extensions.data();
        Parts().dlss_extend_device(instance, gpu, info, device);
        s.extensions.assign(info.ppEnabledExtensionNames,
                            info.ppEnabledExtensionNames + info.enabledExtensionCount);
    }
    // Taken only now, because appending may have moved the vector's storage. The vector must stay
    // unchanged until the device is made.
    info.enabledExtensionCount = static_cast<std::uint32_t>(s.extensions.size());
    info.ppEnabledExtensionNames = s.extensions.data();
}

void OnDeviceCreated(const Device& device) {
    if (Settings::Get().upscaler == Kind::Dlss && Parts().dlss_device_created) {
        Parts().dlss_device_created(device);
    }
}

bool HasComputeDerivatives() {
    return TheState().compute_derivatives;
}

std::array<std::uint8_t, 18> Fsr4Device() {
    return TheState().fsr4_device;
}

// False only when the input copy's pipeline could not be made. A refused or failing upscaler
// leaves the kind Off and still returns true, so the renderer goes on without it.
bool Start(const Device& device, Memory& memory, vk::Extent2D output) {
    State& s = TheState();
    s.device = &device;
    s.memory = &memory;
    const Settings::Values settings = Settings::Get();
    // Off until the wanted kind is accepted, so that each early return below leaves a consistent
    // state with scale 1 and no jitter.
    s.kind.store(Off);
    s.quality = std::min<std::uint32_t>(static_cast<std::uint32_t>(settings.upscale_quality),
                                        static_cast<std::uint32_t>(Factors.size() - 1));
    s.sharpening = settings.upscale_sharpening != 0;
    s.scale.exchange(1.0f);
    s.jitter = {};
    const auto wanted = static_cast<std::uint32_t>(settings.upscaler);
    if (wanted == Off) {
        return true;
    }
    // The shim gets the device and its pipeline cache before the parts are built and any context
    // is made.
    VulkanShim::SetDevice(device);
    VulkanShim::SetPipelineCache(static_cast<VkPipelineCache>(device.pipeline_cache));
    // Comes before Accepts, which reads the parts' answers for this device; parts from a test are
    // kept.
    if (!g_parts_injected) {
        Parts() = UpscalerDetail::ProgramParts(&device);
    }
    if (!Accepts(s, wanted)) {
        return true;
    }
    // Made for FSR 4 even though it may read the scene directly: that is known only once its
    // context exists. An existing pipeline is kept on a second Start.
    if ((wanted == Fsr4 || wanted == Dlss) && !s.copy_pipeline.pipeline && !MakeCopyObjects(s)) {
        LOG_ERROR(Render_Vulkan, "Orvane upscaler: the input copy was not made");
        return false;
    }
    // Make reads the kind and RenderSize reads the scale, so both are stored before the call
    // below.
    s.kind.store(wanted);
    s.scale.exchange(Factors[s.quality]);
    LOG_INFO(Render_Vulkan, "Orvane upscaler: {} at {:.2f}x", DisplayName(wanted),
             Factors[s.quality]);
    // DLSS may leave start-up commands pending here; they are submitted by the next Resize.
    static_cast<void>(Make(s, RenderSize(output), output));
    return true;
}

vk::Extent2D RenderSize(vk::Extent2D output) {
    const float scale = TheState().scale.load();
    if (scale == 1.0f) {
        return output;
    }
    const auto axis = [scale](std::uint32_t value) {
        // At 1.7 an output of 1920x1080 gives 1129.4 and 635.3, so 1129x635. The lower bound of 1
        // keeps a tiny output from giving an empty image.
        const float scaled = std::round(static_cast<float>(value) / scale);
        return std::max<std::uint32_t>(static_cast<std::uint32_t>(scaled), 1);
    };
    return {axis(output.width), axis(output.height)};
}

float LodBias() {
    const State& s = TheState();
    if (s.kind.load(std::memory_order_relaxed) == Off) {
        return 0.0f;
    }
    // Rendering smaller would choose blurrier mips, so the bias sharpens by the scale and one
    // level more: a scale of 1 gives -1, 1.5 gives -1.58 and 2 gives -2.
    return std::log2(1.0f / s.scale.load()) - 1.0f;
}

// With unchanged sizes the context is kept and only its history is dropped. SGSR 2 does not set
// the context flag, so it goes through Make each time, as does Off, where Make merely releases.
bool Resize(vk::Extent2D render, vk::Extent2D output) {
    State& s = TheState();
    if (s.context && render == s.render && output == s.output && !s.remake_requested) {
        s.phase = 0;
        s.reset = true;
        s.failure_logged = false;
    } else if (!Make(s, render, output)) {
        return false;
    }
    s.remake_requested = false;
    if (s.startup_pending) {
        // Cleared before the run, so a failed batch is not submitted a second time.
        s.startup_pending = false;
        if (!RunStartup(s)) {
            // The return value stays true: the upscaler is off, but the resize itself went well.
            TurnOff("DLSS's start-up commands did not run");
        }
    }
    return true;
}

// Call again whenever these images are remade, since the handles are kept here and written into
// the copy set. The layouts named below are the ones the images must be in when CopyInputs runs.
void BindInputs(vk::Image depth, vk::ImageView depth_view, vk::Image motion,
                vk::ImageView motion_view) {
    State& s = TheState();
    s.depth = depth;
    s.depth_view = depth_view;
    s.motion = motion;
    s.motion_view = motion_view;
    if (UsesCopies(s)) {
        WriteCopy(s, 1, motion_view, L::eGeneral);
        WriteCopy(s, 2, depth_view, L::eShaderReadOnlyOptimal);
    }
}

// Like BindInputs, for the colour at binding 0; the format is kept for CurrentFrame.
void BindColor(vk::Image image, vk::ImageView view, std::uint32_t format) {
    State& s = TheState();
    s.color = image;
    s.color_view = view;
    s.color_format = format;
    if (UsesCopies(s)) {
        WriteCopy(s, 0, view, L::eShaderReadOnlyOptimal);
    }
}

vk::ImageView OutputView() {
    if (TheStandIn()) {
        return TheStandIn()->output;
    }
    return TheState().output_image.view;
}

bool IsOn() {
    return TheStandIn().has_value() || TheState().kind.load(std::memory_order_relaxed) != Off;
}

std::uint32_t ActiveKind() {
    return TheState().kind.load(std::memory_order_relaxed);
}

// These two numbers go on to FSR 4's frame, so they have to be set before that frame's Record.
void SetFrame(std::uint64_t frame, std::uint32_t frames_in_flight) {
    State& s = TheState();
    s.frame = frame;
    s.frames_in_flight = frames_in_flight;
}

// Call once a frame, before the draws that use the jitter. The slot must be readable up to byte
// 12,432, the end of the camera terms.
void BeginFrame(const std::uint8_t* slot) {
    State& s = TheState();
    const std::int64_t now = Now();
    s.reset_this_frame = false;
    if (s.last_begin != 0) {
        const std::int64_t gap = now - s.last_begin;
        // A gap of 16.7 ms gives a frame time of 16.7 and no reset; one of 250 ms gives a reset
        // and a frame time of 200.
        if (gap > ResetGapNs) {
            s.reset_this_frame = true;
            s.reset = true;
        }
        s.frame_time = std::min(MaxFrameTime, static_cast<float>(gap) / 1'000'000.0f);
    }
    s.last_begin = now;

    std::array<float, 16> m{};
    std::array<float, 4> terms{};
    // Copied out because the bytes carry no promise of a float's alignment.
    std::memcpy(m.data(), slot + CameraMotion, sizeof(m));
    std::memcpy(terms.data(), slot + CameraTerms, sizeof(terms));
    const auto [tx, ty, a, b] = terms;
    const auto finite = [](float v) { return std::isfinite(v); };
    // A block with broken terms keeps the previous camera and divides by nothing.
    if (std::all_of(m.begin(), m.end(), finite) &&
        std::all_of(terms.begin(), terms.end(), finite) && tx > 0.0f && ty > 0.0f &&
        b - a != 0.0f && a + b != 0.0f) {
        // The terms hold the planes as reciprocals: with a = -4.9995 and b = 5.0005, b - a = 10
        // gives a near plane of 0.1 and a + b = 0.001 a far plane of 1000. The check above keeps
        // both divisors from being zero.
        const float near_plane = 1.0f / (b - a);
        const float far_plane = 1.0f / (a + b);
        // The second tangent is that of half the vertical angle: 1 gives pi / 2.
        const float angle = 2.0f * std::atan(ty);
        if (near_plane > 0.0f && near_plane < far_plane && std::isfinite(far_plane) &&
            angle > 0.0f && angle < 3.1415927f) {
            const auto at = [&m](int r, int c) { return m[static_cast<std::size_t>(4 * r + c)]; };
            // The length of the motion's translation, with the view tangents taken out of its
            // first two parts.
            const float moved = std::hypot(tx * at(3, 0), ty * at(3, 1), at(3, 3));
            // Sine and cosine of the turn, from the differences across the diagonal and from the
            // trace, again with the tangents taken out. Without motion the diagonal terms are 1, 1
            // and 1, so the cosine is (3 - 1) / 2 = 1, the sine 0 and the turn 0 degrees.
            const float sine = 0.5f * std::hypot(std::abs(tx * at(1, 0) - ty * at(0, 1)),
                                                 std::abs(-at(0, 3) - tx * at(2, 0)),
                                                 std::abs(ty * at(2, 1) + at(1, 3)));
            const float cosine = 0.5f * (tx * at(0, 0) + ty * at(1, 1) - at(2, 3) - 1.0f);
            const float turned = std::atan2(sine, cosine) * 57.2957763671875f;
            // A cut: a jump of over 30 units, a turn of over 45 degrees or a change of the view
            // angle by over 0.35 radians, about 20 degrees. The first valid camera has nothing to
            // be compared with and does not count.
            if (s.camera_known &&
                (moved > 30.0f || turned > 45.0f || std::abs(angle - s.angle) > 0.35f)) {
                s.reset = true;
                s.reset_this_frame = true;
            }
            // Stored after the comparison, and on a cut as well, so the next frame is measured
            // against the new angle.
            s.near_plane = near_plane;
            s.far_plane = far_plane;
            s.angle = angle;
            s.camera_known = true;
        }
    }

    // Comes after the timing and the camera, so CameraInfo stays current while the upscaler is
    // off.
    if (s.kind.load(std::memory_order_relaxed) == Off) {
        s.jitter = {0.0f, 0.0f};
        return;
    }
    s.phase = (s.phase + 1) % std::max(s.phases, 1);
    // Starts at 1, since 0 would give -0.5 on both axes. For phase 1, n is 2: the inverses are
    // 0.25 and 0.667, so the jitter is (-0.25, 0.167) in pixels. Both axes stay within half a
    // pixel of the centre.
    const auto n = static_cast<std::uint32_t>(s.phase + 1);
    s.jitter = {RadicalInverse(n, 2) - 0.5f, RadicalInverse(n, 3) - 0.5f};
}

std::array<float, 2> Jitter() {
    return TheState().jitter;
}

CameraValues CameraInfo() {
    const State& s = TheState();
    return {s.near_plane, s.far_plane, s.angle, s.frame_time, s.reset_this_frame};
}

// The negative height turns y upwards, so the origin lies at the bottom edge: 1280x720 with a
// jitter of (-0.25, 0.167) gives x -0.25, y 720.167 and height -720. Without jitter the same flip
// applies.
vk::Viewport JitteredViewport(vk::Extent2D extent, bool jittered) {
    const std::array<float, 2> jitter = jittered ? Jitter() : std::array<float, 2>{};
    const auto height = static_cast<float>(extent.height);
    return vk::Viewport{
        jitter[0], height + jitter[1], static_cast<float>(extent.width), -height, 0.0f, 1.0f};
}

// Fills the copies from the scene's images through the set that the Bind calls and CreateInputs
// wrote. The barriers at the end make them readable for the upscaler's compute passes.
void CopyInputs(vk::CommandBuffer cmd) {
    State& s = TheState();
    const Device& device = *s.device;
    const vk::DispatchLoaderDynamic& d = device.dispatch;
    for (const Image& copy : s.copies) {
        // The same images serve every frame, so earlier compute work on them is waited for. The
        // undefined layout drops their old content, which the dispatch replaces.
        ImageBarrier(device, cmd, copy.image,
                     ImageUse{L::eUndefined, S::eClear | S::eComputeShader, A::eTransferWrite},
                     Use::General(S::eComputeShader, A::eShaderStorageWrite));
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, s.copy_pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, s.copy_pipeline.layout, 0, 1,
                           &s.copy_set, 0, nullptr, d);
    const InputsConstants constants{s.render.width, s.render.height,
                                    s.kind.load(std::memory_order_relaxed) == Fsr4 ? 2u : 0u};
    cmd.pushConstants(s.copy_pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0,
                      sizeof(constants), &constants, d);
    // Rounded up to whole groups of 8 pixels: 1129x635 takes 142x80 groups, while plain division
    // would leave the last column and rows uncopied.
    cmd.dispatch((s.render.width + 7) / 8, (s.render.height + 7) / 8, 1, d);
    for (const Image& copy : s.copies) {
        ImageBarrier(device, cmd, copy.image,
                     Use::General(S::eComputeShader, A::eShaderStorageWrite),
                     Use::General(S::eComputeShader, A::eShaderRead));
    }
}

namespace {

// FSR 4 reads the scene's images, or the copies of them.
Fsr4Frame Fsr4FrameOf(const State& s, vk::CommandBuffer cmd, vk::Image target,
                      vk::ImageView target_view) {
    // The layouts must be those the images are in at that moment: the scene's colour and depth are
    // shader-read-only, while its motion, the copies, the output and the target are general.
    Fsr4Frame frame;
    frame.cmd = cmd;
    if (s.fsr4_reads_scene) {
        frame.colour = {s.color, s.color_view, s.render, L::eShaderReadOnlyOptimal};
        frame.depth = {s.depth, s.depth_view, s.render, L::eShaderReadOnlyOptimal};
        frame.motion = {s.motion, s.motion_view, s.render, L::eGeneral};
    } else {
        frame.colour = {s.copies[0].image, s.copies[0].view, s.copies[0].extent, L::eGeneral};
        frame.motion = {s.copies[1].image, s.copies[1].view, s.copies[1].extent, L::eGeneral};
        frame.depth = {s.copies[2].image, s.copies[2].view, s.copies[2].extent, L::eGeneral};
    }
    frame.output = {s.output_image.image, s.output_image.view, s.output, L::eGeneral};
    frame.target = {target, target_view, s.output, L::eGeneral};
    frame.jitter = s.jitter;
    frame.render = s.render;
    frame.output_size = s.output;
    frame.reset = s.reset;
    frame.frame = s.frame;
    frame.frames_in_flight = s.frames_in_flight;
    return frame;
}

} // namespace

// True means the target holds the finished picture. False means it does not: either nothing was
// recorded, or the result lies in the output image, to be read through OutputView.
bool Record(vk::CommandBuffer cmd, vk::Image target, vk::ImageView target_view) {
    if (TheStandIn()) {
        ++g_stand_in_records;
        return TheStandIn()->writes_picture;
    }
    State& s = TheState();
    const std::uint32_t kind = s.kind.load(std::memory_order_relaxed);
    // SGSR 2 keeps its own readiness, the other kinds go by the context flag. Returning early also
    // leaves a pending reset for a later frame.
    const bool ready = kind == Sgsr2 ? Sgsr2::Ready() : (kind != Off && s.context);
    if (!ready || !s.output_image.image || !s.depth) {
        return false;
    }
    const Device& device = *s.device;
    ImageBarrier(device, cmd, s.depth,
                 ImageUse{L::eDepthStencilReadOnlyOptimal,
                          S::eFragmentShader | S::eEarlyFragmentTests | S::eLateFragmentTests,
                          A::eNone},
                 Use::Sampled(S::eComputeShader), vk::ImageAspectFlagBits::eDepth);
    // The previous frame's output is not needed, so its content is dropped; the barrier still
    // waits for the compute passes that read it.
    ImageBarrier(
        device, cmd, s.output_image.image,
        ImageUse{L::eUndefined, S::eClear | S::eComputeShader,
                 A::eShaderSampledRead | A::eTransferWrite},
        Use::General(S::eClear | S::eComputeShader, A::eShaderStorageWrite | A::eTransferWrite));
    bool wrote = false;
    if (kind == Sgsr2) {
        Sgsr2::Frame frame;
        frame.depth = s.depth_view;
        frame.motion = s.motion_view;
        frame.color = s.color_view;
        // With sharpening off it draws straight into the target; with it on, the result stays in
        // the output image for a later pass and this returns false.
        frame.into_target = !s.sharpening;
        frame.destination = s.sharpening ? s.output_image.view : target_view;
        frame.render = s.render;
        frame.output = s.output;
        frame.jitter = s.jitter;
        frame.vertical_angle = s.angle;
        frame.reset = s.reset;
        Sgsr2::Record(cmd, frame);
        wrote = !s.sharpening;
    } else if (OwnFsr4(kind)) {
        if (UsesCopies(s)) {
            CopyInputs(cmd);
        }
        wrote = RecordFsr4(Fsr4FrameOf(s, cmd, target, target_view));
    } else if (Parts().record) {
        if (UsesCopies(s)) {
            CopyInputs(cmd);
        }
        wrote = Parts().record(kind, cmd, target, target_view, s.output_image.image);
        // Only these two can write the target themselves, so for DLSS the answer is false whatever
        // its part returns.
        wrote = wrote && (kind == Fsr3 || kind == Fsr4);
    }
    // Has to follow the recording: the frames handed over above, and CurrentFrame, read the flag.
    s.reset = false;
    // Puts the depth back into the layout the later draws test against and sample from.
    ImageBarrier(
        device, cmd, s.depth, ImageUse{L::eShaderReadOnlyOptimal, S::eComputeShader, A::eNone},
        ImageUse{L::eDepthStencilReadOnlyOptimal, S::eFragmentShader | S::eEarlyFragmentTests,
                 A::eShaderSampledRead | A::eDepthStencilAttachmentRead},
        vk::ImageAspectFlagBits::eDepth);
    ImageBarrier(device, cmd, s.output_image.image,
                 Use::General(S::eComputeShader, A::eShaderStorageWrite),
                 Use::General(S::eComputeShader, A::eShaderSampledRead));
    return wrote;
}

// True asks the caller for a Resize, which does the remake. Only a context that writes the target
// itself needs one, as it was made with the old flag; otherwise the stored flag is enough.
bool SetSharpening(bool on) {
    State& s = TheState();
    s.sharpening = on;
    const bool direct = OwnFsr4(s.kind.load(std::memory_order_relaxed)) ? s.fsr4_direct_output
                        : Parts().direct_output_now ? Parts().direct_output_now()
                                                    : Parts().direct_output;
    const bool remake = s.context && direct && on != s.context_sharpening;
    if (remake) {
        s.remake_requested = true;
    }
    return remake;
}

// Gives up the upscaler until the next Start. The next RenderSize then equals the output.
void TurnOff(std::string_view reason) {
    State& s = TheState();
    LOG_ERROR(Render_Vulkan, "Orvane upscaler: {}; the game's antialiasing runs", reason);
    // Before the kind is cleared, as the vendor's release is called with it.
    Release(s);
    s.kind.store(Off);
    s.scale.exchange(1.0f);
    // The draws still to come this frame must not move by a phase meant for the upscaler.
    s.jitter = {};
}

void LogFailureOnce(std::string_view text) {
    State& s = TheState();
    // One line per Make or Resize, which clear the flag; otherwise a failure that repeats every
    // frame would fill the log.
    if (s.failure_logged) {
        return;
    }
    s.failure_logged = true;
    LOG_ERROR(Render_Vulkan, "Orvane upscaler: {}", text);
}

} // namespace Orvane::Upscaler

namespace Orvane::UpscalerDetail {

// An empty optional brings back the program's own parts. Swap them only while no vendor context
// exists, because Release would hand the old context to the new parts.
void UseVendorParts(std::optional<VendorParts> parts) {
    Upscaler::g_parts_injected = parts.has_value();
    Upscaler::Parts() = parts ? std::move(*parts) : ProgramParts(nullptr);
}

// A snapshot of the state as it is now. Its reset is the one still pending, while the camera's is
// that of this frame alone, so the two can differ.
Frame CurrentFrame() {
    const Upscaler::State& s = Upscaler::TheState();
    Frame frame;
    frame.device = s.device;
    frame.quality = s.quality;
    frame.sharpening = s.sharpening;
    frame.render = s.render;
    frame.output = s.output;
    frame.jitter = s.jitter;
    frame.reset = s.reset;
    frame.camera = Upscaler::CameraInfo();
    frame.color = s.color;
    frame.color_format = s.color_format;
    frame.depth = s.depth;
    frame.motion = s.motion;
    frame.output_image = s.output_image.image;
    frame.output_view = s.output_image.view;
    for (std::size_t i = 0; i < 3; ++i) {
        frame.copies[i] = s.copies[i].image;
        frame.copy_views[i] = s.copies[i].view;
    }
    return frame;
}

void UseStandIn(std::optional<StandIn> stand_in) {
    Upscaler::TheStandIn() = stand_in;
}

std::uint32_t TakeRecords() {
    return std::exchange(Upscaler::g_stand_in_records, 0);
}

// The time of the last frame stays, so the first gap after a change mixes two clocks unless Forget
// runs in between.
void UseClock(std::optional<std::function<std::int64_t()>> clock) {
    Upscaler::TestClock() = std::move(clock);
}

std::int32_t Phases() {
    return Upscaler::TheState().phases;
}

std::int32_t PhaseIndex() {
    return Upscaler::TheState().phase;
}

bool ResetPending() {
    return Upscaler::TheState().reset;
}

std::array<vk::Image, 3> CopyImages() {
    const auto& copies = Upscaler::TheState().copies;
    return {copies[0].image, copies[1].image, copies[2].image};
}

bool StartupPending() {
    // True from a Make whose context recorded start-up commands until Resize submits them or
    // Release drops them.
    return Upscaler::TheState().startup_pending;
}

// Resets values only and frees nothing. With the context flag cleared, Release no longer calls the
// vendor's release, so contexts have to be gone before this.
void Forget() {
    Upscaler::State& s = Upscaler::TheState();
    s.kind.store(Upscaler::Off);
    s.scale.exchange(1.0f);
    s.context = false;
    s.startup_pending = false;
    s.remake_requested = false;
    s.last_begin = 0;
    s.frame_time = 0.0f;
    s.near_plane = 0.0f;
    s.far_plane = 0.0f;
    s.angle = 0.0f;
    s.camera_known = false;
    s.jitter = {};
    s.phase = 0;
    s.phases = 1;
    s.reset = false;
}

} // namespace Orvane::UpscalerDetail
