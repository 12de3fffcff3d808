#version 460
// Motion vectors: each pixel's depth reprojected with the camera's motion to the previous frame;
// under a character the velocity is zero and the upscalers get the character's own motion.
#include "world_records.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(constant_id = 0) const bool UpscalerMotion = false;
layout(constant_id = 1) const bool CharacterMotion = false;
layout(set = 0, binding = 0) uniform sampler2D scene_depth;
layout(set = 0, binding = 1) uniform sampler2D character_depth;
layout(set = 0, binding = 2, rgba16f) uniform writeonly image2D velocity;
layout(set = 0, binding = 3, rg16f) uniform writeonly image2D upscaler_motion;
layout(set = 0, binding = 4) uniform sampler2D character_motion;

layout(push_constant) uniform Constants {
    LightRecord light;
} constants;

vec2 Reproject(LightRecord l, vec2 ndc, float z) {
    vec4 ip = l.inverse_projection;
    float k = ip.z * (1.0 - 2.0 * z) + ip.w;
    vec4 view = vec4(ip.x * ndc.x / k, ip.y * ndc.y / k, -1.0 / k, 1.0);
    vec4 previous = l.view_to_previous * view;
    return previous.xy / previous.w - ndc;
}

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = textureSize(scene_depth, 0);
    if (any(greaterThanEqual(p, size))) {
        return;
    }
    float d = texelFetch(scene_depth, p, 0).r;
    float c = texelFetch(character_depth, p, 0).r;
    vec2 ndc = vec2(2.0 * (float(p.x) + 0.5) / float(size.x) - 1.0,
                    1.0 - 2.0 * (float(p.y) + 0.5) / float(size.y));
    LightRecord l = constants.light;
    if (c > d) {
        imageStore(velocity, p, vec4(0.0));
        if (UpscalerMotion) {
            vec2 m = CharacterMotion ? texelFetch(character_motion, p, 0).xy : vec2(4096.0);
            if (!(m.x < 1024.0)) {
                m = Reproject(l, ndc, c);
            }
            imageStore(upscaler_motion, p, vec4(m, 0.0, 0.0));
        }
        return;
    }
    vec2 motion = Reproject(l, ndc, d);
    imageStore(velocity, p, vec4(motion, 0.0, 0.0));
    if (UpscalerMotion) {
        imageStore(upscaler_motion, p, vec4(motion, 0.0, 0.0));
    }
}
