// The console's audio-out library: ports of a type and sample format that the game fills one
// buffer at a time. Each open port has an output thread that hands its pending buffer to the
// back end (SDL or OpenAL, chosen by the Audio setting audio_backend) once per buffer period,
// which paces the game at one buffer of latency.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/enum_names.h"
#include "core/libraries/error_codes.h"
#include "core/libraries/kernel/kernel_thread.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::AudioOut {

#include "core/libraries/audio/audioout_errors.inc"

constexpr std::size_t MaxPorts = 25;
constexpr std::uint32_t SampleRate = 48000;
constexpr std::int32_t UnityVolume = 32768;

#define ORVANE_AUDIO_OUT_PORTS(X)                                                                  \
    X(Main, 0)                                                                                     \
    X(Bgm, 1)                                                                                      \
    X(Voice, 2)                                                                                    \
    X(Personal, 3)                                                                                 \
    X(PadSpk, 4)                                                                                   \
    X(Audio3d, 126)                                                                                \
    X(Aux, 127)
enum class OrbisAudioOutPort : std::uint32_t { ORVANE_AUDIO_OUT_PORTS(ORVANE_ENUMERATOR) };

enum class OrbisAudioOutParamFormat : std::uint32_t {
    S16Mono = 0,
    S16Stereo = 1,
    S16_8CH = 2,
    FloatMono = 3,
    FloatStereo = 4,
    Float_8CH = 5,
    S16_8CH_Std = 6,
    Float_8CH_Std = 7,
};

enum class OrbisAudioOutParamAttr : std::uint32_t {
    None = 0,
    Restricted = 1,
    MixToMain = 2,
};

// The open parameter word: format in bits 0-7, attribute in bits 16-19.
struct OrbisAudioOutParamExtendedInformation {
    std::uint32_t raw;

    std::uint32_t DataFormat() const {
        return raw & 0xFF;
    }
    std::uint32_t Attributes() const {
        return (raw >> 16) & 0xF;
    }
    bool Restricted() const {
        return (raw & (1u << 16)) != 0;
    }
    bool MixToMain() const {
        return (raw & (1u << 17)) != 0;
    }
    // Bits 28-30 are accepted only on Main ports.
    bool MainOnlyBits() const {
        return (raw & 0x70000000u) != 0;
    }
};
static_assert(sizeof(OrbisAudioOutParamExtendedInformation) == 4);

struct OrbisAudioOutOutputParam {
    std::uint32_t handle;
    std::uint32_t padding;
    const void* ptr;
};
static_assert(sizeof(OrbisAudioOutOutputParam) == 16);

struct OrbisAudioOutPortState {
    std::uint16_t output;
    std::uint8_t channel;
    std::uint8_t reserved8_1;
    std::int16_t volume;
    std::uint16_t rerouteCounter;
    std::uint64_t flag;
};
static_assert(sizeof(OrbisAudioOutPortState) == 16);

struct PortFormatInfo {
    bool is_float;
    std::uint8_t sample_size;
    std::uint8_t num_channels;
    std::array<std::int32_t, 8> channel_layout;
    bool is_std;

    std::uint32_t FrameSize() const {
        return static_cast<std::uint32_t>(sample_size) * num_channels;
    }
};

// The name the log prints for a port type; empty for values that are none.
std::string_view PortTypeName(OrbisAudioOutPort type);

// The eight data formats, indexed by OrbisAudioOutParamFormat.
const PortFormatInfo& GetFormatInfo(OrbisAudioOutParamFormat format);

using Volumes = std::array<std::int32_t, 8>;

struct PortOut;

// One port's stream on the host. Both calls run with the port lock held.
class PortBackend {
public:
    virtual ~PortBackend() = default;
    // Plays one guest buffer of the port's format and length.
    virtual void Output(const void* buffer) = 0;
    virtual void SetVolume(const Volumes& volumes) = 0;
};

class AudioOutBackend {
public:
    virtual ~AudioOutBackend() = default;
    // A stream for the port; null when none can be made.
    virtual std::unique_ptr<PortBackend> Open(PortOut& port) = 0;
};

// One open port, always held by shared pointer: the table, the output thread and every call in
// progress hold their own reference.
struct PortOut {
    std::mutex mutex;
    std::unique_ptr<PortBackend> backend;
    std::unique_ptr<std::byte[]> sample_buffer;
    std::condition_variable_any drain_cv;
    bool buffer_pending = false;
    bool closing = false;
    Kernel::Thread output_thread;
    OrbisAudioOutPort type = OrbisAudioOutPort::Main;
    PortFormatInfo format{};
    std::uint32_t sample_rate = SampleRate;
    std::uint32_t frames_per_buffer = 1024;
    std::uint64_t last_output_time = 0;
    Volumes volumes{};
    std::int32_t user_id = 0;
    std::int32_t pad_speaker_mix_level = 11626;
    bool restricted = false;
    bool mix_to_main = false;

    std::size_t BufferSize() const {
        return static_cast<std::size_t>(format.FrameSize()) * frames_per_buffer;
    }
};

// The port's gain before the volume slider: its loudest channel volume as a fraction, never
// below 0. Only the first `channels` volumes count.
float ChannelGain(const Volumes& volumes, std::uint32_t channels);

// The General setting volume_slider as a factor (100 percent is 1.0).
float SliderGain();

// The back ends' error line for a channel count they cannot play.
void LogUnsupportedChannelCount(bool is_float, std::uint32_t channels);

// What a back end's stream keeps of its port's format.
struct PortStreamFormat {
    explicit PortStreamFormat(const PortOut& port);

    std::uint32_t frame_bytes;
    std::uint32_t guest_buffer_bytes;
    std::uint32_t frames;
    std::uint32_t sample_rate;
    std::uint32_t num_channels;
    bool is_float;
    bool is_std;
    std::array<std::int32_t, 8> channel_layout;
    // One buffer's time in microseconds, rounded to the nearest (256 frames: 5333).
    std::uint64_t period_us;
};

// The gain a playing stream is due to take by itself: at most every 50 ms of process time
// (`last_check` keeps when it last looked), the slider times `channel_gain`, when that differs
// from `applied` by more than 0.001.
std::optional<float> DueGainChange(std::uint64_t& last_check, float channel_gain, float applied);

// The gain a stream takes when its port is given new volumes: `channel_gain` becomes their
// ChannelGain over the first `channels`, and the slider times it is due unless it is within
// 0.001 of `applied`.
struct GainChange {
    float gain;
    float slider;
};
std::optional<GainChange> VolumeGainChange(const Volumes& volumes, std::uint32_t channels,
                                           float& channel_gain, float applied);

// Keeps a back end's calls one buffer period apart on the process clock: `next_output_time`
// (set) advances by the period and a call that comes early sleeps until about then. A call more
// than 100 ms off either way starts the schedule again from `now`.
void PaceOutput(std::uint64_t now, std::uint64_t period_us, std::uint64_t& next_output_time);

std::int32_t sceAudioOutInit();
std::int32_t sceAudioOutOpen(std::int32_t user_id, OrbisAudioOutPort type, std::int32_t index,
                             std::uint32_t length, std::uint32_t sample_rate,
                             OrbisAudioOutParamExtendedInformation param);
std::int32_t sceAudioOutClose(std::uint32_t handle);
std::int32_t sceAudioOutOutput(std::uint32_t handle, const void* ptr);
std::int32_t sceAudioOutOutputs(OrbisAudioOutOutputParam* param, std::uint32_t num);
std::int32_t sceAudioOutSetVolume(std::uint32_t handle, std::int32_t flag, const std::int32_t* vol);
std::int32_t sceAudioOutSetMixLevelPadSpk(std::uint32_t handle, std::int32_t mix_level);
std::int32_t sceAudioOutGetLastOutputTime(std::uint32_t handle, std::uint64_t* output_time);
std::int32_t sceAudioOutGetPortState(std::uint32_t handle, OrbisAudioOutPortState* state);
std::int32_t sceAudioOutGetSystemState(void* state);
std::int32_t sceAudioOutMasteringInit(std::uint32_t flags);

// The control channel's volume change: every open port whose lock is free takes the current
// volume slider at once; the others pick it up within 50 ms while they play.
void AdjustVolume();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::AudioOut
