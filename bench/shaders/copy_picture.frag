#version 460
// Copies the source texel under each pixel into the picture.
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 picture;

void main() {
    picture = vec4(texelFetch(source, ivec2(gl_FragCoord.xy), 0).rgb, 1.0);
}
