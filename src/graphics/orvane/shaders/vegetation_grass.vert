#version 460
// Vertex v of the grass draw: corner v mod 3 of blade v / 3, a triangle from the blade's root to
// its tip, widened across the view by the instance's width as the blade fades in.
#include "vegetation.glsl"

layout(push_constant) uniform Constants {
    GrassRecords scene_grass;
    Blades scene_blades;
};

layout(location = 0) out vec4 surface;
layout(location = 1) out vec3 along;
layout(location = 2) flat out uint instance;

void main() {
    uint corner = uint(gl_VertexIndex) % 3u;
    uint index = uint(gl_VertexIndex) / 3u;
    if (index >= MostBlades) {
        gl_Position = vec4(0.0);
        surface = vec4(0.0);
        along = vec3(0.0);
        instance = 0u;
        return;
    }
    Blade blade = scene_blades.blades[index];
    mat4 m = scene_grass.grass[blade.instance].draw_world_view_projection;
    vec3 eye = scene_grass.grass[blade.instance].eye.xyz;
    float width = scene_grass.grass[blade.instance].width;
    mat3 m3 = mat3(m);
    vec3 d = normalize(blade.tip - blade.root);
    bool tip = corner == 2u;
    vec3 point = tip ? blade.tip : blade.root;
    vec3 e = normalize(point - eye);
    vec4 clip = m * vec4(point, 1.0);
    float side = tip ? 0.0 : (corner == 0u ? -1.0 : 1.0);
    if (!tip) {
        vec2 across = (m3 * (normalize(cross(e, d)) * (0.03 + blade.fade * (width - 0.03)))).xy;
        clip.xy += side * across;
    }
    clip.z = 0.5 * (clip.w - clip.z);
    gl_Position = clip;
    surface = vec4(-(m3 * e).xy, tip ? 0.5 : float(corner), tip ? 0.0 : 1.0);
    along = vec3((m3 * d).xy, side);
    instance = blade.instance;
}
