/*
 * Reads and sets the chosen audio back end's output devices in the settings store and builds the
 * list of names to choose from. The `openal` flag picks the back end throughout, and SDL's names
 * need its audio started around the query. OpenAL is asked through two small wrappers, which a
 * replaceable source can answer instead.
 */
#include "launcher/qt/audio_devices.h"

#include <algorithm>

#include <AL/alc.h>

#include "core/emulator_settings.h"
#include "sdl_audio/sdl_audio_glue.h"
#include "sdl_window/launcher_sources.h"

namespace Orvane::Launcher {
namespace {

constexpr int AllDevicesSpecifier = 0x1013;
constexpr int DeviceSpecifier = 0x1005;

// Kept as a bare pointer: the source must stay alive until another one or null is set.
const OpenALSource* openal_source = nullptr;

bool HasExtension(const char* name) {
    // Each function of the source may be null by itself and then falls back to OpenAL alone.
    if (openal_source != nullptr && openal_source->extension != nullptr) {
        return openal_source->extension(name);
    }
    return alcIsExtensionPresent(nullptr, name) == ALC_TRUE;
}

const char* DeviceString(int specifier) {
    if (openal_source != nullptr && openal_source->devices != nullptr) {
        return openal_source->devices(specifier);
    }
    return alcGetString(nullptr, specifier);
}

void AppendMissing(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) {
        list.push_back(name);
    }
}

} // namespace

bool UsesOpenAL() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->audio.audio_backend.Get(settings->config_mode) == 1;
}

DevicePair CurrentOutputDevices(bool openal) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const auto& audio = settings->audio;
    const ConfigMode mode = settings->config_mode;
    if (openal) {
        return {audio.openal_main_output_device.Get(mode),
                audio.openal_padSpk_output_device.Get(mode)};
    }
    return {audio.sdl_main_output_device.Get(mode), audio.sdl_padSpk_output_device.Get(mode)};
}

void SetOutputDevices(bool openal, const DevicePair& devices) {
    auto& audio = EmulatorSettingsImpl::GetInstance()->audio;
    if (openal) {
        // Writes the stored value directly, while CurrentOutputDevices reads through the
        // configuration mode.
        audio.openal_main_output_device.value = devices.first;
        audio.openal_padSpk_output_device.value = devices.second;
    } else {
        audio.sdl_main_output_device.value = devices.first;
        audio.sdl_padSpk_output_device.value = devices.second;
    }
}

std::vector<std::string> OutputDeviceChoices(bool openal, const DevicePair& current) {
    std::vector<std::string> list{DefaultDevice};
    if (openal) {
        const std::vector<std::string> names = OpenALDeviceNames();
        list.insert(list.end(), names.begin(), names.end());
    } else if (Frontend::LauncherSources::StartAudio()) {
        if (const auto names = SdlAudio::DeviceNames(false)) {
            for (const std::string& name : *names) {
                if (!name.empty()) {
                    list.push_back(name);
                }
            }
        }
        // Stopped only after a successful start; the names are already copied into the list.
        Frontend::LauncherSources::StopAudio();
    }
    // Keeps a stored device selectable while it is not connected. With only "Speakers" present and
    // ("Headset", "Headset") stored, the list is "Default Device", "Speakers", "Headset".
    AppendMissing(list, current.first);
    AppendMissing(list, current.second);
    return list;
}

std::vector<std::string> OpenALDeviceNames() {
    if (!HasExtension("ALC_ENUMERATION_EXT")) {
        return {};
    }
    // The wider list is asked for only when its extension is present.
    const char* names =
        DeviceString(HasExtension("ALC_ENUMERATE_ALL_EXT") ? AllDevicesSpecifier : DeviceSpecifier);
    std::vector<std::string> list;
    if (names == nullptr) {
        return list;
    }
    while (*names != '\0') {
        std::string name{names};
        // Steps over the name and its NUL, so "A\0BC\0\0" yields "A" and "BC". This must come
        // before the move, after which the size of `name` is unspecified.
        names += name.size() + 1;
        list.push_back(std::move(name));
    }
    return list;
}

void SetOpenALSource(const OpenALSource* source) {
    openal_source = source;
}

} // namespace Orvane::Launcher
