#version 460
// One cloth step: workgroup row y is job y, invocation x its particle x. A particle starts where
// its skinned vertex is, then moves by Verlet steps under wind, its own push and the effector
// spheres of its grid cell, keeps its constraints' rest lengths and is held near its skinned
// place.
#include "soft_body.glsl"

layout(local_size_x = 64) in;

void main() {
    SoftBodyJob job = constants.jobs.jobs[gl_WorkGroupID.y];
    vec4 k[15] = job.k;
    bool reset = job.reset != 0u;
    uint n = min(floatBitsToUint(reset ? k[4].z : k[11].z), job.particle_count);
    uint stride = floatBitsToUint(reset ? k[4].y : k[11].y);
    uint i = gl_GlobalInvocationID.x;
    if (i >= n || IsNull(job.state) || IsNull(job.particles) || IsNull(job.skinned)) {
        return;
    }
    SoftBodyState state = SoftBodyState(job.state);
    Words particle = Words(Offset(job.particles, 8u * i));
    uint word0 = particle.w[0];
    uint word1 = particle.w[1];
    Words vertex = Words(Offset(job.skinned, stride * (word0 & 0xFFFFu)));
    vec3 s = vec3(FloatAt(vertex, 0u), FloatAt(vertex, 1u), FloatAt(vertex, 2u));
    vec3 normal = UnpackNormal(vertex.w[3]);
    mat4 m = mat4(k[0], k[1], k[2], k[3]);
    vec3 skinned = (m * vec4(s, 1.0)).xyz;
    if (reset || state.valid == 0u) {
        state.positions[2u * i].xyz = skinned;
        state.positions[2u * i + 1u].xyz = skinned;
        return;
    }

    vec4 p = state.positions[2u * i];
    vec4 r = state.positions[2u * i + 1u];
    vec3 nw = SafeNormalize(mat3(m) * normal);
    float wind = float(word1 >> 24) / 255.0;
    float phase = k[9].x * (dot(p.xyz, p.xyz) + k[9].y);
    vec3 force = nw * k[13].w - k[10].xyz + (k[8].xyz + k[9].z * (sin(phase) + cos(2.0 * phase))) * wind;

    // The effectors of the particle's grid cell.
    vec4 c = mat4(k[4], k[5], k[6], k[7]) * vec4(p.xyz, 1.0);
    uint cx = min(uint(floor(6.0 * clamp(0.5 * c.x / c.w + 0.5, 0.0, 1.0))), 5u);
    uint cy = min(uint(floor(6.0 * clamp(-0.5 * c.y / c.w + 0.5, 0.0, 1.0))), 5u);
    uint cz = min(uint(floor(10.0 * clamp(c.z, 0.0, 1.0))), 9u);
    uint first = GridCell(cx, cy, cz) * GridEntries;
    // A list never runs past its cell.
    uint walk = min(min(floatBitsToUint(k[12].y), 1024u), GridEntries);
    uint limit = min(constants.effectors.count, MostEffectors);
    uint mask = floatBitsToUint(k[12].x) & 0xFFFFu;
    for (uint j = 0u; j < walk; ++j) {
        uint e = constants.grid.entries[first + j];
        if (e >= limit) {
            break;
        }
        uvec4 sphere = constants.effectors.spheres[2u * e];
        uint flags = constants.effectors.spheres[2u * e + 1u].w;
        if ((flags & mask) == 0u) {
            continue;
        }
        vec2 radii = unpackHalf2x16(sphere.w);
        float strength = unpackHalf2x16(flags).y;
        vec3 d = p.xyz - uintBitsToFloat(sphere.xyz);
        float distance = sqrt(max(1e-6, dot(d, d)));
        float t = min(max(distance - radii.y, 0.0) / (radii.x - radii.y), 1.0);
        force += d / distance * (1.0 - t) * strength;
    }

    vec3 x = p.xyz + (p.xyz - r.xyz) * k[13].x + force * (k[14].w * k[14].w);

    uint first_constraint = word0 >> 16;
    uint constraints = word1 & 0xFFFFu;
    uint repeats = min(floatBitsToUint(k[11].w), 256u);
    Words table = Words(job.constraints);
    for (uint pass = 0u; pass < repeats; ++pass) {
        vec3 a = vec3(0.0);
        for (uint q = 0u; q < constraints; ++q) {
            uint at = first_constraint + q;
            // A table is read no further than its words.
            if (at >= job.constraint_words) {
                break;
            }
            uint word = table.w[at];
            uint other = word & 0xFFFFu;
            vec3 o = other < n ? state.positions[2u * other].xyz : vec3(0.0);
            float rest = unpackHalf2x16(word).y * k[14].x;
            vec3 delta = o - x;
            float l = sqrt(max(1e-6, dot(delta, delta)));
            a += delta * (l - rest) / l * 0.5;
        }
        x += a * k[13].y;
        state.positions[2u * i] = vec4(x, p.w);
        state.positions[2u * i + 1u] = vec4(p.xyz, r.w);
    }

    // Held near the skinned place, and out of the skinned surface.
    float g = clamp(1.0 - k[12].w * (c.z - k[12].z), 0.0, 1.0);
    float stiffness = float((word1 >> 16) & 0xFFu) / 255.0;
    float hold = 1.0 - g * (1.0 - stiffness);
    float pull = max(0.0, hold - k[13].z) / (1.0 - k[13].z);
    vec3 away = x - skinned;
    float reach = length(away);
    vec3 y = reach > 0.0 ? skinned + away / reach * min(k[14].y, reach) : skinned;
    y += (skinned - y) * pull;
    y += nw * k[14].z * max(0.0, dot(nw, skinned - y));
    state.positions[2u * i] = vec4(y, p.w);
}
