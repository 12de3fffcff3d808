// The console's audio-input library: microphone ports that the game opens with a buffer length,
// a rate and a 16-bit mono or stereo format and reads one buffer at a time. Capture runs through
// SDL on the device the Audio setting sdl_mic_device names; without a usable device a port
// delivers silence, so the game keeps running without a microphone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::AudioIn {

#include "core/libraries/audio/audioin_errors.inc"

constexpr std::size_t MaxPorts = 7;

class PortInBackend {
public:
    virtual ~PortInBackend() = default;
    // Fills `dest` with the next buffer; the sample frames written.
    virtual std::int32_t Read(void* dest) = 0;
    // Drops what was captured and not read yet.
    virtual void Clear() = 0;
    // False when the configuration switched this port's input off.
    virtual bool IsEnabled() = 0;
};

// One open port, held by the table and by every read in progress.
struct PortIn {
    std::mutex mutex;
    std::unique_ptr<PortInBackend> backend;
    std::uint32_t type = 0;
    std::uint32_t format = 0;
    std::uint32_t length = 0;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bytes_per_sample = 2;

    std::size_t BufferSize() const {
        return static_cast<std::size_t>(length) * channels * bytes_per_sample;
    }
};

class AudioInBackend {
public:
    virtual ~AudioInBackend() = default;
    // A capture stream for the port; null when none can be made.
    virtual std::unique_ptr<PortInBackend> Open(PortIn& port) = 0;
};

std::int32_t sceAudioInOpen(std::uint32_t user_id, std::uint32_t type, std::uint32_t index,
                            std::uint32_t length, std::uint32_t rate, std::uint32_t param);
std::int32_t sceAudioInHqOpen(std::uint32_t user_id, std::uint32_t type, std::uint32_t index,
                              std::uint32_t length, std::uint32_t rate, std::uint32_t param);
std::int32_t sceAudioInClose(std::uint32_t handle);
std::int32_t sceAudioInInput(std::uint32_t handle, void* dest);
std::int32_t sceAudioInGetSilentState(std::uint32_t handle);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::AudioIn
