#version 460
// Per render pixel: the nearest depth of its 3x3 neighbourhood (as 1 - depth), its motion and its
// colour, range-compressed and packed into 32 bits of YCoCg.
#include "sgsr2_common.glsl"

layout(set = 0, binding = 0) uniform sampler2D InputDepth;
layout(set = 0, binding = 1) uniform sampler2D InputVelocity;
layout(set = 0, binding = 2) uniform sampler2D InputColor;

layout(location = 0) out uint YCoCgColor;
layout(location = 1) out vec4 MotionDepthAlphaBuffer;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 last = ivec2(renderSize) - 1;
    float depth = 1.0;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            ivec2 at = clamp(p + ivec2(x, y), ivec2(0), last);
            depth = min(depth, 1.0 - texelFetch(InputDepth, at, 0).x);
        }
    }
    vec2 motion = -texelFetch(InputVelocity, p, 0).xy;

    vec3 c = texelFetch(InputColor, p, 0).rgb;
    c = max(c, vec3(0.0));
    c /= max(c.r, max(c.g, c.b)) + preExposure;
    float s = c.r + 2.0 * c.g + c.b;
    float co = clamp(0.5 * c.r + 0.5 - 0.5 * c.b, 0.0, 1.0);
    float cg = clamp(s / 4.0 + co - c.r, 0.0, 1.0);
    YCoCgColor = (uint(s * 511.875) << 21u) | (uint(co * 2047.5) << 10u) | uint(cg * 1023.5);
    MotionDepthAlphaBuffer = vec4(motion, depth, 0.0);
}
