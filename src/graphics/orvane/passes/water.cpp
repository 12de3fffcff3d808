/*
 * Copies the scene depth and then draws the frame's water over the lit scene, so the fragment
 * shader can sample the depth under the surface while the original depth image stays attached.
 * Start makes the reads and hands Build to a build thread, Resize makes the depth copy and names
 * it in the set, and Record quietly does nothing until the gate reports a built pipeline and a
 * depth copy exists. All of them work on one shared State, and the gate beside it tells the render
 * thread when the pipeline in that State may be used.
 */
#include "graphics/orvane/passes/water.h"

#include <array>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/water_frag.h"
#include "shaders/water_vert.h"

namespace Orvane::Water {

namespace {

using namespace BarrierNames;

constexpr std::uint64_t CommandBytes = sizeof(SceneRing::DrawIndexedCommand);
// Header bytes.
constexpr std::size_t DrawCount = 872;
// An index into header.room, unlike DrawCount above, which is a byte offset into the header.
constexpr std::size_t WaterRoom = 19;
// Slot bytes.
constexpr std::uint64_t LightArea = 326'240;
constexpr std::uint64_t PointLightRecords = 1'425'248;
constexpr auto Depth = vk::ImageAspectFlagBits::eDepth;

// Four 64-bit device addresses. The size has to match the push size Build gives the pipeline, so a
// new field means changing the shaders' block and the assertion together.
struct Push {
    std::uint64_t draws;
    std::uint64_t lights;
    std::uint64_t point_lights;
    std::uint64_t light_grid;
};
static_assert(sizeof(Push) == 32);

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    vk::Format color = vk::Format::eUndefined;
    vk::Format depth = vk::Format::eUndefined;
    DepthAndBehindSet reads;
    Image depth_copy{};
    // Zero while there is no depth copy, including after a Resize that failed.
    vk::Extent2D size{};
    Pipeline pipeline{};
    bool count_logged = false;
    bool command_logged = false;
    WaterDetail::Recorded recorded;
};

constexpr auto& TheState = PassStateOf<State>;

constexpr auto& TheGate = GateOf<State>;

// A null device means nothing was started, so there is nothing to free. The reset comes last
// because the device and memory pointers needed for the destruction live in the same State.
void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    Pipeline::Destroy(*s.device, s.pipeline);
    s.memory->DestroyImage(s.depth_copy);
    Destroy(*s.device, s.reads);
    s = State{};
}

} // namespace

bool Start(const Device& device, Memory& memory, vk::Format color, vk::Format depth) {
    State& s = RestartBuilt(TheGate(), &Release, device, memory, color, depth);
    return MakeReadsAndBuild(device, s.reads, TheGate(), &Build, "water",
                             "the samplers could not be made", "the set could not be made");
}

void Build() {
    const auto start = std::chrono::steady_clock::now();
    State& s = TheState();
    // The array order gives the shader set numbers: 0 textures, 1 shadows, 2 this pass's reads.
    // Record binds its sets in the same order, so the two lists must change together.
    const std::array<vk::DescriptorSetLayout, 3> layouts{Textures::SetLayout(),
                                                         Shadows::SetLayout(), s.reads.layout};
    using C = vk::ColorComponentFlagBits;
    // No blending; the target's alpha stays as it was.
    vk::PipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = C::eR | C::eG | C::eB;
    GraphicsPipelineInfo info = SceneDraw(Shaders::water_vert, Shaders::water_frag, s.color,
                                          s.depth, sizeof(Push), layouts);
    // The info keeps a pointer to the local blend state, which therefore has to live until
    // CreateGraphicsPipeline returns.
    info.blend_state = &blend;
    s.pipeline = CreateGraphicsPipeline(*s.device, info);
    FinishBuild(TheGate(), *s.device, static_cast<bool>(s.pipeline.pipeline), s.pipeline, start,
                "water", true);
}

bool Resize(vk::Extent2D render, vk::ImageView glass_copy) {
    State& s = TheState();
    if (s.device == nullptr || !s.reads.set) {
        return false;
    }
    s.memory->DestroyImage(s.depth_copy);
    // Cleared before the new image is tried, so a failure leaves DepthCopySize at 0x0 and not at
    // the old size.
    s.size = vk::Extent2D{};
    using U = vk::ImageUsageFlagBits;
    // The copy takes the scene depth's own format, since Vulkan copies depth only between images
    // of the same format.
    s.depth_copy = s.memory->CreateImage(s.depth, render,
                                         U::eTransferDst | U::eSampled | U::eDepthStencilAttachment,
                                         Depth, 1, 1, {}, {});
    if (!s.depth_copy.image) {
        LOG_ERROR(Render_Vulkan, "Orvane water: the depth copy of {}x{} could not be made",
                  render.width, render.height);
        return false;
    }
    s.size = render;
    WriteDepthAndBehind(*s.device, s.reads, s.depth_copy.view, glass_copy);
    return true;
}

void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            std::uint64_t slot_size, vk::ImageView scene_color, vk::Image scene_depth,
            vk::ImageView scene_depth_view, vk::Extent2D render) {
    State& s = TheState();
    const auto count = Renderer::HeaderValue<std::uint32_t>(header, DrawCount);
    // These tests come before any barrier, so a frame without water pays for no depth copy and the
    // scene depth keeps its layout.
    if (count == 0 || s.device == nullptr || !TheGate().Built() || !s.depth_copy.image) {
        return;
    }
    // The records and their commands both hold the room's count.
    const std::uint32_t room = header.room[WaterRoom];
    if (!CountFits(count, room, header.room, offset, slot_size, s.recorded.frames_refused,
                   s.count_logged, {"water", "claims", "draws", "no water is drawn"})) {
        return;
    }
    const Scene::Arrays arrays = Scene::ArraysOf(header.room);
    std::uint32_t skipped = 0;
    // The commands are read here through the slot's host address, and the runs that come back are
    // what the loop below draws. The count of commands left out goes to `skipped`.
    const std::vector<CommandRun> runs =
        NamingRuns(slot_host + arrays.water_commands, count, room, skipped);
    if (skipped != 0) {
        s.recorded.commands_skipped += skipped;
        if (!std::exchange(s.command_logged, true)) {
            LOG_WARNING(Render_Vulkan,
                        "Orvane water: {} commands name records past the room of {}; they are "
                        "not drawn (said once)",
                        skipped, room);
        }
    }
    const auto& d = s.device->dispatch;
    // The depth copy comes from an undefined layout, which drops last frame's contents; the copy
    // below rewrites them. Its extent is the caller's `render`, so that must be the size last
    // given to Resize.
    const std::array<vk::ImageMemoryBarrier2, 2> to_copy{
        Transition(scene_depth, Use::DepthReadWrite, Use::CopySource, FirstLevel(Depth)),
        Transition(s.depth_copy.image, Use::Undefined(S::eFragmentShader), Use::CopyTarget,
                   FirstLevel(Depth))};
    ImageBarriers(*s.device, cmd, to_copy);
    const vk::ImageSubresourceLayers layer{Depth, 0, 0, 1};
    cmd.copyImage(scene_depth, L::eTransferSrcOptimal, s.depth_copy.image, L::eTransferDstOptimal,
                  vk::ImageCopy{layer, {}, layer, {}, {render.width, render.height, 1}}, d);
    ++s.recorded.copies;
    const vk::MemoryBarrier2 colour{S::eColorAttachmentOutput, A::eColorAttachmentWrite,
                                    S::eColorAttachmentOutput, A::eColorAttachmentWrite};
    const std::array<vk::ImageMemoryBarrier2, 2> to_draw{
        Transition(scene_depth, Use::CopySource, Use::DepthReadWrite, FirstLevel(Depth)),
        Transition(s.depth_copy.image, Use::CopyTarget,
                   Use::DepthRead(S::eFragmentShader, A::eShaderSampledRead), FirstLevel(Depth))};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, colour, {}, to_draw}, d);

    const vk::RenderingAttachmentInfo target =
        Attachment(scene_color, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eLoad,
                   vk::AttachmentStoreOp::eStore);
    const vk::RenderingAttachmentInfo tested =
        Attachment(scene_depth_view, L::eDepthAttachmentOptimal, vk::AttachmentLoadOp::eLoad,
                   vk::AttachmentStoreOp::eStore);
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, render}, 1, 0, target, &tested}, d);
    SetWorldArea(cmd, render, d);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, s.pipeline.pipeline, d);
    const std::array<vk::DescriptorSet, 3> sets{Textures::Set(), Shadows::Set(), s.reads.set};
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, s.pipeline.layout, 0, sets, {}, d);
    // The shaders follow device addresses, while the indirect draws below need offsets into the
    // slot's buffer; `slot_device` and `offset` must therefore describe the same slot.
    const Push push{slot_device + arrays.water_draws, slot_device + LightArea,
                    slot_device + PointLightRecords, PointLights::Grid()};
    cmd.pushConstants(s.pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(push),
                      &push, d);
    cmd.bindIndexBuffer(Meshes::IndexBuffer(), 0, vk::IndexType::eUint16, d);
    for (const CommandRun& run : runs) {
        // One call draws a whole run. A run with first 3 and count 2 starts three commands past
        // the water commands' beginning and draws commands 3 and 4. The recorded count goes up by
        // one for it, not by two.
        cmd.drawIndexedIndirect(slot_buffer,
                                offset + arrays.water_commands + CommandBytes * run.first,
                                run.count, static_cast<std::uint32_t>(CommandBytes), d);
        ++s.recorded.draws;
    }
    cmd.endRendering(d);
}

} // namespace Orvane::Water

namespace Orvane::WaterDetail {

void FailNextBuild() {
    Water::TheGate().FailNext();
}

bool Built() {
    return Water::TheGate().Built();
}

vk::Extent2D DepthCopySize() {
    return Water::TheState().size;
}

Recorded TakeRecorded() {
    return std::exchange(Water::TheState().recorded, Recorded{});
}

} // namespace Orvane::WaterDetail
