/*
 * Plays a port's audio through OpenAL, the bed on one source and each object on a source of its
 * own, and answers the speaker-array calls. An Advance turns the front buffer of each queue into a
 * bundle; a Push or Flush hands the oldest bundles to the sources' buffer rings. If the device
 * cannot be set up, the same calls mix to stereo and play through audio-out. OpenAL work on a port
 * relies on EnsureSpatial having succeeded, the port's mutex being held and the device's context
 * being current on the calling thread. A full bed ring makes the submitter wait, while a full
 * object ring drops a frame.
 */
#include "core/libraries/audio3d/audio3d_openal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>
#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/audio/audioout.h"
#include "core/libraries/audio/openal_manager.h"
#include "core/libraries/audio3d/audio3d_impl.h"
#include "core/libraries/kernel/time.h"
#include "core/memory.h"

namespace Libraries::Audio3d {

namespace {

using AudioOut::OpenALManager;

constexpr float TwoPi = 6.2831855f;
constexpr u64 SubmitTimeoutUs = 1'000'000;
constexpr u64 VolumeCheckUs = 50'000;

// Guards the two hook records below. Clock and Probe copy a record under it and return the copy,
// so a hook runs with this mutex free and may take its time.
std::mutex g_seam_mutex;
SpatialClock g_clock;
SpatialProbe g_probe;

SpatialClock Clock() {
    std::scoped_lock lock{g_seam_mutex};
    return g_clock;
}

SpatialProbe Probe() {
    std::scoped_lock lock{g_seam_mutex};
    return g_probe;
}

void SleepUs(u64 microseconds) {
    if (const SpatialClock clock = Clock(); clock.sleep_us != nullptr) {
        clock.sleep_us(microseconds);
        return;
    }
    // sleep_for resumes after a signal until the time has passed.
    std::this_thread::sleep_for(std::chrono::microseconds{microseconds});
}

u64 NowUs() {
    if (const SpatialClock clock = Clock(); clock.now_us != nullptr) {
        return clock.now_us();
    }
    return Kernel::sceKernelGetProcessTime();
}

// The slider as a linear gain: 50 becomes 0.5. It is read from the settings on each call, so a
// change made while the game runs is picked up at the next volume check.
float VolumeSetting() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return static_cast<float>(settings->general.volume_slider.Get(settings->config_mode)) * 0.01f;
}

// Leaves the calling thread without the context its OpenAL calls made current, so a game thread
// that ends holds none.
struct ThreadContextScope {
    ThreadContextScope() = default;
    ThreadContextScope(const ThreadContextScope&) = delete;
    ThreadContextScope& operator=(const ThreadContextScope&) = delete;
    // The exports declare the scope before their LockedPort. Locals are destroyed in reverse, so
    // the port's mutex is released first and the context is still there for whatever runs under
    // the lock.
    ~ThreadContextScope() {
        OpenALManager::Instance().ReleaseThreadContext();
    }
};

// Each entry point drops the thread's context when it ends, so a later call must come through here
// again before it touches a source. False means that no OpenAL call may follow.
bool MakeCurrent(const Port& port) {
    return OpenALManager::Instance().MakeContextCurrent(port.device_name);
}

// Property setters that skip what the source already has.
void SetGain(SpatialSource& s, float gain) {
    // Written as a negated equality so that the not-a-number of an unknown gain compares unequal
    // and the first call goes through to OpenAL.
    if (!(s.applied.gain == gain)) {
        alSourcef(s.source, AL_GAIN, gain);
        s.applied.gain = gain;
    }
}

// The cached value is -1 until the first call, which matches neither 0 nor 1, so the first call is
// sent whichever way it switches.
void SetDirectChannels(SpatialSource& s, bool on) {
    if (s.applied.direct_channels != (on ? 1 : 0)) {
        alSourcei(s.source, AL_DIRECT_CHANNELS_SOFT, on ? AL_TRUE : AL_FALSE);
        s.applied.direct_channels = on ? 1 : 0;
    }
}

// Routes the source's send 0 into an effect slot, unfiltered. Slot 0 is AL_EFFECTSLOT_NULL and
// leaves the source dry; the cache starts at -1 so that even this first 0 is sent.
void SetSend(SpatialSource& s, ALint slot) {
    if (s.applied.send_slot != slot) {
        alSource3i(s.source, AL_AUXILIARY_SEND_FILTER, slot, 0, AL_FILTER_NULL);
        s.applied.send_slot = slot;
    }
}

// With `relative` the position is an offset from the listener, so relative at the origin means no
// direction at all. Both values are cached apart, since an object that moves changes its position
// far more often than its mode.
void SetPlacement(SpatialSource& s, bool relative, const std::array<float, 3>& position) {
    if (s.applied.relative != (relative ? 1 : 0)) {
        alSourcei(s.source, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE);
        s.applied.relative = relative ? 1 : 0;
    }
    if (!(s.applied.position == position)) {
        alSource3f(s.source, AL_POSITION, position[0], position[1], position[2]);
        s.applied.position = position;
    }
}

void SetRadius(SpatialSource& s, float radius) {
    if (!(s.applied.radius == radius)) {
        alSourcef(s.source, AL_SOURCE_RADIUS, radius);
        s.applied.radius = radius;
    }
}

// The EFX entry points, looked up once per process by the first port that sets up a reverb.
struct EfxFunctions {
    LPALGENEFFECTS gen_effects = nullptr;
    LPALDELETEEFFECTS delete_effects = nullptr;
    LPALEFFECTI effecti = nullptr;
    LPALEFFECTF effectf = nullptr;
    LPALGENAUXILIARYEFFECTSLOTS gen_slots = nullptr;
    LPALDELETEAUXILIARYEFFECTSLOTS delete_slots = nullptr;
    LPALAUXILIARYEFFECTSLOTI sloti = nullptr;
    LPALAUXILIARYEFFECTSLOTF slotf = nullptr;
    // True when all eight lookups succeeded. CreateSpatialReverbLocked uses none of the pointers
    // otherwise, and reverb_ready, which guards their other uses, then stays false.
    bool complete = false;
};

const EfxFunctions& Efx() {
    static std::once_flag once;
    static EfxFunctions efx;
    std::call_once(once, [] {
        const auto load = [](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                alGetProcAddress(name));
            return function != nullptr;
        };
        // The single & is deliberate in effect: unlike && it does not stop at the first missing
        // name, so each pointer is looked up.
        efx.complete =
            load(efx.gen_effects, "alGenEffects") & load(efx.delete_effects, "alDeleteEffects") &
            load(efx.effecti, "alEffecti") & load(efx.effectf, "alEffectf") &
            load(efx.gen_slots, "alGenAuxiliaryEffectSlots") &
            load(efx.delete_slots, "alDeleteAuxiliaryEffectSlots") &
            load(efx.sloti, "alAuxiliaryEffectSloti") & load(efx.slotf, "alAuxiliaryEffectSlotf");
    });
    return efx;
}

ALCdevice* CurrentDevice() {
    ALCcontext* const context = alcGetCurrentContext();
    return context != nullptr ? alcGetContextsDevice(context) : nullptr;
}

// Port buffers the current device takes in one update (its mixing period), at most 64.
u32 DeviceUpdateBuffers(u32 granularity) {
    ALCdevice* const device = CurrentDevice();
    ALCint refresh = 0;
    if (device != nullptr) {
        alcGetIntegerv(device, ALC_REFRESH, 1, &refresh);
    }
    // Without a device or a usable refresh rate the update size is unknown; 0 adds nothing, and
    // the ring falls back to the queue depth plus two.
    if (refresh <= 0 || granularity == 0) {
        return 0;
    }
    // Both divisions serve to count whole buffers. At a refresh of 50 the device takes 48049 / 50
    // = 960 frames; with a granularity of 256 that is (960 + 255) / 256 = 4 buffers.
    const u64 frames = (u64{48'000} + static_cast<u64>(refresh) - 1) / static_cast<u64>(refresh);
    return static_cast<u32>(std::min<u64>((frames + granularity - 1) / granularity, 64));
}

// Needs the device's context current. On failure it leaves reverb_ready false and the port plays
// on without reverb, as SubmitFrameLocked then makes no sends; the set-up as a whole does not
// fail.
void CreateSpatialReverbLocked(Port& port) {
    ALCdevice* const device = CurrentDevice();
    const bool has_efx = device != nullptr && alcIsExtensionPresent(device, "ALC_EXT_EFX");
    const EfxFunctions& efx = Efx();
    if (!has_efx || !efx.complete) {
        LOG_INFO(Lib_Audio3d, "EFX unavailable; LATE_REVERB_LEVEL will have no effect");
        return;
    }
    // OpenAL keeps the first error until it is read, so a stale one is cleared here. Otherwise it
    // would be taken for a failure of the calls below.
    alGetError();
    ALuint effect = 0;
    ALuint slot = 0;
    efx.gen_effects(1, &effect);
    efx.gen_slots(1, &slot);
    if (alGetError() != AL_NO_ERROR) {
        if (slot != 0) {
            efx.delete_slots(1, &slot);
        }
        if (effect != 0) {
            efx.delete_effects(1, &effect);
        }
        LOG_WARNING(Lib_Audio3d, "Failed to create EFX reverb objects");
        return;
    }
    efx.effecti(effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
    efx.effectf(effect, AL_REVERB_DECAY_TIME, 1.8f);
    efx.sloti(slot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect));
    // The level may have been set by the game before the spatial output existed; the port stores
    // it and it takes effect here.
    efx.slotf(slot, AL_EFFECTSLOT_GAIN, std::clamp(port.late_reverb_level, 0.0f, 1.0f));
    if (alGetError() != AL_NO_ERROR) {
        efx.delete_slots(1, &slot);
        efx.delete_effects(1, &effect);
        LOG_WARNING(Lib_Audio3d, "Failed to configure EFX reverb");
        return;
    }
    port.reverb_effect = effect;
    port.reverb_slot = slot;
    port.reverb_ready = true;
    LOG_INFO(Lib_Audio3d, "EFX late reverb ready (level {})", port.late_reverb_level);
}

// Creates the source and its whole ring of buffers, and writes `s.source` last. After a failure it
// is still 0, so SubmitFrameLocked tries again with the object's next frame.
bool CreateSpatialSource(Port& port, SpatialSource& s) {
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
        LOG_ERROR(Lib_Audio3d, "Failed to generate spatial source");
        return false;
    }
    // queue_depth is at most 64 and an update takes at most 64: the ring stays small.
    const std::size_t n = port.ring != 0 ? port.ring : std::size_t{port.QueueDepth()} + 2;
    s.buffers.assign(n, 0);
    alGenBuffers(static_cast<ALsizei>(n), s.buffers.data());
    if (alGetError() != AL_NO_ERROR) {
        LOG_ERROR(Lib_Audio3d, "Failed to generate spatial buffers");
        alDeleteSources(1, &source);
        s.buffers.clear();
        return false;
    }
    // At the start the whole ring is free. From here on a buffer is either in this list or queued
    // on the source.
    s.free_buffers = s.buffers;
    alSourcef(source, AL_PITCH, 1.0f);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    // The source starts relative at the origin, which is where the bed source stays. An object
    // source is moved off it by its first frame that has a position.
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    // OpenAL caps a source's gain at AL_MAX_GAIN, 1 by default; without this an object gain above
    // 1 would have no effect.
    alSourcef(source, AL_MAX_GAIN, 16.0f);
    s.source = source;
    // Forgets what an earlier source had, then records the two properties sent above. The rest
    // stay unknown, so their first setter call reaches OpenAL.
    s.applied = SourceProperties{};
    s.applied.relative = 1;
    s.applied.position = {0.0f, 0.0f, 0.0f};
    return true;
}

// Moves the buffers the source has finished with back to the free list. Needs the context current
// and the port's mutex held.
void SpatialReclaimLocked(SpatialSource& s) {
    ALint processed = 0;
    alGetSourcei(s.source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        // Cleared on each turn so that the check after the unqueue sees that call's error alone.
        // On an error the loop stops, and the buffers left over are tried again at the next
        // upload.
        alGetError();
        ALuint buffer = 0;
        alSourceUnqueueBuffers(s.source, 1, &buffer);
        if (alGetError() != AL_NO_ERROR) {
            break;
        }
        s.free_buffers.push_back(buffer);
    }
}

// Queues one buffer on the source and starts it if it is not playing. False has one meaning, that
// the ring is full and waiting may help.
bool SpatialUploadLocked(SpatialSource& s, const void* data, u32 bytes, ALenum format) {
    SpatialReclaimLocked(s);
    if (s.free_buffers.empty()) {
        return false;
    }
    const ALuint buffer = s.free_buffers.back();
    s.free_buffers.pop_back();
    alGetError();
    alBufferData(buffer, format, data, static_cast<ALsizei>(bytes),
                 static_cast<ALsizei>(AudioOut::SampleRate));
    alSourceQueueBuffers(s.source, 1, &buffer);
    // A buffer that OpenAL refuses goes back to the free list and the upload still answers true.
    // False would make SpatialSubmitBundle wait and retry the same data until its timeout.
    if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
        LOG_ERROR(Lib_Audio3d, "Failed to queue spatial buffer: {}", AudioOut::AlErrorName(error));
        s.free_buffers.push_back(buffer);
        return true;
    }
    if (const SpatialProbe probe = Probe(); probe.on_queue != nullptr) {
        probe.on_queue(s.source, data, bytes, format);
    }
    // A source that ran out of buffers has stopped and does not resume by itself when more are
    // queued. Starting a stopped source begins at the head of its queue, which is another reason
    // why the finished buffers are taken off first.
    ALint state = 0;
    alGetSourcei(s.source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) {
        alSourcePlay(s.source);
    }
    return true;
}

// Follows the volume slider, at most once per 50 ms as this runs on each try to submit. Just the
// bed's gain is set here; objects get the new value through `spatial_gain` with their next frame.
void SpatialUpdateVolumeLocked(Port& port) {
    const u64 now = NowUs();
    if (now - port.last_volume_check < VolumeCheckUs) {
        return;
    }
    port.last_volume_check = now;
    const float g = VolumeSetting();
    if (std::fabs(g - port.spatial_gain) < 0.001f) {
        return;
    }
    alGetError();
    alSourcef(port.bed_source.source, AL_GAIN, g);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
        // `spatial_gain` keeps its old value, so the difference is still there and the next check
        // tries again.
        LOG_ERROR(Lib_Audio3d, "Failed to set spatial gain: {}", AudioOut::AlErrorName(error));
        return;
    }
    port.bed_source.applied.gain = g;
    port.spatial_gain = g;
}

// Frees the source and its buffers and leaves `s` as if it had never been created, so a second
// call does nothing. The context must be current.
void DestroySpatialSource(SpatialSource& s) {
    if (s.source != 0) {
        // Stopping marks all queued buffers as processed. Without it the ones still playing could
        // not be unqueued, and a buffer in use by a source cannot be deleted.
        alSourceStop(s.source);
        ALint queued = 0;
        alGetSourcei(s.source, AL_BUFFERS_QUEUED, &queued);
        for (ALint i = 0; i < queued; ++i) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(s.source, 1, &buffer);
        }
        alDeleteSources(1, &s.source);
    }
    if (!s.buffers.empty()) {
        alDeleteBuffers(static_cast<ALsizei>(s.buffers.size()), s.buffers.data());
    }
    s.source = 0;
    s.buffers.clear();
    s.free_buffers.clear();
    s.applied = SourceProperties{};
}

// Averages the channels of a buffer into 16-bit mono. The result is the port's scratch vector,
// valid until the next call for the same port, so the caller must upload or copy it first.
const std::vector<s16>& SpatialDownmixToMono(Port& port, const AudioData& pcm) {
    const u32 granularity = port.Granularity();
    // Zeroing the whole length pads a short buffer with silence, and a missing one gives a full
    // buffer of silence.
    port.mono_scratch.assign(granularity, 0);
    const u32 frames = std::min(pcm.num_samples, granularity);
    const u32 c = std::max<u32>(1, pcm.num_channels);
    if (pcm.sample_buffer == nullptr) {
        return port.mono_scratch;
    }
    if (pcm.IsFloat() && c == 1) {
        const auto* const in = static_cast<const float*>(pcm.sample_buffer.get());
        s16* const out = port.mono_scratch.data();
        for (u32 f = 0; f < frames; ++f) {
            out[f] = FloatToS16(in[f]);
        }
    } else if (pcm.IsFloat()) {
        const auto* const in = static_cast<const float*>(pcm.sample_buffer.get());
        for (u32 f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (u32 i = 0; i < c; ++i) {
                sum += in[std::size_t{f} * c + i];
            }
            port.mono_scratch[f] = FloatToS16(sum / static_cast<float>(c));
        }
    } else {
        const auto* const in = static_cast<const s16*>(pcm.sample_buffer.get());
        for (u32 f = 0; f < frames; ++f) {
            if (c == 1) {
                port.mono_scratch[f] = in[f];
                continue;
            }
            s32 sum = 0;
            for (u32 i = 0; i < c; ++i) {
                sum += in[std::size_t{f} * c + i];
            }
            // The sum is kept in 32 bits, so adding full-scale channels cannot overflow. The
            // division truncates toward zero: 100 and 51 give 75, -3 and 0 give -1.
            port.mono_scratch[f] = static_cast<s16>(sum / static_cast<s32>(c));
        }
    }
    return port.mono_scratch;
}

// The radius that makes a source subtend the object's spread at its distance.
float SourceRadius(const ObjectFrame& frame, float downmix_spread_radius) {
    const auto& p = frame.position;
    const float d = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // Inside this distance the radius of 100 far exceeds the distance itself, so the listener sits
    // within the source and hears it from all around, not from one direction.
    if (d <= downmix_spread_radius) {
        return 100.0f;
    }
    const float s = std::clamp(frame.spread, 0.0f, TwoPi);
    // Stops short of pi, where tan(s / 2) grows without bound and then turns negative. Wider
    // spreads all get the largest radius.
    if (s >= 3.0787609f) {
        return 100.0f;
    }
    // Half the spread is the angle between the source's centre and its edge. At distance 4 a
    // spread of pi / 2 gives tan(pi / 4) * 4 = 4, and a spread of 0 gives a point source.
    return std::min(100.0f, std::tan(s / 2.0f) * d);
}

// Brings the object's source to the attributes the frame carries, then queues its audio. It works
// on the frame's copies and not on the object's current attributes, which may have changed since
// the mix.
void SubmitFrameLocked(Port& port, ObjectFrame& frame) {
    const auto at = port.objects.find(frame.object_id);
    // A frame names its object by id and may outlive it; its audio is then dropped.
    if (at == port.objects.end()) {
        return;
    }
    ObjectState& object = at->second;
    // Sources are created on the first frame, so an object that is reserved but never given audio
    // costs none.
    if (object.source.source == 0 && !CreateSpatialSource(port, object.source)) {
        return;
    }
    SpatialSource& source = object.source;
    // The volume slider is folded into the source's own gain: an object gain of 0.8 at half volume
    // is sent as 0.4.
    SetGain(source, frame.gain * port.spatial_gain);
    const bool positioned = frame.passthrough == 0;
    if (port.has_direct_channels) {
        SetDirectChannels(source, !positioned);
    }
    if (port.reverb_ready) {
        // Pass-through audio is detached from the reverb, and the slot is attached again once the
        // object is positioned.
        SetSend(source, positioned ? static_cast<ALint>(port.reverb_slot) : AL_EFFECTSLOT_NULL);
    }
    const u32 granularity = port.Granularity();
    const std::vector<s16>& mono = SpatialDownmixToMono(port, frame.pcm);
    bool uploaded = false;
    if (positioned) {
        if (frame.has_position) {
            const auto& p = frame.position;
            // OpenAL's default listener looks along negative z, so the z axis changes sign on the
            // way in.
            SetPlacement(source, false, {p[0], p[1], -p[2]});
            if (port.has_source_radius) {
                SetRadius(source, SourceRadius(frame, port.downmix_spread_radius));
            }
        }
        uploaded =
            SpatialUploadLocked(object.source, mono.data(), granularity * 2, AL_FORMAT_MONO16);
    } else {
        SetPlacement(source, true, {0.0f, 0.0f, 0.0f});
        port.stereo_scratch.assign(std::size_t{2} * granularity, 0);
        // MakeFrame lets through 0, 1 and 2, and 0 was handled above. So 1 puts the samples in the
        // left channel and 2 in the right; the other channel stays at the zeros assigned above.
        const std::size_t side = frame.passthrough == 1 ? 0 : 1;
        for (u32 f = 0; f < granularity; ++f) {
            port.stereo_scratch[2 * f + side] = mono[f];
        }
        uploaded = SpatialUploadLocked(object.source, port.stereo_scratch.data(), granularity * 4,
                                       AL_FORMAT_STEREO16);
    }
    if (!uploaded) {
        // Objects do not wait for room as the bed does. By now the bundle's bed is already queued,
        // so a retry of the bundle would play that bed twice.
        LOG_WARNING(Lib_Audio3d, "Object {} ring full, dropping frame", frame.object_id);
    }
}

// Copies the start of a stored attribute out of its bytes, which have no alignment to rely on.
// When the attribute is missing or too short `value` is left as it was, so the caller's default
// stands.
template <typename T>
bool ReadAttribute(const ObjectState& object, u32 id, T& value) {
    const auto found = object.persistent_attributes.find(id);
    if (found == object.persistent_attributes.end() || found->second.size() < sizeof(T)) {
        return false;
    }
    std::memcpy(&value, found->second.data(), sizeof(T));
    return true;
}

// Takes one buffer off the object's queue, which must not be empty, together with the attributes
// as they are now. Changes made while the bundle waits then apply to later buffers and not to this
// one.
ObjectFrame MakeFrame(u32 id, ObjectState& object) {
    ObjectFrame frame;
    frame.object_id = id;
    frame.pcm = std::move(object.pcm_queue.front());
    object.pcm_queue.pop_front();
    frame.gain = ObjectGain(object);
    OrbisAudio3dPosition position{};
    if (ReadAttribute(object, AttributePosition, position)) {
        frame.position = {position.x, position.y, position.z};
        frame.has_position = true;
    }
    ReadAttribute(object, AttributeSpread, frame.spread);
    u32 passthrough = 0;
    // Values above 2 have no channel to go to; the frame keeps 0 and is treated as positioned.
    if (ReadAttribute(object, AttributePassthrough, passthrough) && passthrough <= 2) {
        frame.passthrough = passthrough;
    }
    return frame;
}

// Drops objects that were unreserved once their audio is gone, and their sources with them. The
// ids are gathered first because erasing from the map while walking it would invalidate the loop's
// place.
void PruneRemovedObjects(Port& port) {
    std::vector<u32> gone;
    for (const auto& [key, object] : port.objects) {
        if (!object.removal_pending || !object.pcm_queue.empty()) {
            continue;
        }
        // Clang 14 lets no lambda capture a structured binding.
        const u32 id = key;
        // A waiting bundle still needs the object's source, as SubmitFrameLocked skips frames
        // whose object is missing. Such an object stays until a later mix finds no queued bundle
        // that names it.
        const bool named = std::any_of(
            port.bundle_queue.begin(), port.bundle_queue.end(), [id](const SpatialBundle& b) {
                return std::any_of(b.frames.begin(), b.frames.end(),
                                   [id](const ObjectFrame& f) { return f.object_id == id; });
            });
        if (!named) {
            gone.push_back(id);
        }
    }
    for (const u32 id : gone) {
        ObjectState& object = port.objects.at(id);
        if (object.source.source != 0 && MakeCurrent(port)) {
            DestroySpatialSource(object.source);
        }
        port.objects.erase(id);
    }
}

// This variant's mix, with the port's mutex held.
s32 MixPort(Port& port) {
    // Takes one buffer from each non-empty queue and adds one entry to one of the output queues: a
    // stereo mix to `mixed_queue` without spatial output, else a bundle to `bundle_queue`. The
    // caller checks the queue depth.
    const u32 granularity = port.Granularity();
    const std::optional<StereoSums> sums = AllocateStereoSums(granularity);
    if (!sums) {
        return ORBIS_AUDIO3D_ERROR_OUT_OF_MEMORY;
    }
    const bool spatial = EnsureSpatial(port);
    // On a surround device the bed skips the stereo mix and stays in its queue until the copy
    // below, so that its channels are kept apart.
    const bool native_bed = spatial && port.bed_channels != 2 && !port.bed_queue.empty();
    if (!native_bed) {
        MixQueue(port.bed_queue, 1.0f, granularity, sums->left, sums->right);
    }
    std::vector<ObjectFrame> frames;
    // Without OpenAL sources the objects go into the same sums as the bed. With them each object's
    // buffer stays separate, as its position is applied when it is played.
    if (!spatial) {
        MixObjects(port, sums->left, sums->right);
    } else {
        for (auto& [id, object] : port.objects) {
            if (!object.pcm_queue.empty()) {
                frames.push_back(MakeFrame(id, object));
            }
        }
    }
    SampleBlock stereo = StereoBlock(*sums, granularity);
    if (stereo == nullptr) {
        return ORBIS_AUDIO3D_ERROR_OUT_OF_MEMORY;
    }
    if (!spatial) {
        port.mixed_queue.push_back(AudioData{std::move(stereo), granularity, 2, 0});
        RemoveDrainedObjects(port);
        return ORBIS_OK;
    }
    SpatialBundle bundle;
    bundle.frames = std::move(frames);
    SampleBlock block;
    if (native_bed) {
        block = AllocateSamples(std::size_t{granularity} * port.bed_channels, sizeof(s16));
    }
    // Null both when the bed is stereo and when the surround block could not be allocated; in
    // either case the stereo block serves as the bed.
    if (block != nullptr) {
        const AudioData bed = std::move(port.bed_queue.front());
        port.bed_queue.pop_front();
        auto* const out = static_cast<s16*>(block.get());
        const u32 frames_in = std::min(bed.num_samples, granularity);
        // Copies the channels both sides have. The block came zeroed, so a 2-channel bed on an
        // 8-channel port fills channels 0 and 1 and leaves the other six silent; frames beyond a
        // short buffer stay silent too.
        const u32 channels = std::min(port.bed_channels, std::max<u32>(1, bed.num_channels));
        for (u32 f = 0; f < frames_in; ++f) {
            for (u32 c = 0; c < channels; ++c) {
                const std::size_t from = std::size_t{f} * bed.num_channels + c;
                out[std::size_t{f} * port.bed_channels + c] =
                    bed.IsFloat()
                        ? FloatToS16(static_cast<const float*>(bed.sample_buffer.get())[from])
                        : static_cast<const s16*>(bed.sample_buffer.get())[from];
            }
        }
        bundle.bed = AudioData{std::move(block), granularity, port.bed_channels, 0};
    } else {
        bundle.bed = AudioData{std::move(stereo), granularity, 2, 0};
    }
    port.bundle_queue.push_back(std::move(bundle));
    // Must follow the push above: the new bundle may hold the last buffer of an object awaiting
    // removal, and the check looks for it in the queue.
    PruneRemovedObjects(port);
    return ORBIS_OK;
}

// Plays the oldest waiting mix; called with the port's mutex held once, which it releases.
s32 SubmitNextBundle(LockedPort& found, bool non_blocking, bool& submitted) {
    // `submitted` tells whether a mix left the queue for good. It stays false when nothing was
    // waiting or when the bundle was put back.
    Port& port = *found.port;
    submitted = false;
    if (!port.spatial_ok) {
        bool played = false;
        const s32 result = PlayFrontMix(found, 0, played);
        submitted = played;
        return result;
    }
    SpatialBundle bundle;
    // A stereo mix goes ahead of the bundles and is wrapped as one that has a bed and no frames,
    // so that a single path submits both.
    const bool from_mixed = !port.mixed_queue.empty();
    if (from_mixed) {
        bundle.bed = std::move(port.mixed_queue.front());
        port.mixed_queue.pop_front();
    } else if (!port.bundle_queue.empty()) {
        bundle = std::move(port.bundle_queue.front());
        port.bundle_queue.pop_front();
    } else {
        found.lock.unlock();
        return ORBIS_OK;
    }
    // The caller's level of the recursive mutex must go first. SpatialSubmitBundle takes its own
    // and releases it while it sleeps, which lets other calls in only if no further level is held.
    found.lock.unlock();
    if (SpatialSubmitBundle(port, bundle, non_blocking) == ORBIS_AUDIO3D_ERROR_NOT_READY) {
        // The bundle came back whole, so it returns to the front of the queue it was taken from
        // and the order of play is kept. A port that closed in between has no more use for it.
        std::scoped_lock lock{port.mutex};
        if (!port.closed) {
            if (from_mixed) {
                port.mixed_queue.push_front(std::move(bundle.bed));
            } else {
                port.bundle_queue.push_front(std::move(bundle));
            }
        }
        return ORBIS_OK;
    }
    submitted = true;
    return ORBIS_OK;
}

std::shared_ptr<Audio3dState> SpeakerState(const char* function) {
    return RequireState(function);
}

} // namespace

void SetSpatialClock(const SpatialClock& clock) {
    std::scoped_lock lock{g_seam_mutex};
    g_clock = clock;
}

void SetSpatialProbe(const SpatialProbe& probe) {
    std::scoped_lock lock{g_seam_mutex};
    g_probe = probe;
}

// Opens the device named in the settings, reads its abilities and creates the bed source and the
// reverb. Each failure after RegisterPort undoes the registration, and the port then uses
// audio-out.
bool EnsureSpatial(Port& port) {
    if (port.spatial_attempted) {
        return port.spatial_ok;
    }
    // Set before the work so that a failure is final: later calls answer false at once and do not
    // try the device for each buffer. SpatialTearDown clears it.
    port.spatial_attempted = true;
    {
        const auto settings = EmulatorSettingsImpl::GetInstance();
        // Kept in the port for its lifetime, so that the tear-down unregisters the same device
        // even if the setting has changed since.
        port.device_name = settings->audio.openal_main_output_device.Get(settings->config_mode);
    }
    OpenALManager& manager = OpenALManager::Instance();
    if (!manager.RegisterPort(port.device_name)) {
        LOG_WARNING(Lib_Audio3d,
                    "OpenAL device '{}' unavailable for spatial output, using AudioOut path",
                    port.device_name);
        return false;
    }
    if (!manager.MakeContextCurrent(port.device_name)) {
        LOG_ERROR(Lib_Audio3d, "Failed to make OpenAL context current for spatial output");
        manager.UnregisterPort(port.device_name);
        return false;
    }
    alGetError();
    // Turns off attenuation by distance. How loud an object is comes from its gain attribute
    // alone; its position gives the direction and, through SourceRadius, the width.
    alDistanceModel(AL_NONE);
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    port.has_source_radius = alIsExtensionPresent("AL_EXT_SOURCE_RADIUS") == AL_TRUE;
    port.has_direct_channels = alIsExtensionPresent("AL_SOFT_direct_channels") == AL_TRUE;

    port.bed_channels = 2;
    bool has_mode = false;
    ALCint mode = 0;
    // A probe that has an output mode replaces the question to the device, so the surround paths
    // can be entered without such a device.
    if (const SpatialProbe probe = Probe(); probe.has_output_mode) {
        has_mode = true;
        mode = probe.output_mode;
    } else if (ALCdevice* const device = CurrentDevice();
               device != nullptr && alcIsExtensionPresent(device, "ALC_SOFT_output_mode")) {
        has_mode = true;
        alcGetIntegerv(device, AudioOut::AlcOutputModeSoft, 1, &mode);
    }
    if (has_mode && alIsExtensionPresent("AL_EXT_MCFORMATS") == AL_TRUE) {
        // The names are resolved at run time and give 0 when the implementation does not know
        // them. The bed then stays at 2 channels even on a surround device.
        port.bed_format_71 = alGetEnumValue("AL_FORMAT_71CHN16");
        port.bed_format_51 = alGetEnumValue("AL_FORMAT_51CHN16");
        if (mode == ALC_7POINT1_SOFT && port.bed_format_71 != 0) {
            port.bed_channels = 8;
        } else if ((mode == ALC_5POINT1_SOFT || mode == ALC_6POINT1_SOFT) &&
                   port.bed_format_51 != 0) {
            port.bed_channels = 6;
        }
    }
    if (port.bed_channels != 2) {
        LOG_INFO(Lib_Audio3d, "Surround endpoint: bed kept native at {} channels",
                 port.bed_channels);
    }
    // Must be set before the first source is created, as it sizes the ring. With a depth of 2 and
    // 4 buffers per device update it comes to 8.
    port.ring = port.QueueDepth() + 2 + DeviceUpdateBuffers(port.Granularity());
    if (!CreateSpatialSource(port, port.bed_source)) {
        manager.UnregisterPort(port.device_name);
        return false;
    }
    const float g = VolumeSetting();
    alSourcef(port.bed_source.source, AL_GAIN, g);
    port.spatial_gain = g;
    if (port.has_direct_channels) {
        // The bed is already laid out per speaker, so its channels go straight to the outputs and
        // are not placed around the listener.
        alSourcei(port.bed_source.source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    }
    CreateSpatialReverbLocked(port);
    // The length of one buffer in microseconds, rounded to the nearest: 256 frames give 5333.
    // SpatialSubmitBundle sleeps for half of it.
    port.period_us = (u64{port.Granularity()} * 1'000'000 + 24'000) / 48'000;
    port.spatial_ok = true;
    LOG_INFO(Lib_Audio3d,
             "Spatial output initialized on OpenAL device '{}' (granularity {}, ring {})",
             port.device_name.empty() ? std::string{"Default Device"} : port.device_name,
             port.Granularity(), port.ring);
    return true;
}

// Queues the bed first and lets it decide: once it has found room the frames follow under the same
// lock, so the parts of one mix start out together. The bundle is emptied unless the answer is
// ORBIS_AUDIO3D_ERROR_NOT_READY.
s32 SpatialSubmitBundle(Port& port, SpatialBundle& bundle, bool non_blocking) {
    const u32 channels = bundle.bed.num_channels;
    const ALenum bed_format = channels == 8   ? port.bed_format_71
                              : channels == 6 ? port.bed_format_51
                                              : AL_FORMAT_STEREO16;
    port.mutex.lock();
    u64 waited = 0;
    while (true) {
        // Checked on each pass, since the port may have been torn down while the mutex was
        // released for the sleep.
        if (!port.spatial_ok || !MakeCurrent(port)) {
            LOG_ERROR(Lib_Audio3d, "Spatial output lost, dropping frame");
            bundle = SpatialBundle{};
            port.mutex.unlock();
            return ORBIS_OK;
        }
        SpatialUpdateVolumeLocked(port);
        // At most 2048 frames of 8 channels.
        const u32 bytes = channels * bundle.bed.num_samples * 2;
        if (SpatialUploadLocked(port.bed_source, bundle.bed.sample_buffer.get(), bytes,
                                bed_format)) {
            break;
        }
        // Released before both the early return and the sleep. The exits between here and the next
        // lock must therefore not unlock again.
        port.mutex.unlock();
        if (non_blocking) {
            return ORBIS_AUDIO3D_ERROR_NOT_READY;
        }
        if (waited >= SubmitTimeoutUs) {
            LOG_WARNING(Lib_Audio3d, "Spatial submit timed out, dropping frame");
            bundle = SpatialBundle{};
            return ORBIS_OK;
        }
        // Half a buffer's time, so that room is noticed soon after a buffer ends. The timeout adds
        // up the sleeps asked for, not measured time: at 2666 us each, 376 sleeps pass before the
        // bundle is dropped.
        const u64 sleep = std::max<u64>(port.period_us / 2, 500);
        SleepUs(sleep);
        port.mutex.lock();
        waited += sleep;
    }
    for (ObjectFrame& frame : bundle.frames) {
        SubmitFrameLocked(port, frame);
    }
    bundle = SpatialBundle{};
    port.mutex.unlock();
    return ORBIS_OK;
}

// Silences the object at once but keeps its source and ring for the next frame. An object that has
// not played yet has no source and nothing to reset.
void SpatialResetObject(Port& port, ObjectState& object) {
    const ThreadContextScope scope;
    if (object.source.source == 0 || !port.spatial_ok || !MakeCurrent(port)) {
        return;
    }
    SpatialSource& s = object.source;
    // Stopping makes the whole queue count as processed, so the reclaim that follows gets the full
    // ring back.
    alSourceStop(s.source);
    SpatialReclaimLocked(s);
    SetPlacement(s, true, {0.0f, 0.0f, 0.0f});
    // Sent through the caching setter, so the next frame sees 0 as the current gain and sends its
    // own.
    SetGain(s, 0.0f);
    if (port.has_source_radius) {
        SetRadius(s, 0.0f);
    }
    if (port.has_direct_channels) {
        SetDirectChannels(s, false);
    }
}

// For an object about to go: frees its source and buffers. The object's queue and attributes are
// left alone.
void SpatialForgetObject(Port& port, ObjectState& object) {
    const ThreadContextScope scope;
    if (object.source.source != 0 && port.spatial_ok && MakeCurrent(port)) {
        DestroySpatialSource(object.source);
    }
}

void SpatialTearDown(Port& port) {
    const ThreadContextScope scope;
    if (!port.spatial_attempted) {
        return;
    }
    // Cleared even when the set-up had failed, which returns the port to its first state. A second
    // call ends at the check above, so the device is unregistered once.
    port.spatial_attempted = false;
    if (!port.spatial_ok) {
        return;
    }
    port.spatial_ok = false;
    if (MakeCurrent(port)) {
        // The sources go before the reverb, as OpenAL refuses to delete an effect slot that a
        // source still sends to.
        DestroySpatialSource(port.bed_source);
        for (auto& [id, object] : port.objects) {
            DestroySpatialSource(object.source);
        }
        if (port.reverb_ready) {
            const EfxFunctions& efx = Efx();
            efx.delete_slots(1, &port.reverb_slot);
            efx.delete_effects(1, &port.reverb_effect);
        }
    } else {
        // Without the context nothing can be deleted; the names are forgotten so that no later
        // call uses them.
        port.bed_source = SpatialSource{};
        for (auto& [id, object] : port.objects) {
            object.source = SpatialSource{};
        }
    }
    port.reverb_ready = false;
    port.reverb_slot = 0;
    port.reverb_effect = 0;
    port.bundle_queue.clear();
    OpenALManager::Instance().UnregisterPort(port.device_name);
}

namespace OpenAL {

// Mixes one buffer from each queue into the output queue; nothing is played here, that is left to
// Push and Flush.
s32 sceAudio3dPortAdvance(u32 port_id) {
    const ThreadContextScope scope;
    LOG_DEBUG(Lib_Audio3d, "called, port_id = {}", port_id);
    LockedPort found;
    if (const s32 result = FindAdvancingPort(port_id, found, __func__); result != ORBIS_OK) {
        return result;
    }
    Port& port = *found.port;
    const bool spatial = EnsureSpatial(port);
    // Looks at the queue MixPort is about to fill. With a depth of 2 and two mixes waiting the
    // third Advance is refused, and the input it would have taken stays queued.
    const std::size_t level = spatial ? port.bundle_queue.size() : port.mixed_queue.size();
    if (level >= port.QueueDepth()) {
        LOG_WARNING(Lib_Audio3d, "queue full (depth={}), dropping advance", port.QueueDepth());
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    return MixPort(port);
}

// Makes room in the output queue and plays no more than that needs. While fewer mixes wait than
// the queue depth the call returns at once; at a depth of 2 with two waiting it submits one.
s32 sceAudio3dPortPush(u32 port_id, u32 blocking) {
    const ThreadContextScope scope;
    LOG_DEBUG(Lib_Audio3d, "called, port_id = {}, blocking = {}", port_id, BlockingName(blocking));
    LockedPort found;
    if (const s32 result = FindPushingPort(port_id, found, __func__); result != ORBIS_OK) {
        return result;
    }
    Port& port = *found.port;
    // Just the audio-out path needs a port of its own, opened here before the first mix is played
    // through it.
    if (!EnsureSpatial(port)) {
        if (const s32 result = EnsureAudioOutPort(port); result < 0) {
            return result;
        }
    }
    bool non_blocking = blocking == 0;
    while (port.mixed_queue.size() + port.bundle_queue.size() >= port.QueueDepth()) {
        bool submitted = false;
        if (const s32 result = SubmitNextBundle(found, non_blocking, submitted); result < 0) {
            return result;
        }
        // SubmitNextBundle has released the mutex, so going round again needs it back, along with
        // proof that the port is still open. A non-blocking push ends after one try, even if the
        // bed ring was full.
        if (blocking == 0 || !submitted || !Relock(found, port_id, __func__)) {
            return ORBIS_OK;
        }
        non_blocking = false;
    }
    return ORBIS_OK;
}

// Plays all that waits, each mix waiting for its room in the bed ring. BeginFlush has already
// dealt with ports that play through pass-through ports.
s32 sceAudio3dPortFlush(u32 port_id) {
    const ThreadContextScope scope;
    LOG_DEBUG(Lib_Audio3d, "called, port_id = {}", port_id);
    LockedPort found;
    if (const std::optional<s32> ended = BeginFlush(port_id, __func__, found)) {
        return *ended;
    }
    Port& port = *found.port;
    // Input that was never advanced would otherwise be passed over, so one mix is made of it. That
    // happens only when no mix is waiting, and it takes one buffer per queue.
    if (port.mixed_queue.empty() && port.bundle_queue.empty() && HasQueuedInput(port)) {
        if (const s32 result = MixPort(port);
            result != ORBIS_OK && result != ORBIS_AUDIO3D_ERROR_NOT_READY) {
            return result;
        }
    }
    if (port.mixed_queue.empty() && port.bundle_queue.empty()) {
        return ORBIS_OK;
    }
    const bool spatial = EnsureSpatial(port);
    if (!spatial) {
        if (const s32 result = EnsureAudioOutPort(port); result < 0) {
            return result;
        }
    }
    while (!port.mixed_queue.empty()) {
        AudioData mix = std::move(port.mixed_queue.front());
        port.mixed_queue.pop_front();
        if (spatial) {
            SpatialBundle bundle;
            bundle.bed = std::move(mix);
            // The flush keeps its own level of the recursive mutex, so the release inside the call
            // does not let other threads in, and the queues cannot change between two turns of the
            // loop.
            SpatialSubmitBundle(port, bundle, false);
            continue;
        }
        const s32 result = AudioOut::sceAudioOutOutput(static_cast<u32>(port.audio_out_handle),
                                                       mix.sample_buffer.get());
        if (result < 0) {
            return result;
        }
    }
    while (!port.bundle_queue.empty()) {
        SpatialBundle bundle = std::move(port.bundle_queue.front());
        port.bundle_queue.pop_front();
        SpatialSubmitBundle(port, bundle, false);
    }
    return ORBIS_OK;
}

// Passes true to count the bundles as well, since with spatial output that is where the waiting
// mixes are.
s32 sceAudio3dPortGetQueueLevel(u32 port_id, u32* queue_level, u32* queue_available) {
    return QueueLevel(port_id, queue_level, queue_available, true, __func__);
}

s32 sceAudio3dPortSetAttribute(u32 port_id, u32 attribute_id, const void* attribute,
                               u64 attribute_size) {
    const ThreadContextScope scope;
    LockedPort found;
    if (const s32 result = BeginSetAttribute(port_id, attribute_id, attribute, attribute_size,
                                             __func__, Common::Log::Level::Debug, found);
        result != ORBIS_OK) {
        return result;
    }
    // BeginSetAttribute leaves the port unlocked. Taking the mutex here also catches a port closed
    // since it was found.
    if (!Relock(found, port_id, __func__)) {
        return ORBIS_AUDIO3D_ERROR_INVALID_PORT;
    }
    Port& port = *found.port;
    // The pointer comes from the game, so both the stated size and the memory itself are checked
    // before the copy. The float is copied by bytes and needs no alignment.
    const auto read_float = [&](const char* name, float& value) {
        if (attribute_size < sizeof(float)) {
            LOG_ERROR(Lib_Audio3d, "{} attribute_size < sizeof(float)", name);
            return false;
        }
        if (!Core::GuestCanRead(attribute, sizeof(float))) {
            LOG_ERROR(Lib_Audio3d, "{} attribute is not readable", name);
            return false;
        }
        std::memcpy(&value, attribute, sizeof(value));
        return true;
    };
    float value = 0.0f;
    if (attribute_id == PortAttributeDownmixSpreadRadius) {
        if (!read_float("DOWNMIX_SPREAD_RADIUS", value)) {
            return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
        }
        // Not a number counts as the nearest bound.
        port.downmix_spread_radius = std::isnan(value) ? 0.1f : std::clamp(value, 0.1f, 2.0f);
        LOG_DEBUG(Lib_Audio3d, "downmix spread radius = {}", port.downmix_spread_radius);
        return ORBIS_OK;
    }
    if (attribute_id == PortAttributeLateReverbLevel) {
        if (!read_float("LATE_REVERB_LEVEL", value)) {
            return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
        }
        const float f = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
        // Skips changes too small to hear, which also spares the log line below: from 0.5, a new
        // level of 0.5004 is ignored.
        if (std::fabs(f - port.late_reverb_level) < 0.001f) {
            return ORBIS_OK;
        }
        port.late_reverb_level = f;
        // Applied at once when the slot exists. Otherwise the stored level waits until
        // CreateSpatialReverbLocked reads it.
        if (port.reverb_ready && port.spatial_ok && MakeCurrent(port)) {
            Efx().slotf(port.reverb_slot, AL_EFFECTSLOT_GAIN, f);
        }
        LOG_INFO(Lib_Audio3d, "late reverb level = {}", f);
        return ORBIS_OK;
    }
    LOG_WARNING(Lib_Audio3d, "unknown port attribute {:#x} (size {})", attribute_id,
                attribute_size);
    return ORBIS_OK;
}

s32 sceAudio3dPortGetAttributesSupported(u32 port_id, u32* attributes, u32* count) {
    LOG_DEBUG(Lib_Audio3d, "called");
    constexpr std::array<u32, 6> list{AttributePcm,    AttributePosition,    AttributeGain,
                                      AttributeSpread, AttributePassthrough, AttributeResetState};
    return WriteSupportedAttributes(port_id, attributes, count, list.data(), list.size());
}

// Checks the arguments before it looks for the library's state, so bad arguments answer
// INVALID_PARAMETER even when the library is not initialised.
s32 sceAudio3dCreateSpeakerArray(u64* handle,
                                 const OrbisAudio3dSpeakerArrayParameters* parameters) {
    LOG_INFO(Lib_Audio3d, "called");
    OrbisAudio3dSpeakerArrayParameters given{};
    // Reads no further than the `is_3d` member: a record whose tail lies past readable memory is
    // still accepted, and the rest of `given` stays zero.
    const bool readable =
        parameters != nullptr &&
        Core::GuestCanRead(parameters, offsetof(OrbisAudio3dSpeakerArrayParameters, is_3d) + 1);
    if (readable) {
        std::memcpy(&given, parameters, offsetof(OrbisAudio3dSpeakerArrayParameters, is_3d) + 1);
    }
    if (handle == nullptr || !readable || given.speaker_positions == nullptr ||
        given.num_speakers < 1 || given.num_speakers > 16 ||
        !Core::GuestCanWrite(handle, sizeof(*handle)) ||
        !Core::GuestCanRead(given.speaker_positions,
                            u64{given.num_speakers} * sizeof(OrbisAudio3dPosition))) {
        LOG_ERROR(Lib_Audio3d, "invalid speaker array parameters");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    const std::shared_ptr<Audio3dState> state = SpeakerState(__func__);
    if (state == nullptr) {
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    SpeakerArray array;
    // The positions are copied, so the game may free its array after the call.
    array.positions.assign(given.speaker_positions, given.speaker_positions + given.num_speakers);
    array.is_3d = given.is_3d;
    u64 id = 0;
    {
        std::scoped_lock lock{state->speaker_arrays_mutex};
        // Handles count up and are not reused after a delete, so a stale handle is not mistaken
        // for a newer array.
        id = state->next_speaker_array_handle++;
        state->speaker_arrays.emplace(id, std::move(array));
    }
    *handle = id;
    return ORBIS_OK;
}

s32 sceAudio3dDeleteSpeakerArray(u64 handle) {
    LOG_INFO(Lib_Audio3d, "called");
    const std::shared_ptr<Audio3dState> state = SpeakerState(__func__);
    if (state == nullptr) {
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    std::scoped_lock lock{state->speaker_arrays_mutex};
    if (state->speaker_arrays.erase(handle) == 0) {
        LOG_ERROR(Lib_Audio3d, "invalid speaker array handle");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    return ORBIS_OK;
}

// Gives 32 bytes plus 32 per speaker, or 64 per speaker in 3D: for 8 speakers that is 288 or 544.
s32 sceAudio3dGetSpeakerArrayMemorySize(u32 num_speakers, bool is_3d) {
    LOG_DEBUG(Lib_Audio3d, "called, num_speakers = {}, is_3d = {}", num_speakers, is_3d);
    return static_cast<s32>((num_speakers << (5 + (is_3d ? 1 : 0))) + 32);
}

// Spreads a sound over the speakers by how closely each one lies to its direction, then scales the
// weights so that their squares sum to 1 and the total power does not depend on the layout.
s32 sceAudio3dGetSpeakerArrayMixCoefficients(u64 handle, float* coefficients, u32 num_coefficients,
                                             OrbisAudio3dPosition position, float spread) {
    LOG_DEBUG(Lib_Audio3d, "called, num_coefficients = {}", num_coefficients);
    if (coefficients == nullptr || num_coefficients == 0) {
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    const std::shared_ptr<Audio3dState> state = SpeakerState(__func__);
    if (state == nullptr) {
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    std::scoped_lock lock{state->speaker_arrays_mutex};
    const auto found = state->speaker_arrays.find(handle);
    if (found == state->speaker_arrays.end()) {
        LOG_ERROR(Lib_Audio3d, "invalid speaker array handle");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    const std::vector<OrbisAudio3dPosition>& speakers = found->second.positions;
    if (speakers.size() != num_coefficients) {
        LOG_ERROR(Lib_Audio3d, "num_coefficients {} != speaker count {}", num_coefficients,
                  speakers.size());
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    if (!Core::GuestCanWrite(coefficients, u64{num_coefficients} * sizeof(float))) {
        LOG_ERROR(Lib_Audio3d, "coefficients are not writable");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    const std::size_t n = speakers.size();
    std::fill_n(coefficients, n, 0.0f);
    // The equal share: n speakers at 1 / sqrt(n) also have squares that sum to 1. It serves when
    // the sound has no direction and when the weights cannot be scaled.
    const float u = 1.0f / std::sqrt(static_cast<float>(n));
    const float d =
        std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
    // Not a number anywhere leaves the sound at the listener.
    if (!(d >= 1e-6f) || std::isinf(d)) {
        std::fill_n(coefficients, n, u);
        return ORBIS_OK;
    }
    const float dx = position.x / d;
    const float dy = position.y / d;
    const float dz = position.z / d;
    const float s = std::isnan(spread) ? 0.0f : std::clamp(spread, 0.0f, TwoPi);
    // The least weight a speaker is given before the power: 0 for a point sound, 0.5 at a spread
    // of pi, and 1 at a full circle, where all placed speakers end up equal.
    const float floor = s / TwoPi;
    // The exponent narrows the sound: 9 at spread 0, falling to 1.4 from a spread near pi upwards.
    const float e = std::max(1.0f - s / 3.14159265f, 0.05f) * 8.0f + 1.0f;
    float energy = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const OrbisAudio3dPosition& p = speakers[i];
        const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        // A speaker at the listener has no direction to compare, so its coefficient stays at the 0
        // filled in above.
        if (!(length >= 1e-6f)) {
            continue;
        }
        const float c = std::clamp((p.x * dx + p.y * dy + p.z * dz) / length, -1.0f, 1.0f);
        // Maps the cosine from -1..1 to 0..1. A speaker at a right angle to the sound has 0.5,
        // which gives about 0.002 at spread 0 and about 0.38 at spread pi, against 1 for a speaker
        // straight on.
        const float w = std::pow(std::max((c + 1.0f) / 2.0f, floor), e);
        coefficients[i] = w;
        energy += w * w;
    }
    // Guards the division below: if all weights are next to nothing, or one is not a number, the
    // speakers get the equal share.
    if (energy > 1e-12f && std::isfinite(energy)) {
        const float scale = 1.0f / std::sqrt(energy);
        for (std::size_t i = 0; i < n; ++i) {
            coefficients[i] *= scale;
        }
    } else {
        std::fill_n(coefficients, n, u);
    }
    return ORBIS_OK;
}

} // namespace OpenAL

// Hands RegisterExports the addresses of the ten exports that differ from the plain variant; the
// other exports are common to both.
void RegisterOpenALLib(Core::Loader::SymbolsResolver* sym) {
    const auto address = [](auto* function) { return reinterpret_cast<u64>(function); };
    RegisterExports(
        sym,
        VariantExports{
            .port_advance = address(OpenAL::sceAudio3dPortAdvance),
            .port_push = address(OpenAL::sceAudio3dPortPush),
            .port_flush = address(OpenAL::sceAudio3dPortFlush),
            .port_get_queue_level = address(OpenAL::sceAudio3dPortGetQueueLevel),
            .port_set_attribute = address(OpenAL::sceAudio3dPortSetAttribute),
            .port_get_attributes_supported = address(OpenAL::sceAudio3dPortGetAttributesSupported),
            .create_speaker_array = address(OpenAL::sceAudio3dCreateSpeakerArray),
            .delete_speaker_array = address(OpenAL::sceAudio3dDeleteSpeakerArray),
            .get_speaker_array_memory_size = address(OpenAL::sceAudio3dGetSpeakerArrayMemorySize),
            .get_speaker_array_mix_coefficients =
                address(OpenAL::sceAudio3dGetSpeakerArrayMixCoefficients),
        });
}

} // namespace Libraries::Audio3d
