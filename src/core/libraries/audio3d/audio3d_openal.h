// The OpenAL variant of the 3D audio library: each port plays its beds through one OpenAL source
// and each object through a source of its own, placed by the object's position, spread and
// pass-through attributes, with an EFX reverb that placed objects feed. A port whose OpenAL
// output cannot be set up plays as the plain variant does. Registered instead of the plain
// variant when the Audio setting audio_backend is 1.
#pragma once

#include <cstdint>

#include "core/libraries/audio3d/audio3d.h"

namespace Libraries::Audio3d {

// Port attribute ids of sceAudio3dPortSetAttribute.
constexpr u32 PortAttributeLateReverbLevel = 0x10001;
constexpr u32 PortAttributeDownmixSpreadRadius = 0x10002;

// The game's description of a speaker layout (the fields read).
struct OrbisAudio3dSpeakerArrayParameters {
    const OrbisAudio3dPosition* speaker_positions;
    u32 num_speakers;
    bool is_3d;
};

void RegisterOpenALLib(Core::Loader::SymbolsResolver* sym);

namespace OpenAL {

// The exports in which this variant differs from the plain one.
s32 sceAudio3dPortAdvance(u32 port_id);
s32 sceAudio3dPortPush(u32 port_id, u32 blocking);
s32 sceAudio3dPortFlush(u32 port_id);
s32 sceAudio3dPortGetQueueLevel(u32 port_id, u32* queue_level, u32* queue_available);
s32 sceAudio3dPortSetAttribute(u32 port_id, u32 attribute_id, const void* attribute,
                               u64 attribute_size);
s32 sceAudio3dPortGetAttributesSupported(u32 port_id, u32* attributes, u32* count);

// Speaker arrays: mix coefficients for a game that pans its own audio.
s32 sceAudio3dCreateSpeakerArray(u64* handle, const OrbisAudio3dSpeakerArrayParameters* parameters);
s32 sceAudio3dDeleteSpeakerArray(u64 handle);
s32 sceAudio3dGetSpeakerArrayMemorySize(u32 num_speakers, bool is_3d);
s32 sceAudio3dGetSpeakerArrayMixCoefficients(u64 handle, float* coefficients, u32 num_coefficients,
                                             OrbisAudio3dPosition position, float spread);

} // namespace OpenAL

// What the spatial output waits with and reads the time from; tests give their own so that no
// wait is real. Null members fall back to a real sleep and the process time.
struct SpatialClock {
    void (*sleep_us)(u64 microseconds) = nullptr;
    u64 (*now_us)() = nullptr;
};
void SetSpatialClock(const SpatialClock& clock);

// Seams for tests: the output mode the device is taken to report (`has_output_mode` false: the
// device's own answer, which OpenAL Soft before ALC_SOFT_output_mode lacks), and a recorder of
// every buffer queued on an OpenAL source.
struct SpatialProbe {
    bool has_output_mode = false;
    int output_mode = 0;
    void (*on_queue)(u32 source, const void* data, u32 bytes, int format) = nullptr;
};
void SetSpatialProbe(const SpatialProbe& probe);

} // namespace Libraries::Audio3d
