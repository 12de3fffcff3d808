/*
 * Opens output devices on demand and keeps them in a map under their resolved names, with the
 * context and a count of users. RegisterPort comes first: it raises the count or has
 * InitializeDevice open the device with the attributes from ContextAttributes. MakeContextCurrent
 * then selects the context for the caller's AL calls, and UnregisterPort gives the use back,
 * closing the device at zero. One mutex guards the map and current_context. The name functions
 * turn OpenAL codes into log text.
 */
#include "core/libraries/audio/openal_manager.h"

#include <AL/alext.h>

#include "common/logging/log.h"
#include "core/emulator_settings.h"

namespace Libraries::AudioOut {

namespace {

using SetThreadContextFn = ALCboolean(ALC_APIENTRY*)(ALCcontext*);

// OpenAL Soft's per-thread context call; null where the library lacks it.
SetThreadContextFn SetThreadContext() {
    // The lookup runs once, on the first call; later calls return the stored pointer, which may be
    // the stored null.
    static const SetThreadContextFn function = [] {
        // The null device asks about the library as a whole. Whether a given device has the
        // extension is checked again in InitializeDevice, and MakeContextCurrent needs both
        // answers.
        if (alcIsExtensionPresent(nullptr, "ALC_EXT_thread_local_context") != ALC_TRUE) {
            return SetThreadContextFn{nullptr};
        }
        return reinterpret_cast<SetThreadContextFn>(
            alcGetProcAddress(nullptr, "alcSetThreadContext"));
    }();
    return function;
}

bool IsDefaultName(const std::string& name) {
    return name.empty() || name == "Default Device";
}

} // namespace

std::vector<ALCint> ContextAttributes(bool has_output_mode, bool has_hrtf,
                                      unsigned int output_mode_setting,
                                      unsigned int hrtf_setting) {
    // The list is key and value pairs. With both extensions present, output mode setting 3 and
    // HRTF setting 1 it becomes ALC_FREQUENCY, 48000, AlcOutputModeSoft, ALC_5POINT1_SOFT,
    // ALC_HRTF_SOFT, ALC_TRUE, 0.
    std::vector<ALCint> attributes{ALC_FREQUENCY, 48000};
    if (has_output_mode) {
        // Zero stands for no request: setting 0, or one above 4, leaves the pair out and the
        // choice of mode to OpenAL.
        ALCint mode = 0;
        switch (output_mode_setting) {
        case 1:
            mode = ALC_STEREO_SOFT;
            break;
        case 2:
            mode = ALC_QUAD_SOFT;
            break;
        case 3:
            mode = ALC_5POINT1_SOFT;
            break;
        case 4:
            mode = ALC_7POINT1_SOFT;
            break;
        default:
            break;
        }
        if (mode != 0) {
            attributes.push_back(AlcOutputModeSoft);
            attributes.push_back(mode);
        }
    }
    if (has_hrtf) {
        attributes.push_back(ALC_HRTF_SOFT);
        attributes.push_back(hrtf_setting == 1   ? ALC_TRUE
                             : hrtf_setting == 2 ? ALC_FALSE
                                                 : ALC_DONT_CARE_SOFT);
    }
    // alcCreateContext gets no length, so without this end mark it would read past the vector.
    attributes.push_back(0);
    return attributes;
}

// A number that is not listed gives "unknown", and so does the 0 that InitializeDevice starts from
// if the query stores nothing.
std::string_view OutputModeName(ALCint mode) {
    switch (mode) {
    case ALC_MONO_SOFT:
        return "mono";
    case ALC_STEREO_SOFT:
    case AlcStereoBasicSoft:
        return "stereo";
    case ALC_QUAD_SOFT:
        return "quadraphonic";
    case ALC_5POINT1_SOFT:
        return "5.1 surround";
    case ALC_6POINT1_SOFT:
        return "6.1 surround";
    case ALC_7POINT1_SOFT:
        return "7.1 surround";
    case AlcStereoUhjSoft:
        return "stereo (UHJ)";
    case AlcStereoHrtfSoft:
        return "stereo (HRTF)";
    default:
        return "unknown";
    }
}

std::string_view HrtfStatusName(ALCint status) {
    switch (status) {
    case ALC_HRTF_DISABLED_SOFT:
        return "disabled";
    case ALC_HRTF_ENABLED_SOFT:
        return "enabled";
    case ALC_HRTF_DENIED_SOFT:
        return "denied by configuration";
    case ALC_HRTF_REQUIRED_SOFT:
        return "required by configuration";
    case ALC_HRTF_HEADPHONES_DETECTED_SOFT:
        return "enabled (headphones detected)";
    case ALC_HRTF_UNSUPPORTED_FORMAT_SOFT:
        return "unsupported output format";
    default:
        return "unknown";
    }
}

OpenALManager& OpenALManager::Instance() {
    static OpenALManager instance;
    return instance;
}

OpenALManager::~OpenALManager() {
    std::scoped_lock lock{mutex};
    // A context has to be let go before it is destroyed, as OpenAL refuses to destroy the current
    // one.
    if (current_context != nullptr && alcGetCurrentContext() == current_context) {
        alcMakeContextCurrent(nullptr);
    }
    for (auto& [key, entry] : devices) {
        // The context goes before its device: alcCloseDevice fails while the device still has
        // contexts.
        alcDestroyContext(entry.context);
        alcCloseDevice(entry.device);
    }
    devices.clear();
}

// Maps the default spellings to the name OpenAL reports for the default device, so that an empty
// name, "Default Device" and that real name all share one map entry. It takes no lock itself; its
// callers already hold the mutex, which is not recursive.
std::string OpenALManager::ResolveName(const std::string& name) const {
    if (!IsDefaultName(name)) {
        return name;
    }
    const ALCchar* specifier = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    return specifier != nullptr ? std::string{specifier} : std::string{"Default Device"};
}

bool OpenALManager::RegisterPort(const std::string& name) {
    std::scoped_lock lock{mutex};
    const std::string key = ResolveName(name);
    if (const auto found = devices.find(key); found != devices.end()) {
        // A device that is already open keeps the attributes it was created with. Changed output
        // mode or HRTF settings are read only when its last user has left and it is opened again.
        ++found->second.port_count;
        LOG_INFO(Lib_AudioOut, "Reusing OpenAL device '{}', port count: {}", key,
                 found->second.port_count);
        return true;
    }
    // The entry is filled outside the map and added only on success, so a failed open leaves
    // nothing behind and the next registration tries again.
    DeviceEntry entry;
    if (!InitializeDevice(entry, key)) {
        LOG_ERROR(Lib_AudioOut, "Failed to initialize OpenAL device '{}'", key);
        return false;
    }
    entry.port_count = 1;
    devices.emplace(key, std::move(entry));
    LOG_INFO(Lib_AudioOut, "Created new OpenAL device '{}'", key);
    return true;
}

bool OpenALManager::MakeContextCurrent(const std::string& name) {
    std::scoped_lock lock{mutex};
    const auto found = devices.find(ResolveName(name));
    if (found == devices.end() || found->second.device == nullptr ||
        found->second.context == nullptr) {
        return false;
    }
    // Shared by all threads, this records the context selected last through the manager, not what
    // each thread has current. UnregisterPort and the destructor use it to decide whether to
    // detach before destroying.
    current_context = found->second.context;
    const SetThreadContextFn set_thread_context = SetThreadContext();
    // The thread call needs the library function and the device's own support. Otherwise the
    // context is set for the whole process, which also moves every other thread that has no
    // context of its own.
    if (set_thread_context != nullptr && found->second.thread_contexts) {
        return set_thread_context(current_context) == ALC_TRUE;
    }
    return alcMakeContextCurrent(current_context) == ALC_TRUE;
}

void OpenALManager::ReleaseThreadContext() {
    // No member is touched, so no lock is taken. Without the extension nothing happens, and the
    // process-wide context stays selected.
    if (const SetThreadContextFn set_thread_context = SetThreadContext()) {
        set_thread_context(nullptr);
    }
}

void OpenALManager::UnregisterPort(const std::string& name) {
    std::scoped_lock lock{mutex};
    const std::string key = ResolveName(name);
    const auto found = devices.find(key);
    if (found == devices.end()) {
        return;
    }
    DeviceEntry& entry = found->second;
    --entry.port_count;
    LOG_INFO(Lib_AudioOut, "Port unregistered from '{}', remaining ports: {}", key,
             entry.port_count);
    // With two users the count drops to 1 and the device stays open; with one it drops to 0 and
    // the cleanup below runs.
    if (entry.port_count >= 1) {
        return;
    }
    LOG_INFO(Lib_AudioOut, "Cleaning up OpenAL device '{}'", key);
    if (current_context == entry.context) {
        // OpenAL is asked as well because the calling thread may have something else current, for
        // example after ReleaseThreadContext.
        if (alcGetCurrentContext() == entry.context) {
            alcMakeContextCurrent(nullptr);
        }
        current_context = nullptr;
    }
    alcDestroyContext(entry.context);
    alcCloseDevice(entry.device);
    // Ends the life of the DeviceEntry that `entry` refers to, so the handles have to be released
    // before this.
    devices.erase(found);
}

bool OpenALManager::InitializeDevice(DeviceEntry& entry, const std::string& name) {
    // Tested ahead of the fallback, which would otherwise fail to find a device of this name and
    // open the default one instead.
    if (name == "None") {
        return false;
    }
    ALCdevice* device = nullptr;
    if (!IsDefaultName(name)) {
        device = alcOpenDevice(name.c_str());
        if (device == nullptr) {
            // After the fallback the map key is still the requested name, while device_name below
            // holds what was really opened.
            LOG_WARNING(Lib_AudioOut, "Device '{}' not found, falling back to default", name);
        }
    }
    if (device == nullptr) {
        device = alcOpenDevice(nullptr);
        if (device == nullptr) {
            LOG_ERROR(Lib_AudioOut, "Failed to open OpenAL device");
            return false;
        }
    }

    // Both extensions are queried before the context exists, since its attributes depend on them.
    const bool has_output_mode = alcIsExtensionPresent(device, "ALC_SOFT_output_mode") == ALC_TRUE;
    const bool has_hrtf = alcIsExtensionPresent(device, "ALC_SOFT_HRTF") == ALC_TRUE;
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const std::vector<ALCint> attributes = ContextAttributes(
        has_output_mode, has_hrtf, settings->audio.openal_output_mode.Get(settings->config_mode),
        settings->audio.openal_hrtf.Get(settings->config_mode));
    ALCcontext* context = alcCreateContext(device, attributes.data());
    if (context == nullptr) {
        LOG_ERROR(Lib_AudioOut, "Failed to create OpenAL context");
        // The entry does not hold the device yet and the caller does no cleanup, so it is closed
        // here.
        alcCloseDevice(device);
        return false;
    }
    entry.device = device;
    entry.context = context;
    entry.thread_contexts =
        alcIsExtensionPresent(device, "ALC_EXT_thread_local_context") == ALC_TRUE;

    // With this extension OpenAL can report the full name of the output; the plain specifier may
    // name only the driver.
    const bool enumerate_all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE;
    const ALCchar* reported =
        alcGetString(device, enumerate_all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
    entry.device_name = reported != nullptr ? reported : "Unknown";

    // The 48 kHz in the attributes is a request, so the real rate is read back. A rate still at 0
    // means the query gave nothing, and the warning below is skipped.
    ALCint rate = 0;
    alcGetIntegerv(device, ALC_FREQUENCY, 1, &rate);
    LOG_INFO(Lib_AudioOut, "OpenAL mixer rate for '{}': {} Hz", entry.device_name, rate);
    if (has_output_mode) {
        ALCint mode = 0;
        alcGetIntegerv(device, AlcOutputModeSoft, 1, &mode);
        LOG_INFO(Lib_AudioOut, "OpenAL output mode for '{}': {}", entry.device_name,
                 OutputModeName(mode));
    }
    if (rate != 0 && rate != 48000) {
        LOG_WARNING(Lib_AudioOut,
                    "OpenAL mixer is not running at 48000 Hz; per-source resampling active");
    }
    if (has_hrtf) {
        ALCint status = 0;
        alcGetIntegerv(device, ALC_HRTF_STATUS_SOFT, 1, &status);
        LOG_INFO(Lib_AudioOut, "OpenAL HRTF status for '{}': {}", entry.device_name,
                 HrtfStatusName(status));
    } else {
        LOG_INFO(Lib_AudioOut, "OpenAL device '{}' does not support ALC_SOFT_HRTF",
                 entry.device_name);
    }
    LOG_INFO(Lib_AudioOut, "OpenAL device initialized: '{}'", entry.device_name);
    return true;
}

std::string_view AlErrorName(ALenum error) {
    switch (error) {
    case AL_INVALID_NAME:
        return "AL_INVALID_NAME";
    case AL_INVALID_ENUM:
        return "AL_INVALID_ENUM";
    case AL_INVALID_VALUE:
        return "AL_INVALID_VALUE";
    case AL_INVALID_OPERATION:
        return "AL_INVALID_OPERATION";
    case AL_OUT_OF_MEMORY:
        return "AL_OUT_OF_MEMORY";
    default:
        return "Unknown AL error";
    }
}

} // namespace Libraries::AudioOut
