#version 450
// Passes 1 to 8 of the test set: each adds one to what the pass before it left.
layout(local_size_x = 32) in;
#include "common.glsl"

void main() {
    if (gl_GlobalInvocationID == uvec3(0)) {
        work[PASS] = work[PASS - 1] + 1.0 + Touch();
    }
}
