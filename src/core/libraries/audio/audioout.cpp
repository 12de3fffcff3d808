/*
 * Gives each open audio port a single buffer slot and its own output thread, and answers the
 * guest's calls on top of that. Init picks the backend once, Open checks its arguments, builds a
 * port and puts it in the table, and the returned handle then leads back to that port. An output
 * call waits for the slot to empty, copies the guest's samples in, and the thread hands them to
 * the pad speaker or the backend. A port's mutex guards its buffer and flags, while a registry
 * mutex serialises Open and Close. The gain and pacing helpers near the end work out volume
 * changes and output timing.
 */
#include "core/libraries/audio/audioout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/emulator_settings.h"
#include "core/libraries/audio/openal_audio_out.h"
#include "core/libraries/audio/port_table.h"
#include "core/libraries/audio/sdl_audio_out.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"
#include "input/pad_speaker.h"

namespace Libraries::AudioOut {

namespace {

// Indexed directly by the guest's data format number, so the order of rows is part of the
// interface and must match FormatNames. The fields are float or integer, bytes per sample, channel
// count, channel layout and the Std flag. The two Std rows carry the same eight channels as rows 2
// and 5, but their layout swaps the pairs 4,5 and 6,7.
constexpr std::array<PortFormatInfo, 8> FormatTable{{
    {false, 2, 1, {0, 0, 0, 0, 0, 0, 0, 0}, false},
    {false, 2, 2, {0, 1, 0, 0, 0, 0, 0, 0}, false},
    {false, 2, 8, {0, 1, 2, 3, 4, 5, 6, 7}, false},
    {true, 4, 1, {0, 0, 0, 0, 0, 0, 0, 0}, false},
    {true, 4, 2, {0, 1, 0, 0, 0, 0, 0, 0}, false},
    {true, 4, 8, {0, 1, 2, 3, 4, 5, 6, 7}, false},
    {false, 2, 8, {0, 1, 2, 3, 6, 7, 4, 5}, true},
    {true, 4, 8, {0, 1, 2, 3, 6, 7, 4, 5}, true},
}};

// Used for log lines only. Entry i must describe row i of FormatTable.
constexpr std::array<std::string_view, 8> FormatNames{
    "S16Mono",   "S16Stereo",     "S16_8CH",     "FloatMono",
    "FloatStereo", "Float_8CH", "S16_8CH_Std", "Float_8CH_Std",
};

constexpr std::array<std::string_view, 3> AttributeNames{"None", "Restricted", "MixToMain"};

// A handle is this magic, plus the port type's value in bits 16 to 23 and the table slot in the
// low byte. Slot 13 with type value 3 would pack as 0x2003000D.
constexpr std::uint32_t HandleMagic = 0x20000000;
// Leaves out the two top bits, so handles that differ only there pass the same magic check.
constexpr std::uint32_t HandleMagicMask = 0x3F000000;

// The run of table slots, from first to first + count - 1, that one port type may occupy.
struct SlotRange {
    std::size_t first;
    std::size_t count;
};

// The ranges do not overlap, so ports of one type can't use up the slots of another, and count is
// the limit on how many of a type are open at once. Slot 21 belongs to no type. The result is
// empty for a value outside the listed types, which sceAudioOutOpen turns into an invalid port
// type error.
std::optional<SlotRange> SlotsOf(OrbisAudioOutPort type) {
    switch (type) {
    case OrbisAudioOutPort::Main:
        return SlotRange{0, 8};
    case OrbisAudioOutPort::Bgm:
        return SlotRange{8, 1};
    case OrbisAudioOutPort::Voice:
        return SlotRange{9, 4};
    case OrbisAudioOutPort::Personal:
        return SlotRange{13, 4};
    case OrbisAudioOutPort::PadSpk:
        return SlotRange{17, 4};
    case OrbisAudioOutPort::Audio3d:
        return SlotRange{22, 1};
    case OrbisAudioOutPort::Aux:
        return SlotRange{23, 1};
    }
    return std::nullopt;
}

// Empty for an unknown format, because sceAudioOutOpen logs the raw arguments before it has
// checked them.
std::string_view FormatName(std::uint32_t format) {
    return format < FormatNames.size() ? FormatNames[format] : std::string_view{};
}

std::string_view AttributeName(std::uint32_t attribute) {
    return attribute < AttributeNames.size() ? AttributeNames[attribute] : std::string_view{};
}

// Shared by every call here. The mutex covers the choice of a slot and the change that follows it,
// which the table's own lock can't make one step. Where both are needed, registry_mutex is taken
// before a port's mutex.
struct State {
    std::atomic<std::uint32_t> initialized{0};
    std::unique_ptr<AudioOutBackend> backend_owner;
    // The same object that backend_owner holds, published as an atomic so that Initialized can
    // test it without taking registry_mutex.
    std::atomic<AudioOutBackend*> backend{nullptr};
    Audio::PortTable<PortOut, MaxPorts> table;
    std::mutex registry_mutex;
};

State& GetState() {
    // Never destroyed: output threads may still run while the program's statics go away.
    static State* const state = new State;
    return *state;
}

// Both parts are needed: sceAudioOutInit sets the flag first and publishes the backend afterwards,
// so a call arriving in between must still be told that audio is not initialized. The acquire load
// of the pointer pairs with the release store there, which makes the backend's construction
// visible.
bool Initialized() {
    const State& state = GetState();
    return state.initialized.load(std::memory_order_acquire) != 0 &&
           state.backend.load(std::memory_order_acquire) != nullptr;
}

// Decodes the slot from the low byte and checks the magic, but doesn't look at whether a port is
// open there. Bits 8 to 15 and the two top bits are ignored, and the type byte is left to the
// caller: 0x20000005 and 0x60000105 both give slot 5. On a range error, index holds the refused
// value, so callers must use it only after ORBIS_OK.
std::int32_t GetPortId(std::uint32_t handle, std::size_t& index) {
    index = handle & 0xFF;
    if (index >= MaxPorts) {
        LOG_DEBUG(Lib_AudioOut, "Invalid handle {:#x}: port index {} out of range (max {})",
                  handle, index, MaxPorts - 1);
        return ORBIS_AUDIO_OUT_ERROR_INVALID_PORT;
    }
    if ((handle & HandleMagicMask) != HandleMagic) {
        LOG_DEBUG(Lib_AudioOut, "Invalid handle {:#x}: bad magic {:#x}, expected {:#x}", handle,
                  handle & HandleMagicMask, HandleMagic);
        return ORBIS_AUDIO_OUT_ERROR_INVALID_PORT;
    }
    return ORBIS_OK;
}

// Looks at the handle's type byte alone. It is not compared with the type of the port that is
// really open in the slot.
bool TypeByteAccepted(std::uint32_t handle) {
    const std::uint32_t type = (handle >> 16) & 0xFF;
    return type <= 4 || type == 14 || type == 126 || type == 127;
}

bool PadSpeakerType(std::uint32_t handle) {
    return ((handle >> 16) & 0xFF) == static_cast<std::uint32_t>(OrbisAudioOutPort::PadSpk);
}

// What a call on one port logs when its handle is refused: each call words it its own way, and
// the lines stand under the call's own name.
struct HandleRefusals {
    const char* not_init;
    // May show the handle.
    const char* bad_id;
    // Replaced by a stricter test where a call serves one port type only, as
    // sceAudioOutSetMixLevelPadSpk does with PadSpeakerType.
    bool (*type_ok)(std::uint32_t handle) = TypeByteAccepted;
};

// `text` may show `value` (the handle or the port's index).
void LogRefusal(const char* function, const char* text, std::uint64_t value) {
    // Logs through LogMessage directly because the function name comes in as an argument. The
    // format text is a run-time string here, and one without a placeholder just leaves the value
    // out.
    if (Common::Log::IsEnabled(Common::Log::Class::Lib_AudioOut, Common::Log::Level::Error)) {
        Common::Log::LogMessage(Common::Log::Class::Lib_AudioOut, Common::Log::Level::Error,
                                __FILE__, __LINE__, function, text, fmt::make_format_args(value));
    }
}

// The checks a call on one port makes of its handle before anything else.
std::int32_t CheckHandle(std::uint32_t handle, std::size_t& index, const HandleRefusals& says,
                         const char* function) {
    // The order of the tests decides which error the guest sees: before initialization even a
    // malformed handle gets NOT_INIT, and a bad slot or magic wins over a bad type. Success says
    // nothing about the port being open, which OpenPortAt settles afterwards.
    if (!Initialized()) {
        LogRefusal(function, says.not_init, handle);
        return ORBIS_AUDIO_OUT_ERROR_NOT_INIT;
    }
    if (const std::int32_t error = GetPortId(handle, index); error != ORBIS_OK) {
        LogRefusal(function, says.bad_id, handle);
        return error;
    }
    if (!says.type_ok(handle)) {
        LogRefusal(function, "Invalid port type", handle);
        return ORBIS_AUDIO_OUT_ERROR_INVALID_PORT_TYPE;
    }
    return ORBIS_OK;
}

// The port open at `index`; null, with `not_open` (which may show the index) logged under the
// caller's name, where none is.
std::shared_ptr<PortOut> OpenPortAt(std::size_t index, const char* not_open, const char* function) {
    // The shared pointer keeps the port object alive for the caller even if another thread closes
    // the port right after the lookup. Such a caller can still take the mutex and then find
    // closing set.
    std::shared_ptr<PortOut> port = GetState().table.At(index);
    if (port == nullptr) {
        LogRefusal(function, not_open, index);
    }
    return port;
}

// `act` on the port open at `index`, under the port's lock; ORBIS_AUDIO_OUT_ERROR_NOT_OPENED, with
// `not_open` logged as OpenPortAt does, where none is.
template <typename Act>
std::int32_t OnOpenPort(std::size_t index, const char* not_open, const char* function, Act act) {
    // Declared before the lock so that it is destroyed after it: the mutex is released while the
    // port that contains it still exists, even when this is the last reference.
    const std::shared_ptr<PortOut> port = OpenPortAt(index, not_open, function);
    if (port == nullptr) {
        return ORBIS_AUDIO_OUT_ERROR_NOT_OPENED;
    }
    std::scoped_lock lock{port->mutex};
    return act(*port);
}

// The queries that fill one guest record from a port check the same things first.
std::int32_t CheckQuery(std::uint32_t handle, const void* out, std::size_t& index) {
    // Differs from CheckHandle in that the type byte isn't tested and the output pointer is. The
    // pointer comes last, so a bad handle is reported even when the pointer is null as well.
    if (!Initialized()) {
        LOG_ERROR(Lib_AudioOut, "audio is not init");
        return ORBIS_AUDIO_OUT_ERROR_NOT_INIT;
    }
    if (const std::int32_t error = GetPortId(handle, index); error != ORBIS_OK) {
        LOG_DEBUG(Lib_AudioOut, "Invalid port id for handle {:#x}", handle);
        return error;
    }
    if (out == nullptr) {
        LOG_ERROR(Lib_AudioOut, "Invalid pointer");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_POINTER;
    }
    return ORBIS_OK;
}

// A query that fills one guest record from an open port, read under the port's lock; `not_open`
// (which may show the port's index) is logged under the caller's name where the port is closed.
template <typename Record, typename Fill>
std::int32_t QueryPort(std::uint32_t handle, Record* out, const char* not_open,
                       const char* function, Fill fill) {
    std::size_t index = 0;
    if (const std::int32_t error = CheckQuery(handle, out, index); error != ORBIS_OK) {
        return error;
    }
    // The record is written only once the port has been found, so on an error the guest's memory
    // stays as it was.
    return OnOpenPort(index, not_open, function, [out, &fill](const PortOut& port) {
        *out = fill(port);
        return ORBIS_OK;
    });
}

// The clock behind last_output_time and the gain check interval, counted in microseconds.
std::uint64_t ProcessTime() {
    return Kernel::sceKernelGetProcessTime();
}

// Body of a port's output thread. It plays at most one pending buffer per period, and it takes the
// port as a shared pointer, so the port outlives the thread's use of it.
void OutputLoop(const std::shared_ptr<PortOut>& port, const std::stop_token& stop) {
    Common::SetCurrentThreadName(
        fmt::format("Orvane:AudioOutputThread:{}", fmt::ptr(port.get())).c_str());
    // The length of one buffer in nanoseconds: 256 frames at 48000 Hz give 5,333,333. The
    // multiplication is done in 64 bits, since the product is far beyond 32.
    Common::AccurateTimer timer(static_cast<std::int64_t>(
        static_cast<std::uint64_t>(port->frames_per_buffer) * 1'000'000'000ull /
        port->sample_rate));
    timer.Start();
    // Held whenever the loop condition is evaluated and while a buffer is being played, so neither
    // the samples nor the flags change under the backend.
    std::unique_lock lock{port->mutex};
    while (port->backend != nullptr && !stop.stop_requested()) {
        if (port->buffer_pending) {
            // The pad speaker gets the first chance at the buffer, and the backend plays it only
            // when that returns false. Either way the buffer counts as consumed.
            if (!Input::PadSpeaker::SubmitPortAudio(*port)) {
                port->backend->Output(port->sample_buffer.get());
            }
            port->buffer_pending = false;
            port->last_output_time = ProcessTime();
        }
        // The lock is dropped before waiters are woken, so that a guest thread blocked in
        // WaitForRoom can take it at once and fill the slot for the next period.
        lock.unlock();
        port->drain_cv.notify_all();
        if (stop.stop_requested()) {
            // Taken again because the code after the loop changes the port's flags and then
            // unlocks.
            lock.lock();
            break;
        }
        // Ends this period and begins the next with the port unlocked, leaving the guest free to
        // queue a buffer in the meantime.
        timer.End();
        timer.Start();
        lock.lock();
    }
    // However the loop ends, the port is marked as closing and its waiters are woken. Without
    // this, a guest thread waiting for the buffer to drain would sleep on, as no thread is left to
    // drain it.
    port->buffer_pending = false;
    port->closing = true;
    lock.unlock();
    port->drain_cv.notify_all();
}

// Waits, holding `lock`, until the port can take a buffer. False when it is closing instead.
bool WaitForRoom(PortOut& port, std::unique_lock<std::mutex>& lock) {
    if (port.buffer_pending) {
        // The wait gives up the mutex while sleeping. closing is part of the condition because a
        // closing port may never drain, and it is tested again below for the case where the buffer
        // was already empty.
        port.drain_cv.wait(lock, [&port] { return port.closing || !port.buffer_pending; });
    }
    return !port.closing;
}

// The caller must hold the port's mutex and have seen WaitForRoom succeed, otherwise a buffer not
// yet played would be overwritten. It reads a full BufferSize() bytes from the guest's pointer,
// whatever the guest meant to supply.
void CopyIn(PortOut& port, const void* ptr) {
    std::memcpy(port.sample_buffer.get(), ptr, port.BufferSize());
    port.buffer_pending = true;
}

} // namespace

const PortFormatInfo& GetFormatInfo(OrbisAudioOutParamFormat format) {
    // The remainder keeps the index inside the table for unchecked values: 9 would read row 1.
    // sceAudioOutOpen doesn't rely on this and refuses formats past the end itself.
    return FormatTable[static_cast<std::size_t>(format) % FormatTable.size()];
}

std::string_view PortTypeName(OrbisAudioOutPort type) {
    using enum OrbisAudioOutPort;
    // The cases come from the same macro list as the port types, so a type added there gets its
    // name here. Other values fall through to an empty name.
    switch (type) {
        ORVANE_AUDIO_OUT_PORTS(ORVANE_ENUM_NAME_CASE)
    }
    return {};
}

// Reduces per-channel volumes to one factor by taking the loudest of the channels in use. With two
// channels at UnityVolume and half of it the result is 1.0. Volumes past the channel count don't
// matter, and a count above the array's size is cut to it.
float ChannelGain(const Volumes& volumes, std::uint32_t channels) {
    float gain = 0.0f;
    const std::size_t count = std::min<std::size_t>(channels, volumes.size());
    for (std::size_t i = 0; i < count; ++i) {
        gain = std::max(gain, static_cast<float>(volumes[i]) / static_cast<float>(UnityVolume));
    }
    return gain;
}

// Turns the user's percentage into a factor, so 80 becomes 0.8. The setting is read anew on each
// call, which is how a slider moved during play takes effect.
float SliderGain() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return static_cast<float>(settings->general.volume_slider.Get(settings->config_mode)) * 0.01f;
}

std::int32_t sceAudioOutInit() {
    State& state = GetState();
    std::uint32_t expected = 0;
    // Exactly one caller can change the flag from 0 to 1, so two threads calling at once never
    // build two backends. The loser gets ALREADY_INIT, possibly before the winner has published
    // its backend.
    if (!state.initialized.compare_exchange_strong(expected, 1)) {
        return ORBIS_AUDIO_OUT_ERROR_ALREADY_INIT;
    }
    const auto settings = EmulatorSettingsImpl::GetInstance();
    std::unique_ptr<AudioOutBackend> backend;
    // The value 1 selects OpenAL and any other value falls back to SDL.
    if (settings->audio.audio_backend.Get(settings->config_mode) == 1) {
        backend = std::make_unique<OpenALAudioOut>();
    } else {
        backend = std::make_unique<SDLAudioOut>();
    }
    {
        std::scoped_lock lock{state.registry_mutex};
        state.backend_owner = std::move(backend);
        // Stored last, and with release order: from here on Initialized can report true, so the
        // backend must be fully built by now.
        state.backend.store(state.backend_owner.get(), std::memory_order_release);
    }
    LOG_INFO(Lib_AudioOut, "Audio system initialized");
    return ORBIS_OK;
}

// Checks the arguments, reserves a slot, builds the port with its stream, buffer and thread, and
// publishes it in the table as the final step. An early return therefore leaves the slot free, and
// the half-built port goes away with its shared pointer.
std::int32_t sceAudioOutOpen(std::int32_t user_id, OrbisAudioOutPort type, std::int32_t index,
                             std::uint32_t length, std::uint32_t sample_rate,
                             OrbisAudioOutParamExtendedInformation param) {
    const std::uint32_t type_value = static_cast<std::uint32_t>(type);
    LOG_INFO(Lib_AudioOut,
             "called, user_id={}, port_type={}({}), index={}, length={}, sample_rate={}, "
             "data_format={}({}), attributes={}({})",
             user_id, PortTypeName(type), type_value, index, length, sample_rate,
             FormatName(param.DataFormat()), param.DataFormat(), AttributeName(param.Attributes()),
             param.Attributes());
    if (!Initialized()) {
        LOG_ERROR(Lib_AudioOut, "Audio out not initialized");
        return ORBIS_AUDIO_OUT_ERROR_NOT_INIT;
    }
    // Accepts multiples of 256 from 256 to 2048, so 512 passes while 300 and 2304 do not.
    if (length == 0 || length > 2048 || length % 256 != 0) {
        LOG_ERROR(Lib_AudioOut, "Invalid size");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_SIZE;
    }
    // The attribute tests come before the test of the port type, so an unknown type combined with
    // MixToMain is reported as an invalid format.
    if (param.MixToMain() && type != OrbisAudioOutPort::Personal) {
        LOG_ERROR(Lib_AudioOut, "Invalid format");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_FORMAT;
    }
    if (param.MainOnlyBits() && type != OrbisAudioOutPort::Main) {
        LOG_ERROR(Lib_AudioOut, "Invalid format");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_FORMAT;
    }
    const std::optional<SlotRange> slots = SlotsOf(type);
    if (!slots) {
        LOG_ERROR(Lib_AudioOut, "Invalid port type");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_PORT_TYPE;
    }
    if (sample_rate != SampleRate) {
        LOG_ERROR(Lib_AudioOut, "Invalid sample rate");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_SAMPLE_FREQ;
    }
    if (index != 0) {
        LOG_ERROR(Lib_AudioOut, "index is not valid !=0 {}", index);
    }
    // Must stay ahead of the FormatTable lookup below, which indexes with this value unchecked.
    if (param.DataFormat() >= FormatTable.size()) {
        LOG_ERROR(Lib_AudioOut, "Invalid format");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_FORMAT;
    }
    if (param.Attributes() > 2) {
        LOG_ERROR(Lib_AudioOut, "Invalid format attribute");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_FORMAT;
    }

    State& state = GetState();
    // Held from the search for a free slot until the port is put there, so two threads opening the
    // same type can't be given the same slot.
    std::scoped_lock registry{state.registry_mutex};
    const std::optional<std::size_t> slot = state.table.FreeSlot(slots->first, slots->count);
    if (!slot) {
        LOG_ERROR(Lib_AudioOut, "Error allocated port");
        return ORBIS_AUDIO_OUT_ERROR_PORT_FULL;
    }

    std::shared_ptr<PortOut> port;
    try {
        port = std::make_shared<PortOut>();
        port->user_id = user_id;
        port->type = type;
        port->format = FormatTable[param.DataFormat()];
        port->sample_rate = SampleRate;
        port->frames_per_buffer = length;
        // A new port starts at full volume on every channel until the guest calls
        // sceAudioOutSetVolume.
        port->volumes.fill(UnityVolume);
        port->pad_speaker_mix_level = 11626;
        port->restricted = param.Restricted();
        port->mix_to_main = param.MixToMain();
        if (port->restricted) {
            LOG_INFO(Lib_AudioOut, "Audio port opened with RESTRICTED attribute");
        }
        if (port->mix_to_main) {
            LOG_INFO(Lib_AudioOut, "Audio port opened with MIX_TO_MAIN attribute");
        }
        // The backend receives the port itself, so format, rate and frame count have to be filled
        // in before this call: PortStreamFormat, for one, is computed from them.
        port->backend = state.backend.load(std::memory_order_acquire)->Open(*port);
        if (port->backend == nullptr) {
            LOG_ERROR(Lib_AudioOut, "Failed to open audio port: {}", "Failed to create audio backend");
            return ORBIS_AUDIO_OUT_ERROR_TRANS_EVENT;
        }
    } catch (const std::bad_alloc&) {
        return ORBIS_AUDIO_OUT_ERROR_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        LOG_ERROR(Lib_AudioOut, "Failed to open audio port: {}", e.what());
        return ORBIS_AUDIO_OUT_ERROR_TRANS_EVENT;
    }
    // Allocated with nothrow because it is outside the try block above, so failure shows as null
    // and becomes an out-of-memory error rather than an exception in the guest's call.
    port->sample_buffer.reset(new (std::nothrow) std::byte[port->BufferSize()]);
    if (port->sample_buffer == nullptr) {
        return ORBIS_AUDIO_OUT_ERROR_OUT_OF_MEMORY;
    }

    // The lambda copies the shared pointer, which ties the port's lifetime to the running thread.
    // The sample buffer has to exist by now. Until the port is in the table no guest call can
    // reach it, so at first the thread finds nothing pending.
    port->output_thread.Run([port](std::stop_token stop) { OutputLoop(port, stop); });
    {
        // The output thread is already running and uses the backend under this mutex, so the first
        // volume has to be set under it too.
        std::scoped_lock lock{port->mutex};
        port->backend->SetVolume(port->volumes);
    }
    state.table.Put(*slot, port);
    // The packing that GetPortId and TypeByteAccepted take apart again. For type values up to 127
    // the result is positive, so the guest can tell it from a negative error code.
    const std::uint32_t handle =
        static_cast<std::uint32_t>(*slot) | (type_value << 16) | HandleMagic;
    LOG_INFO(Lib_AudioOut, "opened port_type={}({}) -> port_id={}, handle={:#x}",
             PortTypeName(type), type_value, *slot, handle);
    return static_cast<std::int32_t>(handle);
}

std::int32_t sceAudioOutClose(std::uint32_t handle) {
    LOG_INFO(Lib_AudioOut, "handle = {:#x}", handle);
    std::size_t index = 0;
    if (const std::int32_t error = CheckHandle(
            handle, index, {"Audio out not initialized", "Invalid port id for handle {:#x}"},
            __func__);
        error != ORBIS_OK) {
        return error;
    }
    State& state = GetState();
    // Kept until the thread has ended, so an Open on the freed slot waits for this port's shutdown
    // to finish.
    std::scoped_lock registry{state.registry_mutex};
    // Removes the port from the table first, so later calls on the handle find nothing and a
    // second close gets NOT_OPENED. Calls that already hold the port are turned away by closing
    // below.
    const std::shared_ptr<PortOut> port = state.table.Take(index);
    if (port == nullptr) {
        LOG_ERROR(Lib_AudioOut, "Port wasn't open {}", index);
        return ORBIS_AUDIO_OUT_ERROR_NOT_OPENED;
    }
    {
        std::scoped_lock lock{port->mutex};
        // A buffer that was queued but not yet played is dropped, not drained.
        port->buffer_pending = false;
        port->closing = true;
    }
    port->drain_cv.notify_all();
    // Called without the port's mutex, because the output thread needs that mutex to leave its
    // loop. Joining while holding it would deadlock.
    port->output_thread.Join();
    {
        std::scoped_lock lock{port->mutex};
        // Freed only after the thread that reads it is gone. A guest thread still waiting for room
        // sees closing first and never copies into the missing buffer.
        port->sample_buffer.reset();
    }
    LOG_DEBUG(Lib_AudioOut, "Closed audio port {}", index);
    return ORBIS_OK;
}

// Queues one buffer and blocks while the previous one is still pending. That wait is what holds
// the guest to the pace of the output thread.
std::int32_t sceAudioOutOutput(std::uint32_t handle, const void* ptr) {
    std::size_t index = 0;
    if (const std::int32_t error = CheckHandle(
            handle, index, {"audio is not init", "invalid port id for handle {:#x}"}, __func__);
        error != ORBIS_OK) {
        return error;
    }
    const std::shared_ptr<PortOut> port = OpenPortAt(index, "Port is not opened {}", __func__);
    if (port == nullptr) {
        return ORBIS_AUDIO_OUT_ERROR_NOT_OPENED;
    }
    std::unique_lock lock{port->mutex};
    if (!WaitForRoom(*port, lock)) {
        LOG_DEBUG(Lib_AudioOut, "Port {} closed while waiting for drain", index);
        return ORBIS_AUDIO_OUT_ERROR_NOT_OPENED;
    }
    // Tested after the wait on purpose of the call's contract: a null pointer queues nothing but
    // returns only once the earlier buffer has been taken.
    if (ptr == nullptr) {
        return ORBIS_OK;
    }
    CopyIn(*port, ptr);
    // Counts samples over all channels, so a stereo port with 256 frames returns 512.
    // sceAudioOutOutputs returns frames per port instead.
    return static_cast<std::int32_t>(port->format.num_channels * port->frames_per_buffer);
}

// Queues one buffer on each of several ports as a single step: either every port has room and all
// buffers go in together, or nothing is copied. It first resolves the handles under the table
// lock, then works only on the ports it has collected.
std::int32_t sceAudioOutOutputs(OrbisAudioOutOutputParam* param, std::uint32_t num) {
    if (!Initialized()) {
        LOG_ERROR(Lib_AudioOut, "audio is not init");
        return ORBIS_AUDIO_OUT_ERROR_NOT_INIT;
    }
    // Also the bound for the fixed arrays below, and the guarantee that entries[0] exists.
    if (num == 0 || num > MaxPorts) {
        LOG_ERROR(Lib_AudioOut, "ports is full");
        return ORBIS_AUDIO_OUT_ERROR_PORT_FULL;
    }
    if (param == nullptr) {
        LOG_ERROR(Lib_AudioOut, "invalid pointer");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_POINTER;
    }

    struct Entry {
        std::size_t slot;
        std::shared_ptr<PortOut> port;
        const void* ptr;
    };
    std::array<Entry, MaxPorts> entries{};
    {
        State& state = GetState();
        // Shared, so other readers aren't held up, while the whole list is resolved against one
        // state of the table. The copied pointers keep the ports alive once this lock is gone.
        std::shared_lock table{state.table.lock};
        for (std::uint32_t i = 0; i < num; ++i) {
            const std::uint32_t handle = param[i].handle;
            std::size_t slot = 0;
            if (const std::int32_t error = GetPortId(handle, slot); error != ORBIS_OK) {
                LOG_ERROR(Lib_AudioOut, "invalid port id");
                return error;
            }
            if (!TypeByteAccepted(handle)) {
                LOG_ERROR(Lib_AudioOut, "Invalid port type");
                return ORBIS_AUDIO_OUT_ERROR_INVALID_PORT_TYPE;
            }
            // Handles that differ only in the bits a handle's decoding ignores still name one
            // port, whose lock must not be taken twice.
            for (std::uint32_t j = 0; j < i; ++j) {
                if (entries[j].slot == slot) {
                    LOG_ERROR(Lib_AudioOut, "Duplicate audio handles: {:#x}", handle);
                    return ORBIS_AUDIO_OUT_ERROR_INVALID_PORT;
                }
            }
            if (state.table.ports[slot] == nullptr) {
                LOG_ERROR(Lib_AudioOut, "Port not opened {}", slot);
                return ORBIS_AUDIO_OUT_ERROR_NOT_OPENED;
            }
            entries[i] = Entry{slot, state.table.ports[slot], param[i].ptr};
        }
    }

    // The ports must agree on the buffer length, since the call reports one frame count for all of
    // them.
    const std::uint32_t frames = entries[0].port->frames_per_buffer;
    for (std::uint32_t i = 1; i < num; ++i) {
        if (entries[i].port->frames_per_buffer != frames) {
            LOG_ERROR(Lib_AudioOut, "Invalid port size");
            return ORBIS_AUDIO_OUT_ERROR_INVALID_SIZE;
        }
    }

    // Every caller takes the locks of its ports in ascending slot order, and waits for a port to
    // drain holding no other port's lock: two calls naming the same ports in different orders
    // never hold one each while they wait for the other.
    std::array<std::size_t, MaxPorts> order{};
    // Holds positions in entries, not slots. Entries naming slots 9, 0 and 13 sort to the order 1,
    // 0, 2, while entries itself keeps the guest's order.
    for (std::uint32_t i = 0; i < num; ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.begin() + num,
              [&entries](std::size_t a, std::size_t b) { return entries[a].slot < entries[b].slot; });
    // Each round checks all ports afresh. Having waited for one port proves nothing about the
    // others, as another thread may have filled them while no lock was held.
    while (true) {
        std::array<std::unique_lock<std::mutex>, MaxPorts> locks;
        for (std::uint32_t i = 0; i < num; ++i) {
            // Locked in ascending slot order, but stored at the entry's own position.
            locks[order[i]] = std::unique_lock{entries[order[i]].port->mutex};
        }
        PortOut* busy = nullptr;
        for (std::uint32_t i = 0; i < num && busy == nullptr; ++i) {
            PortOut& port = *entries[i].port;
            // One closing port fails the entire call, and as copying starts only after this pass,
            // none of the other ports has received data.
            if (port.closing) {
                LOG_DEBUG(Lib_AudioOut, "Port closed while waiting for drain");
                return ORBIS_AUDIO_OUT_ERROR_NOT_OPENED;
            }
            // The first busy port is enough, since the next round finds any further one.
            if (port.buffer_pending) {
                busy = &port;
            }
        }
        if (busy == nullptr) {
            // Every port has room: all buffers go in under the same locks.
            for (std::uint32_t i = 0; i < num; ++i) {
                if (entries[i].ptr != nullptr) {
                    CopyIn(*entries[i].port, entries[i].ptr);
                }
            }
            return static_cast<std::int32_t>(frames);
        }
        // All locks go before the wait. Keeping them would stop the other ports' output threads,
        // and keeping the busy port's would mean locking a non-recursive mutex twice below.
        for (std::unique_lock<std::mutex>& lock : locks) {
            if (lock.owns_lock()) {
                lock.unlock();
            }
        }
        std::unique_lock lock{busy->mutex};
        // The result isn't needed: if the port closed meanwhile, the next round sees closing and
        // returns. The lock ends with this round, before all ports are locked again.
        WaitForRoom(*busy, lock);
    }
}

std::int32_t sceAudioOutSetVolume(std::uint32_t handle, std::int32_t flag, const std::int32_t* vol) {
    std::size_t index = 0;
    if (const std::int32_t error =
            CheckHandle(handle, index, {"audio is not init", "invalid port_id"}, __func__);
        error != ORBIS_OK) {
        return error;
    }
    if (vol == nullptr) {
        LOG_ERROR(Lib_AudioOut, "Invalid pointer");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_POINTER;
    }
    const std::int32_t volume = vol[0];
    if (volume > UnityVolume) {
        LOG_ERROR(Lib_AudioOut, "Invalid volume");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_VOLUME;
    }
    return OnOpenPort(index, "Port not opened {}", __func__, [flag, volume](PortOut& port) {
        for (std::size_t i = 0; i < port.volumes.size(); ++i) {
            // Each bit of flag selects the channel of the same number: a flag of 5 changes
            // channels 0 and 2 and leaves the rest at their earlier volume.
            if ((flag & (1 << i)) != 0) {
                port.volumes[i] = volume;
            }
        }
        // The whole set goes to the backend, including unchanged channels, as the gain is derived
        // from all channels in use.
        port.backend->SetVolume(port.volumes);
        return ORBIS_OK;
    });
}

std::int32_t sceAudioOutSetMixLevelPadSpk(std::uint32_t handle, std::int32_t mix_level) {
    LOG_INFO(Lib_AudioOut, "(STUBBED) called");
    std::size_t index = 0;
    // Any type byte other than the pad speaker's is refused, even those that the other calls
    // accept.
    if (const std::int32_t error = CheckHandle(
            handle, index, {"audio is not init", "Invalid port_id", PadSpeakerType}, __func__);
        error != ORBIS_OK) {
        return error;
    }
    if (mix_level > UnityVolume) {
        LOG_ERROR(Lib_AudioOut, "Invalid mix level");
        return ORBIS_AUDIO_OUT_ERROR_INVALID_MIXLEVEL;
    }
    return OnOpenPort(index, "Port not opened", __func__, [mix_level](PortOut& port) {
        port.pad_speaker_mix_level = mix_level;
        return ORBIS_OK;
    });
}

// The time stays that of the last buffer actually handed over: periods in which the output thread
// finds nothing pending don't move it.
std::int32_t sceAudioOutGetLastOutputTime(std::uint32_t handle, std::uint64_t* output_time) {
    return QueryPort(handle, output_time, "Port not opened {}", __func__,
                     [](const PortOut& port) { return port.last_output_time; });
}

std::int32_t sceAudioOutGetPortState(std::uint32_t handle, OrbisAudioOutPortState* state) {
    const std::int32_t result =
        QueryPort(handle, state, "Port is not open {}", __func__, [](const PortOut& port) {
            // Starts out zeroed, so rerouteCounter and flag are reported as 0. The volume of -1
            // stands unless a case below replaces it, which only the pad speaker does.
            OrbisAudioOutPortState filled{};
            filled.volume = -1;
            switch (port.type) {
            case OrbisAudioOutPort::Main:
            case OrbisAudioOutPort::Bgm:
            case OrbisAudioOutPort::Audio3d:
                filled.output = 1;
                // Capped at two, so an eight-channel port reports 2 and a mono port 1.
                filled.channel =
                    static_cast<std::uint8_t>(std::min<std::uint32_t>(port.format.num_channels, 2));
                break;
            case OrbisAudioOutPort::Voice:
            case OrbisAudioOutPort::Personal:
                filled.output = 64;
                filled.channel = 1;
                break;
            case OrbisAudioOutPort::PadSpk:
                filled.output = 4;
                filled.channel = 1;
                filled.volume = 127;
                break;
            case OrbisAudioOutPort::Aux:
                filled.output = 128;
                filled.channel = 0;
                break;
            }
            return filled;
        });
    // The record is read back for the log only on success, because after an error the pointer may
    // be null.
    if (result == ORBIS_OK) {
        LOG_DEBUG(Lib_AudioOut,
                  "called, handle={:#x}, state={}, output={}, channel={}, volume={}, "
                  "rerouteCounter={}, flag={}",
                  handle, fmt::ptr(state), state->output, state->channel, state->volume,
                  state->rerouteCounter, state->flag);
    }
    return result;
}

std::int32_t sceAudioOutGetSystemState(void* state) {
    if (!Initialized()) {
        LOG_ERROR(Lib_AudioOut, "audio is not init");
        return ORBIS_AUDIO_OUT_ERROR_NOT_INIT;
    }
    if (state == nullptr) {
        return ORBIS_AUDIO_OUT_ERROR_INVALID_POINTER;
    }
    // Clears a fixed 32 bytes through an untyped pointer, so the guest's record must be at least
    // that large.
    std::memset(state, 0, 32);
    LOG_DEBUG(Lib_AudioOut, "called");
    return ORBIS_OK;
}

// Needs no earlier sceAudioOutInit, and accepts only a flags value of 0.
std::int32_t sceAudioOutMasteringInit(std::uint32_t flags) {
    LOG_ERROR(Lib_AudioOut, "(STUBBED) called");
    return flags != 0 ? ORBIS_AUDIO_OUT_ERROR_INVALID_FLAG : ORBIS_OK;
}

// Gathers what a stream needs to know of its port. Later members are computed from earlier ones,
// such as guest_buffer_bytes from frame_bytes, so the declaration order in the class matters.
// Adding half the rate rounds the period to the nearest microsecond: 512 frames at 48000 Hz give
// 10667, where plain division would give 10666.
PortStreamFormat::PortStreamFormat(const PortOut& port)
    : frame_bytes{port.format.FrameSize()}, guest_buffer_bytes{frame_bytes *
                                                               port.frames_per_buffer},
      frames{port.frames_per_buffer}, sample_rate{port.sample_rate},
      num_channels{port.format.num_channels}, is_float{port.format.is_float},
      is_std{port.format.is_std}, channel_layout{port.format.channel_layout},
      period_us{(static_cast<std::uint64_t>(frames) * 1'000'000 + sample_rate / 2) / sample_rate} {}

// Polls the user's slider for a stream that is playing, at most once every 50 ms. It returns a
// gain only when that differs from the applied one by more than 0.001. The caller keeps the
// applied value, since nothing here updates it.
std::optional<float> DueGainChange(std::uint64_t& last_check, float channel_gain, float applied) {
    constexpr std::uint64_t CheckIntervalUs = 50'000;
    const std::uint64_t now = ProcessTime();
    if (now - last_check < CheckIntervalUs) {
        return std::nullopt;
    }
    // Moved forward even if the gain turns out unchanged, so the settings aren't read again until
    // the next interval is over.
    last_check = now;
    const float gain = SliderGain() * channel_gain;
    if (std::fabs(gain - applied) <= 0.001f) {
        return std::nullopt;
    }
    return gain;
}

// The counterpart of DueGainChange for a change of the port's volumes, with no interval. Half
// volume with the slider at 50 gives a gain of 0.25.
std::optional<GainChange> VolumeGainChange(const Volumes& volumes, std::uint32_t channels,
                                           float& channel_gain, float applied) {
    // Written back even when no change is reported, so the caller's stored channel gain stays
    // current for later slider checks.
    channel_gain = ChannelGain(volumes, channels);
    const float slider = SliderGain();
    const float gain = channel_gain * slider;
    if (std::fabs(gain - applied) < 0.001f) {
        return std::nullopt;
    }
    return GainChange{gain, slider};
}

void LogUnsupportedChannelCount(bool is_float, std::uint32_t channels) {
    if (is_float) {
        LOG_ERROR(Lib_AudioOut, "Unsupported float channel count: {}", channels);
    } else {
        LOG_ERROR(Lib_AudioOut, "Unsupported S16 channel count: {}", channels);
    }
}

// Keeps output on a schedule of evenly spaced times, sleeping when a buffer comes early. All
// values are microseconds, except the nanoseconds passed to the sleep.
void PaceOutput(std::uint64_t now, std::uint64_t period_us, std::uint64_t& next_output_time) {
    constexpr std::int64_t ScheduleResetUs = 100'000;
    const std::int64_t diff =
        static_cast<std::int64_t>(now) - static_cast<std::int64_t>(next_output_time);
    // More than 100 ms off in either direction means the schedule no longer fits, as after a long
    // pause. It restarts one period from now, without sleeping and without a burst of buffers to
    // catch up.
    if (diff > ScheduleResetUs || diff < -ScheduleResetUs) {
        next_output_time = now + period_us;
        return;
    }
    // Advances from the scheduled time rather than from now, so small delays don't add up: a
    // buffer 2000 us late with a period of 5333 leaves the next one due in 3333.
    next_output_time += period_us;
    if (diff <= -11) {
        // Uses the distance to the old scheduled time and stops 10 us short of it. A buffer that
        // is 500 us early sleeps for 490 us, and one up to 10 us early isn't delayed at all.
        Common::NanoSleep((-diff - 10) * 1000, nullptr, false);
    }
}

// Hands every open port its unchanged volumes again, which gives the backend the occasion to work
// out its gain anew.
void AdjustVolume() {
    if (!Initialized()) {
        return;
    }
    State& state = GetState();
    std::shared_lock table{state.table.lock};
    for (const std::shared_ptr<PortOut>& port : state.table.ports) {
        if (port == nullptr) {
            continue;
        }
        // Only tried, never waited for: an output thread may hold this mutex during playback, and
        // waiting here would keep the table locked as well. A port that is busy is passed over by
        // this call.
        std::unique_lock lock{port->mutex, std::try_to_lock};
        if (lock.owns_lock()) {
            port->backend->SetVolume(port->volumes);
        }
    }
}

// Registered and answered with success; nothing here serves them.

LIB_STUB(Lib_AudioOut, sceAudioDeviceControlGet)
LIB_STUB(Lib_AudioOut, sceAudioDeviceControlSet)
LIB_STUB(Lib_AudioOut, sceAudioOutA3dControl)
LIB_STUB(Lib_AudioOut, sceAudioOutA3dExit)
LIB_STUB(Lib_AudioOut, sceAudioOutA3dInit)
LIB_STUB(Lib_AudioOut, sceAudioOutAttachToApplicationByPid)
LIB_STUB(Lib_AudioOut, sceAudioOutChangeAppModuleState)
LIB_STUB(Lib_AudioOut, sceAudioOutDetachFromApplicationByPid)
LIB_STUB(Lib_AudioOut, sceAudioOutDeviceIdOpen)
LIB_STUB(Lib_AudioOut, sceAudioOutExConfigureOutputMode)
LIB_STUB(Lib_AudioOut, sceAudioOutExGetSystemInfo)
LIB_STUB(Lib_AudioOut, sceAudioOutExPtClose)
LIB_STUB(Lib_AudioOut, sceAudioOutExPtGetLastOutputTime)
LIB_STUB(Lib_AudioOut, sceAudioOutExPtOpen)
LIB_STUB(Lib_AudioOut, sceAudioOutExSystemInfoIsSupportedAudioOutExMode)
LIB_STUB(Lib_AudioOut, sceAudioOutGetFocusEnablePid)
LIB_STUB(Lib_AudioOut, sceAudioOutGetHandleStatusInfo)
LIB_STUB(Lib_AudioOut, sceAudioOutGetInfo)
LIB_STUB(Lib_AudioOut, sceAudioOutGetInfoOpenNum)
LIB_STUB(Lib_AudioOut, sceAudioOutGetSimulatedBusUsableStatusByBusType)
LIB_STUB(Lib_AudioOut, sceAudioOutGetSimulatedHandleStatusInfo)
LIB_STUB(Lib_AudioOut, sceAudioOutGetSimulatedHandleStatusInfo2)
LIB_STUB(Lib_AudioOut, sceAudioOutGetSparkVss)
LIB_STUB(Lib_AudioOut, sceAudioOutInitIpmiGetSession)
LIB_STUB(Lib_AudioOut, sceAudioOutMasteringGetState)
LIB_STUB(Lib_AudioOut, sceAudioOutMasteringSetParam)
LIB_STUB(Lib_AudioOut, sceAudioOutMasteringTerm)
LIB_STUB(Lib_AudioOut, sceAudioOutMbusInit)
LIB_STUB(Lib_AudioOut, sceAudioOutOpenEx)
LIB_STUB(Lib_AudioOut, sceAudioOutPtClose)
LIB_STUB(Lib_AudioOut, sceAudioOutPtGetLastOutputTime)
LIB_STUB(Lib_AudioOut, sceAudioOutPtOpen)
LIB_STUB(Lib_AudioOut, sceAudioOutSetConnections)
LIB_STUB(Lib_AudioOut, sceAudioOutSetConnectionsForUser)
LIB_STUB(Lib_AudioOut, sceAudioOutSetDevConnection)
LIB_STUB(Lib_AudioOut, sceAudioOutSetHeadphoneOutMode)
LIB_STUB(Lib_AudioOut, sceAudioOutSetJediJackVolume)
LIB_STUB(Lib_AudioOut, sceAudioOutSetJediSpkVolume)
LIB_STUB(Lib_AudioOut, sceAudioOutSetMainOutput)
LIB_STUB(Lib_AudioOut, sceAudioOutSetMorpheusParam)
LIB_STUB(Lib_AudioOut, sceAudioOutSetMorpheusWorkingMode)
LIB_STUB(Lib_AudioOut, sceAudioOutSetPortConnections)
LIB_STUB(Lib_AudioOut, sceAudioOutSetPortStatuses)
LIB_STUB(Lib_AudioOut, sceAudioOutSetRecMode)
LIB_STUB(Lib_AudioOut, sceAudioOutSetSparkParam)
LIB_STUB(Lib_AudioOut, sceAudioOutSetSystemDebugState)
LIB_STUB(Lib_AudioOut, sceAudioOutSetUsbVolume)
LIB_STUB(Lib_AudioOut, sceAudioOutSetVolumeDown)
LIB_STUB(Lib_AudioOut, sceAudioOutSparkControlSetEqCoef)
LIB_STUB(Lib_AudioOut, sceAudioOutStartAuxBroadcast)
LIB_STUB(Lib_AudioOut, sceAudioOutStartSharePlay)
LIB_STUB(Lib_AudioOut, sceAudioOutStopAuxBroadcast)
LIB_STUB(Lib_AudioOut, sceAudioOutStopSharePlay)
LIB_STUB(Lib_AudioOut, sceAudioOutSuspendResume)
LIB_STUB(Lib_AudioOut, sceAudioOutSysConfigureOutputMode)
LIB_STUB(Lib_AudioOut, sceAudioOutSysGetHdmiMonitorInfo)
LIB_STUB(Lib_AudioOut, sceAudioOutSysGetSystemInfo)
LIB_STUB(Lib_AudioOut, sceAudioOutSysHdmiMonitorInfoIsSupportedAudioOutMode)
LIB_STUB(Lib_AudioOut, sceAudioOutSystemControlGet)
LIB_STUB(Lib_AudioOut, sceAudioOutSystemControlSet)

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Binds each function to the identifier the guest imports it by. Entries with only two
    // arguments go under libSceAudioOut, and the three-argument form names a different library for
    // the few functions that belong to one. An identifier paired with the wrong function would
    // still compile wherever the signature is accepted, so keep the pairs intact when editing.
    const LibExports add{sym, "libSceAudioOut", 1, "libSceAudioOut"};
    add("tKumjQSzhys", "libSceAudioDeviceControl", sceAudioDeviceControlGet);
    add("5ChfcHOf3SM", "libSceAudioDeviceControl", sceAudioDeviceControlSet);
    add("Iz9X7ISldhs", sceAudioOutA3dControl);
    add("9RVIoocOVAo", sceAudioOutA3dExit);
    add("n7KgxE8rOuE", sceAudioOutA3dInit);
    add("WBAO6-n0-4M", sceAudioOutAttachToApplicationByPid);
    add("O3FM2WXIJaI", sceAudioOutChangeAppModuleState);
    add("s1--uE9mBFw", sceAudioOutClose);
    add("ol4LbeTG8mc", sceAudioOutDetachFromApplicationByPid);
    add("cx2dYFbzIAg", "libSceAudioOutDeviceService", sceAudioOutDeviceIdOpen);
    add("r1V9IFEE+Ts", sceAudioOutExConfigureOutputMode);
    add("wZakRQsWGos", sceAudioOutExGetSystemInfo);
    add("xjjhT5uw08o", sceAudioOutExPtClose);
    add("DsST7TNsyfo", sceAudioOutExPtGetLastOutputTime);
    add("4UlW3CSuCa4", sceAudioOutExPtOpen);
    add("Xcj8VTtnZw0", sceAudioOutExSystemInfoIsSupportedAudioOutExMode);
    add("I3Fwcmkg5Po", sceAudioOutGetFocusEnablePid);
    add("Y3lXfCFEWFY", sceAudioOutGetHandleStatusInfo);
    add("-00OAutAw+c", sceAudioOutGetInfo);
    add("RqmKxBqB8B4", sceAudioOutGetInfoOpenNum);
    add("Ptlts326pds", sceAudioOutGetLastOutputTime);
    add("GrQ9s4IrNaQ", sceAudioOutGetPortState);
    add("c7mVozxJkPU", sceAudioOutGetSimulatedBusUsableStatusByBusType);
    add("pWmS7LajYlo", sceAudioOutGetSimulatedHandleStatusInfo);
    add("oPLghhAWgMM", sceAudioOutGetSimulatedHandleStatusInfo2);
    add("5+r7JYHpkXg", sceAudioOutGetSparkVss);
    add("R5hemoKKID8", sceAudioOutGetSystemState);
    add("JfEPXVxhFqA", sceAudioOutInit);
    add("n16Kdoxnvl0", sceAudioOutInitIpmiGetSession);
    add("r+qKw+ueD+Q", sceAudioOutMasteringGetState);
    add("xX4RLegarbg", sceAudioOutMasteringInit);
    add("4055yaUg3EY", sceAudioOutMasteringSetParam);
    add("RVWtUgoif5o", sceAudioOutMasteringTerm);
    add("-LXhcGARw3k", sceAudioOutMbusInit);
    add("ekNvsT22rsY", sceAudioOutOpen);
    add("qLpSK75lXI4", sceAudioOutOpenEx);
    add("QOQtbeDqsT4", sceAudioOutOutput);
    add("w3PdaSTSwGE", sceAudioOutOutputs);
    add("MapHTgeogbk", sceAudioOutPtClose);
    add("YZaq+UKbriQ", sceAudioOutPtGetLastOutputTime);
    add("xyT8IUCL3CI", sceAudioOutPtOpen);
    add("o4OLQQqqA90", sceAudioOutSetConnections);
    add("QHq2ylFOZ0k", sceAudioOutSetConnectionsForUser);
    add("r9KGqGpwTpg", sceAudioOutSetDevConnection);
    add("08MKi2E-RcE", sceAudioOutSetHeadphoneOutMode);
    add("18IVGrIQDU4", sceAudioOutSetJediJackVolume);
    add("h0o+D4YYr1k", sceAudioOutSetJediSpkVolume);
    add("KI9cl22to7E", sceAudioOutSetMainOutput);
    add("wVwPU50pS1c", sceAudioOutSetMixLevelPadSpk);
    add("eeRsbeGYe20", sceAudioOutSetMorpheusParam);
    add("IZrItPnflBM", sceAudioOutSetMorpheusWorkingMode);
    add("Gy0ReOgXW00", sceAudioOutSetPortConnections);
    add("oRBFflIrCg0", sceAudioOutSetPortStatuses);
    add("ae-IVPMSWjU", sceAudioOutSetRecMode);
    add("d3WL2uPE1eE", sceAudioOutSetSparkParam);
    add("7UsdDOEvjlk", "libSceDbgAudioOut", sceAudioOutSetSystemDebugState);
    add("X7Cfsiujm8Y", sceAudioOutSetUsbVolume);
    add("b+uAV89IlxE", sceAudioOutSetVolume);
    add("rho9DH-0ehs", sceAudioOutSetVolumeDown);
    add("Mt7JB3lOyJk", "libSceAudioOutSparkControl", sceAudioOutSparkControlSetEqCoef);
    add("I91P0HAPpjw", sceAudioOutStartAuxBroadcast);
    add("uo+eoPzdQ-s", sceAudioOutStartSharePlay);
    add("AImiaYFrKdc", sceAudioOutStopAuxBroadcast);
    add("teCyKKZPjME", sceAudioOutStopSharePlay);
    add("95bdtHdNUic", sceAudioOutSuspendResume);
    add("oRJZnXxok-M", sceAudioOutSysConfigureOutputMode);
    add("Tf9-yOJwF-A", sceAudioOutSysGetHdmiMonitorInfo);
    add("y2-hP-KoTMI", sceAudioOutSysGetSystemInfo);
    add("YV+bnMvMfYg", sceAudioOutSysHdmiMonitorInfoIsSupportedAudioOutMode);
    add("JEHhANREcLs", sceAudioOutSystemControlGet);
    add("9CHWVv6r3Dg", sceAudioOutSystemControlSet);
}

} // namespace Libraries::AudioOut
