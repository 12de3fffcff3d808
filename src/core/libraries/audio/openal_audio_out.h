// The OpenAL back end of audio-out: one OpenAL source per port with a ring of six buffers, on a
// device shared through the OpenAL device registry. Float buffers where OpenAL takes them, else
// 16-bit; 8-channel ports are downmixed or have their LFE folded when the output has no place
// for them. The source is refilled one buffer per guest buffer and restarted after an underrun.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/libraries/audio/audioout.h"
#include "core/libraries/audio/sample_convert.h"

namespace Libraries::AudioOut {

class OpenALManager;

class OpenALAudioOut final : public AudioOutBackend {
public:
    // Never null: a port whose device cannot be set up gets an inert source.
    std::unique_ptr<PortBackend> Open(PortOut& port) override;
};

class alignas(64) OpenALPortBackend final : public PortBackend, private PortStreamFormat {
public:
    static constexpr std::size_t BufferCount = 6;

    explicit OpenALPortBackend(PortOut& port);
    ~OpenALPortBackend() override;
    OpenALPortBackend(const OpenALPortBackend&) = delete;
    OpenALPortBackend& operator=(const OpenALPortBackend&) = delete;

    void Output(const void* guest_buffer) override;
    void SetVolume(const Volumes& volumes) override;

private:
    bool Initialize(OrbisAudioOutPort type);
    bool DetermineOpenALFormat();
    bool SelectConverter();
    bool CreateOpenALObjects();
    void UpdateVolumeIfChanged();
    void DeleteOpenALObjects();

    std::uint64_t last_output_time = 0;
    std::uint64_t next_output_time = 0;
    std::uint64_t last_volume_check = 0;
    std::uint32_t output_count = 0;
    OpenALManager* manager = nullptr;
    std::uint32_t source = 0;
    std::array<std::uint32_t, BufferCount> buffers{};
    std::vector<std::uint32_t> free_buffers;
    std::int32_t al_format = 0;
    std::int32_t buffer_bytes = 0;
    std::vector<std::int16_t> s16_buffer;
    std::vector<float> float_buffer;
    bool float_ext = false;
    bool native_float = false;
    bool stereo_downmix = false;
    bool fold_lfe = false;
    bool hrtf_active = false;
    Convert::Converter converter = nullptr;
    float applied_gain = 1.0f;
    float channel_gain = 1.0f;
    std::string configured_device;
    bool registered = false;
};

} // namespace Libraries::AudioOut
