#version 460
// One job of the mesh records a group: the live particles of its draw description, in slot
// order, become its live-instance entries ((draw << 20) | slot); each of its commands becomes a
// command of the frame's draw commands drawing that many instances through the entries; a
// surface job also gets the set-up record of its draw.
#extension GL_EXT_nonuniform_qualifier : require
#include "particle_common.glsl"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 1, binding = 0) uniform texture2D curves;
layout(set = 1, binding = 1) uniform sampler curve_sampler;

layout(push_constant) uniform Constants {
    uvec2 draws;
    uvec2 particles;
    uvec2 emitters;
    uvec2 records;
    uvec2 descriptions;
    uvec2 materials;
    uvec2 colors;
    uvec2 light;
    uvec2 fog;
    uvec2 instances;
    uvec2 point_lights;
    uvec2 light_grid;
    uvec2 shadow_budget;
    uvec2 live;
    uvec2 jobs;
    uvec2 commands;
} constants;

const uint DrawWords = 304u;
const uint DrawFirstSlot = 80u;
const uint SetupWords = 40u;
// Entries of the live list the first instance of a command can name (its 19 bits above the
// merged bit).
const uint ListRoom = 0x80000u;

shared uint flags[64];
shared uint total;

void main() {
    uint j = gl_WorkGroupID.x;
    uint lane = gl_LocalInvocationID.x;
    Words job = Words(Offset(constants.jobs, j * 32u));
    uint draw = job.w[0];
    uint instances = job.w[2];
    uint list = job.w[3];
    uint first_ref = job.w[4];
    uint refs = job.w[5];
    uvec2 setups = uvec2(job.w[6], job.w[7]);
    Words description = Words(Offset(constants.draws, draw * DrawWords * 4u));
    uint first_slot = description.w[DrawFirstSlot];
    Words live = Words(constants.live);
    if (lane == 0u) {
        total = 0u;
    }
    barrier();
    for (uint base = 0u; base < instances; base += 64u) {
        uint k = base + lane;
        uint slot = min(first_slot + k, MaxSlots - 1u);
        bool alive = k < instances &&
                     F(Words(Offset(constants.particles, slot * ParticleWords * 4u)), PLife) > 0.0;
        flags[lane] = alive ? 1u : 0u;
        barrier();
        uint before = 0u;
        for (uint i = 0u; i < lane; ++i) {
            before += flags[i];
        }
        uint at = total + before;
        if (alive && list + at < ListRoom) {
            live.w[list + at] = (draw << 20) | slot;
        }
        barrier();
        if (lane == 63u) {
            total += before + flags[63];
        }
        barrier();
    }
    uint count = list + total <= ListRoom ? total : 0u;
    // The refs follow the jobs, one group a job.
    uvec2 refs_address = Offset(constants.jobs, gl_NumWorkGroups.x * 32u);
    for (uint r = lane; r < refs; r += 64u) {
        Words ref = Words(Offset(refs_address, (first_ref + r) * 16u));
        Words command = Words(Offset(constants.commands, ref.w[0] * 20u));
        command.w[0] = ref.w[1];
        command.w[1] = count;
        command.w[2] = ref.w[2];
        command.w[3] = 0u;
        command.w[4] = (draw << 20) | (list << 1);
    }
    if (lane == 0u && !IsNull(setups)) {
        Words setup = Words(Offset(setups, draw * SetupWords * 4u));
        for (uint i = 0u; i < 32u; ++i) {
            setup.w[i] = description.w[i];
        }
        setup.w[36] = list;
        setup.w[37] = count;
        setup.w[38] = draw;
        setup.w[39] = 1u;
    }
}
