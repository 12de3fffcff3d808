#version 460
// One invocation a branch segment of a job (workgroup row = job): whether an effector sphere
// touches it, the segment's shake timer and phase, and its end and middle bent by the phase.
#include "vegetation.glsl"
#include "vegetation_effectors.glsl"

layout(local_size_x = 64) in;

layout(push_constant) uniform Constants {
    BranchJobs scene_jobs;
    Effectors scene_effectors;
    EffectorGrid scene_grid;
    float steady_phase;
    float shaken_phase;
    float start_phase;
    float shake_frames;
    float step;
};

const uint SteadyFlag = 8u;

// Whether the segment from r along s (s . s = ss) comes within `radius` of `centre`.
bool Touches(vec3 r, vec3 s, float ss, vec3 centre, float radius) {
    if (distance(r, centre) < radius) {
        return true;
    }
    if (ss >= 0.0001 && distance(r + s, centre) < radius) {
        return true;
    }
    float t = dot(s, centre - r) / ss;
    return t >= 0.0 && t <= 1.0 && distance(r + s * t, centre) < radius;
}

// 0 without a touch, 1 for a touch, 2 for a touch by a sphere with the steady flag.
uint Contact(BranchJob job, vec3 p2, vec3 r, vec3 s, float ss) {
    uint contact = 0u;
    uint first = EffectorCell(job.world_view_projection, job.cluster_scale, p2) * GridEntries;
    uint walk = WalkLength(scene_effectors);
    for (uint i = 0u; i < walk; ++i) {
        uint n = scene_grid.entries[first + i];
        if (n >= MostEffectors) {
            break;
        }
        Sphere sphere = SphereAt(scene_effectors, n);
        bool steady = (sphere.flags & SteadyFlag) != 0u;
        if (contact != 0u && !steady) {
            continue;
        }
        vec3 ahead = sphere.centre + 5.0 * (sphere.centre - sphere.previous);
        if (Touches(r, s, ss, sphere.centre, sphere.radius) ||
            Touches(r, s, ss, ahead, sphere.radius)) {
            if (steady) {
                return 2u;
            }
            contact = 1u;
        }
    }
    return contact;
}

void main() {
    uint index = gl_WorkGroupID.y;
    uint segment = gl_GlobalInvocationID.x;
    if (segment >= scene_jobs.jobs[index].segments) {
        return;
    }
    BranchJob job = scene_jobs.jobs[index];
    Words source = Words(Offset(job.source, 48u * segment));
    vec3 p0 = Vec3At(source, 0u);
    vec3 p1 = Vec3At(source, 4u);
    vec3 p2 = Vec3At(source, 8u);
    vec3 r = (job.world * vec4(p0, 1.0)).xyz;
    vec4 e = job.world * vec4(p2, 1.0);
    vec3 s = e.xyz - r;
    float ss = dot(s, s);
    if (ss == 0.0) {
        return;
    }
    uint contact = Contact(job, p2, r, s, ss);

    Words state = Words(job.state);
    float timer = FloatAt(state, 3u * segment);
    float phase = FloatAt(state, 3u * segment + 1u);
    float amplitude = 0.03;
    if (contact == 2u) {
        phase += steady_phase * step;
    } else if (timer > step) {
        timer -= step;
        phase += shaken_phase * step;
        amplitude = 0.1;
    } else if (timer != 0.0) {
        if (contact == 0u) {
            timer = 0.0;
        }
        phase = 0.0;
    } else if (contact == 1u) {
        timer = floor(shake_frames) + 1.0 - (1.0 - fract(shake_frames)) * step;
        phase += start_phase * step;
        amplitude = 0.1;
    }
    state.w[3u * segment] = floatBitsToUint(timer);
    state.w[3u * segment + 1u] = floatBitsToUint(phase);

    float bend = 0.5 * amplitude * (1.0 + cos(p0.x + phase + job.cycle + p0.z));
    float length_s = sqrt(ss);
    vec3 w = s / length_s;
    w = Turn(w, cross(w, vec3(1.0, 0.0, 0.0)), 2.0 * bend);
    vec3 end = (job.world_inverse * vec4(r + w * length_s, e.w)).xyz;
    vec3 middle = p1 + 0.5 * (end - p2);
    Words destination = Words(Offset(job.destination, 48u * segment));
    for (uint k = 0u; k < 3u; ++k) {
        destination.w[4u + k] = floatBitsToUint(middle[k]);
        destination.w[8u + k] = floatBitsToUint(end[k]);
    }
}
