// The volumetric fog and clouds: two cloud maps baked from the game's noise volumes, and every
// drawn frame a froxel volume of cloud density, sun visibility and in-scattered light with
// transmittance, which the apply draw then lays over the scene colour. Nothing is drawn until
// the game has handed over both noise volumes, nor while one of them cannot be read. Devices
// whose 8-bit images cannot be storage images draw no fog at all.
//
// Render thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Fog {

// The volumes, sets and pipelines for the fog quality of the settings, drawing into images of
// `color`. True without any of them when the device has no 8-bit storage images; false, logged,
// when one could not be made.
bool Start(const Device& device, Memory& memory, vk::Format color);
// Points the apply sets at the scene's images; a null view leaves its set unwritten, and a set
// left unwritten is never drawn with.
void Resize(vk::ImageView scene_depth, vk::ImageView scene_color, vk::ImageView glass_copy);
// Switching the sun's shadows off makes them fully lit again before the next frame; false
// exactly then.
bool SetShadows(bool on);
// Uploads new noise, bakes changed maps, and computes the froxel volumes, marking the timing
// sections 23 to 25 where their work runs (the render thread marks 26). The Shadows' maps are
// depth-readable when it runs.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_address);
// Inside a rendering into the scene colour (scene depth read-only): the fog over it.
void RecordApply(vk::CommandBuffer cmd, std::uint64_t slot_address, vk::Extent2D render);
// One full-screen draw of an apply pipeline with one of the apply sets.
void DrawApply(vk::CommandBuffer cmd, const Pipeline& pipeline, vk::DescriptorSet set,
               std::uint64_t slot_address, vk::Extent2D extent);
// Whether the frame Record last ran for has fog to draw.
bool IsReady();
// For the glass pass: the fog put over a copy of the scene and written whole, from the glass
// pass's scene copy or else from the scene colour.
void DrawApplyCopy(vk::CommandBuffer cmd, std::uint64_t slot_address, vk::Extent2D extent,
                   bool from_glass_copy);
vk::DescriptorSetLayout ApplySetLayout();
vk::DescriptorSet GlassApplySet();
// The in-scattered light and transmittance volume (general layout); null while there is no fog.
vk::ImageView ScatteredView();
// One line of the fog's state and the slot's fog record.
void Log(const std::uint8_t* slot_bytes);

} // namespace Orvane::Fog

namespace Orvane::FogDetail {

// Where the fog record lies in a scene slot, and the size of a noise volume.
inline constexpr std::uint64_t RecordOffset = 13856;
inline constexpr std::uint64_t NoiseBytes = 64 * 64 * 64;

// For tests: whether the next Start makes the density pipeline of the speedups setting's
// variant (nullopt: as the setting says).
void UseSpeedups(std::optional<bool> on);

enum class Volume : std::uint32_t {
    Clouds0,
    Shadow0,
    Clouds1,
    Shadow1,
    Scattered,
    Map0,
    Darkness0,
    Map1,
    Darkness1,
    Noise0,
    Noise1,
};
// For tests: a volume's image (general layout once Record ran) and the froxel grid.
vk::Image VolumeImage(Volume volume);
std::array<std::uint32_t, 3> Froxels();

struct State {
    bool ready = false;
    bool shadows = false;
    std::uint32_t density_index = 0;
    std::uint32_t shadow_index = 0;
    std::array<std::uint64_t, 2> noise{};
    bool maps_valid = false;
    std::array<std::uint32_t, 2> map_counters{};
    std::array<std::uint32_t, 2> darkness_counters{};
};
State Current();

// For tests: what Record and the apply draws recorded since the last call.
struct Recorded {
    std::uint32_t uploads = 0;
    std::uint32_t bakes = 0;
    std::uint32_t darkness = 0;
    std::uint32_t density = 0;
    std::uint32_t shadow = 0;
    std::uint32_t scatter = 0;
    std::uint32_t applies = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::FogDetail
