#version 460
// The half-size particle layer's full-screen passes, by the pushed pass: 0 the half-size depth
// as the farthest of the four full-size depths under each pixel, 1 the layer composited over the
// scene (bilinear from its four nearest texels; untouched texels draw nothing), 2 the layer's
// depth writes given back to the full-size depth where they changed it. DEPTH_ONLY has no
// colour output, BEFORE the second set of the write-back.
layout(set = 0, binding = 0) uniform sampler2D source;
#ifdef BEFORE
layout(set = 1, binding = 0) uniform sampler2D before;
#endif

layout(push_constant) uniform Constants {
    uint pass;
} constants;

#ifndef DEPTH_ONLY
layout(location = 0) out vec4 result;
#endif

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 limit = textureSize(source, 0) - 1;
#ifndef DEPTH_ONLY
    if (constants.pass == 1u) {
        vec2 at = max(gl_FragCoord.xy * 0.5 - 0.5, vec2(0.0));
        ivec2 low = min(ivec2(floor(at)), limit);
        ivec2 high = min(low + 1, limit);
        vec2 f = at - floor(at);
        vec4 a = texelFetch(source, low, 0);
        vec4 b = texelFetch(source, ivec2(high.x, low.y), 0);
        vec4 c = texelFetch(source, ivec2(low.x, high.y), 0);
        vec4 d = texelFetch(source, high, 0);
        const vec4 untouched = vec4(0.0, 0.0, 0.0, 1.0);
        if (a == untouched && b == untouched && c == untouched && d == untouched) {
            discard;
        }
        result = mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
        return;
    }
    result = vec4(0.0);
#endif
#ifdef BEFORE
    if (constants.pass == 2u) {
        ivec2 half_pixel = min(pixel / 2, limit);
        float now = texelFetch(source, half_pixel, 0).r;
        float then = texelFetch(before, min(half_pixel, textureSize(before, 0) - 1), 0).r;
        if (floatBitsToUint(now) == floatBitsToUint(then)) {
            discard;
        }
        gl_FragDepth = now;
        return;
    }
#endif
    ivec2 corner = pixel * 2;
    float depth = texelFetch(source, min(corner, limit), 0).r;
    depth = min(depth, texelFetch(source, min(corner + ivec2(1, 0), limit), 0).r);
    depth = min(depth, texelFetch(source, min(corner + ivec2(0, 1), limit), 0).r);
    depth = min(depth, texelFetch(source, min(corner + ivec2(1, 1), limit), 0).r);
    gl_FragDepth = depth;
}
