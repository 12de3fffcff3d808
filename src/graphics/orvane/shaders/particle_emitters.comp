#version 460
// One listed emitter: its owner pair, previous record and description give its new record, with
// the colour of its description's curve at its age.
#include "particle_common.glsl"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform texture2D curves;
layout(set = 0, binding = 1) uniform sampler curve_sampler;

layout(push_constant) uniform Constants {
    uvec2 emitters;
    uvec2 records;
    uvec2 owners;
    uvec2 descriptions;
    uvec2 written;
    uvec2 listing;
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
    Words previous = Words(Offset(constants.emitters, e * EmitterWords * 4u));
    Words written = Words(Offset(constants.written, e * EmitterWords * 4u));
    Words owners = Words(constants.owners);
    uint record = owners.w[2u * e];
    uint description = owners.w[2u * e + 1u];
    uint words[32];
    for (uint i = 0u; i < EmitterWords; ++i) {
        words[i] = previous.w[i];
    }
    bool owned = record != 0u && record < MaxTableRecords && description < MaxDescriptions;
    if (!owned) {
        words[EState] = NoOwner;
    } else {
        Words table = Words(Offset(constants.records, record * TableWords * 4u));
        Words d = Words(Offset(constants.descriptions, description * DescriptionWords * 4u));
        bool first = previous.w[ETable] == 0u || previous.w[EState] == NoOwner;
        if (previous.w[ETable] != record || previous.w[EDescription] != description) {
            words[EState] = OwnerChanged;
            words[EClock] = floatBitsToUint(77777.0);
        } else {
            words[EClock] = floatBitsToUint(Finite(uintBitsToFloat(previous.w[EClock]) +
                                                   F(table, TFrameTime)));
        }
        if (first && d.w[DSimulated] == 1u) {
            words[ERestart] = RestartMark;
        }
        words[EDescription] = description;
        words[ETable] = record;
        for (uint i = 0u; i < 3u; ++i) {
            words[i] = floatBitsToUint(Finite(F(table, TPosition + i)));
        }
        words[EFirstSlot] = table.w[12];
        float life = F(d, DLife);
        float age = uintBitsToFloat(words[EClock]) - F(d, DBirth);
        float t = life > 0.0 ? age / life : 0.0;
        vec4 colour = textureLod(sampler2D(curves, curve_sampler), CurveAt(d.w[DCurve], t), 0.0);
        for (uint i = 0u; i < 4u; ++i) {
            words[EColor + i] = floatBitsToUint(colour[i]);
        }
    }
    for (uint i = 0u; i < EmitterWords; ++i) {
        written.w[i] = words[i];
    }
}
