#version 460
// One quad a tile of the 64 x 60 grid; tiles without motion fall outside the target.

layout(set = 0, binding = 1) uniform texture2D neighbor_texture;
layout(set = 0, binding = 4) uniform sampler point_sampler;

layout(location = 0) out vec4 uv;

void main() {
    uint n = uint(gl_InstanceIndex);
    ivec2 t = ivec2(n % 64u, n / 64u);
    uint vertex = uint(gl_VertexIndex);
    vec2 c = vec2(float((50u >> vertex) & 1u), float((44u >> vertex) & 1u));
    vec2 at = (vec2(t) + c) * vec2(1.0 / 64.0, 1.0 / 60.0);
    uv = vec4(at, 0.0, 1.0);
    vec2 v = texelFetch(sampler2D(neighbor_texture, point_sampler), t, 0).xy;
    if (sqrt(max(1e-6, v.x * v.x + v.y * v.y)) < 1.0) {
        gl_Position = vec4(-2.0, -2.0, 0.0, 1.0);
    } else {
        gl_Position = vec4(2.0 * at - 1.0, 0.0, 1.0);
    }
}
