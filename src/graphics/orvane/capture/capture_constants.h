// The fixed tables of a scene packet that come from the game's frame graph and renderer: camera,
// shadow cascades, environment cube maps, sky, view parameters, lighting with its probes and
// point lights, the light-shadow, render-size and previous-view blocks and the atmosphere.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/orvane/capture/capture_math.h"
#include "graphics/orvane/scene_ring.h"

namespace Orvane::Capture {

// The most a frame's game lists give of each table.
constexpr std::uint32_t MaxSpheres = 256;
constexpr std::uint32_t MaxProbes = 64;

// Header fields the constants fill.
namespace HeaderAt {
constexpr std::size_t EnabledCascades = 468;
constexpr std::size_t EnvironmentImage = 496;
constexpr std::size_t EnvironmentValue0 = 500;
constexpr std::size_t EnvironmentValue1 = 508;
constexpr std::size_t AtmosphereFlag = 516;
constexpr std::size_t ChangeCounters = 520;
constexpr std::size_t SpheresOffered = 288;
constexpr std::size_t PointLights = 716;
} // namespace HeaderAt

// Fills the fixed tables of `slot` (a whole packet's fixed part) and the header fields above.
// The environment, light-shadow and render-size blocks are left as they were when the game has
// nothing for them. Game thread only: the tables carry state from frame to frame.
void WriteConstants(std::uint8_t* slot, Scene::Header& header, std::uint64_t renderer,
                    std::uint64_t frame_graph);

// The view values the deformers read and the game's effector spheres (at most 256); the count
// offered before the cap goes to the header.
void WriteDeformerView(std::uint8_t* slot, Scene::Header& header, std::uint64_t frame_graph);

// Forgets what earlier frames left: fade memory, wind, fog sets, counters, the log line.
void ResetConstantsForTests();

} // namespace Orvane::Capture
