#include "graphics/orvane/named_tables.h"

namespace Orvane::Settings {

// The launcher reads the preset entries by these offsets.
static_assert(offsetof(PresetRow, display_name) == 16 &&
              offsetof(PresetRow, shadow_quality) == 32 && offsetof(PresetRow, fog_quality) == 36 &&
              offsetof(PresetRow, ambient_occlusion) == 40 &&
              offsetof(PresetRow, motion_blur) == 44 && offsetof(PresetRow, antialiasing) == 48 &&
              offsetof(PresetRow, half_resolution_particles) == 54 &&
              offsetof(PresetRow, smoke_and_dust) == 55 && offsetof(PresetRow, distortion) == 56 &&
              offsetof(PresetRow, anisotropic_filtering) == 60 &&
              offsetof(PresetRow, far_environment_detail) == 64 &&
              offsetof(PresetRow, near_environment_detail) == 68 &&
              offsetof(PresetRow, character_detail) == 72 && offsetof(PresetRow, aspect) == 80 &&
              offsetof(PresetRow, render_size) == 96 && offsetof(PresetRow, vsync_off) == 112 &&
              offsetof(PresetRow, texture_streaming_mb) == 116 &&
              offsetof(PresetRow, shadow_distance) == 120 &&
              offsetof(PresetRow, object_distance) == 124);

} // namespace Orvane::Settings

namespace Orvane::GamePatches {

// Texts are read as a 64-bit length followed by the pointer.
static_assert(sizeof(std::string_view) == 16);

} // namespace Orvane::GamePatches
