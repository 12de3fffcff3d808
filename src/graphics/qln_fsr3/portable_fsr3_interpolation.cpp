// The interpolation context: the bridge's own optical flow (block motion from the luma of two
// pictures) and frame interpolation (the motion-compensated blend of the two), with the images
// they share, the previous frame's interpolation source, and the views and descriptor sets of
// the caller's images, kept per combination of images until the context goes.
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "graphics/qln_fsr3/bridge_passes.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/portable_fsr3_gpu.h"
#include "graphics/qln_fsr3/vulkan_shim.h"
#include "shaders/fsr3_frame_interpolation_spv.h"
#include "shaders/fsr3_optical_flow_spv.h"

namespace Orvane::PortableFsr3 {

namespace {

constexpr std::uint32_t PassGroupSize = 8;
using Gpu::FlowConstants;
using Gpu::InterpolateConstants;
constexpr std::uint32_t FlowBlock = 8;
// Distinct image combinations one context binds; a renderer cycles through a few.
constexpr std::size_t MaxCallerSets = 16;

// The picture formats the effects take, as source and as output.
constexpr std::array<VkFormat, 9> SurfaceFormats{
    VK_FORMAT_R8G8B8A8_UNORM,           VK_FORMAT_R8G8B8A8_SRGB,
    VK_FORMAT_B8G8R8A8_UNORM,           VK_FORMAT_B8G8R8A8_SRGB,
    VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2R10G10B10_UNORM_PACK32,
    VK_FORMAT_B10G11R11_UFLOAT_PACK32,  VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R32G32B32A32_SFLOAT,
};

bool IsSurfaceFormat(std::uint32_t format) {
    for (const VkFormat f : SurfaceFormats) {
        if (static_cast<std::uint32_t>(f) == format) {
            return true;
        }
    }
    return false;
}

enum SharedSlot : std::size_t {
    FlowVector,
    SceneChange,
    DilatedDepth,
    DilatedMotion,
    PreviousDepth,
    SharedCount,
};

} // namespace

// The context's own records; named, as the context that holds them is.
namespace Parts {

// Views of up to three of the caller's images and the set that binds them.
struct CallerSet {
    std::array<VkImage, 3> images;
    std::array<std::uint32_t, 3> formats;
    std::array<VkImageLayout, 3> layouts;
    std::array<VkImageView, 3> views;
    PassSet set;
};

struct SetCache {
    std::array<CallerSet, MaxCallerSets> sets{};
    std::size_t count = 0;
};

} // namespace Parts

struct InterpolationContext {
    std::uint64_t tag = InterpolationTag;
    BackendDesc backend{};
    InterpolationContextDesc desc{};
    Gpu::Target target{};
    PFN_vkCmdUpdateBuffer cmdUpdateBuffer = nullptr;
    ComputePass flowPass{};
    ComputePass interpolatePass{};
    Gpu::OwnBuffer flowConstants{};
    Gpu::OwnBuffer interpolateConstants{};
    std::array<Gpu::OwnImage, SharedCount> shared{};
    // The last dispatched frame's interpolation source, which the next frame is compared with.
    Gpu::OwnImage previous{};
    std::array<VkImageView, 3> ownViews{};
    Parts::SetCache flowSets;
    Parts::SetCache interpolateSets;
    bool opticalFlowCreated = false;
    bool interpolationCreated = false;
    // The context's own images have left their undefined layout.
    bool imagesReady = false;
    // The previous image holds a picture.
    bool havePrevious = false;
    bool prepared = false;
    bool dispatched = false;
    std::uint64_t preparedFrameId = 0;
    std::uint32_t preparedRenderWidth = 0;
    std::uint32_t preparedRenderHeight = 0;
    std::uint64_t sourceImage = 0;
    bool preparedReset = false;
    std::mutex mutex;
};

namespace {

using Parts::CallerSet;
using Parts::SetCache;

void Report(const InterpolationContext& c, std::uint32_t type, const wchar_t* message) {
    if ((c.desc.flags & ContextDebug) != 0) {
        PrintEffectMessage(type, message);
    }
}

void DestroySets(InterpolationContext& c, SetCache& cache) {
    for (std::size_t i = 0; i < cache.count; ++i) {
        DestroyPassSet(&cache.sets[i].set);
        for (VkImageView& view : cache.sets[i].views) {
            if (view != VK_NULL_HANDLE) {
                vkDestroyImageView(c.target.device, view, c.target.allocator);
                view = VK_NULL_HANDLE;
            }
        }
    }
    cache.count = 0;
}

// Everything the context made, in reverse order; the object itself stays.
void Release(InterpolationContext& c) {
    DestroySets(c, c.interpolateSets);
    DestroySets(c, c.flowSets);
    for (VkImageView& view : c.ownViews) {
        if (view != VK_NULL_HANDLE) {
            vkDestroyImageView(c.target.device, view, c.target.allocator);
            view = VK_NULL_HANDLE;
        }
    }
    Gpu::DestroyImage(c.target, c.previous);
    for (Gpu::OwnImage& image : c.shared) {
        Gpu::DestroyImage(c.target, image);
    }
    Gpu::DestroyBuffer(c.target, c.interpolateConstants);
    Gpu::DestroyBuffer(c.target, c.flowConstants);
    DestroyComputePass(&c.interpolatePass);
    DestroyComputePass(&c.flowPass);
    c.interpolationCreated = false;
    c.opticalFlowCreated = false;
}

std::int32_t MakePass(InterpolationContext& c, const std::uint32_t* words, std::uint64_t count,
                      ComputePass* pass) {
    const ComputePassDesc desc{sizeof(ComputePassDesc), 0,     c.target.device,
                               c.target.allocator,      words, count};
    return CreateComputePass(&desc, pass);
}

// The optical flow: its pass, constants and the two images it writes.
std::int32_t CreateOpticalFlow(InterpolationContext& c) {
    std::int32_t result = MakePass(c, Shaders::fsr3_optical_flow_spv,
                                   std::size(Shaders::fsr3_optical_flow_spv), &c.flowPass);
    if (result == Ok) {
        result = Gpu::CreateConstants(c.target, sizeof(FlowConstants), c.flowConstants);
    }
    c.shared[FlowVector] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R16G16_SINT, 0,
                            "portable FSR3 optical-flow vector"};
    c.shared[SceneChange] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R32_UINT, 0,
                             "portable FSR3 optical-flow scene change"};
    const std::uint32_t blocks_x = (c.desc.maxOutputWidth + FlowBlock - 1) / FlowBlock;
    const std::uint32_t blocks_y = (c.desc.maxOutputHeight + FlowBlock - 1) / FlowBlock;
    if (result == Ok) {
        result = Gpu::CreateImage(c.target, c.shared[FlowVector], blocks_x, blocks_y);
    }
    if (result == Ok) {
        result = Gpu::CreateImage(c.target, c.shared[SceneChange], 3, 1);
    }
    c.opticalFlowCreated = result == Ok;
    return result;
}

std::int32_t CreateFrameInterpolation(InterpolationContext& c) {
    std::int32_t result =
        MakePass(c, Shaders::fsr3_frame_interpolation_spv,
                 std::size(Shaders::fsr3_frame_interpolation_spv), &c.interpolatePass);
    if (result == Ok) {
        result =
            Gpu::CreateConstants(c.target, sizeof(InterpolateConstants), c.interpolateConstants);
    }
    c.shared[DilatedDepth] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R32_SFLOAT, 0,
                              "portable FSR3 FI dilated depth"};
    c.shared[DilatedMotion] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R16G16_SFLOAT, 0,
                               "portable FSR3 FI dilated motion vectors"};
    c.shared[PreviousDepth] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R32_UINT, 0,
                               "portable FSR3 FI reconstructed previous depth"};
    for (std::size_t slot = DilatedDepth; slot <= PreviousDepth && result == Ok; ++slot) {
        result = Gpu::CreateImage(c.target, c.shared[slot], c.desc.maxRenderWidth,
                                  c.desc.maxRenderHeight);
    }
    c.previous = {VK_NULL_HANDLE, VK_NULL_HANDLE, static_cast<VkFormat>(c.desc.sourceFormat), 0,
                  "portable FSR3 FI previous interpolation source"};
    if (result == Ok) {
        result =
            Gpu::CreateImage(c.target, c.previous, c.desc.maxOutputWidth, c.desc.maxOutputHeight,
                             VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    }
    if (result == Ok) {
        result = Gpu::MakeView(c.target, c.previous.image, c.previous.format, &c.ownViews[0]);
    }
    if (result == Ok) {
        result = Gpu::MakeView(c.target, c.shared[FlowVector].image, c.shared[FlowVector].format,
                               &c.ownViews[1]);
    }
    if (result == Ok) {
        result = Gpu::MakeView(c.target, c.shared[SceneChange].image, c.shared[SceneChange].format,
                               &c.ownViews[2]);
    }
    c.interpolationCreated = result == Ok;
    return result;
}

// The set of this call's caller images: a kept one, or one made now.
template <typename Resources>
std::int32_t FindSet(InterpolationContext& c, SetCache& cache, const ComputePass& pass,
                     const std::array<const Resource*, 3>& caller,
                     const std::array<VkImageLayout, 3>& layouts, std::size_t used,
                     const Resources& make_resources, VkDescriptorSet* out) {
    for (std::size_t i = 0; i < cache.count; ++i) {
        const CallerSet& s = cache.sets[i];
        bool same = true;
        for (std::size_t k = 0; k < used; ++k) {
            same = same && s.images[k] == reinterpret_cast<VkImage>(caller[k]->image) &&
                   s.formats[k] == caller[k]->format && s.layouts[k] == layouts[k];
        }
        if (same) {
            *out = s.set.set;
            return Ok;
        }
    }
    // Sets may still be in flight, so none is given up for a new combination.
    if (cache.count == MaxCallerSets) {
        return Unsupported;
    }
    CallerSet s{};
    std::int32_t result = Ok;
    for (std::size_t k = 0; k < used && result == Ok; ++k) {
        s.images[k] = reinterpret_cast<VkImage>(caller[k]->image);
        s.formats[k] = caller[k]->format;
        s.layouts[k] = layouts[k];
        result =
            Gpu::MakeView(c.target, s.images[k], static_cast<VkFormat>(s.formats[k]), &s.views[k]);
    }
    if (result == Ok) {
        const auto resources = make_resources(s.views);
        result = CreatePassSet(&pass, resources.data(),
                               static_cast<std::uint32_t>(resources.size()), &s.set);
    }
    if (result != Ok) {
        for (VkImageView view : s.views) {
            if (view != VK_NULL_HANDLE) {
                vkDestroyImageView(c.target.device, view, c.target.allocator);
            }
        }
        return result;
    }
    cache.sets[cache.count++] = s;
    *out = s.set.set;
    return Ok;
}

// An image the context can take as a picture of `format`: whole, of the maximum output size,
// readable by copies and shaders.
bool UsableSource(const InterpolationContext& c, const Resource& r, std::uint32_t format) {
    constexpr std::uint32_t usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    return r.size >= sizeof(Resource) && r.image != 0 && r.format == format &&
           r.width >= c.desc.maxOutputWidth && r.height >= c.desc.maxOutputHeight &&
           r.mipLevels != 0 && r.arrayLayers == 1 && (r.usage & usage) == usage &&
           r.state < StateCount;
}

bool UsableOutput(const InterpolationContext& c, const Resource& r) {
    constexpr std::uint32_t usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    return r.size >= sizeof(Resource) && r.image != 0 && r.format == c.desc.outputFormat &&
           r.width >= c.desc.maxOutputWidth && r.height >= c.desc.maxOutputHeight &&
           r.mipLevels != 0 && r.arrayLayers == 1 && (r.usage & usage) == usage &&
           r.state < StateCount;
}

VkImageMemoryBarrier Own(VkImage image, VkImageLayout from, VkAccessFlags src, VkAccessFlags dst,
                         VkImageLayout to = VK_IMAGE_LAYOUT_GENERAL) {
    return Gpu::Transition(image, from, to, src, dst);
}

VkImageMemoryBarrier Caller(const Resource& r, VkImageLayout to, VkAccessFlags dst) {
    return Gpu::Transition(reinterpret_cast<VkImage>(r.image), Gpu::StateLayout(r.state), to,
                           VK_ACCESS_MEMORY_WRITE_BIT, dst);
}

// The barrier back to the state the caller handed the image over in.
VkImageMemoryBarrier Back(const VkImageMemoryBarrier& there) {
    VkImageMemoryBarrier back = there;
    std::swap(back.oldLayout, back.newLayout);
    back.srcAccessMask = there.dstAccessMask | VK_ACCESS_SHADER_WRITE_BIT;
    back.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    return back;
}

void Barrier(VkCommandBuffer cmd, VkPipelineStageFlags from, VkPipelineStageFlags to,
             const VkBufferMemoryBarrier* buffer, const VkImageMemoryBarrier* images,
             std::uint32_t count) {
    vkCmdPipelineBarrier(cmd, from, to, 0, 0, nullptr, buffer != nullptr ? 1 : 0, buffer, count,
                         images);
}

} // namespace

void PrintEffectMessage(std::uint32_t type, const wchar_t* message) {
    std::fprintf(stderr, "%ls%ls\n",
                 type == 0 ? L"portable FSR3 error: " : L"portable FSR3 warning: ",
                 message != nullptr ? message : L"(no message)");
}

std::int32_t CreateInterpolation(const BackendDesc* backend, const InterpolationContextDesc* desc,
                                 InterpolationContext** out) {
    if (const std::int32_t result = Gpu::CheckCreate(backend, desc, out); result != Ok) {
        return result;
    }
    if (CheckInterpolationContext(desc) != FlagNone || desc->flags > ContextFlagsMax ||
        !IsSurfaceFormat(desc->sourceFormat) || !IsSurfaceFormat(desc->outputFormat)) {
        return Invalid;
    }
    DeviceCaps caps{};
    if (const std::int32_t result =
            Gpu::QueryFor(*backend, desc->maxOutputWidth, desc->maxOutputHeight, &caps);
        result != Ok) {
        return result;
    }
    if (caps.upscalerSupported != 1) {
        return Unsupported;
    }
    // The interpolated picture is written by a shader and the source read by one.
    const auto gpu = reinterpret_cast<VkPhysicalDevice>(backend->physicalDevice);
    VkFormatProperties output{};
    vkGetPhysicalDeviceFormatProperties(gpu, static_cast<VkFormat>(desc->outputFormat), &output);
    VkFormatProperties source{};
    vkGetPhysicalDeviceFormatProperties(gpu, static_cast<VkFormat>(desc->sourceFormat), &source);
    if ((output.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) == 0 ||
        (source.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) == 0) {
        return Unsupported;
    }
    InterpolationContext* c = nullptr;
    std::int32_t result = Gpu::NewContext(*backend, *desc, &c);
    if (result != Ok) {
        return result;
    }
    result = CreateOpticalFlow(*c);
    if (result == Ok) {
        result = CreateFrameInterpolation(*c);
    }
    if (result != Ok) {
        Release(*c);
        delete c;
        return result;
    }
    *out = c;
    return Ok;
}

std::int32_t PrepareInterpolation(InterpolationContext* context,
                                  const InterpolationPrepareDesc* prepare, const Resource* source) {
    if (context == nullptr || prepare == nullptr || source == nullptr) {
        return NullArgument;
    }
    InterpolationContext& c = *context;
    if (c.tag != InterpolationTag || !c.opticalFlowCreated || !c.interpolationCreated ||
        CheckInterpolationPrepare(&c.desc, prepare) != FlagNone) {
        return Invalid;
    }
    if (!UsableSource(c, *source, c.desc.sourceFormat)) {
        Report(c, 0, L"PrepareInterpolation: the interpolation source is not a usable picture");
        return Invalid;
    }
    std::lock_guard lock(c.mutex);
    const VkImageLayout source_layout = Gpu::ReadLayout(source->state);
    VkDescriptorSet set = VK_NULL_HANDLE;
    const std::int32_t found = FindSet(
        c, c.flowSets, c.flowPass, {source, nullptr, nullptr}, {source_layout}, 1,
        [&c, source_layout](const std::array<VkImageView, 3>& views) {
            return std::array<PassResource, 5>{{
                {"cbOF", VK_NULL_HANDLE, 0, 0, c.flowConstants.buffer, 0, sizeof(FlowConstants)},
                {"r_input_color", views[0], static_cast<std::uint32_t>(source_layout), 0,
                 VK_NULL_HANDLE, 0, 0},
                {"r_previous_color", c.ownViews[0], VK_IMAGE_LAYOUT_GENERAL, 0, VK_NULL_HANDLE, 0,
                 0},
                {"rw_optical_flow", c.ownViews[1], VK_IMAGE_LAYOUT_GENERAL, 0, VK_NULL_HANDLE, 0,
                 0},
                {"rw_scene_change", c.ownViews[2], VK_IMAGE_LAYOUT_GENERAL, 0, VK_NULL_HANDLE, 0,
                 0},
            }};
        },
        &set);
    if (found != Ok) {
        Report(c, 0, L"PrepareInterpolation: too many different pictures to bind");
        return found;
    }
    const auto cmd = reinterpret_cast<VkCommandBuffer>(prepare->commandBuffer);
    const bool reset = prepare->reset != 0 || !c.havePrevious;
    if (!c.imagesReady) {
        std::array<VkImageMemoryBarrier, SharedCount + 1> first{};
        for (std::size_t i = 0; i < SharedCount; ++i) {
            first[i] = Own(c.shared[i].image, VK_IMAGE_LAYOUT_UNDEFINED, 0,
                           VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                               VK_ACCESS_TRANSFER_WRITE_BIT);
        }
        first[SharedCount] = Own(c.previous.image, VK_IMAGE_LAYOUT_UNDEFINED, 0,
                                 VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
        Barrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, nullptr,
                first.data(), static_cast<std::uint32_t>(first.size()));
        c.imagesReady = true;
    }
    // The counts start from nothing each frame; the last frame's interpolation may still read
    // them and the vectors.
    const VkImageMemoryBarrier to_clear =
        Own(c.shared[SceneChange].image, VK_IMAGE_LAYOUT_GENERAL,
            VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    Barrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, nullptr,
            &to_clear, 1);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd, c.shared[SceneChange].image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1,
                         &whole);

    const std::int32_t blocks_x =
        static_cast<std::int32_t>((c.desc.maxOutputWidth + FlowBlock - 1) / FlowBlock);
    const std::int32_t blocks_y =
        static_cast<std::int32_t>((c.desc.maxOutputHeight + FlowBlock - 1) / FlowBlock);
    const FlowConstants constants{
        {static_cast<std::int32_t>(c.desc.maxOutputWidth),
         static_cast<std::int32_t>(c.desc.maxOutputHeight)},
        {blocks_x, blocks_y},
        reset ? 1u : 0u,
        {},
    };
    VkBufferMemoryBarrier visible{};
    Gpu::WriteConstants(cmd, c.cmdUpdateBuffer, c.flowConstants, &constants, sizeof(constants),
                        &visible);
    const std::array<VkImageMemoryBarrier, 3> before{
        Caller(*source, source_layout, VK_ACCESS_SHADER_READ_BIT),
        Own(c.shared[SceneChange].image, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT),
        Own(c.shared[FlowVector].image, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT,
            VK_ACCESS_SHADER_WRITE_BIT),
    };
    Barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, &visible,
            before.data(), static_cast<std::uint32_t>(before.size()));
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, c.flowPass.pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, c.flowPass.pipelineLayout, 0, 1,
                            &set, 0, nullptr);
    vkCmdDispatch(cmd, (static_cast<std::uint32_t>(blocks_x) + PassGroupSize - 1) / PassGroupSize,
                  (static_cast<std::uint32_t>(blocks_y) + PassGroupSize - 1) / PassGroupSize, 1);
    const std::array<VkImageMemoryBarrier, 3> after{
        Back(before[0]),
        Own(c.shared[SceneChange].image, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT),
        Own(c.shared[FlowVector].image, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT),
    };
    Barrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, nullptr,
            after.data(), static_cast<std::uint32_t>(after.size()));

    c.prepared = true;
    c.dispatched = false;
    c.preparedFrameId = prepare->frameId;
    c.preparedRenderWidth = prepare->renderWidth;
    c.preparedRenderHeight = prepare->renderHeight;
    c.sourceImage = source->image;
    c.preparedReset = reset;
    return Ok;
}

std::int32_t DispatchInterpolation(InterpolationContext* context,
                                   const InterpolationDispatchDesc* dispatch) {
    if (context == nullptr || dispatch == nullptr) {
        return NullArgument;
    }
    InterpolationContext& c = *context;
    if (c.tag != InterpolationTag || !c.interpolationCreated ||
        CheckInterpolationDispatch(&c.desc, dispatch) != FlagNone) {
        return Invalid;
    }
    std::lock_guard lock(c.mutex);
    if (!c.prepared) {
        Report(c, 0, L"DispatchInterpolation: no frame was prepared");
        return Invalid;
    }
    if (c.dispatched) {
        Report(c, 0, L"DispatchInterpolation: the prepared frame was dispatched already");
        return Invalid;
    }
    if (dispatch->frameId != c.preparedFrameId) {
        Report(c, 0, L"DispatchInterpolation: the frame id is not the prepared one");
        return Invalid;
    }
    const Resource& present = dispatch->presentColor;
    const Resource& hudless = dispatch->hudlessColor.image != 0 ? dispatch->hudlessColor : present;
    if (!UsableSource(c, hudless, c.desc.sourceFormat) || hudless.image != c.sourceImage ||
        !UsableSource(c, present, c.desc.sourceFormat) || !UsableOutput(c, dispatch->output)) {
        Report(c, 0,
               L"DispatchInterpolation: the pictures are not the prepared ones or not usable");
        return Invalid;
    }
    const Resource& output = dispatch->output;
    const bool one_picture = hudless.image == present.image;
    const VkImageLayout present_layout = Gpu::ReadLayout(present.state);
    const VkImageLayout hudless_layout = Gpu::ReadLayout(hudless.state);
    VkDescriptorSet set = VK_NULL_HANDLE;
    const std::int32_t found = FindSet(
        c, c.interpolateSets, c.interpolatePass, {&present, &hudless, &output},
        {present_layout, hudless_layout, VK_IMAGE_LAYOUT_GENERAL}, 3,
        [&c, present_layout, hudless_layout](const std::array<VkImageView, 3>& views) {
            return std::array<PassResource, 7>{{
                {"cbFI", VK_NULL_HANDLE, 0, 0, c.interpolateConstants.buffer, 0,
                 sizeof(InterpolateConstants)},
                {"r_present_color", views[0], static_cast<std::uint32_t>(present_layout), 0,
                 VK_NULL_HANDLE, 0, 0},
                {"r_hudless_color", views[1], static_cast<std::uint32_t>(hudless_layout), 0,
                 VK_NULL_HANDLE, 0, 0},
                {"r_previous_interpolation_source", c.ownViews[0], VK_IMAGE_LAYOUT_GENERAL, 0,
                 VK_NULL_HANDLE, 0, 0},
                {"r_optical_flow", c.ownViews[1], VK_IMAGE_LAYOUT_GENERAL, 0, VK_NULL_HANDLE, 0, 0},
                {"r_scene_change", c.ownViews[2], VK_IMAGE_LAYOUT_GENERAL, 0, VK_NULL_HANDLE, 0, 0},
                {"rw_output", views[2], VK_IMAGE_LAYOUT_GENERAL, 0, VK_NULL_HANDLE, 0, 0},
            }};
        },
        &set);
    if (found != Ok) {
        Report(c, 0, L"DispatchInterpolation: too many different pictures to bind");
        return found;
    }
    const auto cmd = reinterpret_cast<VkCommandBuffer>(dispatch->commandBuffer);
    const bool reset = dispatch->reset != 0 || c.preparedReset;
    const InterpolateConstants constants{
        {static_cast<std::int32_t>(dispatch->outputWidth),
         static_cast<std::int32_t>(dispatch->outputHeight)},
        {dispatch->rectX, dispatch->rectY},
        {dispatch->rectX + dispatch->rectWidth, dispatch->rectY + dispatch->rectHeight},
        reset ? 1u : 0u,
        0,
    };
    VkBufferMemoryBarrier visible{};
    Gpu::WriteConstants(cmd, c.cmdUpdateBuffer, c.interpolateConstants, &constants,
                        sizeof(constants), &visible);
    std::array<VkImageMemoryBarrier, 3> before{
        Caller(output, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT),
        Caller(present, present_layout, VK_ACCESS_SHADER_READ_BIT),
        Caller(hudless, hudless_layout, VK_ACCESS_SHADER_READ_BIT),
    };
    const std::uint32_t count = one_picture ? 2 : 3;
    Barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, &visible,
            before.data(), count);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, c.interpolatePass.pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, c.interpolatePass.pipelineLayout,
                            0, 1, &set, 0, nullptr);
    vkCmdDispatch(
        cmd, (static_cast<std::uint32_t>(dispatch->rectWidth) + PassGroupSize - 1) / PassGroupSize,
        (static_cast<std::uint32_t>(dispatch->rectHeight) + PassGroupSize - 1) / PassGroupSize, 1);

    // This frame's source becomes the next frame's previous picture.
    const VkImageMemoryBarrier& hudless_read = before[one_picture ? 1 : 2];
    std::array<VkImageMemoryBarrier, 2> to_copy{
        Gpu::Transition(hudless_read.image, hudless_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                        VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT),
        Own(c.previous.image, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL),
    };
    Barrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, nullptr,
            to_copy.data(), 2);
    VkImageCopy copy{};
    copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.dstSubresource = copy.srcSubresource;
    copy.extent = {c.desc.maxOutputWidth, c.desc.maxOutputHeight, 1};
    vkCmdCopyImage(cmd, hudless_read.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, c.previous.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    std::array<VkImageMemoryBarrier, 4> after{
        Back(before[0]),
        Gpu::Transition(hudless_read.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                        Gpu::StateLayout(hudless.state), VK_ACCESS_TRANSFER_READ_BIT,
                        VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT),
        Own(c.previous.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT),
        Back(before[1]),
    };
    Barrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, nullptr, after.data(), one_picture ? 3 : 4);
    c.havePrevious = true;
    c.dispatched = true;
    return Ok;
}

std::int32_t DestroyInterpolation(InterpolationContext* context) {
    return Gpu::DestroyContext(context, InterpolationTag, [](auto& c) { Release(c); });
}

} // namespace Orvane::PortableFsr3
