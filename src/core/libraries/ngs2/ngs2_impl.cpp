// Systems, racks and voices: the live objects behind the game's handles, their creation and
// teardown, and voice control.
#include "core/libraries/ngs2/ngs2_impl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "core/memory.h"

namespace Libraries::Ngs2 {

namespace {

// Every live object that a handle may name, by the object word its handles carry. A handle's
// memory belongs to the game and may hold anything: it leads to an object only through here.
struct Registered {
    // The same object word could name an object of another kind, so FindHandle compares this with
    // the kind the caller asked for and turns a mismatch down.
    u32 kind = 0;
    // Holds shared pointers to the system and, for racks and voices, to the rack. A thread that
    // copied them out through FindHandle keeps both in memory while another thread tears them
    // down. The voice pointer is plain and is good for as long as the rack beside it.
    Ngs2Object object;
};

struct Registry {
    // Held for one map operation at a time. Rack creation and the teardowns take it while they
    // hold a system's mutex, so code that holds this one must not go on to lock a system, or the
    // two orders can deadlock.
    std::mutex mutex;
    std::unordered_map<u64, Registered> objects;
};

Registry& TheRegistry() {
    // Never destroyed: game threads may still call in while the process ends.
    static Registry* const registry = new Registry();
    return *registry;
}

u64 Key(const void* object) {
    return reinterpret_cast<u64>(object);
}

void Register(u32 kind, const void* object, Ngs2Object entry) {
    Registry& registry = TheRegistry();
    std::scoped_lock lock{registry.mutex};
    // Assignment through the index replaces an entry that has the same address, so a fresh object
    // can't be reached under the kind of an earlier one.
    registry.objects[Key(object)] = Registered{kind, std::move(entry)};
}

void Unregister(const void* object) {
    Registry& registry = TheRegistry();
    std::scoped_lock lock{registry.mutex};
    registry.objects.erase(Key(object));
}

// Loads a field at a byte offset, whatever its alignment. It checks nothing: the range must have
// passed CanRead before.
template <typename T>
T Read(const u8* at, std::size_t offset) {
    return Common::Load<T>(at + offset);
}

template <typename T>
T ReadGuest(u64 address) {
    return Common::Load<T>(reinterpret_cast<const void*>(address));
}

// Zero is turned down here, so callers can hand in an unset pointer field as it stands.
bool CanRead(u64 address, u64 size) {
    return address != 0 && Core::GuestCanRead(reinterpret_cast<const void*>(address), size);
}

bool CanWrite(u64 address, u64 size) {
    return address != 0 && Core::GuestCanWrite(reinterpret_cast<void*>(address), size);
}

// Rounds up to a multiple of 8: 0x1001 becomes 0x1008, while 0x1008 stays. The start of a handle
// may thus lie behind the address the game gave, which is why the sizes asked of the game include
// HandleAlignSlack. Close to the top of the address range the sum wraps to a small number;
// CheckHandleMemory tests for that before it uses the result.
u64 AlignHandle(u64 address) {
    return (address + 7) & ~u64{7};
}

bool ValidRate(u32 rate) {
    constexpr std::array<u32, 10> rates{11025, 12000, 22050, 24000,  44100,
                                        48000, 88200, 96000, 176400, 192000};
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

// Accepts multiples of 64 from 64 to 1024. The unsigned subtraction tests both ends at once: 0 -
// 64 wraps to 4294967232 and is refused, 1024 - 64 is 960 and passes. 100 is within the range but
// fails the second test, as 100 & 63 is 36.
bool BadGrain(u32 value) {
    return value - 64 > 960 || (value & 63) != 0;
}

// Brings a count from the game into 1 to 8: 0 becomes 1 and 12 becomes 8. The per-voice buffers
// are laid out for eight channels, so loops over the result stay inside them. DelayBlock uses it
// for its number of taps too.
u32 ClampChannels(u32 count) {
    return count == 0 ? 1 : std::min<u32>(count, 8);
}

// What the rack build reads of the game's rack option.
struct RackOptionView {
    // Stays false when the game passes no option; the creation then builds one voice with one
    // matrix and one port.
    bool present = false;
    u32 maxVoices = 1;
    u32 maxMatrices = 1;
    u32 maxPorts = 1;
    u32 reverbBufferSize = 1;
    // Set by the first delay module in a custom rack's list. The two limits below keep their
    // defaults if that module brings no readable configuration.
    bool hasDelay = false;
    u32 delayMaxChannels = 8;
    float delayMaxDelay = MaxDelayMilliseconds;
};

constexpr u64 RackOptionMinSize = 128;
constexpr u64 RackOptionModulesOffset = 144;
constexpr u64 RackModuleSize = 40;
// Longer module lists are cut here, so a huge count in the option can't turn into a huge read: at
// most 24 entries of 40 bytes, 960 bytes, are looked at.
constexpr u32 RackModulesLooked = 24;

// Reads the option; 0, or the error that refuses it.
s32 ReadRackOption(const void* option, u32 rackId, RackOptionView& view) {
    // No option is not an error: the view keeps its defaults.
    if (option == nullptr) {
        return 0;
    }
    const u64 address = reinterpret_cast<u64>(option);
    // The size field is the first 8 bytes, so just these are checked before it is read. The rest
    // is checked once the rack id tells how far the reads below will go.
    if (!CanRead(address, 8)) {
        LOG_ERROR(Lib_Ngs2, "Rack option {:#x} is not in mapped memory", address);
        return ORBIS_NGS2_ERROR_INVALID_OPTION_ADDRESS;
    }
    if (ReadGuest<u64>(address) < RackOptionMinSize) {
        return ORBIS_NGS2_ERROR_INVALID_OPTION_SIZE;
    }
    // The end of the last field read: the port count at 44 ends at 48, the custom rack's module
    // count at 136 ends at 140. A new field further back needs a larger number here, since Read
    // checks nothing itself.
    const u64 read = rackId == RackReverb || rackId == RackCustom ? 140 : 48;
    if (!CanRead(address, read)) {
        LOG_ERROR(Lib_Ngs2, "Rack option {:#x} is not in mapped memory", address);
        return ORBIS_NGS2_ERROR_INVALID_OPTION_ADDRESS;
    }
    const u8* const at = static_cast<const u8*>(option);
    view.present = true;
    view.maxVoices = Read<u32>(at, 32);
    view.maxMatrices = Read<u32>(at, 40);
    // More than 16 ports are cut to 16 without an error, whereas too many voices or matrices
    // refuse the option further down. ApplyBlock compares port numbers with this count before it
    // touches a port.
    view.maxPorts = std::min<u32>(Read<u32>(at, 44), 16);
    if (rackId == RackReverb) {
        view.reverbBufferSize = Read<u32>(at, 132);
    }
    if (rackId == RackCustom) {
        const u32 modules = std::min(Read<u32>(at, 136), RackModulesLooked);
        if (modules > 0 && !CanRead(address + RackOptionModulesOffset, modules * RackModuleSize)) {
            LOG_ERROR(Lib_Ngs2, "Rack option {:#x}: module list is not in mapped memory", address);
            return ORBIS_NGS2_ERROR_INVALID_OPTION_ADDRESS;
        }
        for (u32 i = 0; i < modules; ++i) {
            const u8* const module = at + RackOptionModulesOffset + i * RackModuleSize;
            // The id is at offset 8 of an entry and the address of its configuration at 0. Entries
            // of other modules are passed over, and the search ends at the first delay.
            if (Read<u32>(module, 8) != DelayModuleId) {
                continue;
            }
            view.hasDelay = true;
            const u64 config = Read<u64>(module, 0);
            // An unreadable configuration doesn't fail the rack: it still gets its delay, with 8
            // as the tap limit and the longest delay time. The time is taken raw here and goes
            // through BoundedDelay before it sizes anything.
            if (config != 0 && CanRead(config, 16)) {
                view.delayMaxChannels = ReadGuest<u32>(config + 8);
                view.delayMaxDelay = ReadGuest<float>(config + 12);
            } else if (config != 0) {
                LOG_WARNING(Lib_Ngs2,
                            "Delay configuration {:#x} is not in mapped memory; "
                            "defaults used",
                            config);
            }
            break;
        }
    }
    // Both limits are tested here, before anything is allocated, and they bound the factors that
    // RackBuildBytes multiplies.
    if (view.maxVoices > MaxRackVoices) {
        LOG_ERROR(Lib_Ngs2, "Rack option asks for {} voices; at most {} are built", view.maxVoices,
                  MaxRackVoices);
        return ORBIS_NGS2_ERROR_INVALID_OPTION_SIZE;
    }
    if (view.maxMatrices > MaxVoiceMatrices) {
        LOG_ERROR(Lib_Ngs2, "Rack option asks for {} matrices per voice; at most {} are built",
                  view.maxMatrices, MaxVoiceMatrices);
        return ORBIS_NGS2_ERROR_INVALID_OPTION_SIZE;
    }
    return 0;
}

u32 EarlyRingLength(u32 reverbBufferSize) {
    return reverbBufferSize == 1 ? 14400 : 4800;
}

// Combs and all-passes at their longest, for the rings built with a reverb state.
u32 CombLength(u32 sampleRate, float milliseconds) {
    // Rounds to the nearest sample, then sets the lowest bit so that the length is odd. At 48000
    // Hz, 22.01 ms is 1056.48 samples, which rounds to 1056 and becomes 1057.
    return static_cast<u32>(static_cast<float>(sampleRate) * milliseconds * 0.001f + 0.5f) | 1u;
}

u32 AllPassLength(u32 sampleRate, float milliseconds) {
    // Rounded like the combs but not made odd: 11.58 ms at 48000 Hz is 555.84 samples and gives
    // 556.
    return static_cast<u32>(static_cast<float>(sampleRate) * milliseconds * 0.001f + 0.5f);
}

constexpr std::array<float, 16> CombMilliseconds{22.01f, 23.25f, 24.75f, 26.60f, 28.25f, 29.63f,
                                                 31.06f, 32.44f, 33.69f, 34.95f, 36.29f, 37.65f,
                                                 38.99f, 40.35f, 41.67f, 43.05f};
constexpr std::array<float, 4> AllPassMilliseconds{11.58f, 9.19f, 7.10f, 4.69f};

// The samples all sixteen combs need together. MakeReverbState allocates this much and
// RackBuildBytes counts it, so both follow a change in the table.
u64 CombRingLength(u32 sampleRate) {
    u64 total = 0;
    for (const float t : CombMilliseconds) {
        total += CombLength(sampleRate, t);
    }
    return total;
}

// The four all-passes together: at 48000 Hz 556 + 441 + 341 + 225 = 1563 samples. Each ring in the
// reverb state's `allPassRing` gets this length.
u64 AllPassRingLength(u32 sampleRate) {
    u64 total = 0;
    for (const float t : AllPassMilliseconds) {
        total += AllPassLength(sampleRate, t);
    }
    return total;
}

// Frames for one channel of the delay ring, by the same formula as in RenderDelay, which allocates
// the ring later; the two must change together or the budget no longer matches the memory used. At
// 48000 Hz, 100 ms gives 4800 frames, while 1 ms gives 48 and is raised to the grain length, since
// a whole grain is written per render.
u64 DelayRingFrames(u32 sampleRate, u32 numGrainSamples, float maxDelay) {
    const u64 frames = TruncToCount(0.001 * static_cast<double>(BoundedDelay(maxDelay)) *
                                        static_cast<double>(sampleRate) +
                                    0.5);
    return std::max<u64>(frames, numGrainSamples);
}

void ResetPorts(Ngs2Voice& voice) {
    voice.ports.fill(Ngs2Port{});
}

// Drops the points and leaves the level at 1, so that a voice without an envelope plays at full
// level.
void ResetEnvelope(Ngs2Voice& voice) {
    voice.envelopePoints = {};
    voice.numAttackPoints = 0;
    voice.numReleasePoints = 0;
    voice.envelopeEnabled = false;
    voice.pointIndex = 0;
    voice.segmentPosition = 0;
    voice.segmentStart = 0.0f;
    voice.releasing = false;
    voice.envelopeLevel = 1.0f;
}

// Clears the ports of the system's remaining voices that lead into `rack`.
void DisconnectFrom(Ngs2System& system, const Ngs2Rack& rack) {
    // Ports hold plain pointers to voices. Those voices sit in one array, so a port leads into the
    // rack exactly when its pointer lies from the first voice up to, but not including, the end.
    // Without this pass a later render could follow a pointer into a rack that has been freed.
    const Ngs2Voice* const first = rack.voices.data();
    const Ngs2Voice* const end = first + rack.voices.size();
    for (const std::shared_ptr<Ngs2Rack>& other : system.racks) {
        for (Ngs2Voice& voice : other->voices) {
            for (Ngs2Port& port : voice.ports) {
                if (port.destination >= first && port.destination < end) {
                    port.destination = nullptr;
                }
            }
        }
    }
}

// Removes the rack from its system and from the registry (the system's mutex held).
void RackTeardownLocked(Ngs2System& system, const std::shared_ptr<Ngs2Rack>& rack) {
    // Comes first so that DisconnectFrom walks the racks that remain. `rack` must not be a
    // reference to an element of `system.racks`, as this call moves and destroys elements there;
    // the callers pass a pointer held elsewhere.
    std::erase(system.racks, rack);
    DisconnectFrom(system, *rack);
    // The voices have entries of their own, and each holds a share of the rack and the system. One
    // left behind would keep both in memory and the voice reachable through its handle.
    for (const Ngs2Voice& voice : rack->voices) {
        Unregister(&voice);
    }
    Unregister(rack.get());
    // For threads that looked the rack up before its entries went: they hold it in memory still,
    // and they test this flag once they get the system's mutex.
    rack->alive = false;
    // Decoders, sampler, reverb and delay states go with the voices; the memory itself with the
    // last holder of the rack, which no handle reaches any more.
    for (Ngs2Voice& voice : rack->voices) {
        voice.samplerState.reset();
        voice.reverbState.reset();
        voice.delayState.reset();
        voice.inputBuffer = {};
        voice.matrices = {};
    }
}

// Each of these lets its warning through once in the life of the process, as a game may repeat the
// cause many times a second.
std::atomic_flag g_warned_cross_system;
std::atomic_flag g_warned_queue_full;

} // namespace

// Calls a function of the game that takes the buffer record, and returns its result as it is. The
// check covers the first byte, enough to catch an address that isn't mapped at all.
s32 CallBufferCallback(u64 function, Ngs2BufferInfo* info) {
    if (!CanRead(function, 1)) {
        LOG_ERROR(Lib_Ngs2, "Buffer callback {:#x} is not in mapped memory; not called", function);
        return ORBIS_NGS2_ERROR_INVALID_BUFFER_ALLOCATOR;
    }
    return reinterpret_cast<s32 (*)(Ngs2BufferInfo*)>(function)(info);
}

float BoundedDelay(float milliseconds) {
    // Written as a negated comparison so that NaN, for which every comparison is false, enters the
    // branch too. NaN becomes the longest delay, a negative time becomes 0, and larger values are
    // cut to the maximum.
    if (!(milliseconds >= 0.0f)) {
        return std::isnan(milliseconds) ? MaxDelayMilliseconds : 0.0f;
    }
    return std::min(milliseconds, MaxDelayMilliseconds);
}

// NaN becomes the lower bound. It needs its own test, since both comparisons below are false for
// it and it would pass through into filter and gain state.
float ClampFloat(float value, float low, float high) {
    if (std::isnan(value)) {
        return low;
    }
    return value < low ? low : (value > high ? high : value);
}

// Converting a double that doesn't fit the target integer is undefined in C++, so the ends are
// handled first: NaN, zero and negatives give 0, and 4294967295 or more gives the largest u32.
// Between them the fraction is cut: 4800.5 gives 4800. Callers that want rounding add 0.5 first.
u32 TruncToCount(double value) {
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= 4294967295.0) {
        return std::numeric_limits<u32>::max();
    }
    return static_cast<u32>(value);
}

// Adds up what one voice of the rack can take and multiplies by the voices, or answers nothing
// above MaxRackBytes. RackSetup calls it before it allocates, so an excessive option ends in an
// error code and not in a failed allocation. It must be kept in step with the buffers that
// RackSetup, SamplerSetup, MakeReverbState and RenderDelay allocate.
std::optional<u64> RackBuildBytes(u32 sampleRate, u32 numGrainSamples, u32 rackId, u32 voices,
                                  u32 matrices, u32 earlyRingLength, bool hasDelay,
                                  float maxDelay) {
    const u64 grain = numGrainSamples;
    u64 perVoice = sizeof(Ngs2Voice) + u64{matrices} * sizeof(Ngs2Matrix);
    if (rackId == RackSampler) {
        // Counts the FIFO for eight channels, although it is allocated later, in SamplerSetup, for
        // the channels of the waveform. The channel count isn't known when the rack is made, so
        // the budget takes the largest.
        perVoice += sizeof(Ngs2SamplerState) + u64{8} * FifoChannelFrames * sizeof(float);
    } else {
        perVoice += grain * 8 * sizeof(float);
    }
    if (rackId == RackReverb) {
        perVoice += sizeof(Ngs2ReverbState) + (earlyRingLength + CombRingLength(sampleRate) +
                                               8 * AllPassRingLength(sampleRate) + 22 * grain) *
                                                  sizeof(float);
    }
    if (rackId == RackCustom && hasDelay) {
        perVoice +=
            sizeof(Ngs2DelayState) +
            (8 * DelayRingFrames(sampleRate, numGrainSamples, maxDelay) + grain) * sizeof(float);
    }
    const u64 total = perVoice * voices;
    if (total > MaxRackBytes) {
        return std::nullopt;
    }
    return total;
}

// The rings start out silent, at their longest lengths for this sample rate, so later parameter
// changes needn't allocate.
std::unique_ptr<Ngs2ReverbState> MakeReverbState(u32 sampleRate, u32 earlyRingLength) {
    auto state = std::make_unique<Ngs2ReverbState>();
    state->earlyRing.assign(earlyRingLength, 0.0f);
    state->combRing.assign(CombRingLength(sampleRate), 0.0f);
    for (std::vector<float>& ring : state->allPassRing) {
        ring.assign(AllPassRingLength(sampleRate), 0.0f);
    }
    state->earlyLevel = 1.0f;
    state->lateLevel = 1.0f;
    state->hfBypassMask = 8;
    state->hfCoefficients = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    return state;
}

// Turns an address from the game into a live object, in two steps. The head in game memory must be
// readable, name its own address and have the right kind; this catches copied, zeroed and stray
// handles. Its object word then serves merely as a key into the registry and is never used as a
// pointer. The result shares ownership but says nothing of `alive`, which callers test under the
// system's mutex.
std::optional<Ngs2Object> FindHandle(u64 handle, u32 kind) {
    if (handle == 0 || !CanRead(handle, sizeof(Ngs2Handle))) {
        return std::nullopt;
    }
    const Ngs2Handle head = ReadGuest<Ngs2Handle>(handle);
    if (head.self != handle || head.kind != kind || head.object == 0) {
        return std::nullopt;
    }
    Registry& registry = TheRegistry();
    std::scoped_lock lock{registry.mutex};
    const auto it = registry.objects.find(head.object);
    if (it == registry.objects.end() || it->second.kind != kind) {
        return std::nullopt;
    }
    return it->second.object;
}

// Logs the handle and picks the error code for the kind that was asked for, so callers can return
// the result directly.
s32 HandleReportInvalid(u64 handle, u32 kind) {
    switch (kind) {
    case 1:
        LOG_ERROR(Lib_Ngs2, "Invalid system handle {}", handle);
        return ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE;
    case 2:
        LOG_ERROR(Lib_Ngs2, "Invalid rack handle {}", handle);
        return ORBIS_NGS2_ERROR_INVALID_RACK_HANDLE;
    case 4:
        LOG_ERROR(Lib_Ngs2, "Invalid voice handle {}", handle);
        return ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE;
    case 8:
        LOG_ERROR(Lib_Ngs2, "Invalid report handle {}", handle);
        return ORBIS_NGS2_ERROR_INVALID_REPORT_HANDLE;
    default:
        LOG_ERROR(Lib_Ngs2, "Invalid handle {}", handle);
        return ORBIS_NGS2_ERROR_INVALID_HANDLE;
    }
}

// Checks in a fixed order, so with several bad values the game gets the error of the first:
// largest grain, grain, then rate. A null option stands for 512, 256 and 48000, which pass.
s32 SystemSetupCore(const Ngs2SystemOption* option) {
    const u32 maxGrain = option != nullptr ? option->maxGrainSamples : 512;
    const u32 numGrain = option != nullptr ? option->numGrainSamples : 256;
    const u32 rate = option != nullptr ? option->sampleRate : 48000;
    if (BadGrain(maxGrain)) {
        LOG_ERROR(Lib_Ngs2, "Invalid system option (maxGrainSamples={},x64)", maxGrain);
        return ORBIS_NGS2_ERROR_INVALID_MAX_GRAIN_SAMPLES;
    }
    if (BadGrain(numGrain)) {
        LOG_ERROR(Lib_Ngs2, "Invalid system option (numGrainSamples={},x64)", numGrain);
        return ORBIS_NGS2_ERROR_INVALID_NUM_GRAIN_SAMPLES;
    }
    if (!ValidRate(rate)) {
        LOG_ERROR(Lib_Ngs2, "Invalid system option(sampleRate={}:44.1/48kHz series)", rate);
        return ORBIS_NGS2_ERROR_INVALID_SAMPLE_RATE;
    }
    return 0;
}

// An error line under `function`, for a check made on that caller's behalf.
template <typename... Args>
void LogErrorFor(const char* function, fmt::format_string<Args...> format, Args&&... args) {
    // Tested first so that no line is formatted when errors are switched off for this class. The
    // function name comes from the caller, while file and line are those of this helper.
    if (Common::Log::IsEnabled(Common::Log::Class::Lib_Ngs2, Common::Log::Level::Error)) {
        Common::Log::FmtLogMessage(Common::Log::Class::Lib_Ngs2, Common::Log::Level::Error,
                                   __FILE__, __LINE__, function, format,
                                   std::forward<Args>(args)...);
    }
}

// The handle memory the game gives a system or rack (`what`, in lines logged under `function`):
// set, of at least `required` bytes, and `handleBytes` writable from its aligned start, which
// goes to `at`.
s32 CheckHandleMemory(const char* function, const char* what, const Ngs2BufferInfo& bufferInfo,
                      u64 required, u64 handleBytes, u64& at) {
    if (bufferInfo.hostBuffer == 0) {
        LogErrorFor(function, "Invalid {} buffer address ({})", what,
                    static_cast<const void*>(nullptr));
        return ORBIS_NGS2_ERROR_INVALID_BUFFER_ADDRESS;
    }
    // Compares the size as the game gave it with a requirement that includes the alignment slack,
    // before the start is moved.
    if (bufferInfo.hostBufferSize < required) {
        LogErrorFor(function, "Invalid {} buffer size ({}<{}[byte])", what,
                    bufferInfo.hostBufferSize, required);
        return ORBIS_NGS2_ERROR_INVALID_BUFFER_SIZE;
    }
    at = AlignHandle(bufferInfo.hostBuffer);
    // The first test keeps address plus size from wrapping past the top of the address range. It
    // has to come before CanWrite, because a wrapped `at` would be a low address unrelated to the
    // buffer.
    if (bufferInfo.hostBuffer > ~u64{0} - required || !CanWrite(at, handleBytes)) {
        LogErrorFor(function, "Invalid {} buffer address ({:#x}): not writable memory", what,
                    bufferInfo.hostBuffer);
        return ORBIS_NGS2_ERROR_INVALID_BUFFER_ADDRESS;
    }
    return 0;
}

// Serves both the size query and the creation. With a null `outHandle` it checks the option,
// writes the needed size to `bufferInfo` and builds nothing. Otherwise `bufferInfo` describes the
// game's memory and the system is built. It is dereferenced on both paths, so callers must pass a
// valid record.
s32 SystemSetup(const Ngs2SystemOption* option, Ngs2BufferInfo* bufferInfo, u64 freeCallback,
                u64* outHandle) {
    Ngs2SystemOption copy{};
    if (option != nullptr) {
        if (!CanRead(reinterpret_cast<u64>(option), sizeof(Ngs2SystemOption))) {
            LOG_ERROR(Lib_Ngs2, "Invalid system option address {}", fmt::ptr(option));
            return ORBIS_NGS2_ERROR_INVALID_OPTION_ADDRESS;
        }
        // The option is copied once, and the checks and the build both use the copy. The game
        // can't change a value between its check and its use.
        std::memcpy(&copy, option, sizeof(copy));
        if (copy.size != sizeof(Ngs2SystemOption)) {
            LOG_ERROR(Lib_Ngs2, "Invalid system option size ({})", copy.size);
            return ORBIS_NGS2_ERROR_INVALID_OPTION_SIZE;
        }
        if (const s32 error = SystemSetupCore(&copy); error != 0) {
            return error;
        }
    }
    constexpr u64 required = HandleHeadSize + HandleAlignSlack;
    if (outHandle == nullptr) {
        // The address is zeroed because it is for the game to fill in once it has allocated this
        // many bytes.
        bufferInfo->hostBuffer = 0;
        bufferInfo->hostBufferSize = required;
        std::fill(std::begin(bufferInfo->reserved), std::end(bufferInfo->reserved), 0);
        return 0;
    }
    u64 at = 0;
    if (const s32 error =
            CheckHandleMemory(__func__, "system", *bufferInfo, required, HandleHeadSize, at);
        error != 0) {
        return error;
    }

    auto system = std::make_shared<Ngs2System>();
    system->sampleRate = option != nullptr ? copy.sampleRate : 48000;
    system->numGrainSamples = option != nullptr ? copy.numGrainSamples : 256;
    // Eight channels of one grain each, one after the other, the layout RenderDelay writes.
    system->mixBuffer.assign(std::size_t{system->numGrainSamples} * 8, 0.0f);
    system->envelopeBuffer.assign(system->numGrainSamples, 1.0f);
    system->decodeBuffer.assign(2048, 0.0f);

    Ngs2HandleRecord record{};
    record.head = {at, Key(system.get()), KindSystem, 0};
    // Keeps the buffer as the game described it, with the unaligned address. The release hands
    // this record back, and the game's free function needs the address it once allocated.
    record.bufferInfo = *bufferInfo;
    record.freeCallback = freeCallback;
    // From here the registry's entry keeps the system alive; the local pointer ends with this
    // function. Registering before the handle is written means a handle the game can see already
    // leads somewhere.
    Register(KindSystem, system.get(), Ngs2Object{system, nullptr, nullptr});
    std::memcpy(reinterpret_cast<void*>(at), &record, sizeof(record));
    *outHandle = at;
    return 0;
}

// After a teardown: the handle memory zeroed, the game's free function called with the record
// of the creation, and the record handed out.
s32 FinishRelease(u64 handle, u64 handleBytes, const Ngs2HandleRecord& record,
                  Ngs2BufferInfo* outBufferInfo) {
    // Zeroing makes a stale copy of the handle fail FindHandle at its head. It must happen before
    // the callback, after which the memory may be freed or in use for something else. The check is
    // repeated because the game may have unmapped the memory since the creation.
    if (CanWrite(handle, handleBytes)) {
        std::memset(reinterpret_cast<void*>(handle), 0, handleBytes);
    }
    // The callback gets a copy, and the same copy goes to `outBufferInfo`, so changes the callback
    // makes in it reach the caller.
    Ngs2BufferInfo info = record.bufferInfo;
    if (record.freeCallback != 0) {
        CallBufferCallback(record.freeCallback, &info);
    }
    if (outBufferInfo != nullptr) {
        if (CanWrite(reinterpret_cast<u64>(outBufferInfo), sizeof(info))) {
            *outBufferInfo = info;
        } else {
            LOG_ERROR(Lib_Ngs2, "Buffer info {} is not writable memory", fmt::ptr(outBufferInfo));
        }
    }
    return 0;
}

// The release of a system or rack handle of `kind`: under the system's
// lock, while the system and the rack the handle names live and its head can be read, the record
// of the creation is read and `teardown` runs, answering how many bytes of handle memory the
// object had; then FinishRelease.
template <typename Teardown>
s32 ReleaseHandle(u64 handle, u32 kind, Ngs2BufferInfo* outBufferInfo,
                  Teardown teardown) {
    // Keeps a share of the system until this function returns. The teardown may remove the last
    // registry entry, and without this share the mutex locked below would be destroyed while held.
    const std::optional<Ngs2Object> found = FindHandle(handle, kind);
    if (!found) {
        return HandleReportInvalid(handle, kind);
    }
    Ngs2System& system = *found->system;
    Ngs2HandleRecord record{};
    u64 handleBytes = 0;
    {
        std::scoped_lock lock{system.mutex};
        // Two threads can both find the same handle before either has the lock. The first tears
        // the object down; the second sees the cleared flag here and reports an invalid handle, so
        // neither the teardown nor the free callback runs twice. `rack` is null for a system
        // handle.
        if (!system.alive || (found->rack != nullptr && !found->rack->alive) ||
            !CanRead(handle, HandleHeadSize)) {
            return HandleReportInvalid(handle, kind);
        }
        std::memcpy(&record, reinterpret_cast<const void*>(handle), sizeof(record));
        handleBytes = teardown(system, *found);
    }
    // Runs with the lock released, as it may call into the game, and the game's function may call
    // back into this library.
    return FinishRelease(handle, handleBytes, record, outBufferInfo);
}

s32 SystemRelease(u64 systemHandle, Ngs2BufferInfo* outBufferInfo) {
    return ReleaseHandle(systemHandle, KindSystem, outBufferInfo,
                         [](Ngs2System& system, const Ngs2Object&) {
                             // A copy, since RackTeardownLocked erases from `system.racks` and
                             // would otherwise change the list under this loop. The copied
                             // pointers also keep each rack in memory during its teardown.
                             const std::vector<std::shared_ptr<Ngs2Rack>> racks = system.racks;
                             for (const std::shared_ptr<Ngs2Rack>& rack : racks) {
                                 RackTeardownLocked(system, rack);
                             }
                             Unregister(&system);
                             // Threads that still hold the system, and wait for its mutex, learn
                             // from this that it is gone.
                             system.alive = false;
                             system.mixBuffer = {};
                             system.envelopeBuffer = {};
                             system.decodeBuffer = {};
                             return HandleHeadSize;
                         });
}

// Answers how much handle memory a rack needs. The live objects aren't part of it, so of the whole
// option just the voice count matters. The sum must equal `required` in RackSetup, or a buffer of
// the size told here would be refused there.
s32 RackBufferSize(const void* option, Ngs2BufferInfo* bufferInfo) {
    if (bufferInfo == nullptr) {
        return ORBIS_NGS2_ERROR_INVALID_BUFFER_ADDRESS;
    }
    u64 voices = 1;
    if (option != nullptr) {
        RackOptionView view;
        if (const s32 error = ReadRackOption(option, 0, view); error != 0) {
            return error;
        }
        voices = view.maxVoices;
    }
    bufferInfo->hostBuffer = 0;
    bufferInfo->hostBufferSize = HandleHeadSize + HandleAlignSlack + VoiceHandleSize * voices;
    std::fill(std::begin(bufferInfo->reserved), std::end(bufferInfo->reserved), 0);
    return 0;
}

// Creates a rack in two halves. The checks of handle, option, game memory and budget run first and
// leave nothing behind when they fail. The build then runs under the system's mutex: live objects,
// registry entries, and last the handle image in the game's memory.
s32 RackSetup(u64 systemHandle, u32 rackId, const void* option, const Ngs2BufferInfo* bufferInfo,
              u64 freeCallback, u64* outHandle) {
    const std::optional<Ngs2Object> found = FindHandle(systemHandle, KindSystem);
    if (!found) {
        return HandleReportInvalid(systemHandle, 1);
    }
    RackOptionView view;
    if (const s32 error = ReadRackOption(option, rackId, view); error != 0) {
        return error;
    }
    const u32 voices = view.present ? view.maxVoices : 1;
    const u32 matrices = view.present ? view.maxMatrices : 1;
    const u64 required = HandleHeadSize + HandleAlignSlack + VoiceHandleSize * voices;
    // What is really written from the aligned start: the head and one handle per voice. `required`
    // is larger by the alignment slack.
    const u64 handleBytes = HandleHeadSize + VoiceHandleSize * voices;
    u64 at = 0;
    if (const s32 error =
            CheckHandleMemory(__func__, "rack", *bufferInfo, required, handleBytes, at);
        error != 0) {
        return error;
    }
    Ngs2System& system = *found->system;
    const u32 earlyRing = EarlyRingLength(view.present ? view.reverbBufferSize : 1);
    if (!RackBuildBytes(system.sampleRate, system.numGrainSamples, rackId, voices, matrices,
                        earlyRing, view.hasDelay, view.delayMaxDelay)) {
        LOG_ERROR(Lib_Ngs2, "Rack {:#x} of {} voices would take more than {} MiB; refused", rackId,
                  voices, MaxRackBytes >> 20);
        return ORBIS_NGS2_ERROR_INVALID_OPTION_SIZE;
    }

    // The build.
    std::scoped_lock lock{system.mutex};
    // The system was found without its lock, so another thread may have released it since. A rack
    // added now would never be torn down with it.
    if (!system.alive) {
        return HandleReportInvalid(systemHandle, 1);
    }
    auto rack = std::make_shared<Ngs2Rack>();
    rack->system = &system;
    rack->rackId = rackId;
    rack->maxPorts = view.present ? view.maxPorts : 1;
    // Sized once, before any address is taken. Ports, registry keys and voice handles all refer to
    // voices by address, so this array must not grow or move while the rack lives.
    rack->voices.resize(voices);
    for (u32 i = 0; i < voices; ++i) {
        Ngs2Voice& voice = rack->voices[i];
        voice.rack = rack.get();
        voice.index = i;
        voice.matrices.assign(matrices, Ngs2Matrix{});
        // A sampler takes its channel count from its waveform in SamplerSetup. The other racks
        // start with eight and get an input buffer for eight channels of one grain.
        if (rackId != RackSampler) {
            voice.numChannels = 8;
            voice.inputBuffer.assign(std::size_t{system.numGrainSamples} * 8, 0.0f);
        }
        if (rackId == RackReverb) {
            voice.reverbState = MakeReverbState(system.sampleRate, earlyRing);
        } else if (rackId == RackCustom && view.hasDelay) {
            // Only the state is made here. Its ring stays empty until RenderDelay sizes it from
            // `maxDelay`.
            voice.delayState = std::make_unique<Ngs2DelayState>();
            voice.delayState->maxChannels = view.delayMaxChannels;
            voice.delayState->maxDelay = BoundedDelay(view.delayMaxDelay);
        }
    }
    system.racks.push_back(rack);
    Register(KindRack, rack.get(), Ngs2Object{found->system, rack, nullptr});
    for (Ngs2Voice& voice : rack->voices) {
        Register(KindVoice, &voice, Ngs2Object{found->system, rack, &voice});
    }

    // The whole image is put together here and then copied over in one go. The zero fill also
    // clears any bytes between the records that old buffer contents would otherwise occupy.
    std::vector<u8> handle(handleBytes, 0);
    Ngs2HandleRecord record{};
    record.head = {at, Key(rack.get()), KindRack, 0};
    record.bufferInfo = *bufferInfo;
    record.freeCallback = freeCallback;
    std::memcpy(handle.data(), &record, sizeof(record));
    for (u32 i = 0; i < voices; ++i) {
        // Voice handles follow the head at a fixed stride, and RackVoiceHandle computes the same
        // address from the index. Each one names its own address, which FindHandle demands.
        const u64 voiceAt = at + HandleHeadSize + VoiceHandleSize * i;
        const Ngs2Handle voiceHandle{voiceAt, Key(&rack->voices[i]), KindVoice, i};
        std::memcpy(handle.data() + HandleHeadSize + VoiceHandleSize * i, &voiceHandle,
                    sizeof(voiceHandle));
    }
    std::memcpy(reinterpret_cast<void*>(at), handle.data(), handle.size());
    *outHandle = at;
    return 0;
}

s32 RackRelease(u64 rackHandle, Ngs2BufferInfo* outBufferInfo) {
    return ReleaseHandle(rackHandle, KindRack, outBufferInfo,
                         [](Ngs2System& system, const Ngs2Object& found) {
                             // The answer is the number of bytes to zero, and it covers the voice
                             // handles behind the head, so that those go stale together with the
                             // rack's.
                             const u64 voices = found.rack->voices.size();
                             RackTeardownLocked(system, found.rack);
                             return HandleHeadSize + VoiceHandleSize * voices;
                         });
}

s32 RackVoiceHandle(u64 rackHandle, u32 voiceIndex, u64* outHandle) {
    const std::optional<Ngs2Object> found = FindHandle(rackHandle, KindRack);
    if (!found) {
        return HandleReportInvalid(rackHandle, 2);
    }
    if (outHandle == nullptr || !CanWrite(reinterpret_cast<u64>(outHandle), sizeof(u64))) {
        LOG_ERROR(Lib_Ngs2, "Invalid voice handle address ({})", fmt::ptr(outHandle));
        return ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS;
    }
    // The index is compared with the voices really built. The handle's address then follows from
    // arithmetic alone, and nothing is read from the voice.
    if (voiceIndex >= found->rack->voices.size()) {
        LOG_ERROR(Lib_Ngs2, "Invalid voice index ({})", voiceIndex);
        return ORBIS_NGS2_ERROR_INVALID_VOICE_INDEX;
    }
    *outHandle = rackHandle + HandleHeadSize + VoiceHandleSize * voiceIndex;
    return 0;
}

// Turns the handle in a patch block into the voice a port leads to. A voice handle gives that
// voice, a rack handle the rack's first voice; 0, an unknown handle or a voice of another system
// gives null, which leaves the port unconnected. The pointer carries no ownership: DisconnectFrom
// clears it when the target rack goes.
Ngs2Voice* ResolveDestination(const Ngs2System& system, u64 handle) {
    const auto same = [&system](const std::optional<Ngs2Object>& found) {
        // A port into another system is refused because each system has its own mutex and its own
        // teardown, and DisconnectFrom walks the racks of one system only.
        if (found && found->system.get() != &system) {
            if (!g_warned_cross_system.test_and_set()) {
                LOG_WARNING(Lib_Ngs2, "A port was patched to a voice of another system; it is "
                                      "left unconnected");
            }
            return false;
        }
        return found.has_value();
    };
    if (const std::optional<Ngs2Object> voice = FindHandle(handle, KindVoice); same(voice)) {
        return voice->voice;
    }
    if (const std::optional<Ngs2Object> rack = FindHandle(handle, KindRack); same(rack)) {
        return rack->rack->voices.empty() ? nullptr : &rack->rack->voices[0];
    }
    return nullptr;
}

namespace {

// Block ids and the bytes each block's fields take from its start.
enum BlockId : u32 {
    BlockMatrixLevels = 1,
    BlockPortVolume = 2,
    BlockPortMatrix = 3,
    BlockPatch = 5,
    BlockEvent = 6,
    BlockSamplerSetup = 0x10000000,
    BlockWaveformBlocks = 0x10000001,
    BlockPitch = 0x10000005,
    BlockSamplerEnvelope = 0x10000006,
    BlockSamplerFilter = 0x1000000a,
    BlockSubmixerSetup = 0x20000000,
    BlockSubmixerEnvelope = 0x20000001,
    BlockDynamics = 0x20000002,
    BlockUserEffect = 0x20000004,
    BlockSubmixerFilter = 0x20000006,
    BlockReverbSetup = 0x20010000,
    BlockI3dl2 = 0x20010001,
    BlockMasteringSetup = 0x30000000,
    BlockLfe = 0x30000002,
    BlockLimiter = 0x30000003,
    BlockOutputGains = 0x30000004,
    BlockOutputBuffer = 0x30000005,
    BlockDelay = 0x40001d00,
};

bool IsModuleSetup(u32 id) {
    // Module ids start at 0x40000000 and a setup has its low 16 bits clear: 0x40010000 is one, the
    // delay's parameter block 0x40001d00 is not.
    return id >= 0x40000000 && (id & 0xFFFF) == 0;
}

// Counted from the start of the block, its 8-byte header included. VoiceApplyParams checks this
// many bytes, and the handlers then read without further checks. The delay block's last field, at
// 132, ends at 136; a filter's fifth parameter, at 40, ends at 44. A handler that reads a new
// field needs its number raised here. Unknown ids need just the header.
u64 BlockExtent(u32 id) {
    switch (id) {
    case BlockMatrixLevels:
    case BlockPatch:
    case BlockSamplerEnvelope:
    case BlockSubmixerEnvelope:
        return 24;
    case BlockPortVolume:
    case BlockPortMatrix:
    case BlockLfe:
    case BlockLimiter:
    case BlockOutputGains:
        return 16;
    case BlockEvent:
    case BlockPitch:
    case BlockSubmixerSetup:
    case BlockReverbSetup:
    case BlockMasteringSetup:
    case BlockOutputBuffer:
        return 12;
    case BlockSamplerSetup:
    case BlockWaveformBlocks:
        return 32;
    case BlockSamplerFilter:
    case BlockSubmixerFilter:
        return 44;
    case BlockDynamics:
        return 36;
    case BlockUserEffect:
        return 40;
    case BlockI3dl2:
        return 64;
    case BlockDelay:
        return 136;
    default:
        return IsModuleSetup(id) ? 12 : 8;
    }
}

float MillibelGain(s32 millibels) {
    // Hundredths of a decibel to an amplitude factor, 10^(mB / 2000): 0 gives 1, -2000 gives 0.1
    // and -10000 gives 0.00001.
    return static_cast<float>(std::pow(10.0, static_cast<double>(millibels) * 0.0005));
}

void PlayEvent(Ngs2Voice& voice) {
    // Assigned, not added: a play event starts the voice afresh and drops the stop, kill or pause
    // events still pending.
    voice.stateFlags = StateInUse;
    voice.eventFlags = EventPlay;
    voice.pointIndex = 0;
    voice.segmentPosition = 0;
    voice.segmentStart = 0.0f;
    voice.releasing = false;
    // With attack points the level climbs from silence; without them nothing would ever raise it,
    // so it starts at full.
    voice.envelopeLevel = voice.numAttackPoints != 0 ? 0.0f : 1.0f;
    for (Ngs2FilterSlot& slot : voice.filters) {
        slot.dirty = true;
        slot.resetHistory = true;
    }
    voice.dynamics.timesDirty = true;
    voice.dynamics.reset = true;
    voice.masteringReset = true;
    voice.lfeDirty = true;
    if (voice.reverbState) {
        voice.reverbState->changed = true;
        voice.reverbState->reset = true;
    }
    if (voice.delayState) {
        voice.delayState->tapsDirty = true;
        // Makes RenderDelay allocate the ring anew and clear its write positions and damping
        // state, so echoes of the previous sound don't carry over.
        voice.delayState->sizeDirty = true;
    }
}

void ApplyEvent(Ngs2Voice& voice, u32 event) {
    if (event == 0) {
        PlayEvent(voice);
        return;
    }
    // Apart from play, events count only for a voice in use. A stop sent to an idle voice is
    // forgotten and doesn't hit the next play.
    if ((voice.stateFlags & StateInUse) == 0) {
        return;
    }
    switch (event) {
    case 1:
        voice.eventFlags |= EventStop;
        break;
    case 2:
        voice.eventFlags |= EventStopImmediate;
        break;
    case 3:
        voice.eventFlags |= EventKill;
        break;
    case 4:
        // Pause and resume exclude each other, so each clears the other and the later one in a
        // chain wins. Stop and kill flags add up beside them.
        voice.eventFlags = (voice.eventFlags & ~(EventPause | EventResume)) | EventPause;
        break;
    case 5:
        voice.eventFlags = (voice.eventFlags & ~(EventPause | EventResume)) | EventResume;
        break;
    default:
        break;
    }
}

void SamplerSetup(Ngs2Voice& voice, const u8* block) {
    if (voice.rack->rackId != RackSampler) {
        return;
    }
    // Setup wipes ports, envelope and filters, so blocks that patch or shape the voice have to
    // come after it in a chain; those sent earlier are lost.
    ResetPorts(voice);
    ResetEnvelope(voice);
    voice.filters.fill(Ngs2FilterSlot{});
    if (!voice.samplerState) {
        voice.samplerState = std::make_unique<Ngs2SamplerState>();
    }
    Ngs2SamplerState& state = *voice.samplerState;
    state.waveformType = Read<s32>(block, 8);
    state.formatChannels = Read<u32>(block, 12);
    state.waveformSampleRate = Read<u32>(block, 16);
    state.configData = Read<u32>(block, 20);
    state.formatExtra[0] = Read<u32>(block, 24);
    state.formatExtra[1] = Read<u32>(block, 28);
    state.pitch = 1.0f;
    voice.numChannels = ClampChannels(state.formatChannels);
    // The FIFO is sized by the clamped count, not by the raw one kept in `formatChannels`. A
    // format naming 0 channels gets a FIFO for 1.
    state.fifoChannels = voice.numChannels;
    state.fifo.assign(std::size_t{voice.numChannels} * FifoChannelFrames, 0.0f);
    ResetSampler(state);
    state.hevagHistory = {};
    // Zeroed before the decoder is tried, so a decoder that is missing or refuses its
    // configuration leaves sizes of 0 and not those of the previous waveform.
    state.atrac9Channels = 0;
    state.superframeBytes = 0;
    state.framesPerSuperframe = 0;
    state.frameSamples = 0;
    if (state.waveformType == 64) {
        state.atrac9Decoder = MakeAtrac9Decoder();
        const u32 config = state.configData;
        // The decoder takes its configuration as four bytes, highest first: the word 0x01020304
        // becomes 01, 02, 03, 04.
        const std::array<u8, 4> bytes{static_cast<u8>(config >> 24), static_cast<u8>(config >> 16),
                                      static_cast<u8>(config >> 8), static_cast<u8>(config)};
        if (state.atrac9Decoder && state.atrac9Decoder->Init(bytes) == 0) {
            const Ngs2Atrac9Decoder::Info info = state.atrac9Decoder->GetInfo();
            state.atrac9Channels = info.channels;
            state.superframeBytes = info.superframeBytes;
            state.framesPerSuperframe = info.framesPerSuperframe;
            state.frameSamples = info.frameSamples;
        }
    }
}

void WaveformBlocks(Ngs2Voice& voice, const u8* block) {
    if (!voice.samplerState) {
        return;
    }
    Ngs2SamplerState& state = *voice.samplerState;
    const u64 base = Read<u64>(block, 8);
    const u8 flags = Read<u8>(block, 16);
    u32 count = Read<u32>(block, 20);
    const u64 records = Read<u64>(block, 24);
    // Taken before the test for an empty list, so a block without records can still change this
    // flag alone.
    state.waitForBlocks = (flags & 1) != 0;
    if (count == 0 || records == 0) {
        return;
    }
    // The inner minimum keeps the unsigned subtraction from wrapping. With 2 places free and 5
    // records sent, the first 2 are queued and the rest dropped.
    const std::size_t room = MaxQueuedBlocks - std::min(state.blocks.size(), MaxQueuedBlocks);
    if (count > room) {
        if (!g_warned_queue_full.test_and_set()) {
            LOG_WARNING(Lib_Ngs2,
                        "A sampler voice's waveform queue is full at {} blocks; "
                        "further blocks are dropped",
                        MaxQueuedBlocks);
        }
        count = static_cast<u32>(room);
    }
    constexpr u64 RecordSize = 32;
    // Checked for the records that will be read, after the cut to the free room. If the range
    // isn't readable, none of them is queued.
    if (count == 0 || !CanRead(records, u64{count} * RecordSize)) {
        return;
    }
    const bool wasEmpty = state.blocks.empty();
    const u8* const at = reinterpret_cast<const u8*>(records);
    for (u32 i = 0; i < count; ++i) {
        const u8* const record = at + RecordSize * i;
        state.blocks.push_back(Ngs2WaveformBlock{
            Read<u32>(record, 0), Read<u32>(record, 4), Read<s32>(record, 8), Read<u32>(record, 12),
            Read<u32>(record, 16), Read<u64>(record, 24), base});
    }
    // The sampler is positioned on a new first block only if the queue was empty. Otherwise a
    // block is already playing, and a restart would throw it back to its beginning.
    if (wasEmpty && !state.blocks.empty()) {
        RestartBlock(state);
    }
}

void EnvelopeBlock(Ngs2Voice& voice, const u8* block) {
    const u32 attack = Read<u32>(block, 8);
    const u32 release = Read<u32>(block, 12);
    const u64 points = Read<u64>(block, 16);
    // Added in 64 bits: counts of 4294967295 and 1 would wrap to 0 in 32 bits and pass the limit
    // of 8.
    const u64 total = u64{attack} + release;
    if (points != 0 && total <= 8 && CanRead(points, total * sizeof(Ngs2EnvelopePoint))) {
        std::memcpy(voice.envelopePoints.data(), reinterpret_cast<const void*>(points),
                    total * sizeof(Ngs2EnvelopePoint));
        // The points are clamped in the voice's own copy, attack points first and release points
        // behind them. The game's array is left alone.
        for (u64 i = 0; i < total; ++i) {
            voice.envelopePoints[i].level = ClampFloat(voice.envelopePoints[i].level, 0.0f, 1.0f);
        }
        voice.numAttackPoints = attack;
        voice.numReleasePoints = release;
    } else {
        // With no usable list the envelope has no points and its level stays at 1; the voice
        // doesn't fall silent.
        voice.numAttackPoints = 0;
        voice.numReleasePoints = 0;
    }
    voice.envelopeEnabled = true;
    voice.pointIndex = 0;
    voice.segmentPosition = 0;
    voice.segmentStart = 0.0f;
    voice.releasing = false;
    voice.envelopeLevel = voice.numAttackPoints != 0 ? 0.0f : 1.0f;
}

void FilterBlock(Ngs2Voice& voice, const u8* block) {
    const u32 index = Read<u32>(block, 8);
    if (index > 15) {
        return;
    }
    Ngs2FilterSlot& slot = voice.filters[index];
    slot.position = Read<u32>(block, 12);
    slot.type = Read<u32>(block, 16);
    slot.channelMask = Read<u32>(block, 20);
    for (u32 i = 0; i < 5; ++i) {
        slot.params[i] = Read<float>(block, 24 + 4 * i);
    }
    slot.enabled = true;
    // New parameters ask for new coefficients but leave `resetHistory` alone, so a filter changed
    // during play goes on from its past samples. PlayEvent is what clears them.
    slot.dirty = true;
}

void I3dl2Block(Ngs2Voice& voice, const u8* block) {
    if (!voice.reverbState) {
        return;
    }
    Ngs2ReverbState& r = *voice.reverbState;
    r.wetGain = ClampFloat(Read<float>(block, 8), 0.0f, 1.0f);
    r.dryGain = ClampFloat(Read<float>(block, 12), 0.0f, 1.0f);
    const s32 room = Read<s32>(block, 16);
    // Below -10000 the room is fully off, where the formula would still leave a faint 0.00001.
    // Positive values are held at a gain of 1.
    r.room = room < -10000 ? 0.0f : std::min(1.0f, MillibelGain(room));
    r.roomHF = MillibelGain(std::clamp(Read<s32>(block, 20), -10000, 0));
    const u32 pattern = Read<u32>(block, 24);
    r.earlyPattern = pattern >= 16 ? 0 : pattern;
    r.decayTime = ClampFloat(Read<float>(block, 28), 0.1f, 20.0f);
    r.decayHFRatio = ClampFloat(Read<float>(block, 32), 0.01f, 2.0f);
    r.reflections = MillibelGain(std::clamp(Read<s32>(block, 36), -10000, 1000));
    r.reflectionsDelay = ClampFloat(Read<float>(block, 40), 0.0f, 0.3f);
    const s32 reverb = Read<s32>(block, 44);
    // The level is lowered by 2400 after the cap of 2000: 0 gives 10^-1.2, about 0.063, and 2000
    // gives 10^-0.2, about 0.63. The cut-off at -7600 is where the lowered value reaches -10000.
    r.reverb = reverb < -7600 ? 0.0f : MillibelGain(std::min(reverb, 2000) - 2400);
    r.reverbDelay = ClampFloat(Read<float>(block, 48), 0.0f, 0.1f);
    r.diffusion = ClampFloat(Read<float>(block, 52), 0.0f, 100.0f);
    r.density = ClampFloat(Read<float>(block, 56), 0.0f, 100.0f);
    r.hfReference = ClampFloat(Read<float>(block, 60), 20.0f, 20000.0f);
    // Asks for new derived values without `reset`, which PlayEvent sets.
    r.changed = true;
}

void DelayBlock(Ngs2Voice& voice, const u8* block) {
    if (!voice.delayState) {
        return;
    }
    Ngs2DelayState& d = *voice.delayState;
    const u32 taps = Read<u32>(block, 28);
    // Tested before the first assignment, so a block with too many taps is dropped whole and the
    // earlier settings stay in force.
    if (taps > d.maxChannels) {
        return;
    }
    d.dryGain = ClampFloat(Read<float>(block, 8), 0.0f, 1.0f);
    d.wetGain = ClampFloat(Read<float>(block, 12), -1.0f, 1.0f);
    d.outputGain = ClampFloat(Read<float>(block, 16), 0.0f, 1.0f);
    d.feedback = ClampFloat(Read<float>(block, 20), -1.0f, 1.0f);
    d.dampingCutoff = ClampFloat(Read<float>(block, 24), 0.0f, 24000.0f);
    // A count of 0 becomes one tap, whose gain and time are then read from the block. At most
    // eight are read, and the eighth pair ends at offset 96, where the input gains begin.
    d.numTaps = ClampChannels(taps);
    d.tapGains = {};
    d.tapTimes = {};
    for (u32 k = 0; k < d.numTaps; ++k) {
        d.tapGains[k] = ClampFloat(Read<float>(block, 32 + 8 * k), -1.0f, 1.0f);
        // Bounded by the longest delay the rack was made with, from which RenderDelay sizes its
        // ring.
        d.tapTimes[k] = ClampFloat(Read<float>(block, 36 + 8 * k), 0.0f, d.maxDelay);
    }
    d.bypassMask = Read<u32>(block, 128);
    const u32 flags = Read<u32>(block, 132);
    d.dampingOn = (flags & 1) != 0;
    for (u32 c = 0; c < 8; ++c) {
        d.inputGains[c] = (flags & 2) != 0 ? Read<float>(block, 96 + 4 * c) : 1.0f;
    }
    // Until the first accepted block, RenderDelay passes its input through unchanged. `sizeDirty`
    // is left alone, so a change during play keeps the echoes already in the ring.
    d.delayEnabled = true;
    d.tapsDirty = true;
}

void MasteringSetup(Ngs2Voice& voice, const u8* block) {
    voice.numChannels = ClampChannels(Read<u32>(block, 8));
    voice.lfeFilterOn = true;
    voice.lfeCutoff = 120;
    voice.lfeDirty = true;
    // Gains, low-frequency filter and dynamics go back to their defaults here, so the blocks that
    // set them must follow the setup in a chain. Unlike the submixer and reverb setups, this one
    // keeps the ports.
    voice.outputGains.fill(1.0f);
    Ngs2Dynamics& d = voice.dynamics;
    d.mode = 0;
    d.threshold = 1.0f;
    d.slope = 0.0f;
    d.knee = 0.0f;
    d.attackTime = 0.001f;
    d.releaseTime = 0.01f;
    d.makeupGain = 1.0f;
    d.enabled = true;
    d.timesDirty = true;
    d.reset = true;
    d.attackCoefficient = 0.0f;
    d.releaseCoefficient = 0.0f;
    d.gain.fill(0.0f);
}

void ApplyBlock(Ngs2Voice& voice, u32 id, const u8* block, const Ngs2Resolver& resolver) {
    const u32 maxPorts = voice.rack->maxPorts;
    switch (id) {
    case BlockMatrixLevels: {
        const u32 matrixId = Read<u32>(block, 8);
        // Cut to 64 levels before both the check and the copy, so the matrix can't be overrun.
        // Entries past `count` keep their old values; `numLevels` tells how many belong to the
        // current set.
        const u32 count = std::min<u32>(Read<u32>(block, 12), 64);
        const u64 levels = Read<u64>(block, 16);
        if (levels == 0 || matrixId >= voice.matrices.size() ||
            !CanRead(levels, u64{count} * sizeof(float))) {
            return;
        }
        Ngs2Matrix& matrix = voice.matrices[matrixId];
        matrix.numLevels = count;
        std::memcpy(matrix.levels.data(), reinterpret_cast<const void*>(levels),
                    std::size_t{count} * sizeof(float));
        return;
    }
    case BlockPortVolume:
        if (const u32 port = Read<u32>(block, 8); port < maxPorts) {
            voice.ports[port].volume = Read<float>(block, 12);
        }
        return;
    case BlockPortMatrix:
        if (const u32 port = Read<u32>(block, 8); port < maxPorts) {
            voice.ports[port].matrixId = Read<s32>(block, 12);
        }
        return;
    case BlockPatch:
        if (const u32 port = Read<u32>(block, 8); port < maxPorts) {
            Ngs2Port& p = voice.ports[port];
            p.destinationInput = Read<u32>(block, 12);
            // The resolver runs with the system's mutex held. An unknown handle yields null, so a
            // patch with handle 0 disconnects the port.
            p.destination = resolver(Read<u64>(block, 16));
            p.dirty = true;
        }
        return;
    case BlockEvent:
        ApplyEvent(voice, Read<u32>(block, 8));
        return;
    case BlockSamplerSetup:
        SamplerSetup(voice, block);
        return;
    case BlockWaveformBlocks:
        WaveformBlocks(voice, block);
        return;
    case BlockPitch:
        if (voice.samplerState) {
            voice.samplerState->pitch = Read<float>(block, 8);
        }
        return;
    case BlockSamplerEnvelope:
    case BlockSubmixerEnvelope:
        EnvelopeBlock(voice, block);
        return;
    case BlockSamplerFilter:
    case BlockSubmixerFilter:
        FilterBlock(voice, block);
        return;
    case BlockSubmixerSetup:
    case BlockReverbSetup:
        voice.numChannels = ClampChannels(Read<u32>(block, 8));
        ResetPorts(voice);
        return;
    case BlockDynamics: {
        Ngs2Dynamics& d = voice.dynamics;
        d.mode = Read<u32>(block, 8);
        d.threshold = ClampFloat(Read<float>(block, 12), 0.0f, 1.0f);
        d.slope = ClampFloat(Read<float>(block, 16), 0.0f, 1.0f);
        d.knee = ClampFloat(Read<float>(block, 20), 0.0f, 1.0f);
        d.attackTime = ClampFloat(Read<float>(block, 24), 0.0f, 1.0f);
        d.releaseTime = ClampFloat(Read<float>(block, 28), 0.0f, 10.0f);
        d.makeupGain = ClampFloat(Read<float>(block, 32), 0.0f, 32.0f);
        d.enabled = true;
        d.timesDirty = true;
        return;
    }
    case BlockUserEffect:
        voice.userEffect = Read<u64>(block, 8);
        std::memcpy(voice.userBytes.data(), block + 16, voice.userBytes.size());
        voice.userArgument = Read<u64>(block, 32);
        return;
    case BlockI3dl2:
        I3dl2Block(voice, block);
        return;
    case BlockMasteringSetup:
        MasteringSetup(voice, block);
        return;
    case BlockLfe:
        voice.lfeFilterOn = Read<u32>(block, 8) != 0;
        voice.lfeCutoff = Read<u32>(block, 12);
        voice.lfeDirty = true;
        return;
    case BlockLimiter: {
        Ngs2Dynamics& d = voice.dynamics;
        // The block's switch is turned round: 0 selects mode 1 and other values mode 0. The
        // limiter writes to the same dynamics state as BlockDynamics, so of two such blocks the
        // later one decides mode and threshold, while the remaining fields stay.
        d.mode = Read<u32>(block, 8) == 0 ? 1 : 0;
        d.threshold = ClampFloat(Read<float>(block, 12), 0.0f, 4.0f);
        d.enabled = true;
        d.timesDirty = true;
        return;
    }
    case BlockOutputGains:
        voice.outputGains.fill(ClampFloat(Read<float>(block, 8), 0.0f, 4.0f));
        // Must follow the fill, which has just written the common gain to channel 3 as well.
        voice.outputGains[3] = ClampFloat(Read<float>(block, 12), 0.0f, 4.0f);
        return;
    case BlockOutputBuffer:
        voice.outputIndex = Read<u32>(block, 8);
        return;
    case BlockDelay:
        DelayBlock(voice, block);
        return;
    default:
        // Setups of modules without a case of their own still set the channel count and clear the
        // ports. Other unknown ids are passed over and the chain goes on.
        if (IsModuleSetup(id)) {
            voice.numChannels = ClampChannels(Read<u32>(block, 8));
            ResetPorts(voice);
        }
        return;
    }
}

} // namespace

// Walks a chain of blocks in the game's memory and applies them in order under the system's mutex,
// so a render that takes the same mutex never sees half a chain. The caller must keep the voice's
// rack and system alive, as both are read before the lock. A broken chain still answers 0: what
// came before the break stays applied.
s32 VoiceApplyParams(Ngs2Voice* voice, u64 paramList, const Ngs2Resolver& resolver) {
    if (voice == nullptr) {
        return ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE;
    }
    Ngs2System& system = *voice->rack->system;
    std::scoped_lock lock{system.mutex};
    if (!system.alive || !voice->rack->alive) {
        return ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE;
    }
    voice->notSampler = voice->rack->rackId != RackSampler;
    u64 at = paramList;
    for (u32 applied = 0; at != 0; ++applied) {
        // Offsets may be negative, so a chain can lead back to itself. This limit ends such a
        // loop, which would otherwise hold the mutex for good.
        if (applied == MaxChainBlocks) {
            LOG_ERROR(Lib_Ngs2,
                      "Parameter chain {:#x} is longer than {} blocks; the rest is "
                      "left out",
                      paramList, MaxChainBlocks);
            break;
        }
        // The header must be readable before the id is known, and only the id tells how long the
        // block is; hence a second check below.
        if (!CanRead(at, 8)) {
            LOG_ERROR(Lib_Ngs2,
                      "Parameter chain {:#x} leads to {:#x}, outside mapped memory; "
                      "the rest is left out",
                      paramList, at);
            break;
        }
        const u8* const block = reinterpret_cast<const u8*>(at);
        const std::int16_t next = Read<std::int16_t>(block, 2);
        const u32 id = Read<u32>(block, 4);
        if (!CanRead(at, BlockExtent(id))) {
            LOG_ERROR(Lib_Ngs2,
                      "Parameter block {:#x} of chain {:#x} ends outside mapped "
                      "memory; the rest is left out",
                      at, paramList);
            break;
        }
        ApplyBlock(*voice, id, block, resolver);
        if (next == 0) {
            break;
        }
        // The offset counts bytes from this block's start. Widening it as a signed number first
        // makes -16 move back by 16, as the unsigned sum wraps; a plain zero-extension would jump
        // ahead by 65520.
        at += static_cast<u64>(static_cast<std::int64_t>(next));
    }
    return 0;
}

s32 VoiceReadState(Ngs2Voice* voice, void* state, u64 stateSize) {
    if (state == nullptr) {
        return ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS;
    }
    if (stateSize < 4) {
        return ORBIS_NGS2_ERROR_INVALID_OUT_SIZE;
    }
    if (!CanWrite(reinterpret_cast<u64>(state), stateSize)) {
        LOG_ERROR(Lib_Ngs2, "Voice state buffer {} of {} bytes is not writable memory",
                  fmt::ptr(state), stateSize);
        return ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS;
    }
    Ngs2System& system = *voice->rack->system;
    std::scoped_lock lock{system.mutex};
    if (!system.alive || !voice->rack->alive) {
        return ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE;
    }
    // Zeroed first, so a voice that isn't a sampler, or has no state flags set, reports zeros
    // beside its flags.
    Ngs2VoiceState record{};
    if (voice->samplerState && voice->stateFlags != 0) {
        const Ngs2SamplerState& s = *voice->samplerState;
        record.publishedLevel = s.publishedLevel;
        record.samplesDecoded = s.samplesDecoded;
        record.bytesConsumed = s.bytesConsumed;
        record.blockUserData = s.blockUserData;
        record.dataAddress = s.dataAddress;
    }
    record.stateFlags = voice->stateFlags;
    // A smaller buffer gets the beginning of the record and a larger one has its tail zeroed, so
    // the game never reads old bytes of its own as state.
    const u64 copied = std::min<u64>(stateSize, sizeof(record));
    std::memcpy(state, &record, copied);
    if (stateSize > copied) {
        std::memset(static_cast<u8*>(state) + copied, 0, stateSize - copied);
    }
    return 0;
}

} // namespace Libraries::Ngs2
