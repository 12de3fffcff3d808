// The upscaler: draws the world below the picture size and brings it up to size with a temporal
// upscaler (FSR 3.1, FSR 4, DLSS or SGSR 2), or leaves the game's antialiasing in charge. It
// chooses the kind from the settings and the GPU, adds the device features the kinds need, sets
// the render size, the sub-pixel jitter and the texture level-of-detail bias, resets the history
// after time gaps and camera cuts, remakes its context when the sizes change, and records the
// upscale of each frame inside the look's antialias step.
//
// Render thread only, but for RenderSize, which the capture calls on game threads (it reads only
// the scale, an atomic), and LodBias.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/orvane/upscalers/frame_generation.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
struct Image;
} // namespace Orvane

namespace Orvane::Upscaler {

// "FSR 3.1", "FSR 4", "DLSS", "XeSS", "SGSR 2" for kinds 1 to 5, else "off".
std::string_view DisplayName(std::uint32_t kind);

// While the instance is prepared: the instance extensions the chosen upscaler needs.
void ExtendInstance(std::vector<const char*>& extensions, std::uint32_t api_version,
                    Device& device);
// With the finished device create info of the chosen GPU, just before the device is made: adds
// the features and extensions the chosen upscaler and frame generation need (the extension list
// is then the module's own copy). Nothing while both are off.
void ExtendDevice(vk::Instance instance, vk::PhysicalDevice gpu, Device& device,
                  VkDeviceCreateInfo& info, VkPhysicalDeviceFeatures2& features,
                  VkPhysicalDeviceVulkan11Features& v11, VkPhysicalDeviceVulkan12Features& v12,
                  VkPhysicalDeviceVulkan13Features& v13);
void OnDeviceCreated(const Device& device);
// Whether ExtendDevice enabled compute-shader derivatives.
bool HasComputeDerivatives();
// What the device being made enables of what FSR 4 needs, one byte (0 or 1) each:
// shaderFloat16, shaderFloat64, shaderInt8, shaderInt16, shaderInt64, shaderIntegerDotProduct,
// subgroupSizeControl, storageBuffer8BitAccess, uniformAndStorageBuffer8BitAccess,
// storageBuffer16BitAccess, uniformAndStorageBuffer16BitAccess, shaderImageGatherExtended,
// shaderStorageImageExtendedFormats, shaderStorageImageReadWithoutFormat,
// shaderStorageImageWriteWithoutFormat, compute derivatives (twice: any and linear groups) and
// quad derivatives. Written by ExtendDevice.
std::array<std::uint8_t, 18> Fsr4Device();

// Chooses and starts the upscaler of the settings, or none (a refused kind is logged and gives
// kind 0). False only when the input-copy objects cannot be made.
bool Start(const Device& device, Memory& memory, vk::Extent2D output);
// The render size for an output size under the current scale; never 0 in either axis.
vk::Extent2D RenderSize(vk::Extent2D output);
// log2(1 / scale) - 1 while an upscaler is on, else 0.
float LodBias();
// Keeps the context (resetting its history) or makes it anew for the sizes; false when the
// upscaler's images could not be made. A context that cannot be made turns the upscaler off.
bool Resize(vk::Extent2D render, vk::Extent2D output);
// The scene depth and the motion vectors, at render size.
void BindInputs(vk::Image depth, vk::ImageView depth_view, vk::Image motion,
                vk::ImageView motion_view);
// The colour the upscaler reads: the look's toned image.
void BindColor(vk::Image image, vk::ImageView view, std::uint32_t format);
// The view of the image the upscaler writes when it does not write the picture itself.
vk::ImageView OutputView();
bool IsOn();
// The active kind; 0 while off.
std::uint32_t ActiveKind();

// The render thread's frame counter and frames in flight, every frame.
void SetFrame(std::uint64_t frame, std::uint32_t frames_in_flight);
// Every drawn frame, with the bytes of its scene slot once the camera motion is in them: resets
// the history after a gap or a camera cut, takes the frame time and camera values, and moves the
// jitter on.
void BeginFrame(const std::uint8_t* slot);
// This frame's sub-pixel jitter in render pixels, each in [-0.5, 0.5); (0, 0) while off.
std::array<float, 2> Jitter();
struct CameraValues {
    float near_plane = 0.0f;
    float far_plane = 0.0f;
    // Radians.
    float vertical_angle = 0.0f;
    // Milliseconds between the last two BeginFrame calls, at most 200.
    float frame_time = 0.0f;
    // BeginFrame of this frame asked for a history reset.
    bool reset = false;
};
CameraValues CameraInfo();
// The viewport of the world's draws over an extent: flipped vertically (its origin at the
// bottom), moved by this frame's jitter in pixels when `jittered` is set.
vk::Viewport JitteredViewport(vk::Extent2D extent, bool jittered);

// Records the upscale of this frame into the picture (R8G8B8A8_UNORM at output size, in the
// general layout); true when it wrote the finished picture itself, false when the caller still
// copies (and sharpens) the output image into the picture, or when nothing was recorded.
bool Record(vk::CommandBuffer cmd, vk::Image target, vk::ImageView target_view);
// The input copy of the kinds that read copies of the inputs (DLSS, FSR 4 when it copies).
void CopyInputs(vk::CommandBuffer cmd);
// True when the context must be made again for the change (the next Resize then remakes it).
bool SetSharpening(bool on);
// Logs the reason and switches the upscaler off for the rest of the run.
void TurnOff(std::string_view reason);
// A frame's failure, logged once between two resizes.
void LogFailureOnce(std::string_view text);

} // namespace Orvane::Upscaler

namespace Orvane::UpscalerDetail {

// What the vendor kinds (1 FSR 3.1, 2 FSR 4, 3 DLSS) answer the core. Their own parts come
// later; until then these stand in for them: the program's answers say that this build cannot
// run them, and tests put in answers of their own.
struct VendorParts {
    // Start: FSR 3.1's device query said yes.
    bool fsr3_supported = false;
    // Start: DLSS started with the device; else why not (a text starting with "DLSS").
    bool dlss_ready = false;
    std::string dlss_off_reason = "DLSS is not in this build";
    // Device set-up of DLSS: its instance and device extensions, and its start once the device
    // exists.
    std::function<void(std::vector<const char*>& extensions, const Device& device)>
        dlss_extend_instance;
    std::function<void(vk::Instance instance, vk::PhysicalDevice gpu, VkDeviceCreateInfo& info,
                       const Device& device)>
        dlss_extend_device;
    std::function<void(const Device& device)> dlss_device_created;
    struct Made {
        // Empty when the context was made, else the reason the upscaler turns off with.
        std::string failure;
        // DLSS: start-up commands were recorded into `startup` and wait for the next Resize.
        bool startup_pending = false;
    };
    // Make: the kind's context for the sizes. `startup` is DLSS's start-up command buffer.
    std::function<Made(std::uint32_t kind, vk::Extent2D render, vk::Extent2D output,
                       vk::CommandPool startup_pool, vk::CommandBuffer startup)>
        make;
    // FSR 4 reads the scene images itself rather than copies of them.
    bool fsr4_reads_scene = false;
    // The contexts have a variant that writes the picture itself while sharpening is off
    // (direct_output_now, when set, is asked at the time instead).
    bool direct_output = false;
    std::function<bool()> direct_output_now;
    // Record: the kind's dispatch into the output image (or the target); true when it wrote the
    // target.
    std::function<bool(std::uint32_t kind, vk::CommandBuffer cmd, vk::Image target,
                       vk::ImageView target_view, vk::Image output)>
        record;
    // Release: the kind's context goes.
    std::function<void(std::uint32_t kind)> release;
};
// nullopt: the program's answers.
void UseVendorParts(std::optional<VendorParts> parts);
// The program's parts; with a device, also its answers at Start (FSR 3.1's device query,
// whether DLSS started).
VendorParts ProgramParts(const Device* device);

// What the vendor kinds read of the core for their make and record.
struct Frame {
    const Device* device = nullptr;
    std::uint32_t quality = 1;
    bool sharpening = false;
    vk::Extent2D render;
    vk::Extent2D output;
    std::array<float, 2> jitter{};
    bool reset = false;
    Upscaler::CameraValues camera;
    vk::Image color;
    std::uint32_t color_format = 0;
    vk::Image depth;
    vk::Image motion;
    vk::Image output_image;
    vk::ImageView output_view;
    // Colour, motion and depth copies.
    std::array<vk::Image, 3> copies{};
    std::array<vk::ImageView, 3> copy_views{};
};
Frame CurrentFrame();

// For the look's tests: in place of the upscaler, one that is on, whose output image has the
// view `output` and whose Record answers `writes_picture` (nullopt: the upscaler itself).
struct StandIn {
    vk::ImageView output;
    bool writes_picture = false;
};
void UseStandIn(std::optional<StandIn> stand_in);
// The stand-in's Record calls since the last call.
std::uint32_t TakeRecords();

// For tests: the steady clock BeginFrame reads, in nanoseconds (nullopt: the real one).
void UseClock(std::optional<std::function<std::int64_t()>> clock);
// For tests: the jitter phases of the current context, the phase index and whether the next
// Record resets the history.
std::int32_t Phases();
std::int32_t PhaseIndex();
bool ResetPending();
// For tests: the three copy images (colour, motion, depth), null while not made.
std::array<vk::Image, 3> CopyImages();
// For tests: whether DLSS's start-up commands wait for the next Resize.
bool StartupPending();
// For tests: back to the state before any Start (what was made is left alone).
void Forget();

} // namespace Orvane::UpscalerDetail
