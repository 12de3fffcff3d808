/*
 * Supplies the matrices and a filled-in fog record that tests start from and then change field by
 * field. Fields not set here, such as the two times, stay zero.
 */
#include "graphics/orvane/passes/fog_fixture.h"

namespace Test {

Mat Identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Mat Constant(Vec4 at) {
    Mat m{};
    for (int r = 0; r < 4; ++r) {
        // Elements 12 to 15 are the last column, so a point with w = 1 gives `at` whatever its x,
        // y and z.
        m[12 + r] = at[r];
    }
    return m;
}

FogRecord SceneFog(std::uint32_t cumulus_texture) {
    FogRecord f{};
    f.view_to_fog = Identity();
    f.view_to_world = Identity();
    f.view_to_rotated = Identity();
    // View depth at slice fraction u is -40 u - 0.5, so it runs from -0.5 to -40.5.
    f.projection = {0.5f, 0.3f, -40.0f, -0.5f};
    f.cumulus[0] = {-2.0f, 0.2f, 0.05f, 0.1f};
    f.cumulus_offsets[0] = {0.3f, 0.7f, 0, 0};
    // A density of 0 in the third value switches this layer off.
    f.cumulus[1] = {0.0f, 1.0f, 0.0f, 1.0f};
    f.cumulus[2] = {5.0f, 0.5f, 0.02f, 0.2f};
    f.layers[0] = {0.0f, 0.02f, 0.06f, 0.01f};
    f.layer_offsets[0] = {0.25f, 0.5f, 0.8f, 0};
    f.layers[1] = {3.0f, 0.5f, 0.03f, 0.02f};
    f.layer_offsets[1] = {0.1f, 0.2f, 0.4f, 0};
    f.light_color = {1.0f, 0.9f, 0.8f, 0.002f};
    f.light_direction = {0.3f, -0.5f, 0.8f, 0};
    f.noise = {0.1f, 0.2f, 0.3f, 0.05f};
    f.phase_air = {0.08f, 1.2f, 0.4f, 0};
    f.phase_cloud = {0.05f, 1.5f, 0.9f, 0};
    f.cloud_color = {0.6f, 0.6f, 0.7f, 0};
    f.depth_scale = 0.5f;
    f.darkness_scale = 2.0f;
    f.noise_scale = 0.8f;
    f.noise_attenuation = 0.01f;
    f.shadow_darkness = 0.7f;
    f.cloud_shadow = 0.5f;
    // Scene depth 1 gives distance 1 / (0.45 + 0.55) = 1, and depth 0 gives 1 / 0.1 = 10.
    f.apply_depth = {-0.45f, 0.55f, 0.5f, 1.0f / 40.0f};
    f.apply_color = {0.4f, 0.5f, 0.6f, 0.3f};
    f.eye = {0.0f, 2.0f, 0.0f, 0.0f};
    f.puddle_height = 1.0f;
    f.puddle_density = 0.05f;
    f.puddle_range = 20.0f;
    f.cumulus_texture = cumulus_texture;
    f.bakes[0] = {0.2f, 0.1f, 0.5f, 0.3f};
    f.bakes[1] = {1.0f, 1.0f, 0, 0};
    f.bakes[2] = {0.0f, 0.3f, 0.4f, 0.0f};
    f.bakes[3] = {0.5f, 2.0f, 0, 0};
    f.bake_cumulus[0] = cumulus_texture;
    f.bake_cumulus[1] = 0;
    f.sun = {0.3f, 0.6f, 0.2f, 0};
    return f;
}

} // namespace Test
