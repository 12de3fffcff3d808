#version 460
// One live particle a thread: moved with its emitter's frame time, pulled down by its
// description's gravity, stirred by four-dimensional simplex noise whose permutation the
// constant block holds, and bounced off the scene where its path crosses the collision depth.
#include "particle_common.glsl"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform texture2D collision;
layout(set = 0, binding = 1) uniform sampler collision_sampler;

layout(push_constant) uniform Constants {
    uvec2 particles;
    uvec2 emitters;
    uvec2 records;
    uvec2 descriptions;
    uvec2 written;
    uvec2 scene;
    uvec2 constants;
} constants;

// The per-scene block: words 0 to 15 world to clip, 16 to 31 view to world, 32 time, 36 and 37
// the view tangents, 41 and 42 the depth terms (distance = 1 / (a (1 - depth) + b)), 44 the
// near plane, 45 the thickness of surfaces, 46 the slots to move, 47 and 48 one texel of the
// collision depth.
const uint SceneToClip = 0u;
const uint SceneViewToWorld = 16u;
const uint SceneTime = 32u;
const uint SceneTangents = 36u;
const uint SceneDepthTerms = 41u;
const uint SceneNear = 44u;
const uint SceneThickness = 45u;
const uint SceneSlots = 46u;
const uint SceneTexel = 47u;

const float G4 = 0.1381966;
const float F4 = 0.309017;

Words g_table;

uint Perm(uint i) {
    return g_table.w[i & 511u] & 255u;
}

float Corner(vec4 d, uint hash) {
    float t = 0.6 - dot(d, d);
    if (t <= 0.0) {
        return 0.0;
    }
    uint h = hash & 31u;
    float u = h < 24u ? d.x : d.y;
    float v = h < 16u ? d.y : d.z;
    float w = h < 8u ? d.z : d.w;
    float g = ((h & 1u) != 0u ? -u : u) + ((h & 2u) != 0u ? -v : v) + ((h & 4u) != 0u ? -w : w);
    t *= t;
    return t * t * g;
}

float Simplex(vec4 p) {
    float s = (p.x + p.y + p.z + p.w) * F4;
    vec4 i = floor(p + s);
    float t = (i.x + i.y + i.z + i.w) * G4;
    vec4 d0 = p - (i - t);
    // The corners' order from the ranks of the coordinates.
    vec4 rank = vec4(0.0);
    for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
            if (d0[a] > d0[b]) {
                rank[a] += 1.0;
            } else {
                rank[b] += 1.0;
            }
        }
    }
    vec4 i1 = step(2.5, rank);
    vec4 i2 = step(1.5, rank);
    vec4 i3 = step(0.5, rank);
    vec4 d1 = d0 - i1 + G4;
    vec4 d2 = d0 - i2 + 2.0 * G4;
    vec4 d3 = d0 - i3 + 0.4145898;
    vec4 d4 = d0 - 1.0 + 4.0 * G4;
    uvec4 c = uvec4(ivec4(i)) & 255u;
    uint h0 = Perm(c.x + Perm(c.y + Perm(c.z + Perm(c.w))));
    uvec4 k1 = c + uvec4(i1);
    uvec4 k2 = c + uvec4(i2);
    uvec4 k3 = c + uvec4(i3);
    uvec4 k4 = c + 1u;
    uint h1 = Perm(k1.x + Perm(k1.y + Perm(k1.z + Perm(k1.w))));
    uint h2 = Perm(k2.x + Perm(k2.y + Perm(k2.z + Perm(k2.w))));
    uint h3 = Perm(k3.x + Perm(k3.y + Perm(k3.z + Perm(k3.w))));
    uint h4 = Perm(k4.x + Perm(k4.y + Perm(k4.z + Perm(k4.w))));
    return 27.0 * (Corner(d0, h0) + Corner(d1, h1) + Corner(d2, h2) + Corner(d3, h3) +
                   Corner(d4, h4));
}

float Depth(vec2 uv) {
    ivec2 size = textureSize(sampler2D(collision, collision_sampler), 0);
    ivec2 texel = clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1);
    return texelFetch(sampler2D(collision, collision_sampler), texel, 0).r;
}

float Distance(Words scene, float depth) {
    float r = F(scene, SceneDepthTerms) * (1.0 - depth) + F(scene, SceneDepthTerms + 1u);
    return r > 0.0 ? 1.0 / r : 1e30;
}

// The world position of the surface under a screen point.
vec3 SurfaceAt(Words scene, vec2 ndc) {
    vec2 uv = vec2(0.5 + 0.5 * ndc.x, 0.5 - 0.5 * ndc.y);
    float z = Distance(scene, Depth(uv));
    vec4 view = vec4(ndc.x * z * F(scene, SceneTangents), ndc.y * z * F(scene, SceneTangents + 1u),
                     -z, 1.0);
    return (MatAt(scene, SceneViewToWorld) * view).xyz;
}

void main() {
    uint i = gl_GlobalInvocationID.x;
    Words scene = Words(constants.scene);
    if (i >= min(scene.w[SceneSlots], MaxSlots)) {
        return;
    }
    Words p = Words(Offset(constants.particles, i * ParticleWords * 4u));
    if (!(F(p, PLife) > 0.0)) {
        return;
    }
    uint e = p.w[PEmitter] & 0xFFFFFFu;
    if (e >= MaxEmitters) {
        return;
    }
    Words emitter = Words(Offset(constants.emitters, e * EmitterWords * 4u));
    uint record = emitter.w[ETable];
    uint description = emitter.w[EDescription];
    if (record == 0u || record >= MaxTableRecords || description >= MaxDescriptions) {
        return;
    }
    Words table = Words(Offset(constants.records, record * TableWords * 4u));
    Words d = Words(Offset(constants.descriptions, description * DescriptionWords * 4u));
    g_table = Words(constants.constants);

    float dt = clamp(Finite(F(table, TFrameTime)), 0.0, 1.0);
    vec3 position = Finite3(Vec3At(p, PPosition));
    vec3 velocity = Finite3(Vec3At(p, PVelocity));
    velocity += vec3(0.0, -1.0, 0.0) * Finite(F(d, DGravity)) * dt;
    float stir = Finite(F(d, DNoise));
    if (stir != 0.0) {
        vec4 at = vec4(position, Finite(F(scene, SceneTime)));
        velocity += stir * dt *
                    vec3(Simplex(at), Simplex(at + vec4(31.4, 0.0, 0.0, 0.0)),
                         Simplex(at + vec4(0.0, 47.2, 0.0, 0.0)));
    }
    vec3 moved = position + velocity * dt;

    mat4 to_clip = MatAt(scene, SceneToClip);
    vec4 c0 = to_clip * vec4(position, 1.0);
    vec4 c1 = to_clip * vec4(moved, 1.0);
    if (c0.w > 0.0 && c1.w > 0.0) {
        vec2 n0 = c0.xy / c0.w;
        vec2 n1 = c1.xy / c1.w;
        if (all(lessThanEqual(abs(n0), vec2(1.0))) && all(lessThanEqual(abs(n1), vec2(1.0)))) {
            float near = F(scene, SceneNear);
            float s0 = Distance(scene, Depth(vec2(0.5 + 0.5 * n0.x, 0.5 - 0.5 * n0.y)));
            float s1 = Distance(scene, Depth(vec2(0.5 + 0.5 * n1.x, 0.5 - 0.5 * n1.y)));
            // Reciprocal distances: the nearer, the larger.
            float before = 1.0 / max(c0.w - near, 1e-6);
            float after = 1.0 / max(c1.w - near, 1e-6);
            float surface0 = 1.0 / max(s0 - near, 1e-6);
            float surface1 = 1.0 / max(s1 - near, 1e-6);
            float thickness = max(Finite(F(scene, SceneThickness)), 0.0);
            if (before >= surface0 && after < surface1 && c1.w - s1 <= thickness) {
                vec2 texel = 2.0 * vec2(F(scene, SceneTexel), F(scene, SceneTexel + 1u));
                vec3 here = SurfaceAt(scene, n1);
                vec3 across = SurfaceAt(scene, n1 + vec2(texel.x, 0.0)) - here;
                vec3 up = SurfaceAt(scene, n1 + vec2(0.0, texel.y)) - here;
                vec3 normal = cross(across, up);
                float length_normal = length(normal);
                normal = length_normal > 0.0 ? normal / length_normal : -normalize(velocity);
                if (dot(normal, position - here) < 0.0) {
                    normal = -normal;
                }
                velocity = reflect(velocity, normal) * Finite(F(d, DBounce));
                moved = position;
            }
        }
    }

    Words result = Words(Offset(constants.written, i * ParticleWords * 4u));
    for (uint k = 0u; k < ParticleWords; ++k) {
        result.w[k] = p.w[k];
    }
    SetVec3(result, PPosition, Finite3(moved));
    SetVec3(result, PVelocity, Finite3(velocity));
    SetF(result, PLife, Finite(F(p, PLife)) - dt);
}
