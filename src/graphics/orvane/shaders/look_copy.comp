#version 460
// The input into the picture, sRGB-coded.
#include "look_picture.glsl"

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (Outside(pixel)) {
        return;
    }
    vec4 c = InputAt(pixel, ivec2(0));
    Write(pixel, c.rgb, c.a);
}
