// The SDL back end of audio-out: one SDL stream per port, on the device the Audio settings name,
// fed 32-bit float at 48 kHz (8-channel ports on a stereo device get our own downmix), with the
// queue kept short and the port's volume times the volume slider as the stream's gain.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/libraries/audio/audioout.h"
#include "core/libraries/audio/sample_convert.h"
#include "sdl_audio/sdl_audio_glue.h"

namespace Libraries::AudioOut {

class SDLAudioOut final : public AudioOutBackend {
public:
    // Never null: a port whose device cannot be opened gets an inert stream.
    std::unique_ptr<PortBackend> Open(PortOut& port) override;
};

class alignas(64) SDLPortBackend final : public PortBackend, private PortStreamFormat {
public:
    explicit SDLPortBackend(PortOut& port);
    ~SDLPortBackend() override;
    SDLPortBackend(const SDLPortBackend&) = delete;
    SDLPortBackend& operator=(const SDLPortBackend&) = delete;

    void Output(const void* guest_buffer) override;
    void SetVolume(const Volumes& volumes) override;

private:
    // The device to open: nothing for the default one; empty when the port stays silent.
    std::optional<std::optional<std::string>> SelectAudioDevice(OrbisAudioOutPort type) const;
    bool Initialize(OrbisAudioOutPort type);
    bool OpenDevice(OrbisAudioOutPort type);
    bool ConfigureChannelMap();
    bool SelectConverter();
    void CalculateQueueThreshold();
    void UpdateVolumeIfChanged();
    void ManageAudioQueue();

    bool downmix_to_stereo = false;
    // The guest's frames are float frames of the stream's own channels.
    bool plain_copy = false;
    std::uint64_t last_output_time = 0;
    std::uint64_t next_output_time = 0;
    std::uint64_t last_volume_check = 0;
    std::uint32_t output_count = 0;
    std::uint32_t convert_bytes = 0;
    float* convert_buffer = nullptr;
    Convert::Converter converter = nullptr;
    float applied_gain = 1.0f;
    float channel_gain = 1.0f;
    SdlAudio::StreamPtr stream;
    std::uint32_t queue_threshold = 0;
    std::string configured_device;
};

} // namespace Libraries::AudioOut
