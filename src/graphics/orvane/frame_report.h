// The render thread's report of a period of drawn frames: what the packets held, summed frame by
// frame, and the scene lines of the report made from those sums and the counters that the mesh
// cache, the textures and the deformers hand over.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::Renderer {

inline constexpr std::uint32_t ReportFrames = 600;

// Sums (and "most" maxima) of the packet headers of the drawn frames of a period.
struct PacketSums {
    std::uint64_t draws = 0;
    std::uint64_t skinned = 0;
    std::uint64_t deformed = 0;
    std::uint64_t deformers_missing = 0;
    std::uint64_t not_converted = 0;
    std::uint64_t decal_records = 0;
    std::uint64_t decal_records_refused = 0;
    std::uint64_t materials = 0;
    std::uint64_t materials_refused = 0;
    std::uint64_t outlines = 0;
    std::uint64_t outlines_refused = 0;
    std::uint64_t outline_triangles = 0;
    std::uint64_t palette_rows = 0;
    std::uint64_t items_not_drawn = 0;
    std::uint64_t indices = 0;
    std::uint64_t largest_draw = 0;
    std::uint64_t indices_culled = 0;
    std::uint64_t capture_ns = 0;
    std::array<std::uint64_t, 5> phase_ns{};
    // Character room.
    std::uint64_t most_character_draws = 0;
    std::uint64_t most_palette_rows = 0;
    std::uint64_t character_draws_refused = 0;
    std::uint64_t most_clip_vertices = 0;
    std::uint64_t clip_vertices_refused = 0;
    // Shadows.
    std::uint64_t casters = 0;
    std::uint64_t skinned_casters = 0;
    std::uint64_t deformed_casters = 0;
    std::uint64_t cascade_draws = 0;
    std::uint64_t alpha_cascade_draws = 0;
    std::array<std::uint64_t, 3> cascade_indices{};
    std::uint64_t casters_refused = 0;
    // Vegetation.
    std::uint64_t leaf_draws = 0;
    std::uint64_t leaf_shadow_draws = 0;
    std::uint64_t leaves_refused = 0;
    std::uint64_t grass = 0;
    std::uint64_t grass_refused = 0;
    std::uint64_t branch_jobs = 0;
    std::uint64_t branches_not_run = 0;
    std::uint64_t ribbons = 0;
    std::uint64_t ribbons_refused = 0;
    // Decals, glass, metaballs, enemies and character glass: drawn and refused.
    std::array<std::uint64_t, 5> drawn_of{};
    std::array<std::uint64_t, 5> refused_of{};
    std::uint64_t point_lights = 0;
    std::uint64_t traced_frames = 0;
    // Particles.
    std::uint64_t live_effects = 0;
    std::uint64_t particle_draws = 0;
    std::uint64_t particle_runs = 0;
    std::uint64_t particles_not_ported = 0;
    std::uint64_t particles_dropped = 0;
    std::uint64_t particle_capture_ns = 0;
    std::uint64_t particle_frames_refused = 0;
    std::array<std::uint64_t, 37> categories{};
    // Deformers.
    std::uint64_t skin_jobs = 0;
    std::uint64_t skin_not_run = 0;
    std::uint64_t softbody_jobs = 0;
    std::array<std::uint64_t, 5> softbody_not_run{};
    std::uint64_t effector_spheres = 0;

    // One drawn frame's header; `traced` tells whether its light record asks for the point-light
    // shadow trace.
    void Add(const Scene::Header& header, bool traced);
};

// What the scene lines need beside the packet sums.
struct ReportInputs {
    std::uint32_t drawn = 0;
    std::uint32_t not_drawn_for_indices = 0;
    std::uint32_t not_drawn_for_room = 0;
    // Median and shortest capture time of the period's frames, in nanoseconds.
    std::uint32_t capture_median_ns = 0;
    std::uint32_t capture_shortest_ns = 0;
    Meshes::FrameCounts meshes;
    Textures::Counts textures;
    Deformers::Counts deformers;
};

// The period as report line 1 tells it.
struct Period {
    double seconds = 0.0;
    std::uint64_t game_frames = 0;
    std::uint32_t drawn = 0;
    std::uint64_t refused_takes = 0;
    double work_ms = 0.0;
    double wait_ms = 0.0;
    std::uint32_t timed = 0;
    std::array<double, 15> gpu_ms{};
    std::array<double, 15> gpu_shortest{};
};

// Report line 1.
std::string RendererLine(const Period& period);
// Report lines 2 to 17, in order.
std::vector<std::string> SceneLines(const PacketSums& sums, const ReportInputs& inputs);

} // namespace Orvane::Renderer
