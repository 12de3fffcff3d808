/*
 * Plays and records through SDL 2 audio devices in queue mode, adding the gain and channel map
 * that the queue itself lacks. Put checks the size, runs the samples through the stream's gain and
 * map when either is set, and queues them; PutPrepared queues samples that ApplyStreamGain has
 * already treated. Take reads what a recording device has captured. Devices open paused, so
 * nothing moves until Resume. Errors raised here are stored as SDL's own error text, so LastError
 * serves both kinds.
 */
#include "sdl_audio/sdl_audio_glue.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <SDL.h>

namespace SdlAudio {

struct Stream {
    // 0 is SDL's failure value, not an open device.
    SDL_AudioDeviceID device = 0;
    bool recording = false;
    // The device was opened by name; empty for the default device.
    std::string name;
    int channels = 0;
    // Only the buffer size can differ from what was asked for; see the flag passed in Open.
    SDL_AudioSpec obtained{};
    float gain = 1.0f;
    // Empty when channels pass straight through; otherwise one source channel per output channel,
    // -1 for silence.
    std::vector<int> map;
    // Grows to the largest Put and is reused, so calls to Put on one stream must not overlap.
    std::vector<float> scratch;
};

namespace {

// The buffer SDL would give a device of this rate by default.
Uint16 DefaultSampleFrames(int frequency) {
    // Both limits are inclusive: 48000 Hz gets 1024 frames and 96000 Hz gets 2048, about 21 ms
    // each.
    if (frequency <= 22050) {
        return 512;
    }
    if (frequency <= 48000) {
        return 1024;
    }
    return 2048;
}

StreamPtr Open(const char* device_name, bool recording, int channels, int frequency,
               SDL_AudioFormat format) {
    // Must come before the cast to Uint8, which would turn 257 channels into 1.
    if (channels < 1 || channels > 8 || frequency <= 0) {
        SDL_SetError("Unsupported stream format: %d channels at %d Hz", channels, frequency);
        return nullptr;
    }
    // The callback stays null, which selects SDL's queue mode; SDL_QueueAudio and SDL_DequeueAudio
    // depend on it.
    SDL_AudioSpec want{};
    want.freq = frequency;
    want.format = format;
    want.channels = static_cast<Uint8>(channels);
    want.samples = DefaultSampleFrames(frequency);
    SDL_AudioSpec have{};
    // SDL converts rate, format and channel count itself when the device differs, so frame sizes
    // worked out from the request stay right.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(device_name, recording ? 1 : 0, &want,
                                                         &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
        return nullptr;
    }
    StreamPtr stream{new Stream};
    stream->device = device;
    stream->recording = recording;
    stream->name = device_name != nullptr ? device_name : "";
    stream->channels = channels;
    stream->obtained = have;
    return stream;
}

// SDL's own view of a device's format, where the driver has one.
std::optional<SDL_AudioSpec> ReportedSpec(const Stream& stream) {
    SDL_AudioSpec spec{};
    const int iscapture = stream.recording ? 1 : 0;
    if (stream.name.empty()) {
        char* name = nullptr;
        if (SDL_GetDefaultAudioInfo(&name, &spec, iscapture) != 0) {
            return std::nullopt;
        }
        SDL_free(name);
        return spec;
    }
    // The name is looked up afresh because indexes shift as devices come and go. A device that has
    // gone gives nothing; of two with the same name, the first is taken.
    const int count = SDL_GetNumAudioDevices(iscapture);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, iscapture);
        if (name != nullptr && stream.name == name) {
            if (SDL_GetAudioDeviceSpec(i, iscapture, &spec) != 0) {
                return std::nullopt;
            }
            return spec;
        }
    }
    return std::nullopt;
}

// Accepts a whole number from 1 to 8 with nothing after it: "6" gives 6, while "6ch", "" and "9"
// give nothing.
std::optional<int> PreferredChannels() {
    const char* text = std::getenv("SDL_AUDIO_CHANNELS");
    if (text == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 8) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace

void StreamDeleter::operator()(Stream* stream) const {
    if (stream->device != 0) {
        SDL_CloseAudioDevice(stream->device);
    }
    delete stream;
}

// An empty optional means SDL could not list the devices; an empty vector means it found none.
std::optional<std::vector<std::string>> DeviceNames(bool recording) {
    const int iscapture = recording ? 1 : 0;
    const int count = SDL_GetNumAudioDevices(iscapture);
    if (count < 0) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, iscapture);
        // A nameless device keeps its place, so positions still match SDL's indexes, as
        // OpenRecordingAt expects.
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

// Playback is 32-bit float, the form that the gain code and WholeFrames count in.
StreamPtr OpenPlayback(const char* device_name, int channels, int frequency) {
    return Open(device_name, false, channels, frequency, AUDIO_F32LSB);
}

// Recording is 16-bit, so Take hands back two bytes per sample.
StreamPtr OpenRecording(const char* device_name, int channels, int frequency) {
    return Open(device_name, true, channels, frequency, AUDIO_S16LSB);
}

StreamPtr OpenRecordingAt(std::uint32_t index, int channels, int frequency) {
    const int count = SDL_GetNumAudioDevices(1);
    // A negative count has to be caught first: cast to unsigned, it would let almost any index
    // through.
    if (count < 0 || index >= static_cast<std::uint32_t>(count)) {
        SDL_SetError("Invalid audio device instance ID %u", index);
        return nullptr;
    }
    return Open(SDL_GetAudioDeviceName(static_cast<int>(index), 1), true, channels, frequency,
                AUDIO_S16LSB);
}

// Starts from the opened format, which mostly echoes the request, and prefers the device's own
// values. A stream opened with 2 channels on a device reported as 6 gives 6. The buffer size stays
// that of the opened stream.
std::optional<DeviceFormat> GetDeviceFormat(const Stream& stream) {
    DeviceFormat format;
    format.channels = stream.obtained.channels;
    format.frequency = stream.obtained.freq;
    format.sample_frames = stream.obtained.samples;
    const std::optional<SDL_AudioSpec> reported = ReportedSpec(stream);
    // A zero field means the driver does not know it. Only the channel count can then come from
    // the environment.
    if (reported && reported->channels > 0) {
        format.channels = reported->channels;
    } else if (const auto preferred = PreferredChannels()) {
        format.channels = *preferred;
    }
    if (reported && reported->freq > 0) {
        format.frequency = reported->freq;
    }
    return format;
}

// Entry i names the source of output channel i: {1, 0} swaps stereo and {0, -1} mutes the second
// channel. On failure the old map stays.
bool SetInputChannelMap(Stream& stream, std::span<const int> map) {
    if (map.size() != static_cast<std::size_t>(stream.channels)) {
        SDL_SetError("Channel map of %d entries for a stream of %d channels",
                     static_cast<int>(map.size()), stream.channels);
        return false;
    }
    bool identity = true;
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (map[i] < -1 || map[i] >= stream.channels) {
            SDL_SetError("Channel map entry %d is out of range", map[i]);
            return false;
        }
        identity = identity && map[i] == static_cast<int>(i);
    }
    // An identity map is stored as empty, which keeps the plain copy and the fast scaling loop in
    // use.
    if (identity) {
        stream.map.clear();
    } else {
        stream.map.assign(map.begin(), map.end());
    }
    return true;
}

bool SetGain(Stream& stream, float gain) {
    // Written as a negation so that NaN, which fails every comparison, is refused too. Gains above
    // 1 are accepted.
    if (!(gain >= 0.0f) || std::isinf(gain)) {
        SDL_SetError("Invalid gain");
        return false;
    }
    stream.gain = gain;
    return true;
}

bool Resume(Stream& stream) {
    SDL_PauseAudioDevice(stream.device, 0);
    // Pausing and resuming return no result, so the status is the only sign that the device is
    // gone.
    if (SDL_GetAudioDeviceStatus(stream.device) == SDL_AUDIO_STOPPED) {
        SDL_SetError("The audio device has stopped");
        return false;
    }
    return true;
}

namespace {

// A plain loop over restrict pointers, so the compiler vectorises it, with a wider form for the
// processors that have one.
__attribute__((target_clones("avx2", "default"))) void
ScaleSamples(const float* __restrict in, float* __restrict out, std::size_t samples, float gain) {
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = in[i] * gain;
    }
}

} // namespace

// The buffers must not overlap. With map {1, 0} and gain 1, working in place would turn (0.2, 0.4)
// into (0.4, 0.4), as the first write destroys the second's source. Results are not clamped.
void ApplyGainAndMap(const float* in, float* out, std::size_t frames, int channels,
                     std::span<const int> map, float gain) {
    const std::size_t width = static_cast<std::size_t>(channels);
    if (map.empty()) {
        ScaleSamples(in, out, frames * width, gain);
        return;
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float* source = in + frame * width;
        float* target = out + frame * width;
        for (std::size_t c = 0; c < width; ++c) {
            // With map {1, -1} and gain 0.5, the frame (0.2, 0.8) becomes (0.4, 0).
            const int from = map[c];
            target[c] = from < 0 ? 0.0f : source[from] * gain;
        }
    }
}

void ApplyStreamGain(const Stream& stream, const float* in, float* out, std::size_t frames) {
    if (stream.gain == 1.0f && stream.map.empty()) {
        std::memcpy(out, in, frames * static_cast<std::size_t>(stream.channels) * sizeof(float));
        return;
    }
    ApplyGainAndMap(in, out, frames, stream.channels, stream.map, stream.gain);
}

namespace {

// A stereo frame is 8 bytes, so 4096 bytes pass and 4100 do not. The upper bound is there because
// SDL takes a 32-bit length. Open guarantees at least one channel, so the divisor is not zero.
bool WholeFrames(const Stream& stream, std::size_t bytes) {
    const std::size_t frame_bytes = static_cast<std::size_t>(stream.channels) * sizeof(float);
    if (bytes % frame_bytes != 0 || bytes > 0xFFFFFFFFu) {
        SDL_SetError("%u bytes are not whole frames", static_cast<unsigned>(bytes));
        return false;
    }
    return true;
}

} // namespace

// SDL copies the data into its queue, so the caller may reuse the buffer at once.
bool PutPrepared(Stream& stream, const void* data, std::size_t bytes) {
    return WholeFrames(stream, bytes) &&
           SDL_QueueAudio(stream.device, data, static_cast<Uint32>(bytes)) == 0;
}

bool Put(Stream& stream, const void* data, std::size_t bytes) {
    if (!WholeFrames(stream, bytes)) {
        return false;
    }
    if (stream.gain == 1.0f && stream.map.empty()) {
        return PutPrepared(stream, data, bytes);
    }
    const std::size_t samples = bytes / sizeof(float);
    if (stream.scratch.size() < samples) {
        stream.scratch.resize(samples);
    }
    ApplyStreamGain(stream, static_cast<const float*>(data), stream.scratch.data(),
                    samples / static_cast<std::size_t>(stream.channels));
    // Passes bytes, not the scratch size: an earlier, larger Put may have left the buffer longer
    // than this one.
    return PutPrepared(stream, stream.scratch.data(), bytes);
}

// Leaves out what SDL has already handed to the device, so 0 does not yet mean silence.
std::optional<std::size_t> Queued(const Stream& stream) {
    return SDL_GetQueuedAudioSize(stream.device);
}

bool Clear(Stream& stream) {
    SDL_ClearQueuedAudio(stream.device);
    return true;
}

// For a recording device the same SDL call counts captured bytes waiting for Take.
std::size_t Available(const Stream& stream) {
    return SDL_GetQueuedAudioSize(stream.device);
}

// Does not wait: returns the bytes copied, which may be fewer than asked for or 0. -1 means the
// request does not fit SDL's 32-bit length.
long Take(Stream& stream, void* dest, std::size_t bytes) {
    if (bytes > 0xFFFFFFFFu) {
        SDL_SetError("Too many bytes asked for");
        return -1;
    }
    return static_cast<long>(SDL_DequeueAudio(stream.device, dest, static_cast<Uint32>(bytes)));
}

// SDL counts these calls, so each success needs one ReleaseAudioSubsystem.
bool AcquireAudioSubsystem() {
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void ReleaseAudioSubsystem() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Decodes to 32-bit float, keeping the file's own channel count and rate.
std::optional<Wave> LoadWave(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        SDL_SetError("The wave file is too large");
        return std::nullopt;
    }
    SDL_RWops* memory = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (memory == nullptr) {
        return std::nullopt;
    }
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    // Closes the memory stream whatever the outcome.
    if (SDL_LoadWAV_RW(memory, 1, &spec, &buffer, &length) == nullptr) {
        return std::nullopt;
    }
    // Stays empty unless the conversion succeeds, so failures also reach SDL_FreeWAV below.
    std::optional<Wave> wave;
    SDL_AudioCVT convert{};
    if (SDL_BuildAudioCVT(&convert, spec.format, spec.channels, spec.freq, AUDIO_F32LSB,
                          spec.channels, spec.freq) >= 0 &&
        // SDL converts in place in an int-sized buffer.
        length <= static_cast<Uint32>(std::numeric_limits<int>::max() / convert.len_mult)) {
        // 1000 bytes of 16-bit audio have len_mult 2: the work buffer is 2000 bytes, giving 500
        // float samples.
        std::vector<std::uint8_t> work(static_cast<std::size_t>(length) *
                                       static_cast<std::size_t>(convert.len_mult));
        std::memcpy(work.data(), buffer, length);
        convert.buf = work.data();
        convert.len = static_cast<int>(length);
        if (convert.needed == 0 || SDL_ConvertAudio(&convert) == 0) {
            // len_cvt is set only by a conversion; data that was float already keeps its length.
            const std::size_t converted =
                convert.needed != 0 ? static_cast<std::size_t>(convert.len_cvt) : length;
            wave.emplace();
            wave->channels = spec.channels;
            wave->frequency = spec.freq;
            // The division drops an incomplete last sample, and the copy uses the rounded size.
            wave->samples.resize(converted / sizeof(float));
            std::memcpy(wave->samples.data(), work.data(), wave->samples.size() * sizeof(float));
        }
    }
    SDL_FreeWAV(buffer);
    return wave;
}

// A later success does not clear SDL's text, so read it right after a failure, on the same thread.
std::string LastError() {
    const char* text = SDL_GetError();
    return text != nullptr ? text : "";
}

} // namespace SdlAudio
