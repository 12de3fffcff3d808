#version 460
// Per render pixel: where the depth of the reprojected neighbourhood says the history is not the
// same surface (the clip), and the luma history that locks thin, steady detail.
#include "sgsr2_common.glsl"

layout(set = 0, binding = 0) uniform usampler2D PrevLumaHistory;
layout(set = 0, binding = 1) uniform sampler2D MotionDepthAlpha;
layout(set = 0, binding = 2) uniform usampler2D YCoCgColor;

layout(location = 0) out vec4 MotionDepthClipAlphaBuffer;
layout(location = 1) out uint LumaHistory;

float DepthAt(ivec2 at) {
    return texelFetch(MotionDepthAlpha, clamp(at, ivec2(0), ivec2(renderSize) - 1), 0).z;
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec2 uv = (vec2(p) + 0.5) * renderSizeRcp;
    float luma = float(texelFetch(YCoCgColor, p, 0).x >> 21u) * LumaScale;

    vec4 mda = texelFetch(MotionDepthAlpha, p, 0);
    vec2 q = uv + vec2(-0.5 * mda.x, 0.5 * mda.y);
    float d = mda.z;

    float clip = 0.0;
    if (d < 0.99999) {
        // The bilinear footprint of q, each of its four texels with the nearest depth of the
        // quad it starts.
        vec2 texel = q * vec2(renderSize) - 0.5;
        ivec2 base = ivec2(floor(texel));
        vec2 f = texel - vec2(base);
        float k = 1.37e-05 * cameraFovAngleHor * length(vec2(renderSize));
        float sum = 0.0;
        for (int i = 0; i < 4; ++i) {
            ivec2 o = ivec2(i & 1, i >> 1);
            float weight = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
            ivec2 at = base + o;
            float m = min(min(DepthAt(at), DepthAt(at + ivec2(1, 0))),
                          min(DepthAt(at + ivec2(0, 1)), DepthAt(at + ivec2(1, 1))));
            sum += clamp(k * (1.0 - min(m, d)) / (abs(m - d) + 1.19e-07), 0.0, 1.0) * weight;
        }
        clip = clamp(1.0 - sum, 0.0, 1.0);
    }

    // (luma, change) of the history at q.
    vec2 previous = unpackHalf2x16(texture(PrevLumaHistory, q).x).yx;
    vec2 pair = vec2(0.0);
    float change = 0.0;
    if (clip + float(reset) < 0.1 && all(greaterThanEqual(q, vec2(0.0))) &&
        all(lessThanEqual(q, vec2(1.0)))) {
        change = luma - previous.x;
        float kept;
        if (previous.y == 0.0) {
            kept = change;
        } else if (sign(change) == sign(previous.y)) {
            kept = sign(change) * min(abs(previous.y), abs(change));
        } else {
            kept = previous.y;
        }
        pair = vec2(luma, kept);
    }
    float lock = floor(mda.w);
    if (pair.x != 0.0 && abs(pair.y) != abs(change)) {
        lock += 0.5;
    }
    LumaHistory = packHalf2x16(vec2(pair.y, pair.x));
    MotionDepthClipAlphaBuffer = vec4(mda.xy, clip, lock);
}
