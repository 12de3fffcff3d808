// What the passes of the bridge's temporal upscale share: their constants, the depth and colour
// conventions, the test of a sample against the history, and the bindings by the names the
// upscaler's dispatch hands its images over under.
// Binding numbers are the accumulate pass's as the renderer's replacement for it lays them out;
// the bridge matches bindings by name only.
layout(set = 0, binding = 12, std140) uniform Constants {
    vec2 renderSize;
    vec2 outputSize;
    // The sizes of the caller's motion image and of the context's history images, which may be
    // larger than the parts drawn.
    vec2 motionSize;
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
    // The size of the caller's depth image.
    vec2 depthSize;
}
cbFSR3Upscaler;

layout(set = 0, binding = 1001) uniform sampler s_LinearClamp;

// Depth with nearer surfaces larger, whichever way the caller's depth runs.
vec4 Nearness(vec4 depth) {
    return cbFSR3Upscaler.inverted != 0u ? depth : 1.0 - depth;
}

vec3 ToYCoCg(vec3 c) {
    return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b,
                -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}

vec3 FromYCoCg(vec3 y) {
    return vec3(y.x + y.y - y.z, y.x + y.z, y.x - y.y - y.z);
}

ivec2 RenderClamp(ivec2 p) {
    return clamp(p, ivec2(0), ivec2(cbFSR3Upscaler.renderSize) - 1);
}

// The invocation's place in a pass whose workgroups each take a row of 64 invocations: the
// rows are read and written in order, which the caches of a software rasterizer keep up with.
ivec2 RowPlace() {
    return ivec2(gl_WorkGroupID.x * 64u + gl_LocalInvocationIndex, gl_WorkGroupID.y);
}

// Where the surface of render pixel `i`'s sample, with the motion `motion` in render pixels,
// lay in the previous frame, in output pixels: where the history has it.
vec2 WasAt(ivec2 i, vec2 motion) {
    return (vec2(i) + 0.5 - cbFSR3Upscaler.jitter + motion) *
           (cbFSR3Upscaler.outputSize / cbFSR3Upscaler.renderSize);
}

// The texture coordinates of `at`, in output pixels, in the history, kept `inset` pixels within
// the part drawn (the history images may be larger, and what lies beyond was never written): a
// bilinear read needs half a pixel, a gather a whole one.
vec2 HistoryPoint(vec2 at, float inset) {
    const vec2 size = cbFSR3Upscaler.outputSize;
    return clamp(at, vec2(inset), max(size - inset, vec2(inset))) / cbFSR3Upscaler.historySize;
}

// A sample's luma this far outside the history's range around where it was, as a share of
// the larger of the two, starts to show a change, and twice as far shows one whole; below
// `Dark` the share is of `Dark`.
const float Changed = 0.1;
const float Dark = 0.05;

// How far a sample's luma `y` lies outside `history`, the history's lumas around where it was,
// widened by their range (a point on a thin line is brighter than any pixel's share of it): 0
// where the history explains it, 1 where it shows a change the history missed.
float Change(float y, vec4 history) {
    const float lo = min(min(history.x, history.y), min(history.z, history.w));
    const float hi = max(max(history.x, history.y), max(history.z, history.w));
    const float off = max(max(lo - y, y - hi) - (hi - lo), 0.0);
    return clamp(off / (Changed * max(max(y, hi), Dark)) - 1.0, 0.0, 1.0);
}
