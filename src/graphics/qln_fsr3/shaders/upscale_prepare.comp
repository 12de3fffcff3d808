#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_basic : require
// The first pass of the bridge's temporal upscale: for one render pixel in each 4x4, whether
// its sample shows a change that the history where it was does not explain; the count of those
// that do, against those that had a place in the history, tells a new scene.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "upscale_common.glsl"

layout(set = 0, binding = 0) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 5) uniform texture2D r_history;
layout(set = 0, binding = 14) uniform texture2D r_input_motion_vectors;
layout(set = 0, binding = 20, r32ui) uniform uimage2D rw_scene_change;

void main() {
    const ivec2 p = RowPlace() * 4;
    bool counted = false;
    bool changed = false;
    if (cbFSR3Upscaler.reset == 0u && all(lessThan(p, ivec2(cbFSR3Upscaler.renderSize)))) {
        const vec2 was =
            WasAt(p, texelFetch(r_input_motion_vectors, p, 0).xy * cbFSR3Upscaler.motionScale);
        counted = all(greaterThanEqual(was, vec2(0.0))) &&
                  all(lessThanEqual(was, cbFSR3Upscaler.outputSize));
        if (counted) {
            const float y = ToYCoCg(texelFetch(r_input_color_jittered, p, 0).rgb /
                                    cbFSR3Upscaler.preExposure)
                                .x;
            changed = Change(y, textureGather(sampler2D(r_history, s_LinearClamp),
                                              HistoryPoint(was, 1.0), 0)) > 0.5;
        }
    }
    // Once per subgroup into the frame's counts.
    const uint changed_here = subgroupAdd(changed ? 1u : 0u);
    const uint counted_here = subgroupAdd(counted ? 1u : 0u);
    if (subgroupElect() && counted_here != 0u) {
        imageAtomicAdd(rw_scene_change, ivec2(0, 0), changed_here);
        imageAtomicAdd(rw_scene_change, ivec2(1, 0), counted_here);
    }
}
