#version 460
// One invocation a tuft of a grass instance (workgroup row = instance): the tuft's blades, placed
// around its root, reserved from the frame's blade buffer through the grass draw's vertex count.
// Blades near enough to be fully faded in sway with the wind and bend away from effector spheres.
#include "vegetation.glsl"
#include "vegetation_effectors.glsl"

layout(local_size_x = 64) in;

layout(push_constant) uniform Constants {
    GrassRecords scene_grass;
    Blades scene_blades;
    Effectors scene_effectors;
    EffectorGrid scene_grid;
    Words scene_count;
};

// Outside the view, or at least `clip_max` from the eye.
bool Out(Grass g, vec3 x) {
    vec4 clip = g.world_view_projection * vec4(x, 1.0);
    if (any(greaterThan(abs(clip.xyz), vec3(clip.w)))) {
        return true;
    }
    return length((g.world_view * vec4(x, 1.0)).xyz) >= g.clip_max;
}

// The world tip `tip` of a blade rooted at world `root`, swayed by the wind and bent away from
// the first effector sphere of the model-space tip's cell that holds it.
vec3 Moved(Grass g, vec3 root, vec3 tip, vec3 model_root, vec3 model_tip) {
    float l = length(tip - root);
    if (l == 0.0) {
        return tip;
    }
    vec3 v = (tip - root) / l;
    v = Turn(v, cross(v, g.extra_force.xyz),
             0.07 + 0.07 * cos(g.phase + model_root.x + model_root.z));
    vec3 moved = root + v * l;
    uint first = EffectorCell(g.world_view_projection, g.cluster_scale, model_tip) * GridEntries;
    uint walk = WalkLength(scene_effectors);
    for (uint i = 0u; i < walk; ++i) {
        uint n = scene_grid.entries[first + i];
        if (n >= MostEffectors) {
            break;
        }
        Sphere s = SphereAt(scene_effectors, n);
        float distance = length(moved - s.centre);
        if (distance < s.radius) {
            vec3 pushed = distance < 1e-6 ? s.centre - vec3(0.0, s.radius, 0.0)
                                          : s.centre + (moved - s.centre) * s.radius / distance;
            vec3 toward = normalize(pushed - root);
            float angle = acos(clamp(dot(v, toward), -1.0, 1.0));
            v = Turn(v, cross(v, toward), min(angle, 0.6));
            moved = root + v * l;
            break;
        }
    }
    return moved;
}

void main() {
    uint instance = gl_WorkGroupID.y;
    uint tuft = gl_GlobalInvocationID.x;
    // Widths past the tufts cost no more than this read.
    if (tuft >= scene_grass.grass[instance].tuft_count) {
        return;
    }
    Grass g = scene_grass.grass[instance];
    Words t = Words(Offset(g.tufts, 64u * tuft));
    vec3 t0 = Vec3At(t, 0u);
    float seed = FloatAt(t, 3u);
    float count = FloatAt(t, 7u);
    vec3 t1 = Vec3At(t, 8u);
    if (Out(g, t0) && Out(g, t1)) {
        return;
    }
    if (!(count >= 1.0)) {
        return;
    }
    float whole = floor(count);
    uint wanted = uint(min(whole, float(MostBlades)));
    uint first = atomicAdd(scene_count.w[0], 3u * wanted) / 3u;
    if (first >= MostBlades || wanted > MostBlades - first) {
        atomicMin(scene_count.w[0], 3u * MostBlades);
    }
    if (first >= MostBlades) {
        return;
    }
    uint written = min(wanted, MostBlades - first);

    vec3 d = t1 - t0;
    float length_d = length(d);
    vec3 u = length_d > 0.0 ? d / length_d : vec3(0.0, 1.0, 0.0);
    vec3 upright_axis = vec3(u.z, 0.0, -u.x);
    float upright_angle = acos(clamp(u.y, -1.0, 1.0));
    float fade = clamp((g.clip_max - length((g.world_view * vec4(t0, 1.0)).xyz)) /
                           (g.clip_max - g.clip_min),
                       0.0, 1.0);
    float turns = floor(seed);
    for (uint k = 0u; k < written; ++k) {
        float f = whole == 1.0 ? count : count * float(k) / (whole - 1.0);
        float h = fract(0.001 * (seed * turns * f + seed));
        float a = turns * sin(h * f + h);
        float rho = g.range_min + h * (g.range_max - g.range_min);
        vec3 offset = Turn(vec3(cos(a) * rho, -(g.offset_curve / g.range_max * rho + g.height_offset),
                                sin(a) * rho),
                           upright_axis, upright_angle);
        vec3 blade = d;
        if (g.coherency > 0.0) {
            blade = Turn(d, cross(u, vec3(cos(a * a), 0.0, sin(a * a))), g.coherency);
        }
        float blade_length = length(blade);
        float tilt = blade_length > 0.0 ? acos(clamp(blade.y / blade_length, -1.0, 1.0)) : 0.0;
        blade = Turn(blade, cross(vec3(0.0, 1.0, 0.0), blade),
                     min(g.normal_limit, g.normal_lerp * tilt) - tilt);
        vec3 root = t0 + offset;
        vec3 tip = root + blade;
        if (fade > 0.9) {
            vec4 world_tip = g.world * vec4(tip, 1.0);
            vec3 world_root = (g.world * vec4(root, 1.0)).xyz;
            vec3 moved = Moved(g, world_root, world_tip.xyz, root, tip);
            tip = (g.world_inverse * vec4(moved, world_tip.w)).xyz;
        }
        scene_blades.blades[first + k] = Blade(root, fade, tip, instance);
    }
}
