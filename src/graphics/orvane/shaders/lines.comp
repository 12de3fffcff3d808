#version 460
// The lines: temporally accumulated creases of the surface normals.
#include "history_common.glsl"

layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 0) uniform sampler2D scene_depth;
layout(set = 0, binding = 1) uniform sampler2D surface_normal;
layout(set = 0, binding = 2) uniform sampler2D history;
layout(set = 0, binding = 3, rgba16f) uniform writeonly image2D lines;

float NormalZ(vec2 screen) {
    vec2 e = texture(surface_normal, screen).xy;
    return 1.0 - 2.0 * dot(e, e);
}

void main() {
    ivec2 size = imageSize(lines);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, size))) {
        return;
    }
    float d = texelFetch(scene_depth, pixel, 0).r;
    if (!(d > 0.0)) {
        imageStore(lines, pixel, vec4(0.0));
        return;
    }
    LightRecord l = constants.light;
    vec2 texel = 1.0 / vec2(size);
    vec2 screen = (vec2(pixel) + 0.5) * texel;
    vec3 position = ViewPosition(l.inverse_projection, d, screen);
    float r = -position.z / l.depth_range;
    bool inside;
    vec2 previous = PreviousScreen(l, position, inside);
    if (!inside) {
        imageStore(lines, pixel, vec4(0.0, r, 0.0, 0.0));
        return;
    }
    vec4 h = texture(history, previous);
    if (!SameSurface(h, r)) {
        imageStore(lines, pixel, vec4(0.0, r, 0.0, 0.0));
        return;
    }
    uint seed = PixelSeed(uvec2(pixel), constants.frame);
    float a = 2.0 * Pi * fract(abs(float(seed) * 3.0) / (2.0 * Pi));
    vec2 step = vec2(sin(a), cos(a)) * -1.6 * texel;
    float s = 0.0;
    for (int i = 1; i <= 4; ++i) {
        s += NormalZ(screen + step * (0.25 * float(i)));
    }
    float edge = 4.0 * NormalZ(screen) - s;
    float weight = min(h.z + 4.0, 104.0);
    imageStore(lines, pixel, vec4((h.z * h.x + 6.8 * edge) / (h.z + 4.0), r, weight, 0.0));
}
