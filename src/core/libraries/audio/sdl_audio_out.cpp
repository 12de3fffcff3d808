/*
 * Plays an audio-out port's buffers through an SDL stream of float samples. Construction allocates
 * the conversion buffer, opens the device, picks a converter and sets the queue limit, in that
 * order, since each step uses what the one before it set. Each Output call then refreshes the
 * gain, converts the guest's frames, paces itself against the process clock, trims an overfull
 * queue and hands the samples to SDL. If any step of the set-up fails the object stays usable but
 * inert, because Output and SetVolume return early without a stream.
 */
#include "core/libraries/audio/sdl_audio_out.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/time.h"

namespace Libraries::AudioOut {

namespace {

constexpr std::uint32_t QueueCheckEvery = 16;
constexpr std::size_t ConvertAlignment = 32;

// The pad speaker has a device setting of its own; every other port type shares the main one.
std::string SdlDeviceSetting(OrbisAudioOutPort type) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const auto& audio = settings->audio;
    return type == OrbisAudioOutPort::PadSpk
               ? audio.sdl_padSpk_output_device.Get(settings->config_mode)
               : audio.sdl_main_output_device.Get(settings->config_mode);
}

} // namespace

std::unique_ptr<PortBackend> SDLAudioOut::Open(PortOut& port) {
    return std::make_unique<SDLPortBackend>(port);
}

SDLPortBackend::SDLPortBackend(PortOut& port)
    : PortStreamFormat{port} {
    if (!Initialize(port.type)) {
        LOG_ERROR(Lib_AudioOut, "Failed to initialize SDL audio backend");
    }
}

SDLPortBackend::~SDLPortBackend() {
    stream.reset();
    std::free(convert_buffer);
}

bool SDLPortBackend::Initialize(OrbisAudioOutPort type) {
    const std::size_t size = static_cast<std::size_t>(frames) * num_channels * sizeof(float);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 1028 bytes become 1056. The unrounded size is what convert_bytes records.
    convert_buffer = static_cast<float*>(std::aligned_alloc(
        ConvertAlignment, (size + ConvertAlignment - 1) / ConvertAlignment * ConvertAlignment));
    if (convert_buffer == nullptr) {
        LOG_ERROR(Lib_AudioOut, "Failed to allocate aligned audio buffer of size {}", size);
        return false;
    }
    // Must come before OpenDevice, which lowers it when it chooses the stereo downmix.
    convert_bytes = static_cast<std::uint32_t>(size);
    // Set before OpenDevice, which gives this gain to the new stream. No port volume has arrived
    // yet, so the slider alone counts.
    applied_gain = SliderGain();
    if (OpenDevice(type) && SelectConverter()) {
        CalculateQueueThreshold();
        return true;
    }
    stream.reset();
    std::free(convert_buffer);
    convert_buffer = nullptr;
    return false;
}

// Three answers in two layers: an empty outer optional keeps the port silent, an empty inner one
// means the default device, and a string names a listed device. A configured name that is not in
// the list falls back to the default.
std::optional<std::optional<std::string>>
SDLPortBackend::SelectAudioDevice(OrbisAudioOutPort type) const {
    if (configured_device.empty() || configured_device == "Default Device") {
        return std::optional<std::string>{};
    }
    if (configured_device == "None") {
        LOG_INFO(Lib_AudioOut, "Audio device disabled for port type {}", PortTypeName(type));
        return std::nullopt;
    }
    const auto names = SdlAudio::DeviceNames(false);
    if (!names || names->empty()) {
        LOG_WARNING(Lib_AudioOut, "No audio devices found, using default");
        return std::optional<std::string>{};
    }
    for (const std::string& name : *names) {
        if (name == configured_device) {
            return std::optional<std::string>{name};
        }
    }
    LOG_WARNING(Lib_AudioOut, "Audio device '{}' not found, using default", configured_device);
    return std::optional<std::string>{};
}

bool SDLPortBackend::OpenDevice(OrbisAudioOutPort type) {
    configured_device = SdlDeviceSetting(type);
    const auto device = SelectAudioDevice(type);
    if (!device) {
        return false;
    }
    // Points into `device`, which lives to the end of this function, so the name is still valid
    // for the second open below.
    const char* name = *device ? (*device)->c_str() : nullptr;
    const int channels = static_cast<int>(num_channels);
    const int rate = static_cast<int>(sample_rate);
    stream = SdlAudio::OpenPlayback(name, channels, rate);
    if (stream == nullptr) {
        LOG_ERROR(Lib_AudioOut, "Failed to create SDL audio stream: {}", SdlAudio::LastError());
        return false;
    }
    // The device's own channel count can be asked for once a stream is open, hence the open with
    // all channels first and a second one with two when the device is mono or stereo.
    if (num_channels >= 6) {
        const auto format = SdlAudio::GetDeviceFormat(*stream);
        if (format && format->channels >= 1 && format->channels <= 2) {
            downmix_to_stereo = true;
            // The downmix writes two floats per frame: 256 frames take 2048 bytes, whatever the
            // guest's channel count.
            convert_bytes = frames * 2 * sizeof(float);
            LOG_INFO(Lib_AudioOut, "Stereo device: using PS4-accurate {}ch->stereo downmix",
                     num_channels);
            stream.reset();
            stream = SdlAudio::OpenPlayback(name, 2, rate);
            if (stream == nullptr) {
                LOG_ERROR(Lib_AudioOut, "Failed to recreate SDL audio stream: {}",
                          SdlAudio::LastError());
                return false;
            }
        }
    }
    // The downmixed stream is plain stereo, so the port's channel layout applies just to streams
    // that keep the guest's channels.
    if (!downmix_to_stereo && !ConfigureChannelMap()) {
        stream.reset();
        return false;
    }
    if (!SdlAudio::SetGain(*stream, applied_gain)) {
        LOG_WARNING(Lib_AudioOut, "Failed to set initial audio gain: {}", SdlAudio::LastError());
    }
    if (!SdlAudio::Resume(*stream)) {
        LOG_ERROR(Lib_AudioOut, "Failed to resume audio stream: {}", SdlAudio::LastError());
        stream.reset();
        return false;
    }
    LOG_INFO(Lib_AudioOut, "Opened audio device: {} ({} Hz, {} ch, gain: {:.3f})",
             configured_device, sample_rate, num_channels, applied_gain);
    return true;
}

bool SDLPortBackend::ConfigureChannelMap() {
    std::vector<int> map(num_channels);
    for (std::uint32_t i = 0; i < num_channels; ++i) {
        map[i] = channel_layout[i];
    }
    if (!SdlAudio::SetInputChannelMap(*stream, map)) {
        LOG_ERROR(Lib_AudioOut, "Failed to set channel map: {}", SdlAudio::LastError());
        return false;
    }
    return true;
}

bool SDLPortBackend::SelectConverter() {
    // Returns before plain_copy is set: downmixed samples do not have the gain in them yet and
    // must go through Put, not PutPrepared.
    if (downmix_to_stereo) {
        converter = is_float ? &Convert::DownmixFloat8ToFloatStereo
                             : &Convert::DownmixS16_8ToFloatStereo;
        return true;
    }
    // Float frames need no conversion: Output gives them the stream's gain on their way in.
    plain_copy = is_float;
    switch (num_channels) {
    case 1:
        converter = is_float ? &Convert::CopyFloatMono : &Convert::S16MonoToFloat;
        return true;
    case 2:
        converter = is_float ? &Convert::CopyFloatStereo : &Convert::S16StereoToFloat;
        return true;
    case 8:
        converter = is_float ? &Convert::CopyFloat8 : &Convert::S16_8ToFloat;
        return true;
    default:
        LogUnsupportedChannelCount(is_float, num_channels);
        return false;
    }
}

// Allows four times the larger of the guest's buffer and the device's. With a guest buffer of 2048
// bytes and a device buffer of 4096, the limit is 16384. If the device format can't be read, its
// size counts as 0 and the guest's buffer decides.
void SDLPortBackend::CalculateQueueThreshold() {
    std::uint32_t device_frames = 0;
    if (const auto format = SdlAudio::GetDeviceFormat(*stream)) {
        device_frames = static_cast<std::uint32_t>(format->sample_frames);
    } else {
        LOG_WARNING(Lib_AudioOut, "Failed to get SDL buffer size: {}", SdlAudio::LastError());
    }
    const std::uint64_t device_bytes =
        static_cast<std::uint64_t>(device_frames) * num_channels * sizeof(float);
    queue_threshold =
        static_cast<std::uint32_t>(4 * std::max<std::uint64_t>(guest_buffer_bytes, device_bytes));
    LOG_DEBUG(Lib_AudioOut, "Audio queue threshold: {} bytes (SDL buffer: {} frames)",
              queue_threshold, device_frames);
}

void SDLPortBackend::UpdateVolumeIfChanged() {
    const std::optional<float> gain = DueGainChange(last_volume_check, channel_gain, applied_gain);
    if (!gain) {
        return;
    }
    // applied_gain follows only a change SDL accepted, so it keeps telling what the stream really
    // uses.
    if (SdlAudio::SetGain(*stream, *gain)) {
        applied_gain = *gain;
        LOG_DEBUG(Lib_AudioOut, "Updated audio gain to {:.3f}", *gain);
    } else {
        LOG_ERROR(Lib_AudioOut, "Failed to set audio stream gain: {}", SdlAudio::LastError());
    }
}

void SDLPortBackend::ManageAudioQueue() {
    // The counter is tested before it is raised, so the first output checks the queue and then
    // every sixteenth one does.
    if (output_count++ % QueueCheckEvery != 0) {
        return;
    }
    const auto queued = SdlAudio::Queued(*stream);
    // An unknown queue length counts as no backlog. Clearing drops all that is queued, and the
    // limit is worked out anew from the device's present format.
    if (queued && *queued >= queue_threshold) {
        LOG_DEBUG(Lib_AudioOut, "Clearing backed up audio queue ({} >= {})", *queued,
                  queue_threshold);
        SdlAudio::Clear(*stream);
        CalculateQueueThreshold();
    }
}

void SDLPortBackend::Output(const void* guest_buffer) {
    if (stream == nullptr || convert_buffer == nullptr || converter == nullptr ||
        guest_buffer == nullptr) {
        return;
    }
    UpdateVolumeIfChanged();
    // Taken before the conversion, so the time spent converting counts as part of the buffer's
    // period.
    const std::uint64_t now = Kernel::sceKernelGetProcessTime();
    if (plain_copy) {
        // The copy and the gain in one pass.
        SdlAudio::ApplyStreamGain(*stream, static_cast<const float*>(guest_buffer),
                                  convert_buffer, frames);
    } else {
        converter(guest_buffer, convert_buffer, frames);
    }

    // Zero marks the first buffer: it goes out without pacing and sets the next deadline one
    // period ahead.
    if (next_output_time == 0) {
        next_output_time = now + period_us;
    } else {
        PaceOutput(now, period_us, next_output_time);
    }

    // Runs before the put, so that a clear discards older sound and not the buffer just converted.
    ManageAudioQueue();
    if (!(plain_copy ? SdlAudio::PutPrepared(*stream, convert_buffer, convert_bytes)
                     : SdlAudio::Put(*stream, convert_buffer, convert_bytes))) {
        LOG_ERROR(Lib_AudioOut, "Failed to output to SDL audio stream: {}", SdlAudio::LastError());
    }
    last_output_time = now;
}

void SDLPortBackend::SetVolume(const Volumes& volumes) {
    if (stream == nullptr) {
        return;
    }
    const std::optional<GainChange> change =
        VolumeGainChange(volumes, num_channels, channel_gain, applied_gain);
    if (!change) {
        return;
    }
    if (SdlAudio::SetGain(*stream, change->gain)) {
        applied_gain = change->gain;
        LOG_DEBUG(Lib_AudioOut,
                  "Set combined audio gain to {:.3f} (channel: {:.3f}, slider: {:.3f})",
                  change->gain, channel_gain, change->slider);
    } else {
        LOG_ERROR(Lib_AudioOut, "Failed to set audio stream gain: {}", SdlAudio::LastError());
    }
}

} // namespace Libraries::AudioOut
