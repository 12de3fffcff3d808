#version 460
// The light scattered towards the eye and the transmittance, accumulated slice by slice along
// each froxel column from the eye outwards.
#include "fog_common.glsl"

layout(local_size_x = 32) in;
layout(set = 0, binding = 0) uniform sampler3D noise;
layout(set = 0, binding = 1) uniform sampler3D clouds;
layout(set = 0, binding = 3) uniform sampler3D shadow;
layout(set = 0, binding = 4, rgba16f) uniform writeonly image3D scattered;

layout(push_constant) uniform Constants {
    FogRecord fog;
} constants;

// The Henyey-Greenstein form a / |b - c mu|^1.5.
float Phase(vec4 terms, float mu) {
    return terms.x / pow(abs(terms.y - terms.z * mu), 1.5);
}

void main() {
    uvec2 column = gl_GlobalInvocationID.xy;
    if (column.x >= FogColumns || column.y >= FogRows) {
        return;
    }
    FogRecord fog = constants.fog;
    vec4 pr = fog.projection;
    vec2 s = vec2(2.0 * float(column.x) / float(FogColumns) - 1.0,
                  1.0 - 2.0 * float(column.y) / float(FogRows));
    vec2 q = s * pr.xy;
    vec3 ray = vec3(q, -1.0) * -pr.w;
    float mu = -dot(fog.light_direction.xyz, ray) / length(ray);
    vec3 air = fog.light_color.rgb * Phase(fog.phase_air, mu);
    vec3 cloud = fog.cloud_color.rgb * Phase(fog.phase_cloud, mu);

    vec3 light = vec3(0.0);
    float tau = 0.0;
    float transmittance = 1.0;
    for (uint k = 0u; k < FogSlices; ++k) {
        float z0 = float(k) / float(FogSlices);
        float z1 = float(k + 1u) / float(FogSlices);
        float d = 0.5 * pr.z * (z0 * z0 + z1 * z1) + pr.w;
        vec3 p = vec3(-d * q, d);
        vec3 g = (fog.view_to_world * vec4(p, 1.0)).xyz;
        float n = textureLod(noise, (g + fog.noise.xyz) * fog.noise.w, 0.0).r;
        float m = clamp(fog.noise_scale * exp(fog.noise_attenuation * d) * (2.0 * n - 1.0) + 0.5,
                        0.0, 1.0);
        float t = float(FogSlices) * (z1 * z1 - z0 * z0);
        float base = fog.depth_scale * t * m * m;
        float e = clamp(6.6666665 * (1.0 - length(p) * 0.025 / fog.depth_scale), 0.0, 1.0);
        float fade = e * e * (3.0 - 2.0 * e);
        ivec3 at = ivec3(column, k);
        vec2 c = texelFetch(clouds, at, 0).rg;
        float sun = texelFetch(shadow, at, 0).r;
        float amount = base * max(fog.light_color.w, c.r * fade * 0.125);
        float dark = exp(-fog.darkness_scale * c.g);
        float lit = sun * sun * sun * sun - 1.0;
        float v_air = min(dark, 1.0 + fog.shadow_darkness * lit);
        float v_cloud = min(dark, 1.0 + fog.cloud_shadow * lit);
        light += (air * t * v_air + cloud * amount * v_cloud) * transmittance;
        tau += amount;
        imageStore(scattered, at, vec4(light, exp(-tau)));
        transmittance = clamp(exp(-tau), 0.0, 1.0);
    }
}
