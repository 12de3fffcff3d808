#version 460
// The point lights on a receding floor, each pixel summing the lights that reach it: those its
// cell of the point-light grid lists, or with EVERY_LIGHT all of them, one after another.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require

struct PointLight {
    vec3 position;
    float range;
    vec3 color;
    float falloff_start;
    float falloff_power;
    float shadow;
    uint padding[2];
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer PointLights {
    PointLight lights[];
};
layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Grid {
    uint entries[];
};

layout(push_constant) uniform Constants {
    PointLights point_lights;
    Grid grid;
    // The view's x and y scale, the grid's first distance and the target's inverse width.
    vec4 view;
    float inverse_height;
    uint count;
} constants;

layout(location = 0) out vec4 color;

vec3 Light(PointLight p, vec3 at) {
    float d = distance(p.position, at);
    if (d > p.range) {
        return vec3(0.0);
    }
    float x = min(max(d - p.falloff_start, 0.0) / (p.range - p.falloff_start), 1.0);
    return p.color * (1.0 - (x > 0.0 ? pow(x, p.falloff_power) : 0.0));
}

void main() {
    vec2 uv = gl_FragCoord.xy * vec2(constants.view.w, constants.inverse_height);
    // Nearer at the bottom of the picture, farther up.
    float distance = 2.0 + 300.0 * (1.0 - uv.y) * (1.0 - uv.y);
    vec3 at = vec3(constants.view.x * (2.0 * uv.x - 1.0) * distance,
                   constants.view.y * (1.0 - 2.0 * uv.y) * distance, -distance);
    vec3 sum = vec3(0.0);
#ifdef EVERY_LIGHT
    for (uint i = 0u; i < constants.count; ++i) {
        sum += Light(constants.point_lights.lights[i], at);
    }
#else
    float beyond = distance - constants.view.z;
    uint slice = beyond > 1.0 ? uint(min(floor(log2(beyond)), 7.0)) : 0u;
    uvec2 cell = uvec2(min(floor(uv * vec2(60.0, 36.0)), vec2(59.0, 35.0)));
    uint first = ((slice * 36u + cell.y) * 60u + cell.x) * 48u;
    for (uint i = 0u; i < 48u; ++i) {
        uint j = constants.grid.entries[first + i];
        if (j >= 1024u) {
            break;
        }
        sum += Light(constants.point_lights.lights[j], at);
    }
#endif
    color = vec4(sum, 1.0);
}
