#version 460
// One listed emitter simulated on the GPU: a restarted emitter has its block of slots made new,
// then this frame's share of its spawn rate is born into dead slots of its block, spread along
// the emitter's motion over the frame. With CATCHER_COUNTS the particles born are also counted
// for the crash catcher.
#include "particle_common.glsl"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform texture2D curves;
layout(set = 0, binding = 1) uniform sampler curve_sampler;

layout(push_constant) uniform Constants {
    uvec2 records;
    uvec2 descriptions;
    uvec2 particles;
    uvec2 emitters;
    uvec2 listing;
#ifdef CATCHER_COUNTS
    uint catcher_reserved[20];
    uvec2 catcher_counts;
#endif
} constants;

void main() {
    Words listing = Words(constants.listing);
    uint n = gl_GlobalInvocationID.x;
    if (n >= min(listing.w[0], MaxEmitters)) {
        return;
    }
    uint e = listing.w[4u + n];
    if (e >= MaxEmitters) {
        return;
    }
    Words emitter = Words(Offset(constants.emitters, e * EmitterWords * 4u));
    uint description = emitter.w[EDescription];
    if (emitter.w[EState] == NoOwner || description >= MaxDescriptions) {
        return;
    }
    Words d = Words(Offset(constants.descriptions, description * DescriptionWords * 4u));
    if (d.w[DSimulated] != 1u) {
        return;
    }
    uint first = emitter.w[EFirstSlot];
    if (first >= MaxSlots) {
        return;
    }
    uint last = first + min(d.w[DSlots], MaxSlots - first);
    if (emitter.w[ERestart] == RestartMark) {
        for (uint s = first; s < last; ++s) {
            Words slot = Words(Offset(constants.particles, s * ParticleWords * 4u));
            slot.w[0] = floatBitsToUint(0.999999);
            slot.w[1] = 0u;
            slot.w[2] = floatBitsToUint(1.0);
            for (uint k = 3u; k < ParticleWords; ++k) {
                slot.w[k] = 0u;
            }
            slot.w[PEmitter] = e & 0xFFFFFFu;
        }
        emitter.w[ERestart] = 0u;
        emitter.w[EGeneration] = 1u;
        SetF(emitter, ECarry, 0.999999);
    }
    uint record = emitter.w[ETable];
    if (record == 0u || record >= MaxTableRecords) {
        return;
    }
    Words table = Words(Offset(constants.records, record * TableWords * 4u));
    float amount = min(Finite(F(table, TRate)) * Finite(F(table, TFrameTime)),
                       Finite(F(table, TMost)));
    if (!(amount > 0.0)) {
        return;
    }
    float carried = clamp(Finite(F(emitter, ECarry)), 0.0, 1.0) + amount;
    float room = float(last - first);
    uint born = uint(min(floor(carried), room));
    SetF(emitter, ECarry, fract(min(carried, room + 1.0)));
    vec3 from = Finite3(Vec3At(table, TPrevious));
    vec3 to = Finite3(Vec3At(table, TPosition));
    vec4 colour = textureLod(sampler2D(curves, curve_sampler), CurveAt(d.w[DCurve], 0.0), 0.0);
    float life = Finite(F(d, DLife));
    uint placed = 0u;
    for (uint s = first; s < last && placed < born; ++s) {
        Words slot = Words(Offset(constants.particles, s * ParticleWords * 4u));
        if (F(slot, PLife) > 0.0) {
            continue;
        }
        float along = float(placed + 1u) / float(born);
        slot.w[0] = 0u;
        slot.w[1] = 0u;
        SetF(slot, PSize, Finite(F(d, DSize)));
        SetF(slot, PLifeAtBirth, life);
        SetVec3(slot, PPosition, mix(from, to, along));
        SetF(slot, PLife, life);
        SetVec4(slot, PColor, colour);
        slot.w[PEmitter] = e & 0xFFFFFFu;
        SetVec3(slot, PVelocity, Finite3(Vec3At(d, DVelocity)));
        ++placed;
    }
#ifdef CATCHER_COUNTS
    if (!IsNull(constants.catcher_counts) && placed != 0u) {
        atomicAdd(Words(constants.catcher_counts).w[0], placed);
    }
#endif
}
