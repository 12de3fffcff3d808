// What the three passes of the SGSR 2 upscaler share: their constants and the packed colour.
layout(push_constant) uniform Params {
    uvec2 renderSize;
    uvec2 displaySize;
    vec2 renderSizeRcp;
    vec2 displaySizeRcp;
    vec2 jitterOffset;
    float preExposure;
    float cameraFovAngleHor;
    uint reset;
};

const float LumaScale = 0.0004884005174972117;
const float ChromaScale = 0.0009770395699888468;

// (luma, Co, Cg) of an 11-11-10 packed colour, each 0 to 1.
vec3 Unpack(uint packed) {
    return vec3(float(packed >> 21u) * LumaScale, float((packed >> 10u) & 2047u) * LumaScale,
                float(packed & 1023u) * ChromaScale);
}

vec3 ToRgb(vec3 ycocg) {
    float co = ycocg.y - 0.5;
    float cg = ycocg.z - 0.5;
    return vec3(ycocg.x + co - cg, ycocg.x + cg, ycocg.x - co - cg);
}
