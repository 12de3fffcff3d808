/*
 * Draws the characters' glass with one indirect command per draw, read from the frame's scene
 * packet. Build makes a pipeline for each pair of blend mode and vertex shader, with or without
 * bones, and a word per draw in the packet picks among them. Record draws nothing until the gate
 * says that the build succeeded. The state is shared by the build, the recording and the counters
 * that the detail functions hand out.
 */
#include "graphics/orvane/passes/character_glass.h"

#include <array>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "graphics/orvane/device.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/effects.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/character_glass_bones_vert.h"
#include "shaders/character_glass_frag.h"
#include "shaders/character_glass_vert.h"

namespace Orvane::CharacterGlass {

namespace {

constexpr std::uint32_t Modes = 8;
// Masking keeps a packet's word within the pipeline array, whatever its value. It reaches every
// pipeline only while Pipelines is a power of two.
constexpr std::uint32_t PipelineMask = Pipelines - 1;
// One past the last index, so it equals no masked word and the first draw always binds.
constexpr std::uint32_t NoPipeline = Pipelines;
constexpr std::uint64_t CommandBytes = sizeof(SceneRing::DrawIndexedCommand);
// Header bytes.
constexpr std::size_t DrawCount = 708;

struct Push {
    std::uint64_t draws;
};
static_assert(sizeof(Push) == 8);

struct State {
    const Device* device = nullptr;
    vk::Format color = vk::Format::eUndefined;
    vk::Format depth = vk::Format::eUndefined;
    std::array<Pipeline, Pipelines> pipelines{};
    std::vector<std::uint32_t> words;
    bool count_logged = false;
    bool command_logged = false;
    CharacterGlassDetail::Recorded recorded;
};

constexpr auto& TheState = PassStateOf<State>;

constexpr auto& TheGate = GateOf<State>;

void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    // The pipelines are destroyed while their handles are still known. The reset then clears the
    // counters and the said-once flags too, so a restarted pass can log its messages again.
    Destroy(*s.device, s.pipelines);
    s = State{};
}

} // namespace

bool Start(const Device& device, vk::Format color, vk::Format depth) {
    return RestartAndBuild(&Release, &Build, device, color, depth);
}

void Build() {
    const auto start = std::chrono::steady_clock::now();
    State& s = TheState();
    const std::array<vk::DescriptorSetLayout, 2> layouts{Textures::SetLayout(),
                                                         Shadows::SetLayout()};
    std::array<vk::PipelineColorBlendAttachmentState, Modes> blends{};
    PipelineBatch batch{*s.device};
    for (std::uint32_t mode = 0; mode < Modes; ++mode) {
        // The game's mode on the colour; the scene's alpha stays.
        blends[mode] = Effects::BlendState(mode);
        // Where the mode blends, alpha becomes source times zero plus destination times one: a
        // shader alpha of 0.8 over a scene alpha of 0.25 leaves 0.25.
        blends[mode].srcAlphaBlendFactor = vk::BlendFactor::eZero;
        blends[mode].dstAlphaBlendFactor = vk::BlendFactor::eOne;
        blends[mode].alphaBlendOp = vk::BlendOp::eAdd;
        for (std::uint32_t bones = 0; bones < 2; ++bones) {
            GraphicsPipelineInfo info = SceneDraw(
                bones != 0 ? std::span<const std::uint32_t>{Shaders::character_glass_bones_vert}
                           : std::span<const std::uint32_t>{Shaders::character_glass_vert},
                Shaders::character_glass_frag, s.color, s.depth, sizeof(Push), layouts);
            // With no depth written, a pane drawn first does not hide one drawn later behind it.
            info.depth_write = false;
            // The info holds a pointer into blends, which is declared before the batch and so
            // outlives it.
            info.blend_state = &blends[mode];
            // The index matches the packet's words: 13 is 8 * 1 + 5, the bones shader with mode 5.
            batch.Add(s.pipelines[8 * bones + mode], info);
        }
    }
    FinishBuild(TheGate(), *s.device, batch.Build(), s.pipelines[PipelineMask], start,
                "Orvane character glass: pipelines built in {} ms",
                "Orvane character glass: a pipeline failed, after {} ms");
}

void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            std::uint64_t slot_size, vk::Extent2D render) {
    State& s = TheState();
    const auto count = Renderer::HeaderValue<std::uint32_t>(header, DrawCount);
    if (count == 0 || s.device == nullptr || !TheGate().Built()) {
        return;
    }
    // The records, their commands and the pipeline words all hold the room's count.
    const std::uint32_t room = header.room[22];
    // This has to pass before the copy below, which trusts count for its length.
    if (!CountFits(
            count, room, header.room, offset, slot_size, s.recorded.frames_refused, s.count_logged,
            "Orvane character glass: the packet claims {} draws for a room of {}, or its room does "
            "not fit its slot of {} bytes; no character glass is drawn then (said once)")) {
        return;
    }
    const Scene::Arrays arrays = Scene::ArraysOf(header.room);
    s.words.resize(count);
    std::memcpy(s.words.data(),
                reinterpret_cast<const void*>(slot_host + arrays.character_glass_indices),
                std::size_t{count} * sizeof(std::uint32_t));
    const auto& d = s.device->dispatch;
    SetWorldArea(cmd, render, d);
    cmd.bindIndexBuffer(Meshes::IndexBuffer(), 0, vk::IndexType::eUint16, d);
    ++s.recorded.frames;
    const Push push{slot_device + arrays.character_glass};
    const std::array<vk::DescriptorSet, 2> sets{Textures::Set(), Shadows::Set()};
    std::uint32_t bound = NoPipeline;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The same offset serves twice: from slot_host for the check on the CPU, and from the
        // slot's start in slot_buffer for the draw on the GPU.
        const std::uint64_t at = arrays.character_glass_commands + CommandBytes * i;
        SceneRing::DrawIndexedCommand command;
        std::memcpy(&command, reinterpret_cast<const void*>(slot_host + at), sizeof(command));
        if (!DrawsNamedRecords(command, room, s.recorded.commands_skipped, s.command_logged,
                               "Orvane character glass: a command names {} records from {} with "
                               "room for {}; it is not drawn (said once)")) {
            // Skipped before any binding, so the next draw still finds the bound pipeline as it
            // was.
            continue;
        }
        const std::uint32_t p = s.words[i] & PipelineMask;
        const Pipeline& pipeline = s.pipelines[p];
        // Draws keep the packet's order, since blending can depend on it, and only neighbours
        // share a bind: the words 3, 3, 11, 3 give four draws and three binds.
        if (p != bound) {
            bound = p;
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, sets, {},
                                   d);
            cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                              sizeof(push), &push, d);
            ++s.recorded.binds;
        }
        cmd.drawIndexedIndirect(slot_buffer, offset + at, 1,
                                static_cast<std::uint32_t>(CommandBytes), d);
        ++s.recorded.draws;
    }
}

} // namespace Orvane::CharacterGlass

namespace Orvane::CharacterGlassDetail {

void FailNextBuild() {
    CharacterGlass::TheGate().FailNext();
}

bool Built() {
    return CharacterGlass::TheGate().Built();
}

Recorded TakeRecorded() {
    // Taking the counters also sets them to zero, so each call reports what was recorded since the
    // last one or since a restart.
    return std::exchange(CharacterGlass::TheState().recorded, Recorded{});
}

} // namespace Orvane::CharacterGlassDetail
