// What the particle kernels and shaders share: words reached through device addresses, the
// limits every kernel keeps to, and the layouts of the particle, emitter, description and
// emitter-table records as the kernels use them.
#include "device_words.glsl"

// Slots and emitters the smallest pool holds, and the descriptions the library holds.
const uint MaxSlots = 163840u;
const uint MaxEmitters = 98304u;
const uint MaxDescriptions = 32768u;
const uint MaxTableRecords = 1536u;

// Words of the records.
const uint ParticleWords = 16u;
const uint EmitterWords = 32u;
const uint DescriptionWords = 64u;
const uint TableWords = 48u;

// Bindless indices are masked with it before the texture set is indexed.
const uint TextureSlotMask = 65535u;

// Marks kept in emitter words.
const uint NoOwner = 666666666u;
const uint RestartMark = 666666667u;
const uint OwnerChanged = 77777u;

// A particle: words 0 spawn carry, 1 rotation, 2 size, 3 life at birth; 4 to 6 position, 7 the
// remaining life (alive above 0); 8 to 11 colour; 12 the emitter (low 24 bits); 13 to 15
// velocity.
const uint PSize = 2u;
const uint PLifeAtBirth = 3u;
const uint PPosition = 4u;
const uint PLife = 7u;
const uint PColor = 8u;
const uint PEmitter = 12u;
const uint PVelocity = 13u;

// An emitter: words 0 to 2 position, 8 description, 9 table record (0: none), 10 and 11 state
// (10 the owner mark, 11 its clock), 12 the first slot of its block and its seed, 14 the
// restart mark, 15 spawn generation, 16 to 19 its curve colour, 24 spawn carry, 28 non-zero to
// take its colour from the scene.
const uint EDescription = 8u;
const uint ETable = 9u;
const uint EState = 10u;
const uint EClock = 11u;
const uint EFirstSlot = 12u;
const uint ERestart = 14u;
const uint EGeneration = 15u;
const uint EColor = 16u;
const uint ECarry = 24u;
const uint ESceneColor = 28u;

// A description: word 0 birth time, 1 fresh when 1, 4 simulated on the GPU when 1, 6 slots of
// an emitter's block, 8 life, 10 size, 12 to 14 initial velocity, 16 colour curve, 20 gravity,
// 21 noise strength, 22 bounce, 24 to 26 and 28 to 30 the box colours are taken from.
const uint DBirth = 0u;
const uint DFresh = 1u;
const uint DSimulated = 4u;
const uint DSlots = 6u;
const uint DLife = 8u;
const uint DSize = 10u;
const uint DVelocity = 12u;
const uint DCurve = 16u;
const uint DGravity = 20u;
const uint DNoise = 21u;
const uint DBounce = 22u;
const uint DBoxLow = 24u;
const uint DBoxHigh = 28u;

// An emitter-table record: words 0 to 2 position, 16 to 18 the position a frame earlier, 40 the
// spawn rate, 41 the frame time (scaled by the game frames), 42 the most a frame spawns.
const uint TPosition = 0u;
const uint TPrevious = 16u;
const uint TRate = 40u;
const uint TFrameTime = 41u;
const uint TMost = 42u;

float F(Words words, uint i) {
    return uintBitsToFloat(words.w[i]);
}

void SetF(Words words, uint i, float v) {
    words.w[i] = floatBitsToUint(v);
}

vec3 Vec3At(Words words, uint i) {
    return vec3(F(words, i), F(words, i + 1u), F(words, i + 2u));
}

vec4 Vec4At(Words words, uint i) {
    return vec4(F(words, i), F(words, i + 1u), F(words, i + 2u), F(words, i + 3u));
}

void SetVec3(Words words, uint i, vec3 v) {
    SetF(words, i, v.x);
    SetF(words, i + 1u, v.y);
    SetF(words, i + 2u, v.z);
}

void SetVec4(Words words, uint i, vec4 v) {
    SetVec3(words, i, v.xyz);
    SetF(words, i + 3u, v.w);
}

mat4 MatAt(Words words, uint i) {
    return mat4(Vec4At(words, i), Vec4At(words, i + 4u), Vec4At(words, i + 8u),
                Vec4At(words, i + 12u));
}

// A value that is not finite counts as 0, so that no loop or position runs away with it.
float Finite(float v) {
    return isnan(v) || isinf(v) ? 0.0 : v;
}

vec3 Finite3(vec3 v) {
    return vec3(Finite(v.x), Finite(v.y), Finite(v.z));
}

// The texel centre of a curve's column at parameter t (0 to 1) in the curve image: 16 bands of
// 64 rows, 2048 columns each.
vec2 CurveAt(uint index, float t) {
    uint column = index & 2047u;
    uint row = (index >> 11) * 64u;
    float u = clamp((float(column) + 0.5) / 2048.0, 0.0, 1.0);
    float v = (float(row) + 0.5 + 63.0 * clamp(Finite(t), 0.0, 1.0)) / 1024.0;
    return vec2(u, v);
}
