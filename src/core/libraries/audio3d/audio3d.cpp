/*
 * Serves the 3D audio exports. Games open ports, queue PCM for a port's bed and its objects, and
 * an advance mixes one buffer of each into a 16-bit stereo block that a push or a flush plays
 * through audio-out. A shared Audio3dState holds the port table under its own mutex, while each
 * port's recursive mutex guards its queues, objects and closed flag. Calls copy the shared
 * pointers, drop the table mutex and only then lock the port, testing `closed` again, since it may
 * have gone meanwhile. Buffers for pass-through handles wait in their port until a push or flush
 * drains them.
 */
#include "core/libraries/audio3d/audio3d.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/audio/audioout.h"
#include "core/libraries/audio3d/audio3d_impl.h"
#include "core/libraries/audio3d/audio3d_openal.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::Audio3d {

namespace {

using Libraries::AudioOut::OrbisAudioOutParamExtendedInformation;
using Libraries::AudioOut::OrbisAudioOutPort;

// Two mutexes, so that looking up the state need not wait for a whole termination, which may close
// many ports. Where both are needed, `lifecycle` is taken first.
struct StateHolder {
    // Held by the initialisation and the termination for their whole run.
    std::mutex lifecycle;
    // Held just long enough to copy or replace the pointer below.
    std::mutex pointer;
    // Callers work on copies of this pointer, so a state dropped by the termination lives on until
    // the last call still using it returns.
    std::shared_ptr<Audio3dState> state;
};

StateHolder& Holder() {
    // Never destroyed: game threads may still call in while the program's statics go away. A
    // state left at exit so goes without any audio-out call.
    static StateHolder* const holder = new StateHolder;
    return *holder;
}

// Takes the function name as an argument so that shared helpers log under the export that called
// them. The level is tested first, which spares the formatting when the message would not be
// shown.
template <typename... Args>
void LogAt(Common::Log::Level level, const char* function, fmt::format_string<Args...> format,
           Args&&... args) {
    if (Common::Log::IsEnabled(Common::Log::Class::Lib_Audio3d, level)) {
        Common::Log::FmtLogMessage(Common::Log::Class::Lib_Audio3d, level, __FILE__, __LINE__,
                                   function, format, std::forward<Args>(args)...);
    }
}

// Unknown values give an empty name and no error, because the bed write logs its arguments before
// it checks them.
std::string_view FormatName(u32 format) {
    switch (format) {
    case 0:
        return "ORBIS_AUDIO3D_FORMAT_S16";
    case 1:
        return "ORBIS_AUDIO3D_FORMAT_FLOAT";
    default:
        return {};
    }
}

std::string_view RouteName(u32 route) {
    switch (route) {
    case 0:
        return "ORBIS_AUDIO3D_OUTPUT_BOTH";
    case 1:
        return "ORBIS_AUDIO3D_OUTPUT_HMU_ONLY";
    case 2:
        return "ORBIS_AUDIO3D_OUTPUT_TV_ONLY";
    default:
        return {};
    }
}

using Core::GuestMayRead;
using Core::GuestMayWrite;

// Channels, sample width and float-ness of a pass-through port's data format.
struct PassThroughFormat {
    u32 channels;
    u32 sample_bytes;
    bool is_float;
};

// The low three bits choose the row, unless one of bits 3 to 7 is set, which gives 16-bit stereo.
// Higher bits play no part: 0x10005 is row 5, eight float channels, while 0x0D has bit 3 set and
// counts as 16-bit stereo.
PassThroughFormat PassThroughFormatOf(u32 param) {
    constexpr std::array<PassThroughFormat, 8> table{{
        {1, 2, false},
        {2, 2, false},
        {8, 2, false},
        {1, 4, true},
        {2, 4, true},
        {8, 4, true},
        {8, 2, false},
        {8, 4, true},
    }};
    if ((param & 0xF8) != 0) {
        return {2, 2, false};
    }
    return table[param & 7];
}

// Steps 4 to 19 of an open, with the record already read: the fields beyond `size_this` take
// their defaults, the rest is checked, and the port goes in under the lowest free id.
s32 OpenPort(const std::shared_ptr<Audio3dState>& state, const OrbisAudio3dOpenParameters& given,
             u32* port_id, const char* function) {
    using Common::Log::Level;
    const u64 size = given.size_this;
    // Sixteen bytes reach just past granularity and rate, the two fields that have no default
    // here.
    if (size < 16 || size > 47) {
        LogAt(Level::Error, function, "invalid size_this");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    OrbisAudio3dOpenParameters p{};
    p.size_this = sizeof(OrbisAudio3dOpenParameters);
    p.granularity = given.granularity;
    p.rate = given.rate;
    p.max_objects = size >= 24 ? given.max_objects : 512;
    p.queue_depth = size >= 24 ? given.queue_depth : 2;
    // Two different defaults: a 16-byte record gets mode 0, which can neither advance nor push,
    // and a 24-byte one gets mode 1, which can advance. From 32 bytes on the caller's value
    // counts.
    p.buffer_mode = size >= 32 ? given.buffer_mode : (size >= 24 ? 1 : 0);
    p.num_beds = size >= 40 ? given.num_beds : 2;
    // The first failed check names the refusal. The later ones lean on the earlier: past the
    // granularity tests it is a multiple of 0x100, so the depth limits can go by single values.
    // Those shrink as buffers grow: 64 buffers of 0x100 frames are 16384 frames, 15 of 0x400 are
    // 15360.
    const char* refusal = nullptr;
    if (p.rate != 0) {
        refusal = "unsupported rate";
    } else if (p.granularity < 0x100) {
        refusal = "granularity < 0x100";
    } else if (p.granularity % 0x100 != 0) {
        refusal = "granularity not aligned to 0x100";
    } else if (p.granularity > MaxGranularity) {
        refusal = "granularity > 0x800";
    } else if (p.max_objects == 0) {
        refusal = "max_objects == 0";
    } else if (p.queue_depth == 0) {
        refusal = "queue_depth == 0";
    } else if (p.granularity == 0x100 && p.queue_depth > 64) {
        refusal = "queue_depth too large for 0x100 granularity";
    } else if (p.granularity == 0x200 && p.queue_depth > 31) {
        refusal = "queue_depth too large for 0x200 granularity";
    } else if (p.granularity == 0x300 && p.queue_depth > 20) {
        refusal = "queue_depth too large for 0x300 granularity";
    } else if (p.granularity >= 0x400 && p.queue_depth > 15) {
        refusal = "queue_depth invalid for large granularity";
    } else if (p.buffer_mode > 2) {
        refusal = "invalid buffer_mode";
    } else if (p.num_beds != 2 && p.num_beds != 3) {
        refusal = "invalid num_beds";
    }
    if (refusal != nullptr) {
        LogAt(Level::Error, function, "{}", refusal);
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    // Too many objects are cut to the limit and the open goes on, unlike the other fields, where a
    // value out of range refuses it.
    if (p.max_objects > MaxObjects) {
        LogAt(Level::Warning, function, "max_objects {} exceeds limit, clamping to 512",
              p.max_objects);
        p.max_objects = MaxObjects;
    }

    // Built and filled in before the table's mutex is taken. Since the parameters are set before
    // the port can be found, later calls may read them without the port's mutex.
    auto port = std::make_shared<Port>();
    port->parameters = p;
    u32 id = 0;
    {
        std::scoped_lock lock{state->mutex};
        // The termination sets this flag under the same mutex under which it collects the ids to
        // close. Without the test, a port added after that would never be closed.
        if (state->terminated) {
            LogAt(Level::Error, function, "!initialized");
            return ORBIS_AUDIO3D_ERROR_NOT_READY;
        }
        // Finds the lowest free id: with 0 and 2 in use the new port becomes 1. Ids of closed
        // ports are thus used again.
        while (id < MaxPorts && state->ports.contains(id)) {
            ++id;
        }
        if (id == MaxPorts) {
            LogAt(Level::Error, function, "no free ports");
            return ORBIS_AUDIO3D_ERROR_OUT_OF_RESOURCES;
        }
        state->ports.emplace(id, std::move(port));
    }
    *port_id = id;
    return ORBIS_OK;
}

// Closes the port as sceAudio3dPortClose does.
s32 ClosePort(const std::shared_ptr<Audio3dState>& state, u32 port_id, const char* function) {
    std::shared_ptr<Port> port;
    {
        std::scoped_lock lock{state->mutex};
        if (const auto found = state->ports.find(port_id); found != state->ports.end()) {
            port = found->second;
        }
    }
    {
        // A port that was not found has no mutex, so it gets an empty lock and the test below can
        // treat missing and already closed ports alike.
        std::unique_lock lock{port ? std::unique_lock{port->mutex}
                                   : std::unique_lock<std::recursive_mutex>{}};
        if (port == nullptr || port->closed) {
            LogAt(Common::Log::Level::Error, function, "!state->ports.contains(port_id)");
            return ORBIS_AUDIO3D_ERROR_INVALID_PORT;
        }
        // Set under the port's mutex before anything is torn down. A call that found the port
        // earlier sees the flag once it gets the lock, and a second close stops above, so the
        // handles are closed once.
        port->closed = true;
        SpatialTearDown(*port);
        if (port->audio_out_handle >= 0) {
            AudioOut::sceAudioOutClose(static_cast<u32>(port->audio_out_handle));
            port->audio_out_handle = -1;
        }
        for (const AudioOutEntry& entry : port->audio_out_entries) {
            AudioOut::sceAudioOutClose(static_cast<u32>(entry.handle));
        }
        port->audio_out_entries.clear();
        port->mixed_queue.clear();
        port->bed_queue.clear();
        port->objects.clear();
    }
    // The id leaves the table last, so it can't be given to a new port while this one's audio-out
    // handles are still open. The comparison makes sure that the entry is still this very port.
    std::scoped_lock lock{state->mutex};
    if (const auto found = state->ports.find(port_id);
        found != state->ports.end() && found->second == port) {
        state->ports.erase(found);
    }
    return ORBIS_OK;
}

// Dropping the attributes also drops the gain, and ObjectGain reads a missing gain as 0. A reset
// object is therefore silent in the stereo mix until the game sets a gain again.
void ResetObject(Port& port, ObjectState& object, u32 object_id) {
    object.pcm_queue.clear();
    object.persistent_attributes.clear();
    SpatialResetObject(port, object);
    LOG_DEBUG(Lib_Audio3d, "RESET_STATE for object {}", object_id);
}

// The ports of the state, for the calls that visit all of them.
std::vector<std::shared_ptr<Port>> AllPorts(Audio3dState& state) {
    std::vector<std::shared_ptr<Port>> ports;
    // The copies keep the ports alive and let the caller lock each one without holding the table's
    // mutex.
    std::scoped_lock lock{state.mutex};
    ports.reserve(state.ports.size());
    for (const auto& [id, port] : state.ports) {
        ports.push_back(port);
    }
    return ports;
}

// Steps 1 to 6 of sceAudio3dAudioOutOutput, for one buffer.
s32 PassThroughOutput(u32 handle, const void* ptr, const char* function) {
    using Common::Log::Level;
    if (ptr == nullptr) {
        LogAt(Level::Error, function, "!ptr");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    if (static_cast<s32>(handle) < 0 || (handle & 0xFFFF) > 25) {
        LogAt(Level::Error, function, "handle < 0 || (handle & 0xFFFF) > 25");
        return ORBIS_AUDIO3D_ERROR_INVALID_PORT;
    }
    const std::shared_ptr<Audio3dState> state = CurrentState();
    std::shared_ptr<Port> owner;
    // Declared after `owner` so that it is destroyed first: the mutex must be released while its
    // port still exists.
    std::unique_lock<std::recursive_mutex> lock;
    AudioOutEntry* entry = nullptr;
    if (state != nullptr) {
        for (const std::shared_ptr<Port>& port : AllPorts(*state)) {
            // The matching port's lock is moved out and kept to the end of the function, because
            // `entry` points into that port's list and another thread could otherwise remove it.
            std::unique_lock port_lock{port->mutex};
            if (port->closed) {
                continue;
            }
            const auto found = std::find_if(
                port->audio_out_entries.begin(), port->audio_out_entries.end(),
                [handle](const AudioOutEntry& e) { return static_cast<u32>(e.handle) == handle; });
            if (found != port->audio_out_entries.end()) {
                entry = &*found;
                owner = port;
                lock = std::move(port_lock);
                break;
            }
        }
    }
    if (entry == nullptr) {
        LogAt(Level::Error, function, "handle {} was not opened via sceAudio3dAudioOutOpen",
              handle);
        return ORBIS_AUDIO3D_ERROR_INVALID_PORT;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(ptr);
    if ((entry->is_float && address % 4 != 0) || (!entry->is_float && address % 2 != 0)) {
        LogAt(Level::Error, function, "sample buffer for handle {} is misaligned", handle);
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    // A full queue is an ordinary state that the game answers by trying again later, so it is not
    // logged. Pushes and flushes make room.
    if (entry->pending.size() >= owner->QueueDepth()) {
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    if (!GuestMayRead(ptr, entry->bytes_per_buffer)) {
        LogAt(Level::Error, function, "sample buffer for handle {} is not readable", handle);
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    // Copied whole, so the game may reuse its buffer as soon as the call returns. The result
    // counts samples, not frames: 256 frames of stereo give 512.
    const auto* const bytes = static_cast<const std::byte*>(ptr);
    entry->pending.emplace_back(bytes, bytes + entry->bytes_per_buffer);
    return static_cast<s32>(entry->samples_per_buffer);
}

} // namespace

// The zeroing matters: the mixers add into fresh sums, and ConvertAndEnqueue leaves the tail of a
// short buffer untouched as silence. The result is null when memory runs out, and callers have to
// test it.
SampleBlock AllocateSamples(std::size_t count, std::size_t sample_bytes) {
    return SampleBlock{std::calloc(count, sample_bytes)};
}

// Returns a copy, null before initialisation and after termination. The copy keeps the state alive
// even if a termination runs during the caller's work.
std::shared_ptr<Audio3dState> CurrentState() {
    StateHolder& holder = Holder();
    std::scoped_lock lock{holder.pointer};
    return holder.state;
}

// For exports that need the state but no port: like CurrentState, but the missing state is logged
// under the caller's name.
std::shared_ptr<Audio3dState> RequireState(const char* function) {
    std::shared_ptr<Audio3dState> state = CurrentState();
    if (state == nullptr) {
        LogAt(Common::Log::Level::Error, function, "!initialized");
    }
    return state;
}

// Looks the port up and by default returns with its mutex held in `found`. With `lock` false the
// mutex is not taken and `closed` is not looked at, so the caller must use Relock before it
// touches queues or objects. `quiet` drops the log messages. `found.port` is set on success alone,
// though `found.state` may be set on failure too.
s32 FindPort(u32 port_id, const char* function, LockedPort& found, bool lock, bool quiet) {
    found.state = CurrentState();
    if (found.state == nullptr) {
        if (!quiet) {
            LogAt(Common::Log::Level::Error, function, "!initialized");
        }
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    std::shared_ptr<Port> port;
    {
        // Ends with its block, before the port's mutex is requested. A port that is busy playing a
        // buffer thus does not hold up lookups of other ports.
        std::scoped_lock table{found.state->mutex};
        if (const auto at = found.state->ports.find(port_id); at != found.state->ports.end()) {
            port = at->second;
        }
    }
    if (port != nullptr && lock) {
        std::unique_lock port_lock{port->mutex};
        if (port->closed) {
            // The lock has to go before the pointer: this may be the last reference, and the mutex
            // lives inside the port.
            port_lock.unlock();
            port.reset();
        } else {
            found.lock = std::move(port_lock);
        }
    }
    if (port == nullptr) {
        if (!quiet) {
            LogAt(Common::Log::Level::Error, function, "!state->ports.contains(port_id)");
        }
        return ORBIS_AUDIO3D_ERROR_INVALID_PORT;
    }
    found.port = std::move(port);
    return ORBIS_OK;
}

// For callers that let the lock go or never took it. The port may have been closed in between, so
// the flag is tested again; on false the lock is not held and the caller must give up. A lock
// already held is simply kept.
bool Relock(LockedPort& found, u32 port_id, const char* function) {
    if (!found.lock.owns_lock()) {
        found.lock = std::unique_lock{found.port->mutex};
    }
    if (found.port->closed) {
        found.lock.unlock();
        LogAt(Common::Log::Level::Error, function, "!state->ports.contains(port_id)");
        return false;
    }
    (void)port_id;
    return true;
}

// A value means that the flush is over and is its result; nullopt means that the caller goes on to
// its own mixed queue with the port locked. A port with pass-through handles flushes just those
// and never reaches the mixed queue.
std::optional<s32> BeginFlush(u32 port_id, const char* function, LockedPort& found) {
    if (const s32 result = FindPort(port_id, function, found); result != ORBIS_OK) {
        return result;
    }
    if (!found.port->audio_out_entries.empty()) {
        return FlushAudioOut(*found.port);
    }
    return std::nullopt;
}

// The port is checked before the pointer, so an unknown port is reported first even when both are
// wrong. The log level is a parameter, and on success `found` comes back without the port's lock.
s32 BeginSetAttribute(u32 port_id, u32 attribute_id, const void* attribute, u64 attribute_size,
                      const char* function, Common::Log::Level level, LockedPort& found) {
    LogAt(level, function,
          "called, port_id = {}, attribute_id = {}, attribute = {}, attribute_size = {}", port_id,
          attribute_id, fmt::ptr(attribute), attribute_size);
    if (const s32 result = FindPort(port_id, function, found, false); result != ORBIS_OK) {
        return result;
    }
    if (attribute == nullptr) {
        LogAt(Common::Log::Level::Error, function, "!attribute");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    return ORBIS_OK;
}

// Queues a copy that is exactly one granularity long: longer input is cut, shorter input is
// followed by silence. With a granularity of 256, 100 frames of 16-bit stereo copy 400 bytes into
// a zeroed block of 1024. The sample format is kept, and the mixers do the conversion. The caller
// must hold the port's mutex, as nothing here guards the queue.
s32 ConvertAndEnqueue(std::deque<AudioData>& queue, const OrbisAudio3dPcm& pcm, u32 num_channels,
                      u32 granularity, u32 max_entries) {
    if (pcm.sample_buffer == nullptr || pcm.num_samples == 0) {
        LOG_ERROR(Lib_Audio3d, "!pcm.sample_buffer || !pcm.num_samples");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    const bool is_float = pcm.format != 0;
    const auto address = reinterpret_cast<std::uintptr_t>(pcm.sample_buffer);
    if ((is_float && address % 4 != 0) || (!is_float && address % 2 != 0)) {
        LOG_ERROR(Lib_Audio3d, "pcm.sample_buffer is misaligned");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    // Tested before the guest's memory is probed or a block allocated, so a game that retries
    // against a full queue costs little.
    if (queue.size() >= max_entries) {
        LOG_ERROR(Lib_Audio3d, "queue.size() >= max_entries");
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    const std::size_t sample_bytes = is_float ? 4 : 2;
    const u32 frames = std::min(pcm.num_samples, granularity);
    // At most 2048 frames of 8 channels of 4 bytes: no overflow.
    const std::size_t bytes = std::size_t{frames} * num_channels * sample_bytes;
    if (!GuestMayRead(pcm.sample_buffer, bytes)) {
        LOG_ERROR(Lib_Audio3d, "pcm.sample_buffer is not readable");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    SampleBlock block = AllocateSamples(std::size_t{num_channels} * granularity, sample_bytes);
    if (block == nullptr) {
        LOG_ERROR(Lib_Audio3d, "out of memory");
        return ORBIS_AUDIO3D_ERROR_OUT_OF_MEMORY;
    }
    std::memcpy(block.get(), pcm.sample_buffer, bytes);
    // The length recorded is the granularity, not the caller's count, because the block is padded
    // to that size. MixObjects relies on this to batch objects.
    queue.push_back(AudioData{std::move(block), granularity, num_channels, pcm.format});
    return ORBIS_OK;
}

// An object without a gain, or with a value shorter than a float, counts as silent. The value is
// stored as raw bytes, so it is copied out and not read through a cast pointer.
float ObjectGain(const ObjectState& object) {
    const auto found = object.persistent_attributes.find(AttributeGain);
    if (found == object.persistent_attributes.end() || found->second.size() < sizeof(float)) {
        return 0.0f;
    }
    float gain = 0.0f;
    std::memcpy(&gain, found->second.data(), sizeof(gain));
    return gain;
}

namespace {

// Adds one interleaved block to the two running sums, so `left` and `right` must start out zeroed
// or hold earlier sources. `scale` brings samples to the range of floats before the gain: a mono
// 16-bit 16384 at gain 0.5 adds 0.25 to both sides. Nothing is clamped here; sums may pass 1 until
// StereoToS16 converts them.
template <typename T>
void MixFrames(const T* __restrict in, u32 channels, u32 frames, float gain, float scale,
               float* __restrict left, float* __restrict right) {
    constexpr float c = 0.7071f;
    if (channels == 1) {
        for (u32 i = 0; i < frames; ++i) {
            const float v = gain * (static_cast<float>(in[i]) * scale);
            left[i] += v;
            right[i] += v;
        }
        return;
    }
    if (channels == 2) {
        for (u32 i = 0; i < frames; ++i) {
            left[i] += gain * (static_cast<float>(in[2 * i]) * scale);
            right[i] += gain * (static_cast<float>(in[2 * i + 1]) * scale);
        }
        return;
    }
    // Channel 2 goes to both sides, 4 and 6 to the left, 5 and 7 to the right, each times c.
    // Channel 3 is left out. For six channels the left side is s0 + c * s2 + c * s4.
    for (u32 i = 0; i < frames; ++i) {
        const T* const frame = in + std::size_t{i} * channels;
        const auto s = [frame, scale](u32 n) { return static_cast<float>(frame[n]) * scale; };
        float l = s(0) + c * s(2);
        float r = s(1) + c * s(2);
        if (channels >= 6) {
            l += c * s(4);
            r += c * s(5);
        }
        if (channels >= 8) {
            l += c * s(6);
            r += c * s(7);
        }
        left[i] += gain * l;
        right[i] += gain * r;
    }
}

} // namespace

namespace {

// Selects the sample type and the matching scale, 2^-15 for 16-bit input. The frame count is the
// smaller of block and granularity, so neither the block nor the sums are overrun.
void MixData(const AudioData& data, float gain, u32 granularity, float* left, float* right) {
    const u32 frames = std::min(data.num_samples, granularity);
    if (data.IsFloat()) {
        MixFrames(static_cast<const float*>(data.sample_buffer.get()), data.num_channels, frames,
                  gain, 1.0f, left, right);
    } else {
        MixFrames(static_cast<const s16*>(data.sample_buffer.get()), data.num_channels, frames,
                  gain, 1.0f / 32768.0f, left, right);
    }
}

// Four mono buffers in one pass over the accumulator. Each frame still adds them one after the
// other, so the sums round exactly as four passes would.
template <typename T>
void MixMonoFour(const std::array<AudioData, 4>& data, const std::array<float, 4>& gain,
                 float scale, u32 frames, float* __restrict left, float* __restrict right) {
    // The caller has to pass four mono blocks of one sample type T, each at least `frames` long;
    // none of this is checked here. MixObjects sorts out everything else beforehand.
    const T* __restrict a = static_cast<const T*>(data[0].sample_buffer.get());
    const T* __restrict b = static_cast<const T*>(data[1].sample_buffer.get());
    const T* __restrict c = static_cast<const T*>(data[2].sample_buffer.get());
    const T* __restrict d = static_cast<const T*>(data[3].sample_buffer.get());
    const float ga = gain[0], gb = gain[1], gc = gain[2], gd = gain[3];
    // The sums are kept in locals and written back once per frame, where four passes would load
    // and store them four times.
    for (u32 i = 0; i < frames; ++i) {
        float l = left[i];
        float r = right[i];
        float v = ga * (static_cast<float>(a[i]) * scale);
        l += v;
        r += v;
        v = gb * (static_cast<float>(b[i]) * scale);
        l += v;
        r += v;
        v = gc * (static_cast<float>(c[i]) * scale);
        l += v;
        r += v;
        v = gd * (static_cast<float>(d[i]) * scale);
        l += v;
        r += v;
        left[i] = l;
        right[i] = r;
    }
}

} // namespace

// Takes one block off the queue even when the gain is zero. A muted source thus keeps pace with
// the others and resumes at the right place when its gain returns.
void MixQueue(std::deque<AudioData>& queue, float gain, u32 granularity, float* left,
              float* right) {
    if (queue.empty()) {
        return;
    }
    const AudioData data = std::move(queue.front());
    queue.pop_front();
    if (gain == 0.0f) {
        return;
    }
    MixData(data, gain, granularity, left, right);
}

// Takes one block from each object that has any and adds it to the sums. Full-length mono blocks
// of the same sample type are gathered in fours for MixMonoFour; anything else first flushes what
// was gathered. Objects are therefore added in the order of the map, and the float rounding is the
// same as when mixing them singly.
void MixObjects(Port& port, float* left, float* right) {
    const u32 granularity = port.Granularity();
    std::array<AudioData, 4> held;
    std::array<float, 4> gains{};
    std::size_t count = 0;
    const auto flush = [&] {
        // A complete batch goes through the single pass, a partial one block by block. Seven float
        // objects make one batch of four and then three single mixes.
        if (count == held.size()) {
            if (held[0].IsFloat()) {
                MixMonoFour<float>(held, gains, 1.0f, granularity, left, right);
            } else {
                MixMonoFour<s16>(held, gains, 1.0f / 32768.0f, granularity, left, right);
            }
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                MixData(held[i], gains[i], granularity, left, right);
            }
        }
        // Frees the sample memory now and leaves the slots empty for the next batch.
        for (std::size_t i = 0; i < count; ++i) {
            held[i] = AudioData{};
        }
        count = 0;
    };
    for (auto& [id, object] : port.objects) {
        if (object.pcm_queue.empty()) {
            continue;
        }
        // Objects waiting for removal are not skipped: what they had queued is still played before
        // RemoveDrainedObjects deletes them.
        const float gain = ObjectGain(object);
        AudioData data = std::move(object.pcm_queue.front());
        // Popped before the gain is looked at, for the same reason as in MixQueue: a silent object
        // still uses up its buffer.
        object.pcm_queue.pop_front();
        if (gain == 0.0f) {
            continue;
        }
        // The batch mixer reads `granularity` mono samples without a check, so blocks of another
        // shape go alone. Flushing first keeps the order of the additions.
        if (data.num_channels != 1 || data.num_samples < granularity) {
            flush();
            MixData(data, gain, granularity, left, right);
            continue;
        }
        // One batch has one sample type. With two float blocks held and a 16-bit one arriving, the
        // two are mixed and a new batch begins.
        if (count != 0 && held[0].IsFloat() != data.IsFloat()) {
            flush();
        }
        held[count] = std::move(data);
        gains[count] = gain;
        if (++count == held.size()) {
            flush();
        }
    }
    // Mixes the one to three blocks that never filled a batch; with none held it does nothing.
    flush();
}

// Interleaves the two sums into left and right samples. `out` must have room for twice
// `granularity` values and may not overlap the inputs.
void StereoToS16(const float* __restrict left, const float* __restrict right, u32 granularity,
                 s16* __restrict out) {
    for (u32 i = 0; i < granularity; ++i) {
        out[2 * i] = FloatToS16(left[i]);
        out[2 * i + 1] = FloatToS16(right[i]);
    }
}

// One zeroed block serves both sides: with a granularity of 256, floats 0 to 255 are the left and
// 256 to 511 the right.
std::optional<StereoSums> AllocateStereoSums(u32 granularity) {
    SampleBlock block = AllocateSamples(std::size_t{2} * granularity, sizeof(float));
    if (block == nullptr) {
        return std::nullopt;
    }
    // Taken before the block is moved into the result, since the moved-from block no longer has
    // the address.
    float* const left = static_cast<float*>(block.get());
    return StereoSums{std::move(block), left, left + granularity};
}

// Turns the finished sums into a new 16-bit stereo block of the size audio-out expects for this
// port. Null means that memory ran out.
SampleBlock StereoBlock(const StereoSums& sums, u32 granularity) {
    SampleBlock stereo = AllocateSamples(std::size_t{2} * granularity, sizeof(s16));
    if (stereo != nullptr) {
        StereoToS16(sums.left, sums.right, granularity, static_cast<s16*>(stereo.get()));
    }
    return stereo;
}

// The second half of an unreserve: objects released while they still had sound queued go once the
// last block has been mixed. It belongs after the mix, under the port's mutex.
void RemoveDrainedObjects(Port& port) {
    std::erase_if(port.objects, [](const auto& entry) {
        return entry.second.removal_pending && entry.second.pcm_queue.empty();
    });
}

bool HasQueuedInput(const Port& port) {
    if (!port.bed_queue.empty()) {
        return true;
    }
    return std::any_of(port.objects.begin(), port.objects.end(),
                       [](const auto& entry) { return !entry.second.pcm_queue.empty(); });
}

// Mixes one buffer of the bed, at full gain, and of each object, and appends the result to the
// mixed queue. With nothing queued it still appends a block of silence. The queue's depth is not
// tested here: an advance does so beforehand, and a flush calls this just when the queue is empty.
// The caller must hold the port's mutex.
s32 MixToStereo(Port& port) {
    const u32 granularity = port.Granularity();
    // Allocated before anything is dequeued, so running out of memory here leaves the queued input
    // as it was.
    const std::optional<StereoSums> sums = AllocateStereoSums(granularity);
    if (!sums) {
        return ORBIS_AUDIO3D_ERROR_OUT_OF_MEMORY;
    }
    MixQueue(port.bed_queue, 1.0f, granularity, sums->left, sums->right);
    MixObjects(port, sums->left, sums->right);
    SampleBlock mixed = StereoBlock(*sums, granularity);
    if (mixed == nullptr) {
        return ORBIS_AUDIO3D_ERROR_OUT_OF_MEMORY;
    }
    // Two channels and format 0, the 16-bit one, matching the S16Stereo port that
    // EnsureAudioOutPort opens.
    port.mixed_queue.push_back(AudioData{std::move(mixed), granularity, 2, 0});
    RemoveDrainedObjects(port);
    return ORBIS_OK;
}

// The port's own audio-out handle is opened on first use and kept until ClosePort. A failed open
// leaves a negative value in the field, so the next call tries again.
s32 EnsureAudioOutPort(Port& port) {
    if (port.audio_out_handle >= 0) {
        return ORBIS_OK;
    }
    port.audio_out_handle = AudioOut::sceAudioOutOpen(
        0xFF, OrbisAudioOutPort::Audio3d, 0, port.Granularity(), AudioOut::SampleRate,
        OrbisAudioOutParamExtendedInformation{
            static_cast<u32>(AudioOut::OrbisAudioOutParamFormat::S16Stereo)});
    // Turns the handle into a status: a valid handle such as 5 becomes 0, and a negative error
    // passes through.
    return std::min(port.audio_out_handle, 0);
}

// Plays the oldest mixed block. When it did play, it returns with the port unlocked, and the
// caller must use Relock before touching the port again. With an empty queue `played` is false and
// the lock is still held.
s32 PlayFrontMix(LockedPort& found, u32 port_id, bool& played) {
    Port& port = *found.port;
    played = false;
    if (port.mixed_queue.empty()) {
        return ORBIS_OK;
    }
    // The block is moved out of the queue and owned here, so its samples stay valid while the
    // output runs without the lock.
    const AudioData mix = std::move(port.mixed_queue.front());
    port.mixed_queue.pop_front();
    // Copied while locked, because a close may set the field to -1 as soon as the mutex is free.
    const s32 handle = port.audio_out_handle;
    found.lock.unlock();
    played = true;
    const s32 result =
        AudioOut::sceAudioOutOutput(static_cast<u32>(handle), mix.sample_buffer.get());
    (void)port_id;
    return std::min(result, 0);
}

// Plays the queued pass-through buffers, emptying one handle's queue before going on to the next.
// Its own lock covers just the picking of a buffer, not the output. The mutex is recursive, so a
// caller may hold it already, but then it stays held during the output as well.
s32 DrainAudioOut(Port& port) {
    while (true) {
        std::vector<std::byte> copy;
        s32 handle = -1;
        {
            std::scoped_lock lock{port.mutex};
            if (port.closed) {
                return ORBIS_OK;
            }
            // Searched afresh each round: while the mutex was free, handles may have been added or
            // removed, so no iterator can be kept.
            const auto entry =
                std::find_if(port.audio_out_entries.begin(), port.audio_out_entries.end(),
                             [](const AudioOutEntry& e) { return !e.pending.empty(); });
            if (entry == port.audio_out_entries.end()) {
                return ORBIS_OK;
            }
            copy = std::move(entry->pending.front());
            entry->pending.pop_front();
            handle = entry->handle;
        }
        const s32 result = AudioOut::sceAudioOutOutput(static_cast<u32>(handle), copy.data());
        if (result < 0) {
            return result;
        }
    }
}

// Plays what is queued, then makes one output with a null buffer on each handle. The loop walks
// the list without locking, so the caller must hold the port's mutex, as BeginFlush does. The
// first error ends the flush.
s32 FlushAudioOut(Port& port) {
    if (const s32 result = DrainAudioOut(port); result < 0) {
        return result;
    }
    for (const AudioOutEntry& entry : port.audio_out_entries) {
        const s32 result = AudioOut::sceAudioOutOutput(static_cast<u32>(entry.handle), nullptr);
        if (result < 0) {
            return result;
        }
    }
    return ORBIS_OK;
}

// Works in two ways. With `attributes` null it writes the length of the list to `count`, so the
// game can size its array. Otherwise `count` gives the room on entry and the number written on
// return: a list of 3 with room for 2 writes 2 and sets 2.
s32 WriteSupportedAttributes(u32 port_id, u32* attributes, u32* count, const u32* list,
                             u32 list_size) {
    if (count == nullptr) {
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    LockedPort found;
    // Quiet and without the lock: just the port's existence matters here, and nothing of it is
    // read.
    if (const s32 result = FindPort(port_id, "", found, false, true); result != ORBIS_OK) {
        return result;
    }
    if (!GuestMayRead(count) || !GuestMayWrite(count)) {
        LOG_ERROR(Lib_Audio3d, "count is not writable");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    if (attributes == nullptr) {
        *count = list_size;
        return ORBIS_OK;
    }
    // The smaller of the two bounds both the writability test and the copy, so a large count from
    // the game can't read past the list.
    const u32 written = std::min(*count, list_size);
    if (!GuestMayWrite(attributes, u64{written} * sizeof(u32))) {
        LOG_ERROR(Lib_Audio3d, "attributes is not writable");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    std::copy_n(list, written, attributes);
    *count = written;
    return ORBIS_OK;
}

// Reports how many mixed blocks wait and how many more fit. `count_bundles` adds the bundle queue
// to the level. One of the two pointers may be null, but not both. The port's mutex is held to the
// end, so both numbers describe the same moment.
s32 QueueLevel(u32 port_id, u32* queue_level, u32* queue_available, bool count_bundles,
               const char* function) {
    LogAt(Common::Log::Level::Debug, function,
          "called, port_id = {}, queue_level = {}, queue_available = {}", port_id,
          fmt::ptr(queue_level), fmt::ptr(queue_available));
    LockedPort found;
    if (const s32 result = FindPort(port_id, function, found); result != ORBIS_OK) {
        return result;
    }
    if (queue_level == nullptr && queue_available == nullptr) {
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    if ((queue_level != nullptr && !GuestMayWrite(queue_level)) ||
        (queue_available != nullptr && !GuestMayWrite(queue_available))) {
        LogAt(Common::Log::Level::Error, function, "queue level pointers are not writable");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    const Port& port = *found.port;
    // At depth 4 with 3 waiting, 1 is available. A level at or above the depth gives 0, where the
    // unsigned difference would wrap round.
    const std::size_t level =
        port.mixed_queue.size() + (count_bundles ? port.bundle_queue.size() : 0);
    const u32 depth = port.QueueDepth();
    if (queue_level != nullptr) {
        *queue_level = static_cast<u32>(level);
    }
    if (queue_available != nullptr) {
        *queue_available = level < depth ? depth - static_cast<u32>(level) : 0;
    }
    return ORBIS_OK;
}

// On success the port is locked, and it stays so while the caller mixes. Buffer mode 0 is refused;
// 1 and 2 may advance.
s32 FindAdvancingPort(u32 port_id, LockedPort& found, const char* function) {
    if (const s32 result = FindPort(port_id, function, found); result != ORBIS_OK) {
        return result;
    }
    if (found.port->parameters.buffer_mode == 0) {
        LogAt(Common::Log::Level::Error, function, "port doesn't have advance capability");
        return ORBIS_AUDIO3D_ERROR_NOT_SUPPORTED;
    }
    return ORBIS_OK;
}

// Just buffer mode 2 may push. The port is looked up without its lock so that the pass-through
// buffers are played with the mutex free; Relock then takes it and catches a port closed in the
// meantime. On success the caller holds the lock.
s32 FindPushingPort(u32 port_id, LockedPort& found, const char* function) {
    if (const s32 result = FindPort(port_id, function, found, false); result != ORBIS_OK) {
        return result;
    }
    if (found.port->parameters.buffer_mode != 2) {
        LogAt(Common::Log::Level::Error, function, "port doesn't have push capability");
        return ORBIS_AUDIO3D_ERROR_NOT_SUPPORTED;
    }
    if (const s32 result = DrainAudioOut(*found.port); result < 0) {
        return result;
    }
    if (!Relock(found, port_id, function)) {
        return ORBIS_AUDIO3D_ERROR_INVALID_PORT;
    }
    return ORBIS_OK;
}

// Serves the log alone. A value other than 0 and 1 has no name here, yet the push treats anything
// but 0 as blocking.
std::string_view BlockingName(u32 blocking) {
    switch (blocking) {
    case 0:
        return "ORBIS_AUDIO3D_BLOCKING_ASYNC";
    case 1:
        return "ORBIS_AUDIO3D_BLOCKING_SYNC";
    default:
        return {};
    }
}

// The exports both variants serve alike.

s32 sceAudio3dInitialize(u64 reserved) {
    LOG_INFO(Lib_Audio3d, "called, reserved = {}", reserved);
    if (reserved != 0) {
        LOG_ERROR(Lib_Audio3d, "reserved != 0");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    {
        StateHolder& holder = Holder();
        // Spans the test and the store below, so two threads can't both find no state and each
        // create one.
        std::scoped_lock lifecycle{holder.lifecycle};
        if (CurrentState() != nullptr) {
            LOG_ERROR(Lib_Audio3d, "already initialized");
            return ORBIS_AUDIO3D_ERROR_NOT_READY;
        }
        auto state = std::make_shared<Audio3dState>();
        std::scoped_lock pointer{holder.pointer};
        holder.state = std::move(state);
    }
    // Runs after both locks are released. A game may have started audio-out itself, so "already
    // initialised" counts as success.
    const s32 result = AudioOut::sceAudioOutInit();
    if (result < 0 && result != AudioOut::ORBIS_AUDIO_OUT_ERROR_ALREADY_INIT) {
        return result;
    }
    return ORBIS_OK;
}

// Closes every port before it drops the state. Holding `lifecycle` throughout makes a new
// initialisation wait until the old state is gone.
s32 sceAudio3dTerminate() {
    StateHolder& holder = Holder();
    std::scoped_lock lifecycle{holder.lifecycle};
    const std::shared_ptr<Audio3dState> state = CurrentState();
    if (state == nullptr) {
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    LOG_INFO(Lib_Audio3d, "called");
    std::vector<u32> ids;
    {
        // Flag and list are handled under one lock: an open either got its port into the list or
        // finds the flag set. The ids are copied because ClosePort takes this same mutex and
        // erases from the table.
        std::scoped_lock lock{state->mutex};
        state->terminated = true;
        for (const auto& [id, port] : state->ports) {
            ids.push_back(id);
        }
    }
    for (const u32 id : ids) {
        ClosePort(state, id, __func__);
    }
    // Comes last: while the ports are closing, other calls still find the state and are told that
    // a port is invalid, not that the library is uninitialised.
    std::scoped_lock pointer{holder.pointer};
    holder.state.reset();
    return ORBIS_OK;
}

s32 sceAudio3dGetDefaultOpenParameters(OrbisAudio3dOpenParameters* parameters) {
    LOG_DEBUG(Lib_Audio3d, "called");
    // A null pointer is accepted and reported as success, with nothing written.
    if (parameters == nullptr) {
        return ORBIS_OK;
    }
    // The fields up to num_beds, which is left as it is.
    if (!GuestMayWrite(parameters, offsetof(OrbisAudio3dOpenParameters, num_beds))) {
        LOG_ERROR(Lib_Audio3d, "parameters is not writable");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    // A size of 32 covers the fields up to buffer_mode. An open with this record therefore ignores
    // num_beds and uses its default of 2.
    parameters->size_this = 32;
    parameters->granularity = 256;
    parameters->rate = 0;
    parameters->max_objects = 512;
    parameters->queue_depth = 2;
    parameters->buffer_mode = 2;
    parameters->padding = 0;
    return ORBIS_OK;
}

s32 sceAudio3dPortOpen(s32 user_id, const OrbisAudio3dOpenParameters* parameters, u32* port_id) {
    LOG_INFO(Lib_Audio3d, "called, user_id = {}, parameters = {}, port_id = {}", user_id,
             fmt::ptr(parameters), fmt::ptr(port_id));
    // Worked out first, because the failure path below also writes to port_id, where a failed open
    // is to leave 0xFFFFFFFF.
    const bool port_id_usable = GuestMayWrite(port_id);
    if (user_id != 0xFF || parameters == nullptr || !port_id_usable) {
        LOG_ERROR(Lib_Audio3d, "user_id != 0xFF || !parameters || !port_id");
        if (port_id_usable) {
            *port_id = 0xFFFFFFFF;
        }
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    *port_id = 0xFFFFFFFF;
    const std::shared_ptr<Audio3dState> state = RequireState(__func__);
    if (state == nullptr) {
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    OrbisAudio3dOpenParameters given{};
    // The record's length is in its first field, so that field is checked and read alone before
    // the rest can be checked.
    if (!GuestMayRead(parameters, sizeof(given.size_this))) {
        LOG_ERROR(Lib_Audio3d, "parameters is not readable");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    given.size_this = parameters->size_this;
    // A size outside the range skips the copy, and OpenPort refuses it with its own message.
    if (given.size_this >= 16 && given.size_this <= 47) {
        // Sizes up to 47 are accepted, so the copy is capped at the structure's own size and can't
        // run past `given`.
        const u64 bytes = std::min<u64>(given.size_this, sizeof(given));
        if (!GuestMayRead(parameters, bytes)) {
            LOG_ERROR(Lib_Audio3d, "parameters is not readable");
            return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
        }
        std::memcpy(&given, parameters, bytes);
    }
    return OpenPort(state, given, port_id, __func__);
}

s32 sceAudio3dPortCreate(u32 granularity, u32 rate, u64 reserved, u32* port_id) {
    LOG_INFO(Lib_Audio3d, "called, granularity = {}, rate = {}, reserved = {}, port_id = {}",
             granularity, rate, reserved, fmt::ptr(port_id));
    if (!GuestMayWrite(port_id) || reserved != 0) {
        LOG_INFO(Lib_Audio3d, "!port_id || reserved");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    *port_id = 0xFFFFFFFF;
    const std::shared_ptr<Audio3dState> state = RequireState(__func__);
    if (state == nullptr) {
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    OrbisAudio3dOpenParameters given{};
    // Passing a size of 16 makes OpenPort supply the rest: 512 objects, a depth of 2, buffer mode
    // 0 and 2 beds. A port made this way is refused by FindAdvancingPort and FindPushingPort.
    given.size_this = 16;
    given.granularity = granularity;
    given.rate = rate;
    return OpenPort(state, given, port_id, __func__);
}

s32 sceAudio3dPortClose(u32 port_id) {
    LOG_INFO(Lib_Audio3d, "called, port_id = {}", port_id);
    const std::shared_ptr<Audio3dState> state = RequireState(__func__);
    if (state == nullptr) {
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    return ClosePort(state, port_id, __func__);
}

s32 sceAudio3dObjectReserve(u32 port_id, u32* object_id) {
    LOG_INFO(Lib_Audio3d, "called, port_id = {}, object_id = {}", port_id, fmt::ptr(object_id));
    if (!GuestMayWrite(object_id)) {
        LOG_ERROR(Lib_Audio3d, "!object_id");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    *object_id = 0xFFFFFFFF;
    LockedPort found;
    if (const s32 result = FindPort(port_id, __func__, found); result != ORBIS_OK) {
        return result;
    }
    Port& port = *found.port;
    // Objects that are released but still draining count too, so a slot is free only once their
    // sound has been mixed.
    if (port.objects.size() >= port.parameters.max_objects) {
        LOG_ERROR(Lib_Audio3d, "port has no available objects (max_objects = {})",
                  port.parameters.max_objects);
        return ORBIS_AUDIO3D_ERROR_OUT_OF_RESOURCES;
    }
    u32 id = 0;
    // Ids come from a running counter, so a released id is not handed out again at once. 0 and
    // 0xFFFFFFFF are skipped, the latter being what a failed reserve leaves, and after a wrap so
    // are ids still in use. The loop ends because far fewer objects than ids can exist.
    do {
        id = ++port.next_object_id;
    } while (id == 0 || id == 0xFFFFFFFF || port.objects.contains(id));
    port.objects.emplace(id, ObjectState{});
    *object_id = id;
    LOG_INFO(Lib_Audio3d, "reserved object_id = {}", id);
    return ORBIS_OK;
}

s32 sceAudio3dObjectUnreserve(u32 port_id, u32 object_id) {
    LOG_DEBUG(Lib_Audio3d, "called, port_id = {}, object_id = {}", port_id, object_id);
    LockedPort found;
    if (const s32 result = FindPort(port_id, __func__, found); result != ORBIS_OK) {
        return result;
    }
    Port& port = *found.port;
    const auto object = port.objects.find(object_id);
    if (object == port.objects.end() || object->second.removal_pending) {
        LOG_ERROR(Lib_Audio3d, "object_id not reserved");
        return ORBIS_AUDIO3D_ERROR_INVALID_OBJECT;
    }
    // An idle object goes at once. One with queued sound is only marked and keeps playing until
    // RemoveDrainedObjects takes it; meanwhile a second unreserve or a new attribute is answered
    // with an invalid-object error.
    if (object->second.pcm_queue.empty()) {
        // Has to come before the erase, since it is given the object itself.
        SpatialForgetObject(port, object->second);
        port.objects.erase(object);
    } else {
        object->second.removal_pending = true;
    }
    return ORBIS_OK;
}

s32 sceAudio3dObjectSetAttribute(u32 port_id, u32 object_id, u32 attribute_id,
                                 const void* attribute, u64 attribute_size) {
    LOG_DEBUG(Lib_Audio3d, "called, port_id = {}, object_id = {}, attribute_id = {:#x}, size = {}",
              port_id, object_id, attribute_id, attribute_size);
    LockedPort found;
    if (const s32 result = FindPort(port_id, __func__, found); result != ORBIS_OK) {
        return result;
    }
    Port& port = *found.port;
    const auto object = port.objects.find(object_id);
    // An unknown object is not an error: one thread may release it while another is still setting
    // attributes.
    if (object == port.objects.end()) {
        LOG_DEBUG(Lib_Audio3d, "object_id {} not reserved (race with Unreserve?), no-op",
                  object_id);
        return ORBIS_OK;
    }
    // The reset carries no value, so it alone may have a size of 0, and it is handled before the
    // pointer is looked at.
    if (attribute_size == 0 && attribute_id != AttributeResetState) {
        LOG_ERROR(Lib_Audio3d, "!attribute_size for non-reset attribute");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    if (object->second.removal_pending) {
        LOG_ERROR(Lib_Audio3d, "object_id not reserved");
        return ORBIS_AUDIO3D_ERROR_INVALID_OBJECT;
    }
    if (attribute_id == AttributeResetState) {
        ResetObject(port, object->second, object_id);
        return ORBIS_OK;
    }
    // A size with no value would be read from address 0.
    if (attribute == nullptr) {
        LOG_ERROR(Lib_Audio3d, "!attribute");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    if (attribute_size > MaxAttributeSize) {
        LOG_ERROR(Lib_Audio3d, "attribute_size {} exceeds {}", attribute_size, MaxAttributeSize);
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    if (!GuestMayRead(attribute, attribute_size)) {
        LOG_ERROR(Lib_Audio3d, "attribute is not readable");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    const auto* const bytes = static_cast<const u8*>(attribute);
    // Replaces the earlier value of this attribute, whatever its length. The bytes are copied, so
    // the game's memory is not needed after the call.
    object->second.persistent_attributes[attribute_id].assign(bytes, bytes + attribute_size);
    return ORBIS_OK;
}

s32 sceAudio3dObjectSetAttributes(u32 port_id, u32 object_id, u64 num_attributes,
                                  const OrbisAudio3dAttribute* attribute_array) {
    LOG_DEBUG(Lib_Audio3d,
              "called, port_id = {}, object_id = {}, num_attributes = {}, attribute_array = {}",
              port_id, object_id, num_attributes, fmt::ptr(attribute_array));
    LockedPort found;
    // Taken without the port's lock, so that checking and copying the game's array does not hold
    // up other threads on the port.
    if (const s32 result = FindPort(port_id, __func__, found, false); result != ORBIS_OK) {
        return result;
    }
    if (num_attributes == 0 || attribute_array == nullptr) {
        LOG_ERROR(Lib_Audio3d, "!num_attributes || !attribute_array");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    // Also bounds the count before it is multiplied by the element size below.
    if (num_attributes > MaxAttributesPerCall) {
        LOG_ERROR(Lib_Audio3d, "num_attributes {} exceeds {}", num_attributes,
                  MaxAttributesPerCall);
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    if (!GuestMayRead(attribute_array, num_attributes * sizeof(OrbisAudio3dAttribute))) {
        LOG_ERROR(Lib_Audio3d, "attribute_array is not readable");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    // Read once: the game may change its array meanwhile.
    const std::vector<OrbisAudio3dAttribute> elements(attribute_array,
                                                      attribute_array + num_attributes);
    if (!Relock(found, port_id, __func__)) {
        return ORBIS_AUDIO3D_ERROR_INVALID_PORT;
    }
    Port& port = *found.port;
    const auto at = port.objects.find(object_id);
    if (at == port.objects.end()) {
        LOG_DEBUG(Lib_Audio3d, "object_id {} not reserved", object_id);
        return ORBIS_OK;
    }
    ObjectState& object = at->second;
    if (object.removal_pending) {
        LOG_ERROR(Lib_Audio3d, "object_id not reserved");
        return ORBIS_AUDIO3D_ERROR_INVALID_OBJECT;
    }
    // A reset works first, wherever it stands in the array. With a gain followed by a reset, the
    // gain is still set afterwards, where strict order would wipe it.
    if (std::any_of(elements.begin(), elements.end(), [](const OrbisAudio3dAttribute& e) {
            return e.attribute_id == AttributeResetState;
        })) {
        ResetObject(port, object, object_id);
    }
    for (const OrbisAudio3dAttribute& element : elements) {
        if (element.attribute_id == AttributeResetState) {
            continue;
        }
        // PCM goes into the object's queue as one mono buffer and is not kept among the
        // attributes.
        if (element.attribute_id == AttributePcm) {
            // A PCM element that is too small is skipped and the rest go on, whereas unreadable
            // memory or a refused buffer ends the call. What earlier elements did then stays in
            // place.
            if (element.value_size < sizeof(OrbisAudio3dPcm)) {
                LOG_ERROR(Lib_Audio3d, "PCM attribute value_size too small");
                continue;
            }
            if (!GuestMayRead(element.value, sizeof(OrbisAudio3dPcm))) {
                LOG_ERROR(Lib_Audio3d, "PCM attribute value is not readable");
                return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
            }
            OrbisAudio3dPcm pcm;
            std::memcpy(&pcm, element.value, sizeof(pcm));
            if (const s32 result = ConvertAndEnqueue(object.pcm_queue, pcm, 1, port.Granularity(),
                                                     port.QueueDepth());
                result != ORBIS_OK) {
                return result;
            }
            continue;
        }
        // An element without a value leaves what was stored before unchanged.
        if (element.value != nullptr && element.value_size != 0) {
            if (element.value_size > MaxAttributeSize) {
                LOG_ERROR(Lib_Audio3d, "attribute {:#x} value_size {} exceeds {}",
                          element.attribute_id, element.value_size, MaxAttributeSize);
                return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
            }
            if (!GuestMayRead(element.value, element.value_size)) {
                LOG_ERROR(Lib_Audio3d, "attribute {:#x} value is not readable",
                          element.attribute_id);
                return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
            }
            const auto* const bytes = static_cast<const u8*>(element.value);
            object.persistent_attributes[element.attribute_id].assign(bytes,
                                                                      bytes + element.value_size);
        }
        LOG_DEBUG(Lib_Audio3d, "Stored attribute {:#x} for object {}", element.attribute_id,
                  object_id);
    }
    return ORBIS_OK;
}

s32 sceAudio3dBedWrite2(u32 port_id, u32 num_channels, u32 format, const void* buffer,
                        u32 num_samples, u32 output_route, bool restricted) {
    LOG_DEBUG(Lib_Audio3d,
              "called, port_id = {}, num_channels = {}, format = {}, num_samples = {}, "
              "output_route = {}, restricted = {}",
              port_id, num_channels, FormatName(format), num_samples, RouteName(output_route),
              restricted);
    LockedPort found;
    // The port is looked up first, so an unknown port is reported ahead of bad arguments. Its lock
    // is left until Relock, once the arguments have passed.
    if (const s32 result = FindPort(port_id, __func__, found, false); result != ORBIS_OK) {
        return result;
    }
    const char* refusal = nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(buffer);
    // The first failed test gives the message. Testing the format ahead of the alignment matters,
    // because the alignment needed depends on it: 4 bytes for float, 2 for 16-bit.
    if (output_route != 0) {
        refusal = "output_route > ORBIS_AUDIO3D_OUTPUT_BOTH";
    } else if (format > 1) {
        refusal = "format > ORBIS_AUDIO3D_FORMAT_FLOAT";
    } else if (num_channels != 2 && num_channels != 6 && num_channels != 8) {
        refusal = "num_channels must be 2, 6, or 8";
    } else if (buffer == nullptr || num_samples == 0) {
        refusal = "!buffer || !num_samples";
    } else if (format == 1 && address % 4 != 0) {
        refusal = "buffer & 3 != 0";
    } else if (format == 0 && address % 2 != 0) {
        refusal = "buffer & 1 != 0";
    }
    if (refusal != nullptr) {
        LOG_ERROR(Lib_Audio3d, "{}", refusal);
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    if (!Relock(found, port_id, __func__)) {
        return ORBIS_AUDIO3D_ERROR_INVALID_PORT;
    }
    Port& port = *found.port;
    // Wrapped as a PCM record so that beds and objects share one path for checking, padding and
    // queueing.
    const OrbisAudio3dPcm pcm{format, 0, buffer, num_samples, 0};
    return ConvertAndEnqueue(port.bed_queue, pcm, num_channels, port.Granularity(),
                             port.QueueDepth());
}

s32 sceAudio3dBedWrite(u32 port_id, u32 num_channels, u32 format, const void* buffer,
                       u32 num_samples) {
    // The older call is the newer one with the route to both outputs and no restriction.
    return sceAudio3dBedWrite2(port_id, num_channels, format, buffer, num_samples, 0, false);
}

s32 sceAudio3dAudioOutOpen(u32 port_id, s32 user_id, s32 type, s32 index, u32 len, u32 freq,
                           u32 param) {
    LOG_INFO(Lib_Audio3d,
             "called, port_id = {}, user_id = {}, type = {}, index = {}, len = {}, freq = {}",
             port_id, user_id, type, index, len, freq);
    LockedPort found;
    if (const s32 result = FindPort(port_id, __func__, found); result != ORBIS_OK) {
        return result;
    }
    Port& port = *found.port;
    // Pass-through buffers must be as long as the port's own, so one granularity holds for all
    // that the port plays.
    if (len != port.Granularity()) {
        LOG_ERROR(Lib_Audio3d, "len != state->ports[port_id].parameters.granularity");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    // Opened with the port's mutex held: a close running at the same time waits and then finds the
    // new entry, so the handle is not left open.
    const s32 handle =
        AudioOut::sceAudioOutOpen(user_id, static_cast<OrbisAudioOutPort>(type), index, len, freq,
                                  OrbisAudioOutParamExtendedInformation{param});
    if (handle < 0) {
        return handle;
    }
    const PassThroughFormat format = PassThroughFormatOf(param);
    AudioOutEntry entry;
    entry.handle = handle;
    // The sizes that later outputs copy and report: 256 frames with param 1 are 512 samples and
    // 1024 bytes.
    entry.samples_per_buffer = len * format.channels;
    entry.bytes_per_buffer = entry.samples_per_buffer * format.sample_bytes;
    entry.is_float = format.is_float;
    port.audio_out_entries.push_back(std::move(entry));
    return handle;
}

s32 sceAudio3dAudioOutClose(u32 handle) {
    LOG_INFO(Lib_Audio3d, "called, handle = {}", handle);
    bool removed = false;
    if (const std::shared_ptr<Audio3dState> state = CurrentState()) {
        // The handle does not tell its port, so all of them are searched.
        for (const std::shared_ptr<Port>& port : AllPorts(*state)) {
            std::scoped_lock lock{port->mutex};
            if (!port->closed) {
                // The entry goes before the handle is closed below, so a later output or drain no
                // longer finds it. Buffers still queued for it are dropped.
                removed |= std::erase_if(port->audio_out_entries, [handle](const AudioOutEntry& e) {
                               return static_cast<u32>(e.handle) == handle;
                           }) != 0;
            }
        }
    }
    if (!removed) {
        LOG_ERROR(Lib_Audio3d, "handle {} was not opened via sceAudio3dAudioOutOpen", handle);
        return ORBIS_AUDIO3D_ERROR_INVALID_PORT;
    }
    // Reached only for a handle found in a port, so this call can't close one that the game opened
    // directly through audio-out. No port mutex is held here.
    return AudioOut::sceAudioOutClose(handle);
}

s32 sceAudio3dAudioOutOutput(u32 handle, const void* ptr) {
    LOG_DEBUG(Lib_Audio3d, "called, handle = {}, ptr = {}", handle, fmt::ptr(ptr));
    return PassThroughOutput(handle, ptr, __func__);
}

s32 sceAudio3dAudioOutOutputs(const OrbisAudio3dOutputParam* param, u32 num) {
    LOG_DEBUG(Lib_Audio3d, "called, param = {}, num = {}", fmt::ptr(param), num);
    if (param == nullptr || num == 0) {
        LOG_ERROR(Lib_Audio3d, "!param || !num");
        return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(param);
    for (u32 i = 0; i < num; ++i) {
        // Read one element at a time: each must lie in the game's memory.
        const auto* const at =
            reinterpret_cast<const OrbisAudio3dOutputParam*>(base + u64{i} * sizeof(*param));
        if (!GuestMayRead(at)) {
            LOG_ERROR(Lib_Audio3d, "param[{}] is not readable", i);
            return ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER;
        }
        // Copied once, so the handle and the pointer passed on come from a single reading of the
        // game's memory.
        const OrbisAudio3dOutputParam element = *at;
        // The first error ends the loop, and buffers queued before it stay queued. Sample counts
        // are dropped: full success returns ORBIS_OK, unlike the single output.
        if (const s32 result = PassThroughOutput(element.handle, element.ptr, __func__);
            result < 0) {
            return result;
        }
    }
    return ORBIS_OK;
}

// The exports of the plain variant alone.

s32 sceAudio3dPortAdvance(u32 port_id) {
    LOG_DEBUG(Lib_Audio3d, "called, port_id = {}", port_id);
    // The mix holds the port's mutex: the calls that fill and change the same queues take it.
    LockedPort found;
    if (const s32 result = FindAdvancingPort(port_id, found, __func__); result != ORBIS_OK) {
        return result;
    }
    Port& port = *found.port;
    // Tested before mixing, since the mix takes input off the queues. A refused advance leaves it
    // there for the next try.
    if (port.mixed_queue.size() >= port.QueueDepth()) {
        LOG_WARNING(Lib_Audio3d, "mixed queue full (depth={}), dropping advance",
                    port.QueueDepth());
        return ORBIS_AUDIO3D_ERROR_NOT_READY;
    }
    return MixToStereo(port);
}

s32 sceAudio3dPortPush(u32 port_id, u32 blocking) {
    LOG_DEBUG(Lib_Audio3d, "called, port_id = {}, blocking = {}", port_id, BlockingName(blocking));
    LockedPort found;
    if (const s32 result = FindPushingPort(port_id, found, __func__); result != ORBIS_OK) {
        return result;
    }
    Port& port = *found.port;
    // Comes before the loop, which needs a valid handle to play on, so the first push opens the
    // audio-out port even if nothing is played yet.
    if (const s32 result = EnsureAudioOutPort(port); result < 0) {
        return result;
    }
    // Plays only while the queue is full. At depth 2 with 2 blocks waiting one is played, which
    // leaves room for the next advance; with 1 waiting nothing is played. A blocking push looks
    // again afterwards, as another thread may have refilled the queue.
    while (port.mixed_queue.size() >= port.QueueDepth()) {
        bool played = false;
        if (const s32 result = PlayFrontMix(found, port_id, played); result < 0 || !played) {
            return result;
        }
        // PlayFrontMix gave up the lock. An asynchronous push is done after one block and doesn't
        // take it back, and a port closed during the output ends the push as success, since the
        // block was played.
        if (blocking == 0 || !Relock(found, port_id, __func__)) {
            return ORBIS_OK;
        }
    }
    return ORBIS_OK;
}

s32 sceAudio3dPortFlush(u32 port_id) {
    LOG_DEBUG(Lib_Audio3d, "called, port_id = {}", port_id);
    LockedPort found;
    if (const std::optional<s32> ended = BeginFlush(port_id, __func__, found)) {
        return *ended;
    }
    Port& port = *found.port;
    // Input that was never advanced would otherwise not be heard: one buffer of each source is
    // mixed, but only if no finished block is waiting.
    if (port.mixed_queue.empty() && HasQueuedInput(port)) {
        if (const s32 result = MixToStereo(port);
            result != ORBIS_OK && result != ORBIS_AUDIO3D_ERROR_NOT_READY) {
            return result;
        }
    }
    if (port.mixed_queue.empty()) {
        return ORBIS_OK;
    }
    // Placed after the test for an empty queue, so that flushing an idle port doesn't open an
    // audio-out port.
    if (const s32 result = EnsureAudioOutPort(port); result < 0) {
        return result;
    }
    // Unlike a push, this keeps the port's mutex during the output, so no block can be added or
    // taken by another thread until the queue is empty. An error stops the loop and leaves the
    // later blocks queued.
    while (!port.mixed_queue.empty()) {
        const AudioData mix = std::move(port.mixed_queue.front());
        port.mixed_queue.pop_front();
        const s32 result = AudioOut::sceAudioOutOutput(static_cast<u32>(port.audio_out_handle),
                                                       mix.sample_buffer.get());
        if (result < 0) {
            return result;
        }
    }
    return ORBIS_OK;
}

s32 sceAudio3dPortGetQueueLevel(u32 port_id, u32* queue_level, u32* queue_available) {
    return QueueLevel(port_id, queue_level, queue_available, false, __func__);
}

s32 sceAudio3dPortSetAttribute(u32 port_id, u32 attribute_id, const void* attribute,
                               u64 attribute_size) {
    LockedPort found;
    if (const s32 result = BeginSetAttribute(port_id, attribute_id, attribute, attribute_size,
                                             __func__, Common::Log::Level::Info, found);
        result != ORBIS_OK) {
        return result;
    }
    return ORBIS_OK;
}

s32 sceAudio3dPortGetAttributesSupported(u32 port_id, u32* attributes, u32* count) {
    LOG_DEBUG(Lib_Audio3d, "called");
    constexpr std::array<u32, 3> list{AttributePcm, AttributeGain, AttributeResetState};
    return WriteSupportedAttributes(port_id, attributes, count, list.data(), list.size());
}

namespace {

LIB_STUB(Lib_Audio3d, sceAudio3dCreateSpeakerArray)
LIB_STUB(Lib_Audio3d, sceAudio3dDeleteSpeakerArray)
LIB_STUB(Lib_Audio3d, sceAudio3dGetSpeakerArrayMemorySize)
LIB_STUB(Lib_Audio3d, sceAudio3dGetSpeakerArrayMixCoefficients)
LIB_STUB(Lib_Audio3d, sceAudio3dGetSpeakerArrayMixCoefficients2)
LIB_STUB(Lib_Audio3d, sceAudio3dPortDestroy)
LIB_STUB(Lib_Audio3d, sceAudio3dPortFreeState)
LIB_STUB(Lib_Audio3d, sceAudio3dPortGetList)
LIB_STUB(Lib_Audio3d, sceAudio3dPortGetParameters)
LIB_STUB(Lib_Audio3d, sceAudio3dPortGetState)
LIB_STUB(Lib_Audio3d, sceAudio3dPortGetStatus)
LIB_STUB(Lib_Audio3d, sceAudio3dPortQueryDebug)
LIB_STUB(Lib_Audio3d, sceAudio3dReportRegisterHandler)
LIB_STUB(Lib_Audio3d, sceAudio3dReportUnregisterHandler)
LIB_STUB(Lib_Audio3d, sceAudio3dSetGpuRenderer)
LIB_STUB(Lib_Audio3d, sceAudio3dStrError)

template <typename F>
u64 Address(F* function) {
    // As a plain number, functions of different signatures fit into the one VariantExports table.
    return reinterpret_cast<u64>(function);
}

} // namespace

// Binds the library's export ids to their handlers. Entries taken from `variant` differ between
// the plain and the OpenAL build of the library; the others are the same functions for both. An id
// has to match what the games import, so it must not be changed along with a function's name.
void RegisterExports(Core::Loader::SymbolsResolver* sym, const VariantExports& variant) {
    const LibExports add{sym, "libSceAudio3d"};
    add("pZlOm1aF3aA", sceAudio3dAudioOutClose);
    add("ucEsi62soTo", sceAudio3dAudioOutOpen);
    add("7NYEzJ9SJbM", sceAudio3dAudioOutOutput);
    add("HbxYY27lK6E", sceAudio3dAudioOutOutputs);
    add("9tEwE0GV0qo", sceAudio3dBedWrite);
    add("xH4Q9UILL3o", sceAudio3dBedWrite2);
    add("lvWMW6vEqFU", variant.create_speaker_array);
    add("8hm6YdoQgwg", variant.delete_speaker_array);
    add("Im+jOoa5WAI", sceAudio3dGetDefaultOpenParameters);
    add("kEqqyDkmgdI", variant.get_speaker_array_memory_size);
    add("-R1DukFq7Dk", variant.get_speaker_array_mix_coefficients);
    add("-Re+pCWvwjQ", sceAudio3dGetSpeakerArrayMixCoefficients2);
    add("UmCvjSmuZIw", sceAudio3dInitialize);
    add("jO2tec4dJ2M", sceAudio3dObjectReserve);
    // The console's id of this export is not the one its name makes.
    add("V1FBFpNIAzk", sceAudio3dObjectSetAttribute);
    add("4uyHN9q4ZeU", sceAudio3dObjectSetAttributes);
    add("1HXxo-+1qCw", sceAudio3dObjectUnreserve);
    add("lw0qrdSjZt8", variant.port_advance);
    add("OyVqOeVNtSk", sceAudio3dPortClose);
    add("UHFOgVNz0kk", sceAudio3dPortCreate);
    add("Mw9mRQtWepY", sceAudio3dPortDestroy);
    add("ZOGrxWLgQzE", variant.port_flush);
    add("uJ0VhGcxCTQ", sceAudio3dPortFreeState);
    add("9ZA23Ia46Po", variant.port_get_attributes_supported);
    add("SEggctIeTcI", sceAudio3dPortGetList);
    add("flPcUaXVXcw", sceAudio3dPortGetParameters);
    add("YaaDbDwKpFM", variant.port_get_queue_level);
    add("CKHlRW2E9dA", sceAudio3dPortGetState);
    add("iRX6GJs9tvE", sceAudio3dPortGetStatus);
    add("XeDDK0xJWQA", sceAudio3dPortOpen);
    add("VEVhZ9qd4ZY", variant.port_push);
    add("-pzYDZozm+M", sceAudio3dPortQueryDebug);
    add("Yq9bfUQ0uJg", variant.port_set_attribute);
    add("QfNXBrKZeI0", sceAudio3dReportRegisterHandler);
    add("psv2gbihC1A", sceAudio3dReportUnregisterHandler);
    add("yEYXcbAGK14", sceAudio3dSetGpuRenderer);
    add("Aacl5qkRU6U", sceAudio3dStrError);
    add("WW1TS2iz5yc", sceAudio3dTerminate);
}

// Fills the variant slots with this file's own functions: mixing to stereo on the processor and
// playing through audio-out.
void RegisterPlainLib(Core::Loader::SymbolsResolver* sym) {
    RegisterExports(
        sym,
        VariantExports{
            .port_advance = Address(sceAudio3dPortAdvance),
            .port_push = Address(sceAudio3dPortPush),
            .port_flush = Address(sceAudio3dPortFlush),
            .port_get_queue_level = Address(sceAudio3dPortGetQueueLevel),
            .port_set_attribute = Address(sceAudio3dPortSetAttribute),
            .port_get_attributes_supported = Address(sceAudio3dPortGetAttributesSupported),
            .create_speaker_array = Address(sceAudio3dCreateSpeakerArray),
            .delete_speaker_array = Address(sceAudio3dDeleteSpeakerArray),
            .get_speaker_array_memory_size = Address(sceAudio3dGetSpeakerArrayMemorySize),
            .get_speaker_array_mix_coefficients = Address(sceAudio3dGetSpeakerArrayMixCoefficients),
        });
}

// The back end is chosen once, when the exports are registered: the value 1 selects the OpenAL
// variant and any other the plain one. Both register the same library, so just one of them may
// run.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    if (settings->audio.audio_backend.Get(settings->config_mode) == 1) {
        RegisterOpenALLib(sym);
    } else {
        RegisterPlainLib(sym);
    }
}

} // namespace Libraries::Audio3d
