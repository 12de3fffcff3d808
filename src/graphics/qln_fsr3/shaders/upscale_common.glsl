// What the passes of the bridge's temporal upscale share: their constants, the depth and colour
// conventions, and the bindings by the names the upscaler's dispatch hands its images over under.
// Binding numbers are the accumulate pass's as the renderer's replacement for it lays them out;
// the bridge matches bindings by name only.
layout(set = 0, binding = 12, std140) uniform Constants {
    vec2 renderSize;
    vec2 outputSize;
    // The sizes of the caller's colour image and of the context's history images, which may be
    // larger than the parts drawn.
    vec2 colorSize;
    vec2 historySize;
    // Render pixels by which the frame's picture is shifted: the surface at unjittered position
    // u lies at u + jitter in it.
    vec2 jitter;
    // From the caller's motion vectors to render pixels of (previous - current) position.
    vec2 motionScale;
    float preExposure;
    uint hasExposure;
    uint reset;
    uint sharpen;
    float sharpness;
    // The caller's depth has 1 at the near plane.
    uint inverted;
    uint pad0;
    uint pad1;
}
cbFSR3Upscaler;

layout(set = 0, binding = 1001) uniform sampler s_LinearClamp;

// Depth with nearer surfaces larger, whichever way the caller's depth runs.
float Nearness(float depth) {
    return cbFSR3Upscaler.inverted != 0u ? depth : 1.0 - depth;
}

vec3 ToYCoCg(vec3 c) {
    return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b,
                -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}

vec3 FromYCoCg(vec3 y) {
    return vec3(y.x + y.y - y.z, y.x + y.z, y.x - y.y - y.z);
}

float Luma(vec3 c) {
    return dot(c, vec3(0.299, 0.587, 0.114));
}

bool InRender(ivec2 p) {
    return all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, ivec2(cbFSR3Upscaler.renderSize)));
}

ivec2 RenderClamp(ivec2 p) {
    return clamp(p, ivec2(0), ivec2(cbFSR3Upscaler.renderSize) - 1);
}
