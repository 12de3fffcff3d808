// What every test pass declares: the weights, the shared work buffer and the two constant blocks.
layout(set = 0, binding = 21) readonly buffer Weights { float weights[]; };
layout(set = 0, binding = 141) buffer Work { float work[]; };
layout(set = 0, binding = 256) uniform PassSizes { uvec4 sizes[9]; };
// 104 bytes: words 0..23 and the 8 bytes after them.
layout(set = 0, binding = 257) uniform Frame {
    uvec4 frame[6];
    uvec2 frame_tail;
};

uvec2 UpscaleSize() {
    return frame[4].xy;
}
float PreExposure() {
    return uintBitsToFloat(frame[5].y);
}
float PreviousPreExposure() {
    return uintBitsToFloat(frame[5].z);
}
// Zero (the constants' last bytes are), but made of every block so that none is left out.
float Nothing() {
    return float(frame_tail.x);
}
float Touch() {
    return Nothing() * (weights[0] + float(sizes[0].x) + float(frame[0].x));
}
