#version 460
// Ambient occlusion: four samples a frame around each pixel, accumulated over frames.
#include "history_common.glsl"

layout(local_size_x = 16, local_size_y = 16) in;
layout(constant_id = 0) const int Scale = 1;
layout(set = 0, binding = 0) uniform sampler2D scene_depth;
layout(set = 0, binding = 1) uniform sampler2D depth_levels;
layout(set = 0, binding = 2) uniform sampler2D surface_normal;
layout(set = 0, binding = 3) uniform sampler2D history;
layout(set = 0, binding = 4, rgba16f) uniform writeonly image2D occlusion;
layout(set = 0, binding = 5) uniform sampler2D character_depth;

const float Fractions[4] = float[4](0.125, 0.375, 0.625, 0.875);
const float Offsets[4] = float[4](0.8745564, 2.6236691, 4.3727822, 6.1218953);

void main() {
    ivec2 size = imageSize(occlusion);
    ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(texel, size))) {
        return;
    }
    ivec2 full = textureSize(scene_depth, 0);
    ivec2 q = min(texel * Scale, full - 1);
    float d = texelFetch(scene_depth, q, 0).r;
    if (!(d > 0.0) || !(texelFetch(character_depth, q, 0).r <= d)) {
        imageStore(occlusion, texel, vec4(0.0, 1.0, 0.0, 0.0));
        return;
    }
    LightRecord l = constants.light;
    vec4 ip = l.inverse_projection;
    vec2 inverse_full = 1.0 / vec2(full);
    vec3 P = ViewPosition(ip, d, (vec2(q) + 0.5) * inverse_full);
    float z = -P.z;
    vec3 N = normalize(DecodeNormal(texelFetch(surface_normal, q, 0).xy));
    float h = float(PixelSeed(uvec2(q), constants.frame) * 3u);
    float radius = 0.6481481 * float(full.y) / z;
    ivec2 level_size = textureSize(depth_levels, 0);
    float sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        float angle = 2.0 * Pi * fract(h / (2.0 * Pi) + Offsets[i]);
        float reach = Fractions[i] * radius;
        ivec2 s = q + ivec2(vec2(sin(angle), cos(angle)) * reach);
        if (any(lessThan(s, ivec2(0))) || any(greaterThanEqual(s, full))) {
            continue;
        }
        int level = int(clamp(floor(log2(reach)) - 3.0, 0.0, 5.0));
        float sd;
        if (level == 0 || l.occlusion_select > 0.9) {
            sd = texelFetch(scene_depth, s, 0).r;
            float cd = texelFetch(character_depth, s, 0).r;
            if (l.occlusion_select > 0.9) {
                if (!(sd > 0.0) || !(cd <= sd)) {
                    continue;
                }
            } else {
                sd = max(sd, cd);
            }
        } else {
            ivec2 at = s >> level;
            ivec2 edge = max(level_size >> (level - 1), ivec2(1));
            if (any(greaterThanEqual(at, edge))) {
                continue;
            }
            sd = texelFetch(depth_levels, at, level - 1).r;
        }
        vec3 S = ViewPosition(ip, sd, (vec2(s) + 0.5) * inverse_full);
        vec3 v = S - P;
        float vv = dot(v, v);
        sum += pow(max(1.96 - vv, 0.0), 3.0) * max((dot(v, N) - 0.05) / (vv + 0.01), 0.0);
    }
    float o = clamp(1.25 * l.occlusion_intensity * sum, 0.0, 1.0);
    float r = z / l.depth_range;
    bool inside;
    vec2 previous = PreviousScreen(l, P, inside);
    if (!inside) {
        imageStore(occlusion, texel, vec4(o, r, 4.0, 0.0));
        return;
    }
    vec4 past = texture(history, previous);
    if (!SameSurface(past, r)) {
        imageStore(occlusion, texel, vec4(o, r, 4.0, 0.0));
        return;
    }
    imageStore(occlusion, texel,
               vec4(clamp((past.z * past.x + 4.0 * o) / (past.z + 4.0), 0.0, 1.0), r,
                    min(past.z + 4.0, 104.0), 0.0));
}
