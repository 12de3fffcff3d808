// The SDL capture back end of audio-in: one SDL recording stream per port on the device that
// the Audio setting sdl_mic_device names ("Default Device", "None" or the number of an SDL
// recording device), or a buffer of silence when input is off or the device cannot be used.
#pragma once

#include <cstdint>
#include <memory>

#include "core/libraries/audio/audioin.h"
#include "sdl_audio/sdl_audio_glue.h"

namespace Libraries::AudioIn {

class SDLAudioIn final : public AudioInBackend {
public:
    std::unique_ptr<PortInBackend> Open(PortIn& port) override;
};

class SDLInPortBackend final : public PortInBackend {
public:
    // Never fails because of the device: without one the port reads silence.
    explicit SDLInPortBackend(PortIn& port);
    ~SDLInPortBackend() override;
    SDLInPortBackend(const SDLInPortBackend&) = delete;
    SDLInPortBackend& operator=(const SDLInPortBackend&) = delete;

    std::int32_t Read(void* dest) override;
    void Clear() override;
    bool IsEnabled() override;

private:
    PortIn* port;
    SdlAudio::StreamPtr stream;
    std::unique_ptr<std::uint8_t[]> silence;
    bool disabled = false;
};

} // namespace Libraries::AudioIn
