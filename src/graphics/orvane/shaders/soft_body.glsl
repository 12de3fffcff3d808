// The cloth jobs of a frame and the state each cloth instance keeps between frames. The job's
// three counts bound what its tables and ranges hold: constraint words, particles (of its
// particle table and its state) and vertices (of its map and its destination).
#include "world_access.glsl"
#include "effectors.glsl"
#include "skinning.glsl"

struct SoftBodyJob {
    uvec2 skinned;
    uvec2 particles;
    uvec2 constraints;
    uvec2 map;
    uvec2 state;
    uvec2 destination;
    uint reset;
    uint constraint_words;
    uint particle_count;
    uint vertex_count;
    vec4 k[15];
    vec4 write[5];
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer SoftBodyJobs {
    SoftBodyJob jobs[];
};

// Particle i's current position at vec4 2i, its previous one at 2i + 1. Other invocations of
// the job read the positions while they change.
layout(buffer_reference, std430, buffer_reference_align = 16) coherent buffer SoftBodyState {
    uint valid;
    uint header[7];
    vec4 positions[];
};

layout(push_constant) uniform Constants {
    SoftBodyJobs jobs;
    Effectors effectors;
    EffectorGrid grid;
} constants;
