// The upscaler context: the bridge's own upscale pass (the accumulate module of the table) with
// its constants buffer, the three images the context shares, and the views and descriptor sets
// of the caller's images, kept per combination of images until the context goes.
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "graphics/qln_fsr3/bridge_passes.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/portable_fsr3_gpu.h"
#include "graphics/qln_fsr3/vulkan_shim.h"

namespace Orvane::PortableFsr3 {

namespace {

constexpr std::uint32_t UpscalePass = 6;
constexpr std::uint32_t UpscalePermutation = 7;
// The permutation the context asks its upscale pass under, which an override must name: the
// upscaler's for inverted depth without sharpening, what the renderer creates.
constexpr std::uint32_t RequestPermutation = 20;
constexpr std::uint32_t GroupSize = 8;
struct ShaderOverride {
    std::uint32_t pass = 0;
    std::uint32_t permutation = 0;
    const std::uint32_t* words = nullptr;
    std::uint64_t wordCount = 0;
};
// Written only by the thread that creates the contexts, before it creates them.
ShaderOverride Override;

// Distinct image combinations one context binds; a renderer cycles through a few.
constexpr std::size_t MaxBoundSets = 16;

// The upscale pass's constants, as the shader's block lays them out.
struct Constants {
    float renderSize[2];
    float outputSize[2];
    float colorSize[2];
    float jitter[2];
    float preExposure;
    std::uint32_t hasExposure;
    std::uint32_t pad[2];
};
static_assert(sizeof(Constants) == 48);

} // namespace

// The context's own records; named, as the context that holds them is.
namespace Parts {

struct BoundSet {
    VkImage color, exposure, output;
    std::uint32_t colorFormat, exposureFormat, outputFormat;
    VkImageLayout colorLayout, exposureLayout;
    VkImageView views[3];
    PassSet set;
};

} // namespace Parts

struct UpscalerContext {
    using BoundSet = Parts::BoundSet;
    std::uint64_t tag = UpscalerTag;
    BackendDesc backend{};
    UpscalerContextDesc desc{};
    Gpu::Target target{};
    PFN_vkCmdUpdateBuffer cmdUpdateBuffer = nullptr;
    ComputePass pass{};
    Gpu::OwnBuffer constants{};
    std::array<Gpu::OwnImage, 3> shared{};
    // An override's own output-size images, its accumulated colour and its locks, with their
    // views; made only when an override is in use.
    std::array<Gpu::OwnImage, 2> accumulation{};
    std::array<VkImageView, 2> accumulationViews{};
    std::array<BoundSet, MaxBoundSets> sets{};
    std::size_t setCount = 0;
    bool created = false;
    bool firstDispatchDone = false;
    bool usedOverride = false;
    std::uint32_t overridePass = 0;
    std::mutex mutex;
};

namespace {

using Parts::BoundSet;

void DestroyBoundSet(UpscalerContext& c, BoundSet& bound) {
    DestroyPassSet(&bound.set);
    for (VkImageView& view : bound.views) {
        if (view != VK_NULL_HANDLE) {
            vkDestroyImageView(c.target.device, view, c.target.allocator);
            view = VK_NULL_HANDLE;
        }
    }
}

// Everything the context made, in reverse order; the object itself stays.
void Release(UpscalerContext& c) {
    for (std::size_t i = 0; i < c.setCount; ++i) {
        DestroyBoundSet(c, c.sets[i]);
    }
    c.setCount = 0;
    for (Gpu::OwnImage& shared : c.shared) {
        Gpu::DestroyImage(c.target, shared);
    }
    for (std::size_t i = 0; i < c.accumulation.size(); ++i) {
        if (c.accumulationViews[i] != VK_NULL_HANDLE) {
            vkDestroyImageView(c.target.device, c.accumulationViews[i], c.target.allocator);
            c.accumulationViews[i] = VK_NULL_HANDLE;
        }
        Gpu::DestroyImage(c.target, c.accumulation[i]);
    }
    Gpu::DestroyBuffer(c.target, c.constants);
    DestroyComputePass(&c.pass);
    c.created = false;
}

std::int32_t MakeView(UpscalerContext& c, const Resource& resource, VkImageView* view) {
    return Gpu::MakeView(c.target, reinterpret_cast<VkImage>(resource.image),
                         static_cast<VkFormat>(resource.format), view);
}

// The views and set for this dispatch's images: the kept ones, or new ones.
std::int32_t FindSet(UpscalerContext& c, const UpscaleDispatchDesc& d, VkDescriptorSet* out) {
    const bool has_exposure = d.exposure.image != 0;
    const Resource& exposure = has_exposure ? d.exposure : d.color;
    const auto color = reinterpret_cast<VkImage>(d.color.image);
    const auto exposure_image = reinterpret_cast<VkImage>(exposure.image);
    const auto output = reinterpret_cast<VkImage>(d.output.image);
    const VkImageLayout color_layout = Gpu::ReadLayout(d.color.state);
    const VkImageLayout exposure_layout = Gpu::ReadLayout(exposure.state);
    for (std::size_t i = 0; i < c.setCount; ++i) {
        const BoundSet& b = c.sets[i];
        if (b.color == color && b.exposure == exposure_image && b.output == output &&
            b.colorFormat == d.color.format && b.exposureFormat == exposure.format &&
            b.outputFormat == d.output.format && b.colorLayout == color_layout &&
            b.exposureLayout == exposure_layout) {
            *out = b.set.set;
            return Ok;
        }
    }
    // Sets may still be in flight, so none is given up for a new combination.
    if (c.setCount == MaxBoundSets) {
        return Unsupported;
    }
    BoundSet b{color,
               exposure_image,
               output,
               d.color.format,
               exposure.format,
               d.output.format,
               color_layout,
               exposure_layout,
               {},
               {}};
    std::int32_t result = MakeView(c, d.color, &b.views[0]);
    if (result == Ok) {
        result = MakeView(c, exposure, &b.views[1]);
    }
    if (result == Ok) {
        result = MakeView(c, d.output, &b.views[2]);
    }
    if (result == Ok) {
        // Everything the context can hand its pass, by name; the pass takes those its bindings
        // name (an override names the constants block and its own images differently).
        const std::array<PassResource, 7> offered{{
            {"cbFSR3", VK_NULL_HANDLE, 0, 0, c.constants.buffer, 0, sizeof(Constants)},
            {"cbFSR3Upscaler", VK_NULL_HANDLE, 0, 0, c.constants.buffer, 0, sizeof(Constants)},
            {"r_input_color_jittered", b.views[0], static_cast<std::uint32_t>(color_layout), 0,
             VK_NULL_HANDLE, 0, 0},
            {"r_input_exposure", b.views[1], static_cast<std::uint32_t>(exposure_layout), 0,
             VK_NULL_HANDLE, 0, 0},
            {"rw_upscaled_output", b.views[2], VK_IMAGE_LAYOUT_GENERAL, 0, VK_NULL_HANDLE, 0, 0},
            {"rw_internal_upscaled_color", c.accumulationViews[0], VK_IMAGE_LAYOUT_GENERAL, 0,
             VK_NULL_HANDLE, 0, 0},
            {"rw_new_locks", c.accumulationViews[1], VK_IMAGE_LAYOUT_GENERAL, 0, VK_NULL_HANDLE, 0,
             0},
        }};
        std::array<PassResource, offered.size()> resources{};
        std::uint32_t count = 0;
        for (const PassResource& resource : offered) {
            for (std::uint32_t i = 0; i < c.pass.bindingCount; ++i) {
                if (std::strcmp(c.pass.bindings[i].name, resource.name) == 0) {
                    resources[count++] = resource;
                    break;
                }
            }
        }
        result = CreatePassSet(&c.pass, resources.data(), count, &b.set);
    }
    if (result != Ok) {
        DestroyBoundSet(c, b);
        return result;
    }
    c.sets[c.setCount++] = b;
    *out = b.set.set;
    return Ok;
}

VkImageMemoryBarrier Transition(const Resource& resource, VkImageLayout from, VkImageLayout to,
                                VkAccessFlags src, VkAccessFlags dst) {
    return Gpu::Transition(reinterpret_cast<VkImage>(resource.image), from, to, src, dst);
}

} // namespace

void SetShaderOverride(std::uint32_t pass, std::uint32_t permutation, const std::uint32_t* words,
                       std::uint64_t word_count) {
    Override = {pass, permutation, words, words != nullptr ? word_count : 0};
}

bool UsedShaderOverride(const UpscalerContext* context, std::uint32_t pass) {
    return context != nullptr && context->tag == UpscalerTag && context->usedOverride &&
           context->overridePass == pass;
}

std::int32_t CreateUpscaler(const BackendDesc* backend, const UpscalerContextDesc* desc,
                            UpscalerContext** out) {
    if (const std::int32_t result = Gpu::CheckCreate(backend, desc, out); result != Ok) {
        return result;
    }
    if (CheckUpscalerContext(desc) != FlagNone || desc->flags > ContextFlagsMax) {
        return Invalid;
    }
    DeviceCaps caps{};
    if (const std::int32_t result =
            Gpu::QueryFor(*backend, desc->maxOutputWidth, desc->maxOutputHeight, &caps);
        result != Ok) {
        return result;
    }
    if (caps.upscalerSupported != 1 || backend->version != 1) {
        return Unsupported;
    }
    UpscalerContext* c = nullptr;
    std::int32_t result = Gpu::NewContext(*backend, *desc, &c);
    if (result != Ok) {
        return result;
    }
    {
        const std::uint32_t* words = nullptr;
        std::uint64_t word_count = 0;
        result = UpscalerShader(UpscalePass, UpscalePermutation, &words, &word_count);
        if (result == Ok && Override.words != nullptr && Override.pass == UpscalePass &&
            Override.permutation == RequestPermutation) {
            words = Override.words;
            word_count = Override.wordCount;
            c->usedOverride = true;
            c->overridePass = UpscalePass;
        }
        if (result == Ok) {
            const ComputePassDesc pass_desc{sizeof(ComputePassDesc), 0,     c->target.device,
                                            c->target.allocator,     words, word_count};
            result = CreateComputePass(&pass_desc, &c->pass);
        }
    }
    if (result == Ok) {
        result = Gpu::CreateConstants(c->target, sizeof(Constants), c->constants);
    }
    c->shared[0] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R32_SFLOAT, 0,
                    "portable FSR3 dilated depth"};
    c->shared[1] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R16G16_SFLOAT, 0,
                    "portable FSR3 dilated motion vectors"};
    c->shared[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R32_UINT, 0,
                    "portable FSR3 reconstructed previous depth"};
    for (Gpu::OwnImage& shared : c->shared) {
        if (result == Ok) {
            result =
                Gpu::CreateImage(c->target, shared, desc->maxRenderWidth, desc->maxRenderHeight);
        }
    }
    if (c->usedOverride) {
        c->accumulation[0] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R16G16B16A16_SFLOAT, 0,
                              "portable FSR3 internal upscaled colour"};
        c->accumulation[1] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_FORMAT_R8_UNORM, 0,
                              "portable FSR3 new locks"};
        for (std::size_t i = 0; i < c->accumulation.size(); ++i) {
            Gpu::OwnImage& own = c->accumulation[i];
            if (result == Ok) {
                result = Gpu::CreateImage(c->target, own, desc->maxOutputWidth,
                                          desc->maxOutputHeight, VK_IMAGE_USAGE_STORAGE_BIT);
            }
            if (result == Ok) {
                result = Gpu::MakeView(c->target, own.image, own.format, &c->accumulationViews[i]);
            }
        }
    }
    if (result != Ok) {
        Release(*c);
        delete c;
        return result;
    }
    c->created = true;
    *out = c;
    return Ok;
}

std::int32_t DispatchUpscaler(UpscalerContext* context, const UpscaleDispatchDesc* desc) {
    if (context == nullptr || desc == nullptr) {
        return NullArgument;
    }
    if (desc->size < sizeof(UpscaleDispatchDesc)) {
        return SizeTooSmall;
    }
    if (context->tag != UpscalerTag || !context->created ||
        CheckUpscalerDispatch(&context->desc, desc) != FlagNone) {
        return Invalid;
    }
    UpscalerContext& c = *context;
    std::lock_guard lock(c.mutex);
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (const std::int32_t result = FindSet(c, *desc, &set); result != Ok) {
        if ((c.desc.flags & ContextDebug) != 0) {
            PrintEffectMessage(0, L"DispatchUpscaler: too many different pictures to bind");
        }
        return result;
    }
    const bool has_exposure = desc->exposure.image != 0;
    const Constants constants{
        {static_cast<float>(desc->renderWidth), static_cast<float>(desc->renderHeight)},
        {static_cast<float>(desc->outputWidth), static_cast<float>(desc->outputHeight)},
        {static_cast<float>(desc->color.width), static_cast<float>(desc->color.height)},
        {desc->jitterX, desc->jitterY},
        desc->preExposure,
        has_exposure ? 1u : 0u,
        {},
    };
    const auto cmd = reinterpret_cast<VkCommandBuffer>(desc->commandBuffer);
    VkBufferMemoryBarrier buffer{};
    Gpu::WriteConstants(cmd, c.cmdUpdateBuffer, c.constants, &constants, sizeof(constants),
                        &buffer);

    const Resource& exposure = has_exposure ? desc->exposure : desc->color;
    const VkAccessFlags any_write = VK_ACCESS_MEMORY_WRITE_BIT;
    const VkImageLayout output_from = Gpu::StateLayout(desc->output.state);
    std::array<VkImageMemoryBarrier, 3> before{
        Transition(desc->color, Gpu::StateLayout(desc->color.state),
                   Gpu::ReadLayout(desc->color.state), any_write, VK_ACCESS_SHADER_READ_BIT),
        Transition(desc->output, output_from, VK_IMAGE_LAYOUT_GENERAL, any_write,
                   VK_ACCESS_SHADER_WRITE_BIT),
        Transition(exposure, Gpu::StateLayout(exposure.state), Gpu::ReadLayout(exposure.state),
                   any_write, VK_ACCESS_SHADER_READ_BIT),
    };
    const std::uint32_t image_count = has_exposure ? 3 : 2;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 1, &buffer,
                         image_count, before.data());
    if (c.accumulation[0].image != VK_NULL_HANDLE) {
        // The override's own images, which it only writes: the last dispatch's writes done
        // before this one's, and nothing of them kept, so whether a recorded frame ran or not.
        std::array<VkImageMemoryBarrier, 2> own{};
        for (std::size_t i = 0; i < own.size(); ++i) {
            own[i] = Gpu::Transition(c.accumulation[i].image, VK_IMAGE_LAYOUT_UNDEFINED,
                                     VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
                                     VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        }
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr,
                             static_cast<std::uint32_t>(own.size()), own.data());
    }
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, c.pass.pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, c.pass.pipelineLayout, 0, 1, &set,
                            0, nullptr);
    vkCmdDispatch(cmd, (desc->outputWidth + GroupSize - 1) / GroupSize,
                  (desc->outputHeight + GroupSize - 1) / GroupSize, 1);
    // Back to the states the caller handed the images over in.
    std::array<VkImageMemoryBarrier, 3> after{};
    for (std::uint32_t i = 0; i < image_count; ++i) {
        after[i] = before[i];
        std::swap(after[i].oldLayout, after[i].newLayout);
        after[i].srcAccessMask = before[i].dstAccessMask;
        after[i].dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    }
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, image_count,
                         after.data());
    c.firstDispatchDone = true;
    return Ok;
}

std::int32_t UpscalerMemoryUsage(UpscalerContext* context, MemoryUsage* usage) {
    if (context == nullptr || usage == nullptr) {
        return NullArgument;
    }
    if (usage->size < sizeof(MemoryUsage)) {
        return SizeTooSmall;
    }
    if (context->tag != UpscalerTag || !context->created) {
        return Invalid;
    }
    std::lock_guard lock(context->mutex);
    std::uint64_t total = context->constants.bytes;
    for (const Gpu::OwnImage& shared : context->shared) {
        total += shared.bytes;
    }
    for (const Gpu::OwnImage& own : context->accumulation) {
        total += own.bytes;
    }
    usage->totalBytes = total;
    usage->aliasableBytes = 0;
    return Ok;
}

std::int32_t DestroyUpscaler(UpscalerContext* context) {
    return Gpu::DestroyContext(context, UpscalerTag, [](auto& c) { Release(c); });
}

} // namespace Orvane::PortableFsr3
