#version 460
// One run of a mesh record's commands a group: when its indices and instances fit the room
// left, they are reserved and the run is drawn by one command over a merged 32-bit index buffer
// (each index carrying its instance in the run in the top half) and its own commands draw
// nothing; a run that does not fit keeps its commands.
#include "particle_common.glsl"

layout(local_size_x = 256) in;

layout(push_constant) uniform Constants {
    uvec2 runs;
    uvec2 commands;
    uvec2 merged;
    uvec2 taken;
    uvec2 live;
    uvec2 indices;
    uvec2 mesh_indices;
    uint slot_start;
    uint index_room;
    uint slot_room;
} constants;

shared uint index_sums[256];
shared uint slot_sums[256];
shared bool merged_run;
shared uint first_index;
shared uint first_slot;

uint MeshIndex(uint i) {
    uint word = Words(Offset(constants.mesh_indices, (i * 2u) & ~3u)).w[0];
    return (i & 1u) != 0u ? word >> 16 : word & 0xFFFFu;
}

void main() {
    uint lane = gl_LocalInvocationID.x;
    Words run = Words(Offset(constants.runs, gl_WorkGroupID.x * 16u));
    uint first = run.w[0];
    uint count = run.w[1];
    uint run_index = run.w[2];
    Words commands = Words(constants.commands);
    uint index_sum = 0u;
    uint slot_sum = 0u;
    for (uint c = lane; c < count; c += 256u) {
        uint at = (first + c) * 5u;
        uint indices = commands.w[at] * commands.w[at + 1u];
        index_sum = min(index_sum + indices, 0x7FFFFFFFu);
        slot_sum = min(slot_sum + commands.w[at + 1u], 0x7FFFFFFFu);
    }
    index_sums[lane] = index_sum;
    slot_sums[lane] = slot_sum;
    barrier();
    for (uint width = 128u; width > 0u; width >>= 1) {
        if (lane < width) {
            index_sums[lane] = min(index_sums[lane] + index_sums[lane + width], 0x7FFFFFFFu);
            slot_sums[lane] = min(slot_sums[lane] + slot_sums[lane + width], 0x7FFFFFFFu);
        }
        barrier();
    }
    if (lane == 0u) {
        uint total_indices = index_sums[0];
        uint total_slots = slot_sums[0];
        Words taken = Words(constants.taken);
        uint at_index = atomicAdd(taken.w[0], total_indices);
        uint at_slot = atomicAdd(taken.w[1], total_slots);
        bool fits = total_indices != 0u && at_index <= constants.index_room &&
                    total_indices <= constants.index_room - at_index &&
                    at_slot <= constants.slot_room &&
                    total_slots <= constants.slot_room - at_slot && total_slots <= 0x10000u;
        merged_run = fits;
        first_index = at_index;
        first_slot = at_slot;
        Words out_command = Words(Offset(constants.merged, run_index * 20u));
        out_command.w[0] = fits ? total_indices : 0u;
        out_command.w[1] = fits ? 1u : 0u;
        out_command.w[2] = at_index;
        out_command.w[3] = 0u;
        out_command.w[4] = ((constants.slot_start + at_slot) << 1) | 1u;
    }
    barrier();
    if (!merged_run) {
        return;
    }
    Words indices = Words(constants.indices);
    Words live = Words(constants.live);
    uint written = 0u;
    uint instance_base = 0u;
    for (uint c = 0u; c < count; ++c) {
        uint at = (first + c) * 5u;
        uint index_count = commands.w[at];
        uint instances = commands.w[at + 1u];
        uint mesh_first = commands.w[at + 2u];
        uint entries = (commands.w[at + 4u] & 0xFFFFFu) >> 1;
        uint all = index_count * instances;
        for (uint t = lane; t < all; t += 256u) {
            uint instance = t / index_count;
            uint k = t - instance * index_count;
            indices.w[first_index + written + t] =
                ((instance_base + instance) << 16) | MeshIndex(mesh_first + k);
        }
        for (uint i = lane; i < instances; i += 256u) {
            live.w[constants.slot_start + first_slot + instance_base + i] = live.w[entries + i];
        }
        written += all;
        instance_base += instances;
    }
    barrier();
    for (uint c = lane; c < count; c += 256u) {
        commands.w[(first + c) * 5u + 1u] = 0u;
    }
}
