// What the bridge's contexts share on the GPU side: their own images and constants buffers, views
// of the caller's images, and the layouts the caller's resource states stand for.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "graphics/qln_fsr3/bridge_passes.h"
#include "graphics/qln_fsr3/portable_fsr3.h"

namespace Orvane::PortableFsr3::Gpu {

struct Target {
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    const VkAllocationCallbacks* allocator = nullptr;
    // The back end's options allow lazily allocated memory types.
    bool lazyOk = false;
};
Target TargetOf(const BackendDesc& backend);

// The constants of the bridge's own interpolation passes, as their block lays them out; both
// interpolation contexts fill them.
struct InterpolationConstants {
    float renderSize[2];
    float outputSize[2];
    // From the caller's motion vectors to render pixels of (previous - current) position.
    float motionScale[2];
    std::int32_t blocks[2];
    std::int32_t quarterSize[2];
    std::int32_t rectOrigin[2];
    std::int32_t rectEnd[2];
    std::uint32_t inverted;
    std::uint32_t reset;
};
static_assert(sizeof(InterpolationConstants) == 64);

// The 8x8 blocks and the quarter-size luma texels over `size` pixels.
inline std::uint32_t InterpolationBlocks(std::uint32_t size) {
    return (size + 7) / 8;
}
inline std::uint32_t InterpolationQuarters(std::uint32_t size) {
    return (size + 3) / 4;
}

// The constants of a frame of `render` and `output` sizes (width, height); the rectangle stays
// empty.
inline InterpolationConstants MakeInterpolationConstants(const std::uint32_t render[2],
                                                         const std::uint32_t output[2],
                                                         const float motion_scale[2], bool inverted,
                                                         bool reset) {
    InterpolationConstants k{};
    for (int i = 0; i < 2; ++i) {
        k.renderSize[i] = static_cast<float>(render[i]);
        k.outputSize[i] = static_cast<float>(output[i]);
        k.motionScale[i] = motion_scale[i];
        k.blocks[i] = static_cast<std::int32_t>(InterpolationBlocks(output[i]));
        k.quarterSize[i] = static_cast<std::int32_t>(InterpolationQuarters(output[i]));
    }
    k.inverted = inverted ? 1u : 0u;
    k.reset = reset ? 1u : 0u;
    return k;
}

struct OwnImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkDeviceSize bytes = 0;
    const char* name = nullptr;
};
inline constexpr VkImageUsageFlags SharedUsage =
    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
// A 2D image of one level, in device memory where there is some. Nothing is left on failure.
std::int32_t CreateImage(const Target& t, OwnImage& image, std::uint32_t width,
                         std::uint32_t height, VkImageUsageFlags usage = SharedUsage);
void DestroyImage(const Target& t, OwnImage& image);
// Each view that is set, then each image with its view, cleared.
void DestroyViews(const Target& t, VkImageView* views, std::size_t count);
void DestroyImages(const Target& t, OwnImage* images, VkImageView* views, std::size_t count);

struct OwnBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize bytes = 0;
};
// A uniform buffer written with vkCmdUpdateBuffer.
std::int32_t CreateConstants(const Target& t, VkDeviceSize size, OwnBuffer& buffer);
void DestroyBuffer(const Target& t, OwnBuffer& buffer);

std::int32_t MakeView(const Target& t, VkImage image, VkFormat format, VkImageView* view,
                      VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT);

// The layout an image is in for the state the caller gives it.
VkImageLayout StateLayout(std::uint32_t state);
// A sampled input stays in its layout when a shader can read it there.
VkImageLayout ReadLayout(std::uint32_t state);
VkImageMemoryBarrier Transition(VkImage image, VkImageLayout from, VkImageLayout to,
                                VkAccessFlags src, VkAccessFlags dst,
                                VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT);
// Makes the constants of an earlier dispatch safe to overwrite, writes them, and leaves the
// buffer barrier that makes them visible to the pass in `visible`.
void WriteConstants(VkCommandBuffer cmd, PFN_vkCmdUpdateBuffer update, const OwnBuffer& buffer,
                    const void* data, VkDeviceSize size, VkBufferMemoryBarrier* visible);

inline PassResource ImageResource(const char* name, VkImageView view, VkImageLayout layout) {
    return {name, view, static_cast<std::uint32_t>(layout), 0, VK_NULL_HANDLE, 0, 0};
}

// The set of one pass: of everything a context can offer it, what its bindings name.
template <std::size_t N>
std::int32_t PassSetFor(const ComputePass& pass, const std::array<PassResource, N>& offered,
                        std::size_t count, PassSet* out) {
    std::array<PassResource, N> resources{};
    std::uint32_t used = 0;
    for (std::size_t k = 0; k < count; ++k) {
        for (std::uint32_t i = 0; i < pass.bindingCount; ++i) {
            if (std::strcmp(pass.bindings[i].name, offered[k].name) == 0) {
                resources[used++] = offered[k];
                break;
            }
        }
    }
    return CreatePassSet(&pass, resources.data(), used, out);
}

// Whether the device can make 2D images of that size at all.
bool FitsDevice(VkPhysicalDevice gpu, std::uint32_t width, std::uint32_t height);

// The checks every context creation starts with; `*out` is cleared first.
template <typename Desc, typename Context>
std::int32_t CheckCreate(const BackendDesc* backend, const Desc* desc, Context** out) {
    if (out == nullptr) {
        return NullArgument;
    }
    *out = nullptr;
    if (desc == nullptr || backend == nullptr) {
        return NullArgument;
    }
    if (backend->size < sizeof(BackendDesc) || desc->size < sizeof(Desc)) {
        return SizeTooSmall;
    }
    if (backend->physicalDevice == 0 || backend->device == 0 || backend->getDeviceProcAddr == 0) {
        return NullArgument;
    }
    return Ok;
}

// The device's capabilities for a context of that maximum output size: the query's own failure,
// or -6 when the device cannot make images that large.
std::int32_t QueryFor(const BackendDesc& backend, std::uint32_t max_width, std::uint32_t max_height,
                      DeviceCaps* caps);

// CheckCreate, then the description's own checks (`valid`; Invalid when it says no), then
// whether the device upscales at the description's maximum output size (else Unsupported).
template <typename Desc, typename Context, typename Valid>
std::int32_t CheckCreateOnDevice(const BackendDesc* backend, const Desc* desc, Context** out,
                                 Valid&& valid) {
    if (const std::int32_t result = CheckCreate(backend, desc, out); result != Ok) {
        return result;
    }
    if (!valid(*desc)) {
        return Invalid;
    }
    DeviceCaps caps{};
    if (const std::int32_t result =
            QueryFor(*backend, desc->maxOutputWidth, desc->maxOutputHeight, &caps);
        result != Ok) {
        return result;
    }
    return caps.upscalerSupported == 1 ? Ok : Unsupported;
}

// What every context starts with: its tag, copies of the descriptions, its target, the two
// commands the shim does not carry, its passes and its constants buffer.
template <std::uint64_t Tag, typename Desc, std::size_t PassCount>
struct ContextHead {
    std::uint64_t tag = Tag;
    BackendDesc backend{};
    Desc desc{};
    Target target{};
    PFN_vkCmdUpdateBuffer cmdUpdateBuffer = nullptr;
    PFN_vkCmdClearColorImage cmdClearColorImage = nullptr;
    std::array<ComputePass, PassCount> passes{};
    OwnBuffer constants{};
};

// A new context holding copies of the descriptions, its target and the update and clear
// commands (which the shim does not carry); nothing is left when it cannot be made.
template <typename Context, typename Desc>
std::int32_t NewContext(const BackendDesc& backend, const Desc& desc, Context** made) {
    auto* c = new (std::nothrow) Context;
    if (c == nullptr) {
        return OutOfMemory;
    }
    std::memcpy(&c->backend, &backend, sizeof(BackendDesc));
    std::memcpy(&c->desc, &desc, sizeof(Desc));
    c->target = TargetOf(backend);
    const auto lookup = reinterpret_cast<PFN_vkGetDeviceProcAddr>(backend.getDeviceProcAddr);
    c->cmdUpdateBuffer =
        reinterpret_cast<PFN_vkCmdUpdateBuffer>(lookup(c->target.device, "vkCmdUpdateBuffer"));
    c->cmdClearColorImage = reinterpret_cast<PFN_vkCmdClearColorImage>(
        lookup(c->target.device, "vkCmdClearColorImage"));
    if (c->cmdUpdateBuffer == nullptr || c->cmdClearColorImage == nullptr) {
        delete c;
        return Unsupported;
    }
    *made = c;
    return Ok;
}

// What a context's head made: its constants buffer and its passes.
template <typename Context>
void ReleaseHead(Context& c) {
    DestroyBuffer(c.target, c.constants);
    for (ComputePass& pass : c.passes) {
        DestroyComputePass(&pass);
    }
}

// The end of a context's creation: the context handed out through `out` when `result` is Ok;
// otherwise everything it made released and the object freed. Gives `result`.
template <typename Context, typename Release>
std::int32_t KeepContext(Context* context, std::int32_t result, Context** out, Release release) {
    if (result != Ok) {
        release(*context);
        delete context;
        return result;
    }
    *out = context;
    return Ok;
}

// Ends a context: the tag cleared and everything it made released under its mutex, then the
// object freed. Null is no context; a wrong tag is refused.
template <typename Context, typename Release>
std::int32_t DestroyContext(Context* context, std::uint64_t tag, Release release) {
    if (context == nullptr) {
        return Ok;
    }
    if (context->tag != tag) {
        return Invalid;
    }
    {
        std::lock_guard lock(context->mutex);
        context->tag = 0;
        release(*context);
    }
    delete context;
    return Ok;
}

} // namespace Orvane::PortableFsr3::Gpu
