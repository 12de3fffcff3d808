// The renderer's own pipelines for the world and characters it draws from the scene packet's draw
// lists: their shaders, targets, depth rules and blending. Made once by the render thread's
// start-up.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "graphics/orvane/pipeline.h"

namespace Orvane::WorldPipelines {

// In the order they are made.
enum Index : std::size_t {
    CharacterColor,
    MaskedDepth,
    VelocityHistory,
    InteriorColor,
    CharacterDepth,
    LambertColor,
    LambertDepth,
    VisionColor,
    GlowColor,
    Count,
};

// The bytes every world pipeline's shaders read as push constants.
constexpr std::uint32_t ConstantBytes = 88;

// Glow adds its colour to what is drawn; alpha comes from the source.
constexpr vk::PipelineColorBlendAttachmentState GlowBlend = BlendOn(
    vk::BlendFactor::eOne, vk::BlendFactor::eOne, vk::BlendFactor::eOne, vk::BlendFactor::eZero);

struct Choices {
    // The velocity pass keeps a clip history of its own: the history pipeline is wanted.
    bool velocity_history = false;
    // The shader variants that read the compact standard layout directly.
    bool speedups = false;
    // The counting builds (`Catcher::CountsInFragments`): the character and lit surfaces count
    // their fragments for the crash catcher, in push blocks of `catcher_push_bytes`.
    bool catcher = false;
    std::uint32_t catcher_push_bytes = ConstantBytes;
    // The texture set, the shadow maps and the self-translucent image, in that order.
    std::array<vk::DescriptorSetLayout, 3> sets{};
};

// Makes every wanted pipeline, at once on worker threads; false when one was not made. Pipelines
// not wanted stay empty.
bool Build(const Device& device, const Choices& choices, std::array<Pipeline, Count>& out);

// The pipelines whose push blocks include the catcher's words.
constexpr bool UsesCatcherBytes(Index index) {
    return index == CharacterColor || index == MaskedDepth || index == VelocityHistory ||
           index == GlowColor;
}

// The number of descriptor sets each pipeline binds: all three for colour, the textures alone
// for depth.
std::uint32_t SetCount(Index index);

} // namespace Orvane::WorldPipelines
