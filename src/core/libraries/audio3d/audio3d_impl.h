// What the two variants of the 3D audio library share: the library state, ports, objects and
// queued buffers, the checks and queues that fill them, the pass-through audio-out ports, and the
// stereo mix. Every port call runs on the game's thread under the port's recursive mutex; the
// state's mutex guards only its port table and is never held while a port's is taken.
#pragma once

#include <array>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/logging/log.h"
#include "core/libraries/audio3d/audio3d.h"

namespace Libraries::Audio3d {

struct FreeBlock {
    void operator()(void* block) const {
        std::free(block);
    }
};
// A sample block from the C allocator, zero-filled.
using SampleBlock = std::unique_ptr<void, FreeBlock>;
SampleBlock AllocateSamples(std::size_t count, std::size_t sample_bytes);

// One queued buffer: always `granularity` frames.
struct AudioData {
    SampleBlock sample_buffer;
    u32 num_samples = 0;
    u32 num_channels = 0;
    u32 format = 0; // 0: 16-bit, otherwise float

    bool IsFloat() const {
        return format != 0;
    }
};

// A pass-through audio-out port opened through the library.
struct AudioOutEntry {
    s32 handle = -1;
    u32 bytes_per_buffer = 0;
    u32 samples_per_buffer = 0;
    bool is_float = false;
    std::deque<std::vector<std::byte>> pending;
};

// The properties last given to an OpenAL source, so a frame sends only what changed. Not a
// number, and -1, stand for not known.
struct SourceProperties {
    float gain = std::numeric_limits<float>::quiet_NaN();
    int direct_channels = -1;
    int send_slot = -1;
    int relative = -1;
    std::array<float, 3> position{std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::quiet_NaN()};
    float radius = std::numeric_limits<float>::quiet_NaN();
};

// One OpenAL source with its ring of buffers (the OpenAL variant).
struct SpatialSource {
    u32 source = 0;
    std::vector<u32> buffers;
    std::vector<u32> free_buffers;
    SourceProperties applied;
};

// One object's share of a mix of the OpenAL variant, with its attributes as they were then.
struct ObjectFrame {
    u32 object_id = 0;
    AudioData pcm;
    float gain = 0.0f;
    std::array<float, 3> position{};
    bool has_position = false;
    float spread = 0.0f;
    u32 passthrough = 0;
};

// One mix of the OpenAL variant: the beds and one frame per object that had audio.
struct SpatialBundle {
    AudioData bed;
    std::vector<ObjectFrame> frames;
};

struct ObjectState {
    std::deque<AudioData> pcm_queue;
    std::unordered_map<u32, std::vector<u8>> persistent_attributes;
    SpatialSource source;
    bool removal_pending = false;
};

struct Port {
    std::recursive_mutex mutex;
    // Set by the close: a call that found the port before it went answers as for a port that
    // is not open.
    bool closed = false;
    OrbisAudio3dOpenParameters parameters{};
    s32 audio_out_handle = -1;
    std::vector<AudioOutEntry> audio_out_entries;
    std::map<u32, ObjectState> objects;
    u32 next_object_id = 0;
    std::deque<AudioData> bed_queue;
    std::deque<AudioData> mixed_queue;
    std::deque<SpatialBundle> bundle_queue;

    // The spatial output of the OpenAL variant.
    bool spatial_attempted = false;
    bool spatial_ok = false;
    bool has_source_radius = false;
    bool has_direct_channels = false;
    std::string device_name;
    u64 period_us = 0;
    // OpenAL buffers per source: the queue depth, two more, and what one update of the device
    // takes at once, so a source never runs dry while the device mixes.
    u32 ring = 0;
    u64 last_volume_check = 0;
    float spatial_gain = -1.0f;
    SpatialSource bed_source;
    u32 bed_channels = 2;
    // The buffer formats beds reach OpenAL in, resolved at set-up.
    s32 bed_format_51 = 0;
    s32 bed_format_71 = 0;
    std::vector<s16> mono_scratch;
    std::vector<s16> stereo_scratch;
    bool reverb_ready = false;
    u32 reverb_slot = 0;
    u32 reverb_effect = 0;
    float late_reverb_level = 0.0f;
    float downmix_spread_radius = 2.0f;

    u32 Granularity() const {
        return parameters.granularity;
    }
    u32 QueueDepth() const {
        return parameters.queue_depth;
    }
};

struct SpeakerArray {
    std::vector<OrbisAudio3dPosition> positions;
    bool is_3d = false;
};

struct Audio3dState {
    std::mutex mutex;
    std::unordered_map<u32, std::shared_ptr<Port>> ports;
    // Set under `mutex` by the termination before it closes the ports: no port opens after it.
    bool terminated = false;

    std::mutex speaker_arrays_mutex;
    std::unordered_map<u64, SpeakerArray> speaker_arrays;
    u64 next_speaker_array_handle = 1;
};

// The state while the library is initialised; null otherwise.
std::shared_ptr<Audio3dState> CurrentState();

// A port found and locked for one call: the state and the port stay alive while it lasts, and
// the port's mutex is held.
struct LockedPort {
    std::shared_ptr<Audio3dState> state;
    std::shared_ptr<Port> port;
    std::unique_lock<std::recursive_mutex> lock;
};

// Finds `port_id`. Without a state logs "!initialized" and answers ORBIS_AUDIO3D_ERROR_NOT_READY;
// a port that is not open (or closed meanwhile) logs "!state->ports.contains(port_id)" under
// `function` and answers ORBIS_AUDIO3D_ERROR_INVALID_PORT. With `quiet` nothing is logged. With
// `lock` the port's mutex is taken.
s32 FindPort(u32 port_id, const char* function, LockedPort& found, bool lock = true,
             bool quiet = false);

// The state for a call that needs it: null after logging "!initialized" under `function`.
std::shared_ptr<Audio3dState> RequireState(const char* function);

// Takes the port's mutex again after it was released; false (logged under `function`) when the
// port closed meanwhile.
bool Relock(LockedPort& found, u32 port_id, const char* function);

// The first steps of a flush: the port found and locked, and a port behind pass-through ports
// flushed through them. A status when the flush ends there, nothing when the mix is left to do.
std::optional<s32> BeginFlush(u32 port_id, const char* function, LockedPort& found);

// The first steps of setting an attribute: the call logged at `level` under `function`, the port
// found (not locked) and the attribute there. ORBIS_OK, or the status to answer.
s32 BeginSetAttribute(u32 port_id, u32 attribute_id, const void* attribute, u64 attribute_size,
                      const char* function, Common::Log::Level level, LockedPort& found);

// Puts one buffer of the game's input on a bed or object queue.
s32 ConvertAndEnqueue(std::deque<AudioData>& queue, const OrbisAudio3dPcm& pcm, u32 num_channels,
                      u32 granularity, u32 max_entries);

// The gain of an object, from its gain attribute; 0 when it has none.
float ObjectGain(const ObjectState& object);

// Adds the front buffer of `queue` at `gain` to the stereo accumulator (planar: `left`, `right`
// of `granularity` floats each) and frees it; an empty queue adds nothing.
void MixQueue(std::deque<AudioData>& queue, float gain, u32 granularity, float* left, float* right);

// One buffer of every object's queue at the object's gain, objects in table order, added to the
// accumulator as MixQueue would add them one by one.
void MixObjects(Port& port, float* left, float* right);

// The accumulator as 16-bit stereo, interleaved: clamped to -1..1, times 32767, truncated.
void StereoToS16(const float* left, const float* right, u32 granularity, s16* out);

// The accumulator of one mix: planar, `granularity` floats of left then of right, zeroed.
struct StereoSums {
    SampleBlock block;
    float* left = nullptr;
    float* right = nullptr;
};
// Nothing when the memory cannot be had.
std::optional<StereoSums> AllocateStereoSums(u32 granularity);
// The sums as one block of 16-bit stereo (StereoToS16); null when the memory cannot be had.
SampleBlock StereoBlock(const StereoSums& sums, u32 granularity);

// A float sample as 16 bits: clamped to -1..1, times 32767, truncated; not a number plays as
// silence. Plain selects, so the loops that call it vectorise.
inline s16 FloatToS16(float sample) {
    float c = sample < -1.0f ? -1.0f : sample;
    c = c > 1.0f ? 1.0f : c;
    c = c == c ? c : 0.0f;
    return static_cast<s16>(static_cast<s32>(c * 32767.0f));
}

// The plain mix into `mixed_queue`. Called with the port's mutex held.
s32 MixToStereo(Port& port);

// Removes the objects whose removal is pending and whose queue is empty.
void RemoveDrainedObjects(Port& port);

// Opens the port's own audio-out port when it has none yet; negative audio-out status on
// failure. Called with the port's mutex held.
s32 EnsureAudioOutPort(Port& port);

// Plays the front of `mixed_queue` through the port's audio-out port with the mutex released.
// `played` says whether there was one.
s32 PlayFrontMix(LockedPort& found, u32 port_id, bool& played);

// Sends the pending copies of the pass-through ports to audio-out, first port first, without
// holding the port's mutex while audio-out waits (unless the caller holds it already).
s32 DrainAudioOut(Port& port);

// Flushes the pass-through ports: their copies played, then each audio-out port waited for.
s32 FlushAudioOut(Port& port);

// Whether a bed or an object of the port has audio queued.
bool HasQueuedInput(const Port& port);

// Sets the port's spatial output up on its first call; later calls say whether it is up. With
// the port's mutex held.
bool EnsureSpatial(Port& port);

// Hands one mix to OpenAL: the bed to the bed source, each frame to its object's source. Takes
// the port's mutex itself and releases one level of it while it waits for room in the bed ring
// (up to 1 s; then the bundle is dropped). ORBIS_AUDIO3D_ERROR_NOT_READY, with the bundle left
// whole, when `non_blocking` and the bed ring is full; else 0.
s32 SpatialSubmitBundle(Port& port, SpatialBundle& bundle, bool non_blocking);

// The OpenAL variant's share of the calls both variants serve (audio3d_openal.cpp). Each does
// nothing for a port whose spatial output was never attempted.
void SpatialResetObject(Port& port, ObjectState& object);
void SpatialForgetObject(Port& port, ObjectState& object);
void SpatialTearDown(Port& port);

// Supported object attributes, written as sceAudio3dPortGetAttributesSupported does.
s32 WriteSupportedAttributes(u32 port_id, u32* attributes, u32* count, const u32* list,
                             u32 list_size);

// The queue level of sceAudio3dPortGetQueueLevel, the call logged under `function`; with
// `count_bundles` the mixes waiting for OpenAL count too.
s32 QueueLevel(u32 port_id, u32* queue_level, u32* queue_available, bool count_bundles,
               const char* function);

// The port for an Advance, locked: 0x80EA0008 when its buffer mode has no Advance.
s32 FindAdvancingPort(u32 port_id, LockedPort& found, const char* function);
// The port for a Push: checked for the Push capability, its pass-through copies sent to
// audio-out, then locked.
s32 FindPushingPort(u32 port_id, LockedPort& found, const char* function);

// The log's name of a Push's blocking mode.
std::string_view BlockingName(u32 blocking);

// The exports in which the two variants differ, by address.
struct VariantExports {
    u64 port_advance = 0;
    u64 port_push = 0;
    u64 port_flush = 0;
    u64 port_get_queue_level = 0;
    u64 port_set_attribute = 0;
    u64 port_get_attributes_supported = 0;
    u64 create_speaker_array = 0;
    u64 delete_speaker_array = 0;
    u64 get_speaker_array_memory_size = 0;
    u64 get_speaker_array_mix_coefficients = 0;
};

// Adds the library's 38 exports, those of `variant` in their places.
void RegisterExports(Core::Loader::SymbolsResolver* sym, const VariantExports& variant);

} // namespace Libraries::Audio3d
