/*
 * Plays a port's stream through one OpenAL source fed from a small pool of queued buffers.
 * Construction registers the configured device with the shared manager, settles sample format,
 * downmix and converter in that order, then queues silence and starts the source. After that each
 * Output call converts a guest buffer into a reused host buffer, takes back the buffers the mixer
 * has finished, queues the new one and waits to keep the guest at playback speed. AL calls need a
 * current context, so setup, output, volume changes and teardown each open a ContextScope on their
 * own thread. A source of 0 means that setup did not finish, and Output and SetVolume then do
 * nothing.
 */
#include "core/libraries/audio/openal_audio_out.h"

#include <string_view>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/audio/openal_manager.h"
#include "core/libraries/kernel/time.h"

namespace Libraries::AudioOut {

namespace {

// One buffer stays in the free list after the preroll, so the first Output call has something to
// fill even if the mixer has finished none yet.
constexpr std::size_t PrerollBuffers = OpenALPortBackend::BufferCount - 1;
// Values of AL_DIRECT_CHANNELS_SOFT that headers before the remix extension lack.
constexpr ALint AlDropUnmatchedSoft = 0x0001;
constexpr ALint AlRemixUnmatchedSoft = 0x0002;

// Pad speaker ports have a device setting of their own; every other type shares the main one. The
// constructor keeps the result, so the same name is used to register, to make the context current
// and to unregister, even if the setting changes in between.
std::string OpenALDeviceSetting(OrbisAudioOutPort type) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const auto& audio = settings->audio;
    return type == OrbisAudioOutPort::PadSpk
               ? audio.openal_padSpk_output_device.Get(settings->config_mode)
               : audio.openal_main_output_device.Get(settings->config_mode);
}

// The port's device context for the calls of one scope. The context is this thread's own while
// the scope lasts, so ports on other devices, running their own calls at the same time on their
// threads, cannot redirect these calls.
class ContextScope {
public:
    // A null manager is allowed and leaves Current() false. Callers must check Current() before
    // any AL call.
    ContextScope(OpenALManager* manager_, const std::string& device)
        : manager{manager_}, current{manager != nullptr && manager->MakeContextCurrent(device)} {}
    // Releases the thread's context even when making it current failed.
    ~ContextScope() {
        if (manager != nullptr) {
            manager->ReleaseThreadContext();
        }
    }
    // A copy would release the thread's context a second time, while the other scope still relies
    // on it.
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

    bool Current() const {
        return current;
    }

private:
    // Must stay declared before current, whose initializer reads it.
    OpenALManager* manager;
    bool current;
};

// Mono counts as stereo here: for a guest stream of six or more channels, both mean that the mix
// has to be brought down to two channels before OpenAL gets it.
bool IsStereoMode(ALCint mode) {
    return mode == ALC_MONO_SOFT || mode == ALC_STEREO_SOFT || mode == AlcStereoBasicSoft ||
           mode == AlcStereoUhjSoft || mode == AlcStereoHrtfSoft;
}

// The output modes with a subwoofer speaker. In other modes, quad for example, the LFE channel has
// no speaker of its own.
bool HasLfeChannel(ALCint mode) {
    return mode == ALC_5POINT1_SOFT || mode == ALC_6POINT1_SOFT || mode == ALC_7POINT1_SOFT;
}

} // namespace

std::unique_ptr<PortBackend> OpenALAudioOut::Open(PortOut& port) {
    return std::make_unique<OpenALPortBackend>(port);
}

// The base class is built first, so Initialize can already read the channel count, frames and
// rate. A failed setup is logged, not thrown: the object remains with source at 0, and its
// destructor still gives back the device registration if there was one.
OpenALPortBackend::OpenALPortBackend(PortOut& port)
    : PortStreamFormat{port},
      al_format{AL_FORMAT_STEREO16}, configured_device{OpenALDeviceSetting(port.type)} {
    if (!Initialize(port.type)) {
        LOG_ERROR(Lib_AudioOut, "Failed to initialize OpenAL audio backend");
    }
}

OpenALPortBackend::~OpenALPortBackend() {
    if (!registered) {
        return;
    }
    // The source goes while this port still holds the device open: once unregistered, the
    // device may close and another port may open it anew, with source names like ours.
    {
        ContextScope scope{manager, configured_device};
        if (scope.Current() && source != 0) {
            DeleteOpenALObjects();
        }
    }
    // Runs after the scope above has ended, so this thread no longer has the context current when
    // the device may close.
    manager->UnregisterPort(configured_device);
}

// Needs the port's context to be current. Stopping the source marks all its queued buffers as
// processed, which is what allows them to be unqueued.
void OpenALPortBackend::DeleteOpenALObjects() {
    alSourceStop(source);
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    std::array<ALuint, BufferCount> unqueued{};
    // The bound keeps the unqueue call from writing past the end of the array.
    if (queued > 0 && static_cast<std::size_t>(queued) <= BufferCount) {
        alSourceUnqueueBuffers(source, queued, unqueued.data());
    }
    // The source goes before the buffers, because OpenAL refuses to delete a buffer that is still
    // attached to a source.
    alDeleteSources(1, &source);
    alDeleteBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
    source = 0;
}

bool OpenALPortBackend::Initialize(OrbisAudioOutPort type) {
    OpenALManager& registry = OpenALManager::Instance();
    if (!registry.RegisterPort(configured_device)) {
        if (configured_device == "None") {
            LOG_INFO(Lib_AudioOut, "Audio device disabled for port type {}", PortTypeName(type));
        } else {
            LOG_ERROR(Lib_AudioOut, "Failed to register OpenAL device '{}'", configured_device);
        }
        return false;
    }
    // Set before the steps that can still fail, so the destructor unregisters the port whichever
    // of them does.
    registered = true;
    manager = &registry;
    const ContextScope scope{manager, configured_device};
    if (!scope.Current()) {
        LOG_ERROR(Lib_AudioOut, "Failed to make OpenAL context current for device '{}'",
                  configured_device);
        return false;
    }
    LOG_INFO(Lib_AudioOut, "Using OpenAL device for port type {}: '{}'", PortTypeName(type),
             configured_device);

    float_ext = alIsExtensionPresent("AL_EXT_FLOAT32") == AL_TRUE;
    if (float_ext && is_float) {
        LOG_INFO(Lib_AudioOut, "AL_EXT_FLOAT32 extension detected - using native float format");
    }
    if (!DetermineOpenALFormat()) {
        LOG_ERROR(Lib_AudioOut, "Unsupported audio format for OpenAL");
        return false;
    }

    // The output mode and HRTF state belong to the device, not the context. Without the output
    // mode extension the mode stays unknown, and neither the LFE fold nor the stereo downmix below
    // is chosen.
    ALCcontext* context = alcGetCurrentContext();
    ALCdevice* device = context != nullptr ? alcGetContextsDevice(context) : nullptr;
    bool mode_known = false;
    ALCint mode = 0;
    if (device != nullptr && alcIsExtensionPresent(device, "ALC_SOFT_output_mode") == ALC_TRUE) {
        alcGetIntegerv(device, AlcOutputModeSoft, 1, &mode);
        mode_known = true;
    }
    // Provisional: the stereo case below clears it again. An 8-channel stream on a quad output
    // keeps the fold, and so does one on a stereo output with HRTF active. When
    // DetermineOpenALFormat has already fallen back to a stereo downmix, there is no separate LFE
    // channel left to fold.
    fold_lfe = mode_known && num_channels >= 6 && !HasLfeChannel(mode) && !stereo_downmix;
    if (fold_lfe) {
        LOG_INFO(Lib_AudioOut, "Output has no LFE channel; folding buffer LFE into fronts");
    }
    if (device != nullptr && alcIsExtensionPresent(device, "ALC_SOFT_HRTF") == ALC_TRUE) {
        ALCint hrtf = 0;
        alcGetIntegerv(device, ALC_HRTF_SOFT, 1, &hrtf);
        hrtf_active = hrtf == 1;
    }
    // With HRTF active the mixer gets all the channels and places them around the listener itself,
    // so the downmix is left out. When it is used, the host format is float wherever the extension
    // exists, even for 16-bit guest samples.
    if (mode_known && IsStereoMode(mode) && !hrtf_active && num_channels >= 6 && !stereo_downmix) {
        stereo_downmix = true;
        fold_lfe = false;
        native_float = float_ext;
        al_format = float_ext ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_STEREO16;
        LOG_INFO(Lib_AudioOut, "Stereo output: using internal {}ch->stereo downmix ({})",
                 num_channels, float_ext ? "float" : "int16");
    }

    // Sizes follow the final host format, not the guest's. For 256 frames of 8-channel float,
    // native output takes 256 * 8 * 4 = 8192 bytes, while a float stereo downmix takes 256 * 2 * 4
    // = 2048.
    const std::uint32_t out_channels = stereo_downmix ? 2 : num_channels;
    const std::uint32_t out_sample_size = native_float ? 4 : 2;
    buffer_bytes = static_cast<std::int32_t>(frames * out_channels * out_sample_size);
    if (native_float) {
        float_buffer.assign(static_cast<std::size_t>(frames) * out_channels, 0.0f);
    } else {
        s16_buffer.assign(static_cast<std::size_t>(frames) * out_channels, 0);
    }
    // The converter depends on the downmix and float choices made above, so neither may change
    // after this point.
    if (!SelectConverter() || !CreateOpenALObjects()) {
        return false;
    }

    // Replaces the full gain set when the source was created, before anything plays. Channel
    // volumes join in later, through SetVolume or the periodic check in Output.
    applied_gain = SliderGain();
    alSourcef(source, AL_GAIN, applied_gain);
    // Starts about five buffers ahead so the mixer never waits for the guest's first buffers.
    const void* silence = native_float ? static_cast<const void*>(float_buffer.data())
                                       : static_cast<const void*>(s16_buffer.data());
    for (std::size_t i = 0; i < PrerollBuffers; ++i) {
        const ALuint buffer = free_buffers.back();
        free_buffers.pop_back();
        alBufferData(buffer, al_format, silence, buffer_bytes, static_cast<ALsizei>(sample_rate));
        alSourceQueueBuffers(source, 1, &buffer);
    }
    alSourcePlay(source);
    LOG_INFO(Lib_AudioOut, "Initialized OpenAL backend ({} Hz, {} ch, {} format, {}) for device '{}'",
             sample_rate, num_channels, is_float ? "float" : "int16",
             is_float == native_float ? "native" : "converted", configured_device);
    return true;
}

// Picks the AL format, stepping down when one is missing: 8-channel float tries 7.1 float, then
// 7.1 16-bit, then 16-bit stereo with stereo_downmix set. It fails just for channel counts other
// than 1, 2 and 8.
bool OpenALPortBackend::DetermineOpenALFormat() {
    alGetError();
    if (is_float && float_ext) {
        ALenum format = 0;
        switch (num_channels) {
        case 1:
            format = AL_FORMAT_MONO_FLOAT32;
            break;
        case 2:
            format = AL_FORMAT_STEREO_FLOAT32;
            break;
        case 8:
            format = alGetEnumValue("AL_FORMAT_71CHN32");
            break;
        default:
            break;
        }
        // alGetEnumValue returns 0 for a format name the library does not know, and the 16-bit
        // formats below are tried instead.
        if (format != 0 && alGetError() == AL_NO_ERROR) {
            al_format = format;
            native_float = true;
            return true;
        }
        if (num_channels == 8) {
            LOG_WARNING(Lib_AudioOut,
                        "Float format for {} channels not supported, falling back to S16 "
                        "conversion",
                        num_channels);
        }
    }
    native_float = false;
    switch (num_channels) {
    case 1:
        al_format = AL_FORMAT_MONO16;
        return true;
    case 2:
        al_format = AL_FORMAT_STEREO16;
        return true;
    case 8: {
        const ALenum format = alGetEnumValue("AL_FORMAT_71CHN16");
        if (format == 0 || alGetError() != AL_NO_ERROR) {
            LOG_WARNING(Lib_AudioOut, "7.1 format not supported, falling back to stereo");
            al_format = AL_FORMAT_STEREO16;
            stereo_downmix = true;
        } else {
            al_format = format;
        }
        return true;
    }
    default:
        LogUnsupportedChannelCount(is_float, num_channels);
        return false;
    }
}

// Matches the guest's samples to the chosen host format. Outside the downmix, native_float implies
// is_float, so the switch needs no case for 16-bit samples going to float.
bool OpenALPortBackend::SelectConverter() {
    if (stereo_downmix) {
        if (native_float) {
            converter = is_float ? &Convert::DownmixFloat8ToFloatStereo
                                 : &Convert::DownmixS16_8ToFloatStereo;
        } else {
            converter = is_float ? &Convert::DownmixFloat8ToS16Stereo
                                 : &Convert::DownmixS16_8ToS16Stereo;
        }
        return true;
    }
    switch (num_channels) {
    case 1:
        converter = native_float ? &Convert::CopyFloatMono
                    : is_float   ? &Convert::FloatMonoToS16
                                 : &Convert::CopyS16Mono;
        return true;
    case 2:
        converter = native_float ? &Convert::CopyFloatStereo
                    : is_float   ? &Convert::FloatStereoToS16
                                 : &Convert::CopyS16Stereo;
        return true;
    case 8:
        if (native_float) {
            converter = is_std ? &Convert::CopyFloat8Std : &Convert::CopyFloat8;
        } else if (is_float) {
            converter = is_std ? &Convert::Float8StdToS16 : &Convert::Float8ToS16;
        } else {
            converter = is_std ? &Convert::CopyS16_8Std : &Convert::CopyS16_8;
        }
        return true;
    default:
        LogUnsupportedChannelCount(is_float, num_channels);
        return false;
    }
}

// Works on a local source name and stores it in source only once the buffers exist too, so a
// nonzero source means that both are ready. If the buffers fail, the source is deleted here, since
// the destructor skips a source of 0.
bool OpenALPortBackend::CreateOpenALObjects() {
    alGetError();
    ALuint generated = 0;
    alGenSources(1, &generated);
    if (alGetError() != AL_NO_ERROR || generated == 0) {
        LOG_ERROR(Lib_AudioOut, "Failed to generate OpenAL source");
        return false;
    }
    alGenBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
    if (alGetError() != AL_NO_ERROR) {
        LOG_ERROR(Lib_AudioOut, "Failed to generate OpenAL buffers");
        alDeleteSources(1, &generated);
        buffers.fill(0);
        return false;
    }
    source = generated;
    free_buffers.assign(buffers.begin(), buffers.end());
    alSourcef(source, AL_PITCH, 1.0f);
    alSourcef(source, AL_GAIN, 1.0f);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    // With the position at zero, this keeps the source at the listener, so distance and direction
    // do not alter the sound.
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    if (alIsExtensionPresent("AL_SOFT_direct_channels") == AL_TRUE) {
        // num_channels is the guest's count and is still 8 in a downmix, hence the second test.
        // Stereo goes straight to the front speakers. Wider streams have channels without a
        // matching speaker remixed into the others, except under HRTF, where direct output would
        // bypass the virtual placement.
        if (num_channels == 2 || stereo_downmix) {
            alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AlDropUnmatchedSoft);
        } else if (num_channels > 2 && !hrtf_active &&
                   alIsExtensionPresent("AL_SOFT_direct_channels_remix") == AL_TRUE) {
            alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AlRemixUnmatchedSoft);
        }
    }
    LOG_DEBUG(Lib_AudioOut, "Created OpenAL source {} with {} buffers", source, buffers.size());
    return true;
}

// Runs inside Output's context scope. applied_gain changes only after OpenAL accepts the value, so
// a failed change is still seen as a difference at the next due check and is tried again.
void OpenALPortBackend::UpdateVolumeIfChanged() {
    const std::optional<float> gain = DueGainChange(last_volume_check, channel_gain, applied_gain);
    if (!gain) {
        return;
    }
    alGetError();
    alSourcef(source, AL_GAIN, *gain);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
        LOG_ERROR(Lib_AudioOut, "Failed to set audio gain: {}", AlErrorName(error));
        return;
    }
    applied_gain = *gain;
    LOG_DEBUG(Lib_AudioOut, "Updated audio gain to {:.3f}", *gain);
}

void OpenALPortBackend::Output(const void* guest_buffer) {
    if (source == 0 || guest_buffer == nullptr || converter == nullptr) {
        return;
    }
    const ContextScope scope{manager, configured_device};
    if (!scope.Current()) {
        return;
    }
    UpdateVolumeIfChanged();
    // Read before the conversion and queueing, so the time they take counts as part of the buffer
    // period and does not add to it.
    const std::uint64_t now = Kernel::sceKernelGetProcessTime();
    // One host buffer serves every call, because alBufferData copies the samples before it
    // returns.
    void* converted = native_float ? static_cast<void*>(float_buffer.data())
                                   : static_cast<void*>(s16_buffer.data());
    converter(guest_buffer, converted, frames);
    if (fold_lfe) {
        if (native_float) {
            Convert::FoldLfeFloat(float_buffer.data(), frames, num_channels);
        } else {
            Convert::FoldLfeS16(s16_buffer.data(), frames, num_channels);
        }
    }

    alGetError();
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // OpenAL unqueues only buffers it has finished playing. Taking them one at a time means that
    // an error ends the loop with just the buffers really returned in the free list.
    for (; processed > 0; --processed) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        if (alGetError() != AL_NO_ERROR) {
            break;
        }
        free_buffers.push_back(buffer);
    }

    // With all six buffers queued the mixer is far enough ahead: this buffer is dropped.
    if (!free_buffers.empty()) {
        const ALuint buffer = free_buffers.back();
        free_buffers.pop_back();
        alBufferData(buffer, al_format, converted, buffer_bytes, static_cast<ALsizei>(sample_rate));
        alSourceQueueBuffers(source, 1, &buffer);
        if (alGetError() != AL_NO_ERROR) {
            free_buffers.push_back(buffer);
        }
    }

    ALint state = 0;
    ALint queued = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    // A source that runs out of buffers stops, and does not resume by itself when more are queued.
    // The count was read after this call's buffer was queued.
    if (state != AL_PLAYING && queued >= 1) {
        LOG_DEBUG(Lib_AudioOut, "Audio underrun detected (queued: {}), restarting source", queued);
        alSourcePlay(source);
    }

    // Waits only while at least two buffers are queued. With fewer, the call returns at once so
    // that the next guest buffer comes sooner and the queue can refill, and the schedule restarts:
    // with 256 frames and now at 1000000, the next output is due at 1005333.
    if (queued >= 2 && next_output_time != 0) {
        PaceOutput(now, period_us, next_output_time);
    } else {
        next_output_time = now + period_us;
    }
    // The time the call began, not the time after the wait.
    last_output_time = now;
    ++output_count;
}

// Combines the loudest counted channel with the slider: a top volume of 16384 out of 32768 gives
// 0.5, and a slider at 80 percent makes the source gain 0.4. Differences between channels are not
// kept, because a source has a single gain.
void OpenALPortBackend::SetVolume(const Volumes& volumes) {
    const ContextScope scope{manager, configured_device};
    if (!scope.Current() || source == 0) {
        return;
    }
    // Updates channel_gain even when no change is due or the AL call below fails, so the check in
    // Output works from the new volumes and can still apply them.
    const std::optional<GainChange> change =
        VolumeGainChange(volumes, num_channels, channel_gain, applied_gain);
    if (!change) {
        return;
    }
    alGetError();
    alSourcef(source, AL_GAIN, change->gain);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
        LOG_ERROR(Lib_AudioOut, "Failed to set OpenAL source gain: {}", AlErrorName(error));
        return;
    }
    applied_gain = change->gain;
    LOG_DEBUG(Lib_AudioOut, "Set combined audio gain to {:.3f} (channel: {:.3f}, slider: {:.3f})",
              change->gain, channel_gain, change->slider);
}

} // namespace Libraries::AudioOut
