/*
 * Turns each pipeline index into shaders, a colour format, a depth rule and blending, and builds
 * the wanted pipelines as one batch. Build walks the indices in order, asks ShapeOf for the parts
 * that differ, fills in what they share, such as culling and the depth format, and adds each
 * description to the batch, whose single result it returns. The `speedups` and `catcher` choices
 * swap shader variants and leave formats and depth rules alone. SetCount fixes how many descriptor
 * sets a layout has, and the drawing code must bind sets to match.
 */
#include "graphics/orvane/world_pipelines.h"

#include "shaders/character_counting_frag.h"
#include "shaders/character_frag.h"
#include "shaders/character_velocity_counting_frag.h"
#include "shaders/character_velocity_frag.h"
#include "shaders/interior_frag.h"
#include "shaders/lambert_frag.h"
#include "shaders/simple_speedups_vert.h"
#include "shaders/simple_vert.h"
#include "shaders/vision_frag.h"
#include "shaders/world_counting_frag.h"
#include "shaders/world_frag.h"
#include "shaders/world_history_speedups_vert.h"
#include "shaders/world_history_vert.h"
#include "shaders/world_speedups_vert.h"
#include "shaders/world_vert.h"

namespace Orvane::WorldPipelines {

namespace {

constexpr vk::Format SceneColour = vk::Format::eR16G16B16A16Sfloat;
constexpr vk::Format History = vk::Format::eR16G16Sfloat;
constexpr vk::Format Depth = vk::Format::eD32Sfloat;

using Code = std::span<const std::uint32_t>;

// The parts that differ between pipelines. An undefined colour format stands for a depth-only
// pipeline, and an empty fragment span for one without a fragment shader; MaskedDepth has the
// first but not the second.
struct Shape {
    Code vertex;
    Code fragment;
    vk::Format colour = vk::Format::eUndefined;
    bool depth_write = true;
    vk::CompareOp compare = vk::CompareOp::eGreaterOrEqual;
    bool additive = false;
};

Shape ShapeOf(Index index, const Choices& choices) {
    const Code world =
        choices.speedups ? Code{Shaders::world_speedups_vert} : Code{Shaders::world_vert};
    const Code history = choices.speedups ? Code{Shaders::world_history_speedups_vert}
                                          : Code{Shaders::world_history_vert};
    const Code simple =
        choices.speedups ? Code{Shaders::simple_speedups_vert} : Code{Shaders::simple_vert};
    const Code lit =
        choices.catcher ? Code{Shaders::world_counting_frag} : Code{Shaders::world_frag};
    const Code character =
        choices.catcher ? Code{Shaders::character_counting_frag} : Code{Shaders::character_frag};
    const Code velocity = choices.catcher ? Code{Shaders::character_velocity_counting_frag}
                                          : Code{Shaders::character_velocity_frag};
    // Larger depth is nearer here. Strict `greater` rejects a fragment of equal depth, so the
    // first one drawn stays, while the default `eGreaterOrEqual` lets a later one replace it.
    constexpr auto greater = vk::CompareOp::eGreater;
    switch (index) {
    case CharacterColor:
        return {world, lit, SceneColour, true, greater};
    case MaskedDepth:
        return {world, character, vk::Format::eUndefined, true, greater};
    case VelocityHistory:
        return {history, velocity, History, true, greater};
    case InteriorColor:
        return {world, Shaders::interior_frag, SceneColour};
    case CharacterDepth:
        return {world, {}, vk::Format::eUndefined};
    case LambertColor:
        return {simple, Shaders::lambert_frag, SceneColour};
    case LambertDepth:
        return {simple, {}, vk::Format::eUndefined};
    case VisionColor:
        return {world, Shaders::vision_frag, SceneColour};
    case GlowColor:
        // Glow is tested against depth but leaves it unchanged, so overlapping glow surfaces can
        // all add their colour.
        return {world, lit, SceneColour, false, vk::CompareOp::eGreaterOrEqual, true};
    case Count:
        break;
    }
    return {};
}

} // namespace

// DrawList's callers must pass the same number: the depth lists bind the texture set alone, the
// colour lists all three.
std::uint32_t SetCount(Index index) {
    switch (index) {
    case MaskedDepth:
    case VelocityHistory:
    case CharacterDepth:
    case LambertDepth:
        return 1;
    default:
        return 3;
    }
}

bool Build(const Device& device, const Choices& choices, std::array<Pipeline, Count>& out) {
    PipelineBatch batch{device};
    for (std::size_t i = 0; i < Count; ++i) {
        const auto index = static_cast<Index>(i);
        // The entry in `out` is left untouched, so users of this index must test the pipeline
        // before drawing with it.
        if (index == VelocityHistory && !choices.velocity_history) {
            continue;
        }
        const Shape shape = ShapeOf(index, choices);
        GraphicsPipelineInfo info;
        info.vertex = shape.vertex;
        info.fragment = shape.fragment;
        info.color_format = shape.colour;
        info.depth_format = Depth;
        info.topology = vk::PrimitiveTopology::eTriangleList;
        info.cull_mode = vk::CullModeFlagBits::eBack;
        info.depth_test = true;
        info.depth_write = shape.depth_write;
        info.depth_compare = shape.compare;
        info.blend_state = shape.additive ? &GlowBlend : nullptr;
        info.push_size = UsesCatcherBytes(index) ? choices.catcher_push_bytes : ConstantBytes;
        info.set_layouts = std::span{choices.sets}.first(SetCount(index));
        batch.Add(out[i], info);
    }
    return batch.Build();
}

} // namespace Orvane::WorldPipelines
