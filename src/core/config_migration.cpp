#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <toml.hpp>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/json_file.h"

namespace ConfigMigrationDetail {

std::string ReadWholeFile(const std::filesystem::path& path) {
    // The old settings file is no larger than the new one may be.
    Common::FS::FileContents read = Common::FS::ReadRegularFile(path, Core::JsonFile::MaxFileBytes);
    if (!read) {
        throw std::runtime_error("cannot read " + path.string() + ": " + read.error.Text());
    }
    return std::move(read.bytes);
}

// The section's table member `key` when the section is a table and holds it.
const toml::value* FindKey(const toml::value& section, const char* key) {
    if (!section.is_table()) {
        return nullptr;
    }
    const auto& table = section.as_table();
    const auto it = table.find(key);
    return it != table.end() ? &it->second : nullptr;
}

// Whether `value` has the row's TOML type; fills `out` then. An integer that does not fit the
// setting is refused with a warning, like a value of the wrong type.
template <typename T>
bool Take(const toml::value& value, const char* section, const char* key, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) {
            return false;
        }
        out = value.as_boolean();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        if (!value.is_integer()) {
            return false;
        }
        const std::int64_t v = value.as_integer();
        using Limits = std::numeric_limits<T>;
        const bool fits =
            v < 0 ? Limits::is_signed && v >= static_cast<std::int64_t>(Limits::min())
                  : static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(Limits::max());
        if (!fits) {
            LOG_WARNING(Config, "config.toml: [{}] {} = {} is out of the setting's range; ignored",
                        section, key, v);
            return false;
        }
        out = static_cast<T>(v);
        return true;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_floating()) {
            return false;
        }
        out = value.as_floating();
        return true;
    } else {
        static_assert(std::is_same_v<T, std::filesystem::path>);
        if (!value.is_string()) {
            return false;
        }
        out = std::filesystem::path{value.as_string().str};
        return true;
    }
}

// One row: runs only when the document has the section; replaces the setting whole with the
// taken value or, failing that, the setting's current default.
template <typename T>
void Row(const toml::value& document, const char* section, const char* key, Setting<T>& setting) {
    const toml::value* node = FindKey(document, section);
    if (node == nullptr) {
        return;
    }
    T taken = setting.default_value;
    if (const toml::value* value = FindKey(*node, key)) {
        Take(*value, section, key, taken);
    }
    setting = Setting<T>{std::move(taken)};
}

void StringRow(const toml::value& document, const char* section, const char* key,
               Setting<std::string>& setting) {
    if (const toml::value* node = FindKey(document, section)) {
        EmulatorSettingsImpl::TransferString(setting, *node, key);
    }
}

} // namespace ConfigMigrationDetail

template <typename TomlNode>
void EmulatorSettingsImpl::TransferString(Setting<std::string>& setting, const TomlNode& node,
                                          std::string_view key) {
    std::string taken = setting.default_value;
    if (node.is_table()) {
        const auto& table = node.as_table();
        const auto it = table.find(std::string{key});
        if (it != table.end() && it->second.is_string()) {
            taken = it->second.as_string().str;
        }
    }
    setting = Setting<std::string>{std::move(taken)};
}

template void EmulatorSettingsImpl::TransferString<toml::value>(Setting<std::string>&,
                                                                const toml::value&,
                                                                std::string_view);

bool EmulatorSettingsImpl::TransferSettings() {
    using namespace ConfigMigrationDetail;
    const std::filesystem::path path =
        Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "config.toml";
    toml::value doc;
    try {
        std::istringstream text(ReadWholeFile(path));
        doc = toml::parse(text, path.string());
    } catch (const std::exception& e) {
        fmt::print(stdout, "Got exception trying to load config file. Exception: {}\n", e.what());
        std::fflush(stdout);
        return false;
    }

    Row(doc, "General", "volumeSlider", general.volume_slider);
    Row(doc, "General", "isPS4Pro", general.neo_mode);
    Row(doc, "General", "isDevKit", general.dev_kit_mode);
    Row(doc, "General", "isTrophyPopupDisabled", general.trophy_popup_disabled);
    Row(doc, "General", "trophyNotificationDuration", general.trophy_notification_duration);
    Row(doc, "General", "showSplash", general.show_splash);
    StringRow(doc, "General", "sideTrophy", general.trophy_notification_side);
    Row(doc, "General", "isConnectedToNetwork", network.connected_to_network);
    Row(doc, "General", "fontsPath", general.font_dir);
    Row(doc, "Log", "append", log.append);
    Row(doc, "Log", "enable", log.enable);
    StringRow(doc, "Log", "filter", log.filter);
    Row(doc, "Log", "maxSkipDuration", log.max_skip_duration);
    Row(doc, "Log", "separate", log.separate);
    Row(doc, "Log", "sizeLimit", log.size_limit);
    Row(doc, "Log", "skipDuplicate", log.skip_duplicate);
    Row(doc, "Log", "sync", log.sync);
    StringRow(doc, "General", "logFilter", log.filter);
    Row(doc, "General", "isIdenticalLogGrouped", log.skip_duplicate);
    if (const toml::value* section = FindKey(doc, "General")) {
        std::string log_type = "sync";
        if (const toml::value* value = FindKey(*section, "logType"); value && value->is_string()) {
            log_type = value->as_string().str;
        }
        log.sync = Setting<bool>{log_type == "sync"};
    }
    Row(doc, "Debug", "logEnabled", log.enable);
    Row(doc, "Debug", "isSeparateLogFilesEnabled", log.separate);
    Row(doc, "Input", "cursorState", input.cursor_state);
    Row(doc, "Input", "cursorHideTimeout", input.cursor_hide_timeout);
    Row(doc, "Input", "useSpecialPad", input.use_special_pad);
    Row(doc, "Input", "specialPadClass", input.special_pad_class);
    Row(doc, "Input", "isMotionControlsEnabled", input.motion_controls_enabled);
    Row(doc, "Input", "gyroSwapYawRoll", input.gyro_swap_yaw_roll);
    Row(doc, "Input", "gyroInvertYaw", input.gyro_invert_yaw);
    Row(doc, "Input", "gyroInvertX", input.gyro_invert_x);
    Row(doc, "Input", "gyroInvertRoll", input.gyro_invert_roll);
    Row(doc, "Input", "useUnifiedInputConfig", input.use_unified_input_config);
    Row(doc, "Input", "backgroundControllerInput", input.background_controller_input);
    Row(doc, "Input", "imeAccessibilityEnabled", input.ime_accessibility_enabled);
    Row(doc, "Input", "imeUrlMailShortPanel", input.ime_url_mail_short_panel);
    Row(doc, "Input", "usbDeviceBackend", input.usb_device_backend);
    StringRow(doc, "Audio", "micDevice", audio.sdl_mic_device);
    StringRow(doc, "Audio", "mainOutputDevice", audio.sdl_main_output_device);
    StringRow(doc, "Audio", "padSpkOutputDevice", audio.sdl_padSpk_output_device);
    Row(doc, "GPU", "internalScreenWidth", gpu.internal_screen_width);
    Row(doc, "GPU", "internalScreenHeight", gpu.internal_screen_height);
    Row(doc, "GPU", "vblankFrequency", gpu.vblank_frequency);
    Row(doc, "Vulkan", "gpuId", vulkan.gpu_id);
    Row(doc, "Vulkan", "validation", vulkan.vkvalidation_enabled);
    Row(doc, "Vulkan", "validation_core", vulkan.vkvalidation_core_enabled);
    Row(doc, "Vulkan", "validation_sync", vulkan.vkvalidation_sync_enabled);
    Row(doc, "Vulkan", "validation_gpu", vulkan.vkvalidation_gpu_enabled);
    Row(doc, "Vulkan", "crashDiagnostic", vulkan.vkcrash_diagnostic_enabled);
    Row(doc, "Vulkan", "hostMarkers", vulkan.vkhost_markers);
    Row(doc, "Debug", "DebugDump", debug.debug_dump);
    Row(doc, "Debug", "showFpsCounter", general.show_fps_counter);
    Row(doc, "Settings", "consoleLanguage", general.console_language);

    if (const toml::value* gui = FindKey(doc, "GUI")) {
        try {
            const auto& table = gui->as_table();
            std::vector<std::string> dirs;
            if (const auto it = table.find("installDirs");
                it != table.end() && it->second.is_array()) {
                for (const toml::value& entry : it->second.as_array()) {
                    if (!entry.is_string()) {
                        dirs.clear();
                        break;
                    }
                    dirs.push_back(entry.as_string().str);
                }
            }
            std::vector<bool> flags;
            if (const auto it = table.find("installDirsEnabled");
                it != table.end() && it->second.is_array()) {
                for (const toml::value& entry : it->second.as_array()) {
                    if (!entry.is_boolean()) {
                        flags.clear();
                        break;
                    }
                    flags.push_back(entry.as_boolean());
                }
            }
            std::vector<GameInstallDir> list;
            for (std::size_t i = 0; i < dirs.size(); ++i) {
                list.push_back(
                    {std::filesystem::path{dirs[i]}, i < flags.size() ? flags[i] : true});
            }
            general.install_dirs.value = std::move(list);
        } catch (const std::exception& e) {
            LOG_WARNING(Config, "Failed to transfer install directories: {}", e.what());
        }
        try {
            const auto& table = gui->as_table();
            if (const auto it = table.find("addonInstallDir");
                it != table.end() && it->second.is_string() &&
                !it->second.as_string().str.empty()) {
                general.addon_install_dir.value = std::filesystem::path{it->second.as_string().str};
            }
        } catch (const std::exception& e) {
            LOG_WARNING(Config, "Failed to transfer addon install directory: {}", e.what());
        }
    }
    if (const toml::value* section = FindKey(doc, "General")) {
        try {
            const auto& table = section->as_table();
            if (const auto it = table.find("fontsPath"); it != table.end() &&
                                                         it->second.is_string() &&
                                                         !it->second.as_string().str.empty()) {
                general.font_dir.value = std::filesystem::path{it->second.as_string().str};
            }
        } catch (const std::exception& e) {
            LOG_WARNING(Config, "Failed to transfer font install directory: {}", e.what());
        }
    }
    return true;
}
