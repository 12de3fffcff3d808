#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The frame interpolation the FSR 3 bridge had before it followed the game's motion, kept as
// the benchmark's measure: the picture halfway between the previous HUD-less
// picture and this one, each taken half a vector away along its block's optical flow and
// averaged. Where the present colour differs from the HUD-less one (the interface), the present
// colour is kept. A reset, or a scene change (more than half the blocks changed), shows the
// present colour alone. Only the rectangle is written.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform Constants {
    ivec2 size;
    ivec2 rectOrigin;
    ivec2 rectEnd;
    uint reset;
}
cbFI;
layout(set = 0, binding = 1) uniform texture2D r_present_color;
layout(set = 0, binding = 2) uniform texture2D r_hudless_color;
layout(set = 0, binding = 3) uniform texture2D r_previous_interpolation_source;
layout(set = 0, binding = 4, rg16i) uniform readonly iimage2D r_optical_flow;
layout(set = 0, binding = 5, r32ui) uniform readonly uimage2D r_scene_change;
layout(set = 0, binding = 6) uniform writeonly image2D rw_output;

vec4 At(texture2D picture, ivec2 p) {
    return texelFetch(picture, clamp(p, ivec2(0), cbFI.size - 1), 0);
}

void main() {
    const ivec2 p = cbFI.rectOrigin + ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, cbFI.rectEnd))) {
        return;
    }
    const vec4 present = At(r_present_color, p);
    const uint changed = imageLoad(r_scene_change, ivec2(0, 0)).r;
    const uint blocks = imageLoad(r_scene_change, ivec2(1, 0)).r;
    if (cbFI.reset != 0u || changed * 2u > blocks) {
        imageStore(rw_output, p, present);
        return;
    }
    const vec4 hudless = At(r_hudless_color, p);
    if (any(greaterThan(abs(present - hudless), vec4(1.0 / 512.0)))) {
        imageStore(rw_output, p, present);
        return;
    }
    const ivec2 half_vector = imageLoad(r_optical_flow, p / 8).xy / 2;
    const vec4 before = At(r_previous_interpolation_source, p + half_vector);
    const vec4 after = At(r_hudless_color, p - half_vector);
    imageStore(rw_output, p, (before + after) * 0.5);
}
