// The interface pass's state on the render thread, shared by its targets and pipelines (ui.cpp)
// and its run drawing and window picture (ui_runs.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/unaligned.h"
#include "graphics/orvane/interface/ui.h"

namespace Orvane::Ui::State {

struct Pass {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    std::array<vk::Sampler, 4> samplers{};
    vk::DescriptorSetLayout sampler_layout;
    vk::DescriptorPool pool;
    vk::DescriptorSet sampler_set;
    vk::DescriptorSetLayout world_layout;
    std::array<vk::DescriptorSetLayout, 2> layouts{};
    bool dynamic_blend = false;
    bool subgroup_programs = false;
    bool not_16_9 = false;
    vk::PhysicalDeviceLimits limits{};

    std::array<Image, TargetCount> targets{};
    std::array<Image, TargetCount> gains{};
    Image copy{};

    // By vertex program x 16 + pixel program, with dynamic blend.
    std::array<Pipeline, 9 * 16> table{};
    std::unordered_map<std::uint64_t, Pipeline> map;
    std::uint32_t made = 0;

    // The open rendering: its target (NoTarget for none, or the HUD-less copy), its extent,
    // and whether the world's gain image is its second attachment.
    std::uint32_t current = NoTarget;
    bool open = false;
    vk::Extent2D area{};
    bool gain_attached = false;
    std::uint32_t gain_target = NoTarget;
    bool gain_in_use = false;

    Pipeline window{};
    float white = 0.0f;

    std::vector<UiCapture::Run> runs;
    std::vector<std::uint32_t> hudless;
    std::vector<std::uint32_t> refresh;

    // Messages of each kind, at most 64 a run.
    std::uint32_t target_messages = 0;
    std::uint32_t gain_messages = 0;
    std::uint32_t copy_messages = 0;
    std::uint32_t pipeline_messages = 0;
    std::uint64_t passes_begun = 0;
};

Pass& The();

constexpr std::uint32_t MaxMessages = 64;
inline bool Admit(std::uint32_t& counter) {
    if (counter >= MaxMessages) {
        return false;
    }
    ++counter;
    return true;
}

bool HasImage(std::uint32_t target);
// Closes the open rendering, if any, leaving its images shader-readable.
void ClosePass(vk::CommandBuffer cmd);

template <typename T>
T Field(const std::uint8_t* bytes, std::uint64_t offset) {
    return Common::Load<T>(bytes + offset);
}
inline std::uint32_t HeaderWord(const Scene::Header& header, std::size_t offset) {
    return Field<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(&header), offset);
}

} // namespace Orvane::Ui::State
