// The console's 3D audio library (libSceAudio3d): ports on which the game reserves objects and
// writes beds, one buffer of `granularity` frames at a time, and the audio-out ports it may open
// through the library. The plain variant mixes objects and beds into 16-bit stereo and plays the
// mix through one audio-out port of type Audio3d; the OpenAL variant (audio3d_openal.h) plays
// each object as a positioned OpenAL source. One of the two is registered for the whole run,
// chosen by the Audio setting audio_backend when the libraries are registered.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Audio3d {

using s16 = std::int16_t;
using s32 = std::int32_t;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

#include "core/libraries/audio3d/audio3d_errors.inc"

// Bounds on what the game hands over. A port buffer is at most as long as the longest buffer
// audio-out plays; attribute values and attribute arrays larger than any the library knows are
// refused with ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER.
constexpr u32 MaxGranularity = 2048;
constexpr u64 MaxAttributeSize = 1024;
constexpr u64 MaxAttributesPerCall = 1024;
constexpr u32 MaxPorts = 4;
constexpr u32 MaxObjects = 512;

enum class OrbisAudio3dFormat : u32 {
    S16 = 0,
    Float = 1,
};

enum class OrbisAudio3dOutputRoute : u32 {
    Both = 0,
    HmuOnly = 1,
    TvOnly = 2,
};

enum class OrbisAudio3dBlocking : u32 {
    Async = 0,
    Sync = 1,
};

// Object attribute ids.
constexpr u32 AttributePcm = 1;
constexpr u32 AttributePosition = 3;
constexpr u32 AttributeSpread = 4;
constexpr u32 AttributeGain = 5;
constexpr u32 AttributePassthrough = 6;
constexpr u32 AttributeResetState = 7;

// Game-visible records.
struct OrbisAudio3dOpenParameters {
    u64 size_this;
    u32 granularity;
    u32 rate;
    u32 max_objects;
    u32 queue_depth;
    u32 buffer_mode;
    u32 padding;
    u32 num_beds;
    u32 padding2;
};
static_assert(sizeof(OrbisAudio3dOpenParameters) == 40);

struct OrbisAudio3dPcm {
    u32 format;
    u32 padding;
    const void* sample_buffer;
    u32 num_samples;
    u32 padding2;
};
static_assert(sizeof(OrbisAudio3dPcm) == 24);

struct OrbisAudio3dAttribute {
    u32 attribute_id;
    u32 padding;
    const void* value;
    u64 value_size;
};
static_assert(sizeof(OrbisAudio3dAttribute) == 24);

struct OrbisAudio3dPosition {
    float x;
    float y;
    float z;
};
static_assert(sizeof(OrbisAudio3dPosition) == 12);

// One element of sceAudio3dAudioOutOutputs' array.
struct OrbisAudio3dOutputParam {
    u32 handle;
    u32 padding;
    const void* ptr;
};
static_assert(sizeof(OrbisAudio3dOutputParam) == 16);

// The exports both variants serve alike.
s32 sceAudio3dInitialize(u64 reserved);
s32 sceAudio3dTerminate();
s32 sceAudio3dGetDefaultOpenParameters(OrbisAudio3dOpenParameters* parameters);
s32 sceAudio3dPortOpen(s32 user_id, const OrbisAudio3dOpenParameters* parameters, u32* port_id);
s32 sceAudio3dPortCreate(u32 granularity, u32 rate, u64 reserved, u32* port_id);
s32 sceAudio3dPortClose(u32 port_id);
s32 sceAudio3dObjectReserve(u32 port_id, u32* object_id);
s32 sceAudio3dObjectUnreserve(u32 port_id, u32 object_id);
s32 sceAudio3dObjectSetAttribute(u32 port_id, u32 object_id, u32 attribute_id,
                                 const void* attribute, u64 attribute_size);
s32 sceAudio3dObjectSetAttributes(u32 port_id, u32 object_id, u64 num_attributes,
                                  const OrbisAudio3dAttribute* attribute_array);
s32 sceAudio3dBedWrite(u32 port_id, u32 num_channels, u32 format, const void* buffer,
                       u32 num_samples);
s32 sceAudio3dBedWrite2(u32 port_id, u32 num_channels, u32 format, const void* buffer,
                        u32 num_samples, u32 output_route, bool restricted);
s32 sceAudio3dAudioOutOpen(u32 port_id, s32 user_id, s32 type, s32 index, u32 len, u32 freq,
                           u32 param);
s32 sceAudio3dAudioOutClose(u32 handle);
s32 sceAudio3dAudioOutOutput(u32 handle, const void* ptr);
s32 sceAudio3dAudioOutOutputs(const OrbisAudio3dOutputParam* param, u32 num);

// The exports of the plain variant alone.
s32 sceAudio3dPortAdvance(u32 port_id);
s32 sceAudio3dPortPush(u32 port_id, u32 blocking);
s32 sceAudio3dPortFlush(u32 port_id);
s32 sceAudio3dPortGetQueueLevel(u32 port_id, u32* queue_level, u32* queue_available);
s32 sceAudio3dPortSetAttribute(u32 port_id, u32 attribute_id, const void* attribute,
                               u64 attribute_size);
s32 sceAudio3dPortGetAttributesSupported(u32 port_id, u32* attributes, u32* count);

// The plain variant's registration.
void RegisterPlainLib(Core::Loader::SymbolsResolver* sym);

// The row of the library table: registers the OpenAL variant when audio_backend is 1, else the
// plain one. Called once, at start-up.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Audio3d
