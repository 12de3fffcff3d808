#version 460
// The blurred colour back into the scene colour, pixel for pixel.

layout(set = 0, binding = 0) uniform texture2D color_texture;
layout(set = 0, binding = 4) uniform sampler point_sampler;

// Not needed here; read so that the tile quads' output has a reader.
layout(location = 0) in vec4 uv;
layout(location = 0) out vec4 color0;

void main() {
    color0 = texelFetch(sampler2D(color_texture, point_sampler), ivec2(gl_FragCoord.xy), 0);
}
