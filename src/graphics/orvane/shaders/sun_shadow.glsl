// The sun's shadow at a view position, from the cascade its view distance falls in by the
// splits' y and z: the near map's two layers, then the far map, each through the shadow set's
// comparison samplers. `matrices` holds the three cascades' matrices, view position to map.
// Needs world_access.glsl.

layout(set = 1, binding = 0) uniform sampler2DArrayShadow shadow_map;
layout(set = 1, binding = 2) uniform sampler2DShadow last_shadow_map;

float SunShadow(Words matrices, vec4 splits, vec3 view_position) {
    float z = -view_position.z;
    uint cascade = z < splits.y ? 0u : (z < splits.z ? 1u : 2u);
    vec4 p = MatrixAt(matrices, 16u * cascade) * vec4(view_position, 1.0);
    p /= p.w;
    if (cascade < 2u) {
        return texture(shadow_map, vec4(p.xy, float(cascade), p.z));
    }
    return texture(last_shadow_map, p.xyz);
}
