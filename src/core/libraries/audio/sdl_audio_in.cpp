/*
 * Supplies an audio-in port with recorded sound from SDL, one whole buffer per read. The
 * constructor turns the device setting into either a running recording stream or, when there is
 * none for whatever reason, a zeroed buffer of the port's size. Read then serves whichever of the
 * two exists, so the caller needs no separate path for a missing microphone. The port is kept by
 * pointer and its sizes are read again on each call, so it must outlive the back end.
 */
#include "core/libraries/audio/sdl_audio_in.h"

#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/logging/log.h"
#include "core/emulator_settings.h"

namespace Libraries::AudioIn {

namespace {

// How often a read looks for a full buffer, 1 ms apart, before it gives up with nothing.
constexpr int ReadPolls = 1001;

// A device number as strtoul reads it: nothing when no digit can be read or it overflows.
std::optional<unsigned long> ParseDeviceId(const std::string& text) {
    // Both failures of stoul arrive as exceptions; turned into an empty optional they lead the
    // constructor to its invalid-device branch.
    try {
        return std::stoul(text);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

} // namespace

std::unique_ptr<PortInBackend> SDLAudioIn::Open(PortIn& port) {
    return std::make_unique<SDLInPortBackend>(port);
}

SDLInPortBackend::SDLInPortBackend(PortIn& port_) : port{&port_} {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const std::string device = settings->audio.sdl_mic_device.Get(settings->config_mode);
    const int channels = static_cast<int>(port->channels);
    const int rate = static_cast<int>(port->rate);

    std::optional<std::uint32_t> device_id;
    bool use_default = false;
    if (device == "Default Device") {
        LOG_INFO(Lib_AudioIn, "Using default audio input device");
        use_default = true;
    } else if (device == "None") {
        disabled = true;
        LOG_INFO(Lib_AudioIn, "Audio input disabled by configuration");
    } else if (const auto parsed = ParseDeviceId(device)) {
        LOG_INFO(Lib_AudioIn, "Using audio input device ID: {}", *parsed);
        device_id = static_cast<std::uint32_t>(*parsed);
    } else {
        disabled = true;
        LOG_WARNING(Lib_AudioIn, "Invalid device ID '{}', disabling input", device);
    }

    // Past this test either use_default is set or device_id holds a number, so the dereference
    // below has a value.
    if (!disabled) {
        stream = use_default ? SdlAudio::OpenRecording(nullptr, channels, rate)
                             : SdlAudio::OpenRecordingAt(*device_id, channels, rate);
        if (stream == nullptr) {
            LOG_ERROR(Lib_AudioIn, "Failed to open audio input device: {}", SdlAudio::LastError());
        } else if (!SdlAudio::Resume(*stream)) {
            stream.reset();
            LOG_ERROR(Lib_AudioIn, "Failed to resume audio input stream");
        } else {
            LOG_INFO(Lib_AudioIn, "Audio input opened: {} Hz, {} channels, format {}", port->rate,
                     port->channels, port->format);
        }
    }

    // Reached alike by "None", an unusable number, a failed open and a failed resume. In the last
    // two `disabled` stays false, so IsEnabled still answers true.
    if (stream == nullptr) {
        const std::size_t size = port->BufferSize();
        // The trailing parentheses zero the bytes, which is silence in 16-bit and float alike. If
        // the allocation fails, Read returns 0 frames.
        silence.reset(new (std::nothrow) std::uint8_t[size]());
        if (silence != nullptr) {
            LOG_INFO(Lib_AudioIn, "Created null audio input buffer of {} bytes", size);
        }
    }
}

SDLInPortBackend::~SDLInPortBackend() = default;

std::int32_t SDLInPortBackend::Read(void* dest) {
    const std::size_t bytes = port->BufferSize();
    if (stream != nullptr) {
        // With ReadPolls at 1001 this makes up to 1001 checks and 1000 sleeps, about a second at
        // least. Giving up takes nothing, so a partial buffer stays in the stream.
        for (int poll = 1; SdlAudio::Available(*stream) < bytes; ++poll) {
            if (poll == ReadPolls) {
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
        const long taken = SdlAudio::Take(*stream, dest, bytes);
        if (taken < 0) {
            LOG_ERROR(Lib_AudioIn, "Audio input read error: {}", SdlAudio::LastError());
            return 0;
        }
        // Bytes to frames: 1024 bytes of 2 channels at 2 bytes each are 256 frames.
        return static_cast<std::int32_t>(static_cast<std::size_t>(taken) /
                                         (port->channels * port->bytes_per_sample));
    }
    if (silence != nullptr) {
        std::memcpy(dest, silence.get(), bytes);
        return static_cast<std::int32_t>(port->length);
    }
    return 0;
}

void SDLInPortBackend::Clear() {
    if (stream != nullptr) {
        SdlAudio::Clear(*stream);
    }
}

bool SDLInPortBackend::IsEnabled() {
    return !disabled;
}

} // namespace Libraries::AudioIn
