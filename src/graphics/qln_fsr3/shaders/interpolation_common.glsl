// What the passes of the bridge's frame interpolation share: their constants, and the depth
// convention of the fields they keep. Depth is kept as nearness (larger is nearer) raised by one
// in its bits, so that a field's 0 says no surface landed there and the far plane still counts.
layout(set = 0, binding = 0, std140) uniform Constants {
    vec2 renderSize;
    vec2 outputSize;
    // From the caller's motion vectors to render pixels of (previous - current) position.
    vec2 motionScale;
    ivec2 blocks;
    ivec2 quarterSize;
    ivec2 rectOrigin;
    ivec2 rectEnd;
    uint inverted;
    uint reset;
}
cbFI;

const int Block = 8;
const int Quarter = 4;

float Nearness(float depth) {
    return max(cbFI.inverted != 0u ? depth : 1.0 - depth, 0.0);
}

uint NearBits(float nearness) {
    return floatBitsToUint(nearness) + 1u;
}

float FromBits(uint bits) {
    return uintBitsToFloat(bits - 1u);
}

float Luma(vec3 c) {
    return dot(c, vec3(0.299, 0.587, 0.114));
}

bool InRender(ivec2 p) {
    return all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, ivec2(cbFI.renderSize)));
}
