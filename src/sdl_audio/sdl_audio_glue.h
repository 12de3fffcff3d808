// The audio side of the SDL glue: device lists, playback streams and recording streams as the
// audio libraries use them, without SDL in the header. SDL2 has no device-bound streams, no
// stream gain and no input channel map; each stream here is one SDL2 device with its own queue,
// and gain and channel order are applied to the samples before they are queued.
//
// SDL's audio subsystem belongs to the game window, which starts it; only sounds that may play
// without the window take a reference of their own. Every function is safe to call from any thread;
// one stream is used by one caller at a time (its owner holds a lock around it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace SdlAudio {

struct Stream;

struct StreamDeleter {
    void operator()(Stream* stream) const;
};
using StreamPtr = std::unique_ptr<Stream, StreamDeleter>;

// What the device behind a stream plays or records.
struct DeviceFormat {
    int channels = 0;
    int frequency = 0;
    // The device's buffer, in sample frames.
    int sample_frames = 0;
};

// The names of the playback (or recording) devices SDL lists, in SDL's order; nothing when SDL
// cannot list them.
std::optional<std::vector<std::string>> DeviceNames(bool recording);

// Opens the named device (null: the default one) for 32-bit float input of `channels` channels
// at `frequency`, paused. Null on failure; LastError says why.
StreamPtr OpenPlayback(const char* device_name, int channels, int frequency);

// The device's own format. Drivers that cannot tell a device's channel count (dummy, disk, ALSA)
// take it from SDL_AUDIO_CHANNELS, SDL's variable for the preferred count, when that is set,
// else from what the opened device obtained.
std::optional<DeviceFormat> GetDeviceFormat(const Stream& stream);

// Output channel i takes input channel map[i]; -1 silences it. The map has one entry per input
// channel. False when the map does not fit the stream.
bool SetInputChannelMap(Stream& stream, std::span<const int> map);
bool SetGain(Stream& stream, float gain);
bool Resume(Stream& stream);

// Queues whole frames of input; false when SDL refused them.
bool Put(Stream& stream, const void* data, std::size_t bytes);
// The stream's gain and channel map as Put applies them, from `in` to `out` (`frames` frames of
// the stream's channels), for a caller that fills its own buffer; PutPrepared queues such frames
// as they are.
void ApplyStreamGain(const Stream& stream, const float* in, float* out, std::size_t frames);
bool PutPrepared(Stream& stream, const void* data, std::size_t bytes);
// Input bytes still waiting to be played; nothing when SDL cannot say.
std::optional<std::size_t> Queued(const Stream& stream);
bool Clear(Stream& stream);

// Opens a recording device (null: the default one) for signed 16-bit little-endian samples,
// paused. Null on failure; LastError says why.
StreamPtr OpenRecording(const char* device_name, int channels, int frequency);
// The same for the recording device SDL lists at `index`.
StreamPtr OpenRecordingAt(std::uint32_t index, int channels, int frequency);
// Recorded bytes ready to be taken.
std::size_t Available(const Stream& stream);
// Takes up to `bytes` recorded bytes; the count taken, negative on failure.
long Take(Stream& stream, void* dest, std::size_t bytes);

// A reference on SDL's audio subsystem, starting it when nothing else has; false when SDL cannot.
bool AcquireAudioSubsystem();
void ReleaseAudioSubsystem();

// A sound converted to the 32-bit float frames that playback streams take.
struct Wave {
    int channels = 0;
    int frequency = 0;
    std::vector<float> samples;
};
// Reads a WAV file from memory; nothing when SDL cannot read it (LastError says why).
std::optional<Wave> LoadWave(std::span<const std::uint8_t> bytes);

// SDL's text for the last failure on this thread.
std::string LastError();

// The gain and channel map as Put applies them: `frames` frames of `channels` floats from
// `in` to `out`. An empty map keeps the channel order.
void ApplyGainAndMap(const float* in, float* out, std::size_t frames, int channels,
                     std::span<const int> map, float gain);

} // namespace SdlAudio
