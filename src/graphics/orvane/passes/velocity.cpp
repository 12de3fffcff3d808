/*
 * Fills the motion images with one compute dispatch over the scene depth, the character depth and
 * the character motion, or clears them in a frame where nothing was drawn. Start decides whether
 * upscaler motion and the clip history are in use and fixes both in the pipeline; Resize then
 * makes the images and points the one descriptor set at them, and only after both does Record do
 * anything. The clip history is one buffer in two halves that frames take in turn. GrowClipHistory
 * replaces it when it is too small, and Retire destroys the old buffers once their frames have
 * finished.
 */
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/velocity.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/velocity_comp.h"

namespace Orvane::Velocity {

namespace {

using namespace BarrierNames;

constexpr std::uint32_t FirstCapacity = 1'048'576;
constexpr std::uint64_t VertexBytes = 12;
// How many frames a failed growth waits before the next try, so a lack of memory doesn't bring an
// attempt and its warning every frame.
constexpr std::uint64_t RetryFrames = 600;
// Slot bytes.
constexpr std::uint64_t LightRecord = 11'904;

using Retired = RetiredAt<Buffer>;

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    bool motion_wanted = false;
    bool clip_history_on = false;
    OneSet objects;
    Pipeline pipeline;
    Image velocity{};
    Image upscaler_motion{};
    Image character_motion{};
    Buffer history{};
    // Vertices in one half of the history. It has to match the buffer in `history`, since
    // HistoryOffset finds the second half by it. The relaxed loads and stores order nothing else:
    // a reader learns the number, not that the buffer has changed.
    std::atomic<std::uint32_t> capacity{FirstCapacity};
    std::uint64_t retry_frame = 0;
    std::uint64_t limit = 0;
    std::vector<Retired> retired;
    // Test seams.
    std::optional<bool> wanted;
    // Stands in for the device's limit in MakeHistory while it is set.
    std::optional<std::uint64_t> limit_bytes;
    // The wanted capacity plus one, so that 0 can mean no override and a capacity of 0 can still
    // be asked for.
    std::atomic<std::uint64_t> used_capacity{0};
};

constexpr auto& TheState = PassStateOf<State>;

// Leaves empty images behind, which is what makes Record return early until a Resize succeeds.
void DestroyImages(State& s) {
    for (Image* image : {&s.velocity, &s.upscaler_motion, &s.character_motion}) {
        s.memory->DestroyImage(*image);
        *image = Image{};
    }
}

// Resets field by field, as the atomics keep State from being assigned. The test overrides are
// left alone and so carry over into the next Start.
void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    Pipeline::Destroy(*s.device, s.pipeline);
    Destroy(*s.device, s.objects);
    DestroyImages(s);
    s.memory->Destroy(s.history);
    s.history = Buffer{};
    // Destroyed without a look at their frames, unlike in Retire, so the GPU must have finished
    // with all of them.
    for (Retired& r : s.retired) {
        s.memory->Destroy(r.buffer);
    }
    s.retired.clear();
    s.capacity.store(FirstCapacity, std::memory_order_relaxed);
    s.retry_frame = 0;
    s.clip_history_on = false;
    s.motion_wanted = false;
}

bool MakeSet(State& s) {
    // Nearest, so a depth or motion value is read as stored and never blended with its neighbour
    // across an edge. It is made first because the layout below takes it as an immutable sampler,
    // which is why the writes in Resize name none.
    s.objects.sampler = MakeClampedSampler(*s.device, vk::Filter::eNearest);
    if (!s.objects.sampler) {
        return false;
    }
    constexpr auto Combined = vk::DescriptorType::eCombinedImageSampler;
    constexpr auto Storage = vk::DescriptorType::eStorageImage;
    constexpr auto Compute = vk::ShaderStageFlagBits::eCompute;
    const std::array<vk::DescriptorSetLayoutBinding, 5> bindings{
        vk::DescriptorSetLayoutBinding{0, Combined, 1, Compute, &s.objects.sampler},
        vk::DescriptorSetLayoutBinding{1, Combined, 1, Compute, &s.objects.sampler},
        vk::DescriptorSetLayoutBinding{2, Storage, 1, Compute},
        vk::DescriptorSetLayoutBinding{3, Storage, 1, Compute},
        vk::DescriptorSetLayoutBinding{4, Combined, 1, Compute, &s.objects.sampler}};
    return MakeOneSet(*s.device, bindings, s.objects);
}

// The largest buffer the device lets the shaders address as one and allocate in one piece.
std::uint64_t DeviceLimit(const Device& device) {
    const auto chain = device.gpu.getProperties2<vk::PhysicalDeviceProperties2,
                                                 vk::PhysicalDeviceMaintenance3Properties>(
        device.dispatch);
    const std::uint64_t range =
        chain.get<vk::PhysicalDeviceProperties2>().properties.limits.maxStorageBufferRange;
    const std::uint64_t allocation =
        chain.get<vk::PhysicalDeviceMaintenance3Properties>().maxMemoryAllocationSize;
    return std::min(range, allocation);
}

Buffer MakeHistory(State& s, std::uint32_t capacity) {
    // Both halves together: 1,048,576 vertices take 1,048,576 x 2 x 12 = 25,165,824 bytes. The
    // product is made in 64 bits because large capacities pass 32.
    const std::uint64_t bytes = std::uint64_t{capacity} * 2 * VertexBytes;
    const std::uint64_t limit = s.limit_bytes.value_or(s.limit);
    if (bytes > limit) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane: a clip history of {} vertices a frame would take {} bytes, more "
                    "than the {} the device allows",
                    capacity, bytes, limit);
        return {};
    }
    return s.memory->CreateBuffer(bytes, vk::BufferUsageFlagBits::eStorageBuffer,
                                  Placement::DeviceLocal);
}

// Moves the two images that the kernel writes through the same change at once, so they are in the
// same layout at every step.
void MotionBarriers(State& s, vk::CommandBuffer cmd, const ImageUse& from, const ImageUse& to) {
    const std::array<vk::ImageMemoryBarrier2, 2> barriers{
        Transition(s.velocity.image, from, to), Transition(s.upscaler_motion.image, from, to)};
    ImageBarriers(*s.device, cmd, barriers);
}

} // namespace

bool Start(const Device& device, Memory& memory) {
    State& s = Restart(&Release, device, memory);
    if (!MakeSet(s)) {
        return false;
    }
    // Has to come before MakeHistory: the initial limit of 0 would refuse every size.
    s.limit = DeviceLimit(device);
    s.motion_wanted = s.wanted.value_or(Upscaler::IsOn() || FrameGeneration::IsOn());
    // Without vertex shader stores there is no clip history, even when motion is wanted.
    s.clip_history_on = s.motion_wanted && device.vertex_stores_and_atomics;
    if (s.clip_history_on) {
        s.history = MakeHistory(s, FirstCapacity);
        if (!s.history.buffer) {
            return false;
        }
    }
    // Both choices are built into the pipeline as specialization constants 0 and 1, four bytes
    // each. A change of upscaler or frame generation takes effect only with another Start.
    const std::array<vk::Bool32, 2> constants{s.motion_wanted, s.clip_history_on};
    const std::array<vk::SpecializationMapEntry, 2> entries{
        vk::SpecializationMapEntry{0, 0, 4}, vk::SpecializationMapEntry{1, 4, 4}};
    const vk::SpecializationInfo specialization{2, entries.data(), sizeof(constants),
                                                constants.data()};
    const std::array<vk::DescriptorSetLayout, 1> layouts{s.objects.layout};
    s.pipeline = CreateComputePipeline(device, Shaders::velocity_comp, sizeof(std::uint64_t),
                                       layouts, &specialization);
    return bool(s.pipeline.pipeline);
}

bool Resize(vk::Extent2D render, vk::ImageView scene_depth, vk::ImageView character_depth) {
    State& s = TheState();
    if (s.device == nullptr || !s.objects.set) {
        return false;
    }
    // The old images go at once and the only descriptor set is rewritten below, so no frame still
    // running may use either.
    DestroyImages(s);
    using U = vk::ImageUsageFlagBits;
    const auto color = vk::ImageAspectFlagBits::eColor;
    const vk::Extent2D one{1, 1};
    // Copyable too, so the motion can be read back.
    const vk::ImageUsageFlags motion = U::eTransferDst | U::eTransferSrc | U::eSampled | U::eStorage;
    s.velocity = s.memory->CreateImage(vk::Format::eR16G16B16A16Sfloat, render, motion, color, 1,
                                       1, {}, {});
    // Shrinks to 1 x 1 when no motion is wanted: the kernel's layout still has the binding, which
    // needs a real image. The character motion below does the same without a clip history.
    s.upscaler_motion = s.memory->CreateImage(
        vk::Format::eR16G16Sfloat, s.motion_wanted ? render : one, motion, color, 1, 1, {}, {});
    s.character_motion = s.memory->CreateImage(vk::Format::eR16G16Sfloat,
                                               s.clip_history_on ? render : one,
                                               U::eSampled | U::eColorAttachment, color, 1, 1, {},
                                               {});
    if (!s.velocity.image || !s.upscaler_motion.image || !s.character_motion.image) {
        // All or nothing: one failed image drops the other two, so Record never meets a partial
        // set.
        DestroyImages(s);
        return false;
    }
    constexpr auto Combined = vk::DescriptorType::eCombinedImageSampler;
    constexpr auto Storage = vk::DescriptorType::eStorageImage;
    const vk::DescriptorSet set = s.objects.set;
    const std::array<ImageWrite, 5> writes{
        ImageWrite{set, 0, Combined, {{}, scene_depth, L::eDepthStencilReadOnlyOptimal}},
        ImageWrite{set, 1, Combined, {{}, character_depth, L::eDepthStencilReadOnlyOptimal}},
        ImageWrite{set, 2, Storage, {{}, s.velocity.view, L::eGeneral}},
        ImageWrite{set, 3, Storage, {{}, s.upscaler_motion.view, L::eGeneral}},
        ImageWrite{set, 4, Combined, {{}, s.character_motion.view, L::eShaderReadOnlyOptimal}}};
    WriteImages(*s.device, writes);
    return true;
}

void Record(vk::CommandBuffer cmd, bool drawn, std::uint64_t slot_address) {
    State& s = TheState();
    if (s.device == nullptr || !s.velocity.image || !s.pipeline.pipeline) {
        return;
    }
    const auto& d = s.device->dispatch;
    // Old contents may be discarded, since the clear covers both images in full. This path ends in
    // the same layout and access as the dispatch, so later readers need not know which one ran.
    if (!drawn) {
        MotionBarriers(s, cmd, Use::Undefined(), Use::General(S::eClear, A::eTransferWrite));
        const vk::ClearColorValue zero{std::array<float, 4>{0, 0, 0, 0}};
        const vk::ImageSubresourceRange one{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        cmd.clearColorImage(s.velocity.image, L::eGeneral, zero, one, d);
        cmd.clearColorImage(s.upscaler_motion.image, L::eGeneral, zero, one, d);
        MotionBarriers(s, cmd, Use::General(S::eClear, A::eTransferWrite),
                       Use::General(S::eComputeShader, A::eShaderSampledRead));
        return;
    }
    MotionBarriers(s, cmd, Use::Undefined(S::eComputeShader),
                   Use::General(S::eComputeShader, A::eShaderStorageWrite));
    // With a clip history, whoever renders the character motion must leave it in the sampled
    // layout that the set names. Without one, the 1 x 1 image gets that layout here.
    if (!s.clip_history_on) {
        ImageBarrier(*s.device, cmd, s.character_motion.image, Use::Undefined(),
                     Use::Sampled(S::eComputeShader));
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, s.pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, s.pipeline.layout, 0, s.objects.set, {},
                           d);
    const std::uint64_t light = slot_address + LightRecord;
    cmd.pushConstants(s.pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(light),
                      &light, d);
    const vk::Extent2D size = s.velocity.extent;
    // Rounds up so that a partial group at the right or bottom edge still runs: 1920 x 1080 gives
    // 240 x 135 groups, and a width of 1921 gives 241.
    cmd.dispatch((size.width + 7) / 8, (size.height + 7) / 8, 1, d);
    MotionBarriers(s, cmd, Use::General(S::eComputeShader, A::eShaderStorageWrite),
                   Use::General(S::eComputeShader, A::eShaderSampledRead));
}

// The view of the four-channel velocity image; MotionImage and MotionViewAlt give the two-channel
// upscaler motion instead.
vk::ImageView MotionView() {
    return TheState().velocity.view;
}

vk::Image MotionImage() {
    return TheState().upscaler_motion.image;
}

vk::ImageView MotionViewAlt() {
    return TheState().upscaler_motion.view;
}

// The character motion image, not the clip history buffer. Null until Resize has succeeded.
vk::Image HistoryImage() {
    return TheState().character_motion.image;
}

vk::ImageView HistoryView() {
    return TheState().character_motion.view;
}

bool Mode() {
    return TheState().clip_history_on;
}

// Gives a full device address, not an offset into the buffer. Even frames get the first half and
// odd frames the second, so the half of the frame before is the one given for frame - 1.
std::uint64_t HistoryOffset(std::uint64_t frame) {
    const State& s = TheState();
    // Without a history no half may look like an address.
    if (s.history.address == 0) {
        return 0;
    }
    // With 1,048,576 vertices the second half starts 12,582,912 bytes in. It uses the real
    // capacity, whatever UseCapacity has set.
    const std::uint64_t half = std::uint64_t{s.capacity.load(std::memory_order_relaxed)} *
                               VertexBytes;
    return s.history.address + (frame % 2 == 0 ? 0 : half);
}

std::uint32_t HistoryCapacity() {
    const State& s = TheState();
    const std::uint64_t used = s.used_capacity.load(std::memory_order_relaxed);
    if (used != 0) {
        return static_cast<std::uint32_t>(used - 1);
    }
    // Without a history this is the largest 32-bit value, so no vertex count can exceed it.
    return s.clip_history_on ? s.capacity.load(std::memory_order_relaxed) : 0xFFFFFFFFu;
}

bool GrowClipHistory(std::uint32_t vertices, std::uint64_t frame) {
    State& s = TheState();
    // Asks for a third more room than the vertices: 786,431 need 262,143 x 4 + 2 = 1,048,574 and
    // fit the first capacity, while 786,432 need exactly 1,048,576 and make it double, as the need
    // must stay below the capacity.
    const std::uint64_t need = std::uint64_t{vertices / 3} * 4 + vertices % 3;
    const std::uint32_t capacity = s.capacity.load(std::memory_order_relaxed);
    std::uint32_t count = capacity;
    // The sign test stops the doubling at 2,147,483,648; one step more would wrap to 0 and the
    // loop would never end.
    while (static_cast<std::int32_t>(count) >= 0 && need >= count) {
        count *= 2;
    }
    if (!s.clip_history_on || count == capacity || s.retry_frame > frame) {
        return false;
    }
    Buffer grown = MakeHistory(s, count);
    if (!grown.buffer) {
        // The old history stays in use. After a failure in frame 1,000, calls are refused up to
        // frame 1,599 and tried again from 1,600.
        s.retry_frame = frame + RetryFrames;
        return false;
    }
    // Frames still running may read the old buffer, so it is kept with the frame of its
    // replacement. Its vertices are not copied into the new one.
    s.retired.push_back({s.history, frame});
    s.history = grown;
    s.capacity.store(count, std::memory_order_relaxed);
    LOG_INFO(Render_Vulkan, "Orvane: the clip history grew to {} vertices a frame", count);
    return true;
}

void Retire(std::uint64_t finished) {
    State& s = TheState();
    // A buffer replaced in frame 10 goes once frame 9 has finished. That holds only if the frame
    // given to GrowClipHistory is the first that no longer uses the old buffer. Destroying inside
    // the predicate works because std::erase_if calls it once for each element.
    const auto done = [&](Retired& r) {
        if (r.frame > finished + 1) {
            return false;
        }
        s.memory->Destroy(r.buffer);
        return true;
    };
    std::erase_if(s.retired, done);
}

} // namespace Orvane::Velocity

namespace Orvane::VelocityDetail {

// Read by Start alone, so it changes nothing until the next one.
void WantMotion(std::optional<bool> wanted) {
    Velocity::TheState().wanted = wanted;
}

void LimitBytes(std::optional<std::uint64_t> bytes) {
    Velocity::TheState().limit_bytes = bytes;
}

void UseCapacity(std::optional<std::uint32_t> capacity) {
    Velocity::TheState().used_capacity.store(capacity ? std::uint64_t{*capacity} + 1 : 0,
                                             std::memory_order_relaxed);
}

std::vector<std::uint64_t> RetiredFrames() {
    std::vector<std::uint64_t> frames;
    for (const auto& r : Velocity::TheState().retired) {
        frames.push_back(r.frame);
    }
    return frames;
}

std::uint64_t HistoryBytes() {
    return Velocity::TheState().history.size;
}

vk::Image VelocityImage() {
    return Velocity::TheState().velocity.image;
}

// In the order velocity, upscaler motion, character motion; 1 x 1 shows that one of the last two
// is not in use, unless the render size is itself 1 x 1.
std::array<vk::Extent2D, 3> Extents() {
    const auto& s = Velocity::TheState();
    return {s.velocity.extent, s.upscaler_motion.extent, s.character_motion.extent};
}

} // namespace Orvane::VelocityDetail
