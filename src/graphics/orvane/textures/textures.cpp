/*
 * Builds the one descriptor set that holds the texture array and its two samplers, points the
 * whole array at a white image, and then swaps single elements as images come and go. Start runs
 * first: through StartSet it stores the device and makes the layout, pool, set and samplers, then
 * it starts detiling and conversions and creates the white image. All of this sits in one static
 * state that the accessors, BindImage and MakeSamplers use without a lock. Start only creates the
 * white image, so ClearDefaultOnce has to be recorded before any work that samples it.
 */
#include "graphics/orvane/textures/textures.h"

#include <algorithm>
#include <vector>

#include "common/logging/log.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/texture_conversion.h"
#include "graphics/orvane/textures/texture_detile.h"
#include "graphics/orvane/textures/texture_plan.h"
#include "graphics/orvane/upscalers/upscaler.h"

namespace Orvane::Textures {

namespace {

// Slot numbers end at 32477, so the small array has room for one index per slot. The second index
// a slot alternates to, number + 32768, reaches 65245 and needs the large array.
constexpr std::uint32_t SmallCapacity = 32768;
constexpr std::uint32_t LargeCapacity = 65536;

// The device is borrowed: the one given to StartSet has to outlive every later call that binds an
// image or remakes the samplers.
struct SetState {
    const Device* device = nullptr;
    vk::DescriptorSetLayout layout;
    vk::DescriptorPool pool;
    vk::DescriptorSet set;
    std::uint32_t capacity = SmallCapacity;
    vk::Sampler repeat;
    vk::Sampler clamp;
    // Every element of binding 0 shows this 1x1 white image until a texture takes its place;
    // the first planning step clears it.
    Image white{};
    bool white_cleared = false;
};

SetState& TheSet() {
    static SetState state;
    return state;
}

} // namespace

bool StartSet(const Device& device) {
    SetState& state = TheSet();
    const auto& d = device.dispatch;
    state.device = &device;

    vk::PhysicalDeviceVulkan12Properties v12;
    vk::PhysicalDeviceProperties2 properties;
    properties.pNext = &v12;
    device.gpu.getProperties2(&properties, d);
    // The array is one binding in one set, seen by three stages, so both limits apply and the
    // lower one decides. A device with 1000000 per stage but 50000 per set gets the small array
    // and the warning.
    const std::uint32_t bindable = std::min(v12.maxPerStageDescriptorUpdateAfterBindSampledImages,
                                            v12.maxDescriptorSetUpdateAfterBindSampledImages);
    if (bindable < SmallCapacity) {
        LOG_ERROR(Render_Vulkan, "Orvane: the GPU binds fewer than {} textures", SmallCapacity);
        return false;
    }
    if (bindable < LargeCapacity) {
        LOG_WARNING(Render_Vulkan, "Orvane: the GPU binds fewer than {} textures; textures keep "
                                   "every level",
                    LargeCapacity);
    }
    const std::uint32_t capacity = bindable >= LargeCapacity ? LargeCapacity : SmallCapacity;

    using S = vk::ShaderStageFlagBits;
    const vk::ShaderStageFlags stages = S::eVertex | S::eFragment | S::eCompute;
    const vk::DescriptorSetLayoutBinding bindings[] = {
        {0, vk::DescriptorType::eSampledImage, capacity, stages},
        {1, vk::DescriptorType::eSampler, 1, stages},
        {2, vk::DescriptorType::eSampler, 1, stages},
    };
    using B = vk::DescriptorBindingFlagBits;
    // The array may be written while submitted work uses the set, as long as that work does not
    // use the written elements. The two samplers have no such flags, so they may only be rewritten
    // while no pending command buffer uses the set.
    const vk::DescriptorBindingFlags flags[] = {
        B::eUpdateAfterBind | B::eUpdateUnusedWhilePending | B::ePartiallyBound, {}, {}};
    // Flags are matched to bindings by position, so both arrays must keep the same length and
    // order.
    const vk::DescriptorSetLayoutBindingFlagsCreateInfo binding_flags{flags};
    // The layout flag and the pool's eUpdateAfterBind belong together: a set of this layout can
    // only be allocated from a pool made with that flag.
    const vk::DescriptorSetLayoutCreateInfo layout_info{
        vk::DescriptorSetLayoutCreateFlagBits::eUpdateAfterBindPool, bindings, &binding_flags};
    if (device.device.createDescriptorSetLayout(&layout_info, nullptr, &state.layout, d) !=
        vk::Result::eSuccess) {
        state.layout = vk::DescriptorSetLayout{};
        return false;
    }
    const std::vector<vk::DescriptorPoolSize> sizes = PoolSizes({{bindings}});
    const vk::DescriptorPoolCreateInfo pool_info{
        vk::DescriptorPoolCreateFlagBits::eUpdateAfterBind, 1, sizes};
    if (device.device.createDescriptorPool(&pool_info, nullptr, &state.pool, d) !=
        vk::Result::eSuccess) {
        state.pool = vk::DescriptorPool{};
        return false;
    }
    const vk::DescriptorSetAllocateInfo allocate{state.pool, 1, &state.layout};
    if (device.device.allocateDescriptorSets(&allocate, &state.set, d) != vk::Result::eSuccess) {
        state.set = vk::DescriptorSet{};
        return false;
    }
    // Stored once the set exists, so the bound checked in BindImage matches the array that was
    // really allocated.
    state.capacity = capacity;
    return TextureStreaming::MakeSamplers(Settings::Get().anisotropic_filtering);
}

bool Start(const Device& device, Memory& memory) {
    SetState& state = TheSet();
    // Cleared first so that, after a failure, a non-null set means this run got past the
    // allocation.
    state.set = vk::DescriptorSet{};
    const bool set_made = StartSet(device);
    Image white{};
    // The chain stops at the first failure and leaves `white.image` null, which the check below
    // treats like a failed image creation.
    if (set_made && TextureDetile::Start(device) && StartConversions(memory)) {
        white = memory.CreateImage(vk::Format::eR8G8B8A8Unorm, vk::Extent2D{1, 1},
                                   vk::ImageUsageFlagBits::eSampled |
                                       vk::ImageUsageFlagBits::eTransferDst,
                                   vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    }
    if (!set_made || !white.image) {
        // What fails once the set exists says so here.
        if (state.set) {
            LOG_ERROR(Render_Vulkan, "Orvane: the texture array or the detile pipelines failed");
        }
        return false;
    }
    state.white = white;
    state.white_cleared = false;
    // Every element is written although the binding is partially bound, so an index without a
    // texture samples white instead of an undefined descriptor. The layout named here is the one
    // the image reaches in ClearDefaultOnce.
    const std::vector<vk::DescriptorImageInfo> images(
        state.capacity,
        vk::DescriptorImageInfo{{}, state.white.view, vk::ImageLayout::eShaderReadOnlyOptimal});
    const vk::WriteDescriptorSet write{state.set, 0, 0, state.capacity,
                                       vk::DescriptorType::eSampledImage, images.data()};
    device.device.updateDescriptorSets(write, {}, device.dispatch);
    return true;
}

void ClearDefaultOnce(vk::CommandBuffer cmd) {
    SetState& state = TheSet();
    if (state.white_cleared || !state.white.image || state.device == nullptr) {
        return;
    }
    // Set when the commands are recorded, not when they have run: `cmd` has to be submitted, as no
    // later call records the clear again.
    state.white_cleared = true;
    const Device& device = *state.device;
    ImageBarrier(device, cmd, state.white.image, Use::Undefined(), Use::ClearTarget);
    cmd.clearColorImage(state.white.image, vk::ImageLayout::eTransferDstOptimal,
                        vk::ClearColorValue{std::array<float, 4>{1, 1, 1, 1}}, FirstLevel(),
                        device.dispatch);
    ImageBarrier(device, cmd, state.white.image, Use::ClearTarget,
                 Use::Sampled(vk::PipelineStageFlagBits2::eAllCommands));
}

// Puts an element back to white, so that it no longer names the view it showed before.
void BindDefault(std::uint32_t index) {
    BindImage(index, TheSet().white.view);
}

// Calls before the set exists and indices past the array are ignored: with 32768 elements, 32767
// is the last one written and 40000 does nothing. No pending work may be using the element.
void BindImage(std::uint32_t index, vk::ImageView view) {
    SetState& state = TheSet();
    if (state.device == nullptr || !state.set || index >= state.capacity) {
        return;
    }
    const vk::DescriptorImageInfo image{{}, view, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{state.set, 0, index, 1, vk::DescriptorType::eSampledImage,
                                       &image};
    state.device->device.updateDescriptorSets(write, {}, state.device->dispatch);
}

vk::DescriptorSetLayout SetLayout() {
    return TheSet().layout;
}

vk::DescriptorSet Set() {
    return TheSet().set;
}

std::uint32_t Capacity() {
    return TheSet().capacity;
}

vk::Sampler RepeatSampler() {
    return TheSet().repeat;
}

vk::Sampler ClampSampler() {
    return TheSet().clamp;
}

} // namespace Orvane::Textures

namespace Orvane::TextureStreaming {

// 0x4000000 bytes are 64 MiB.
std::uint64_t MinimumBudget() {
    return 0x4000000;
}

// Both new samplers are made before the old ones are touched, so a failure changes nothing. On
// success the old ones are destroyed at once, so no submitted work may still use them. StartSet
// calls this last because it needs the stored device and set.
bool MakeSamplers(std::uint32_t level) {
    Textures::SetState& state = Textures::TheSet();
    const Device* device = state.device;
    if (device == nullptr || !state.set) {
        return false;
    }
    const auto& d = device->dispatch;
    const float limit = device->gpu.getProperties(d).limits.maxSamplerAnisotropy;
    vk::SamplerCreateInfo info{};
    info.magFilter = vk::Filter::eLinear;
    info.minFilter = vk::Filter::eLinear;
    info.mipmapMode = vk::SamplerMipmapMode::eLinear;
    info.addressModeU = info.addressModeV = info.addressModeW = vk::SamplerAddressMode::eRepeat;
    // A negative bias picks more detailed levels. The upscaler's part is read only here, so a
    // change of it takes effect when the samplers are made again.
    info.mipLodBias = Upscaler::LodBias() - 0.19921875f;
    info.anisotropyEnable = level != 0;
    // Level 16 on a device that allows 8 gives 8. Level 0 gives 0, which Vulkan ignores because
    // anisotropy is then disabled.
    info.maxAnisotropy = std::min(limit, static_cast<float>(level));
    info.compareEnable = VK_FALSE;
    info.minLod = 0.0f;
    info.maxLod = 1000.0f;
    info.borderColor = vk::BorderColor::eFloatTransparentBlack;
    info.unnormalizedCoordinates = VK_FALSE;

    vk::Sampler repeat;
    vk::Sampler clamp;
    const bool repeat_made =
        device->device.createSampler(&info, nullptr, &repeat, d) == vk::Result::eSuccess;
    // The same description is used again, so the two samplers differ in nothing but their address
    // mode.
    info.addressModeU = info.addressModeV = info.addressModeW =
        vk::SamplerAddressMode::eClampToEdge;
    const bool clamp_made =
        device->device.createSampler(&info, nullptr, &clamp, d) == vk::Result::eSuccess;
    // One of the two may have been made; it is destroyed here because nothing else holds it.
    if (!repeat_made || !clamp_made) {
        if (repeat_made) {
            device->device.destroySampler(repeat, nullptr, d);
        }
        if (clamp_made) {
            device->device.destroySampler(clamp, nullptr, d);
        }
        return false;
    }
    if (state.repeat) {
        device->device.destroySampler(state.repeat, nullptr, d);
    }
    if (state.clamp) {
        device->device.destroySampler(state.clamp, nullptr, d);
    }
    state.repeat = repeat;
    state.clamp = clamp;
    const vk::DescriptorImageInfo repeat_info{repeat, {}, vk::ImageLayout::eUndefined};
    const vk::DescriptorImageInfo clamp_info{clamp, {}, vk::ImageLayout::eUndefined};
    const vk::WriteDescriptorSet writes[] = {
        {state.set, 1, 0, 1, vk::DescriptorType::eSampler, &repeat_info},
        {state.set, 2, 0, 1, vk::DescriptorType::eSampler, &clamp_info},
    };
    device->device.updateDescriptorSets(writes, {}, d);
    return true;
}

} // namespace Orvane::TextureStreaming
