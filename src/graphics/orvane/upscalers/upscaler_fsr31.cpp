/*
 * Runs FSR 3.1 through the portable bridge: it makes a context for a pair of sizes, describes and
 * dispatches each frame, and destroys the context. One static State carries the context from Make
 * through Record to Release. Make also decides whether frames go straight into the picture or into
 * the core's output image, and Record follows that decision until the next Make. Without a context
 * Record does nothing and returns false.
 */
#include <cstring>
#include <iterator>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/upscalers/upscaler_vendor.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/vulkan_shim.h"
#include "shaders/fsr31_accumulate_turnip_comp.h"

namespace Orvane::UpscalerFsr31 {

namespace {

namespace Fsr3 = PortableFsr3;

constexpr std::uint32_t AccumulatePass = 6;
constexpr std::uint32_t AccumulatePermutation = 20;
// Turnip's value in Vulkan's VkDriverId, compared with the device's driver_id.
constexpr std::uint32_t DriverTurnip = 18;

struct State {
    Fsr3::UpscalerContext* context = nullptr;
    // Kept after Make because Record checks each dispatch against the sizes the context was made
    // with.
    Fsr3::UpscalerContextDesc desc{};
    // The last rejection that was logged; 0 means none since Make.
    std::uint64_t last_rejection = 0;
    // The context really runs the replacement accumulate shader, as the bridge reports after
    // creation.
    bool replacement = false;
    bool into_target = false;
    // Neither Make nor Release sets this back, so it keeps counting across contexts.
    std::uint64_t frame = 0;
};

State& TheState() {
    static State state;
    return state;
}

// The bridge's structures carry Vulkan handles as 64-bit integers.
template <typename Handle>
std::uint64_t Bits(Handle handle) {
    return reinterpret_cast<std::uint64_t>(static_cast<typename Handle::CType>(handle));
}

// An input that is not supplied: only the size is set and the other fields stay zero.
Fsr3::Resource Empty() {
    Fsr3::Resource r{};
    r.size = sizeof(r);
    return r;
}

} // namespace

UpscalerDetail::VendorParts::Made Make(vk::Extent2D render, vk::Extent2D output) {
    State& s = TheState();
    const UpscalerDetail::Frame frame = UpscalerDetail::CurrentFrame();
    const Device& device = *frame.device;
    Fsr3::BackendDesc backend{};
    backend.size = sizeof(backend);
    backend.instance = Bits(device.instance);
    backend.physicalDevice = Bits(device.gpu);
    backend.device = Bits(device.device);
    backend.getDeviceProcAddr = reinterpret_cast<std::uint64_t>(VulkanShim::DeviceProcAddr());
    backend.allocationCallbacks = 0;
    backend.queue = Bits(device.queue);
    backend.queueFamily = device.queue_family;
    // The u32 at byte 76.
    backend.options[4] = 1;
    backend.version = 1;
    s.desc = {sizeof(Fsr3::UpscalerContextDesc),
              Fsr3::ContextDepthInverted,
              render.width,
              render.height,
              output.width,
              output.height};
    // The override is given to the bridge and not to the context description, so it must be set
    // before CreateUpscaler. On other drivers a null module clears it.
    if (device.driver_id == DriverTurnip) {
        Fsr3::SetShaderOverride(AccumulatePass, AccumulatePermutation,
                                std::data(Shaders::fsr31_accumulate_turnip_comp),
                                std::size(Shaders::fsr31_accumulate_turnip_comp));
    } else {
        Fsr3::SetShaderOverride(AccumulatePass, AccumulatePermutation, nullptr, 0);
    }
    const std::int32_t result = Fsr3::CreateUpscaler(&backend, &s.desc, &s.context);
    if (result != Fsr3::Ok) {
        // Record and DirectOutput tell from the null pointer that there is no context, whatever
        // the failed call left in it.
        s.context = nullptr;
        return {fmt::format("the FSR 3.1 context was not made ({})", result), false};
    }
    s.replacement = Fsr3::UsedShaderOverride(s.context, AccumulatePass);
    // Only the replacement shader can write the picture, and with sharpening on the caller still
    // needs the separate output image. The choice is fixed here, so a change of sharpening takes
    // effect with the next Make.
    s.into_target = s.replacement && !frame.sharpening;
    s.last_rejection = 0;
    return {};
}

bool Record(vk::CommandBuffer cmd, vk::Image target) {
    State& s = TheState();
    if (s.context == nullptr) {
        return false;
    }
    const UpscalerDetail::Frame frame = UpscalerDetail::CurrentFrame();
    using U = vk::ImageUsageFlagBits;
    const auto color_aspect = vk::ImageAspectFlagBits::eColor;
    Fsr3::UpscaleDispatchDesc d{};
    d.size = sizeof(d);
    d.commandBuffer = Bits(cmd);
    d.color = Fsr3::DescribeImage(frame.color, static_cast<vk::Format>(frame.color_format),
                                  frame.render, U::eSampled, color_aspect, Fsr3::StateComputeRead);
    d.depth = Fsr3::DescribeImage(frame.depth, vk::Format::eD32Sfloat, frame.render, U::eSampled,
                                  vk::ImageAspectFlagBits::eDepth, Fsr3::StateComputeRead);
    d.motionVectors =
        Fsr3::DescribeImage(frame.motion, vk::Format::eR16G16Sfloat, frame.render,
                            U::eSampled | U::eStorage, color_aspect, Fsr3::StateGenericRead);
    d.exposure = Empty();
    d.reactive = Empty();
    d.transparencyAndComposition = Empty();
    // The format has to match the image: the picture is R8G8B8A8_UNORM, while the output image has
    // 16-bit float channels.
    d.output = s.into_target
                   ? Fsr3::DescribeImage(target, vk::Format::eR8G8B8A8Unorm, frame.output,
                                         U::eSampled | U::eStorage, color_aspect,
                                         Fsr3::StateUnorderedAccess)
                   : Fsr3::DescribeImage(frame.output_image, vk::Format::eR16G16B16A16Sfloat,
                                         frame.output, U::eSampled | U::eStorage, color_aspect,
                                         Fsr3::StateUnorderedAccess);
    d.jitterX = frame.jitter[0];
    d.jitterY = frame.jitter[1];
    // Converts motion to render pixels, where 2 units span the whole size: at 1280x720 the scales
    // are 640 and -360, the minus turning the vertical axis over.
    d.motionVectorScaleX = static_cast<float>(frame.render.width) * 0.5f;
    d.motionVectorScaleY = static_cast<float>(frame.render.height) * -0.5f;
    d.renderWidth = frame.render.width;
    d.renderHeight = frame.render.height;
    d.outputWidth = frame.output.width;
    d.outputHeight = frame.output.height;
    d.frameTimeMs = frame.camera.frame_time;
    d.preExposure = 1.0f;
    d.cameraNear = frame.camera.near_plane;
    d.cameraFar = frame.camera.far_plane;
    d.cameraFovY = frame.camera.vertical_angle;
    d.viewSpaceToMeters = 1.0f;
    // FSR's own sharpening stays off; the caller sharpens when it copies the output image.
    d.sharpness = 0.0f;
    d.sharpening = 0;
    d.reset = frame.reset ? 1 : 0;
    // The frame counter rides in the reserved bytes, which the bridge does not read.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&d) + 424, &s.frame, sizeof(s.frame));
    // Counted before the check, so a rejected frame uses up a number as well.
    ++s.frame;
    // A rejection is logged only when it differs from the last one logged: the codes 4, 4, 1 give
    // two lines. An accepted frame in between does not clear the memory, so 4, accepted, 4 gives
    // one.
    if (const std::uint64_t rejected = Fsr3::CheckUpscalerDispatch(&s.desc, &d); rejected != 0) {
        if (rejected != s.last_rejection) {
            s.last_rejection = rejected;
            LOG_ERROR(Render_Vulkan, "Orvane upscaler: FSR 3.1 rejects the frame ({:#x})",
                      rejected);
        }
        return s.into_target;
    }
    if (const std::int32_t failed = Fsr3::DispatchUpscaler(s.context, &d); failed != Fsr3::Ok) {
        Upscaler::LogFailureOnce(fmt::format("FSR 3.1 dispatch failed ({})", failed));
    }
    return s.into_target;
}

void Release() {
    State& s = TheState();
    Fsr3::DestroyUpscaler(s.context);
    s.context = nullptr;
    s.replacement = false;
    s.into_target = false;
}

// Tells whether the context could write the picture, whatever the sharpening: with sharpening on,
// into_target is false while this stays true.
bool DirectOutput() {
    const State& s = TheState();
    return s.context != nullptr && s.replacement;
}

} // namespace Orvane::UpscalerFsr31
