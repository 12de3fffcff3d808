/*
 * Converts settings groups to and from JSON and builds their per-game overrides, all driven by one
 * compile-time table per group. A table pairs key names with pointers to Setting members, and
 * ForEachKey walks it for the writer, both readers and the override list. ReadGroup is strict and
 * throws at the first bad key, while LoadGroup collects errors and keeps going. These paths carry
 * the user value; the game-specific value is set and cleared by the closures that make_override
 * returns.
 */
#include <tuple>

#include "common/logging/log.h"
#include "core/json_file.h"
#include "core/settings_json.h"

namespace SettingsJson {

// One table row. The value type is part of the row's type, so rows of one group differ in type and
// a table has to be a tuple rather than an array.
template <typename Group, typename T>
struct KeyDef {
    const char* name;
    Setting<T> Group::*member;
};

// Left without a definition, so using a group that has no specialization fails to compile.
template <typename Group>
struct Table;

template <typename Group, typename T>
constexpr KeyDef<Group, T> MakeKey(const char* name, Setting<T> Group::*member) {
    return {name, member};
}

// The JSON key is the member's own name turned into a string: KEY(neo_mode) gives
// MakeKey("neo_mode", &G::neo_mode). Renaming a member therefore renames its key, and files
// written before no longer match it. Each specialization has to define G for this to compile.
#define KEY(name) MakeKey(#name, &G::name)

template <>
struct Table<GeneralSettings> {
    using G = GeneralSettings;
    static constexpr std::string_view name = "General";
    static constexpr auto keys = std::make_tuple(
        KEY(install_dirs), KEY(addon_install_dir), KEY(home_dir), KEY(font_dir),
        KEY(game_directory), KEY(volume_slider), KEY(neo_mode), KEY(dev_kit_mode),
        KEY(extra_dmem_in_mbytes), KEY(extra_fmem_in_mbytes), KEY(trophy_popup_disabled),
        KEY(trophy_notification_duration), KEY(trophy_notification_side), KEY(show_splash),
        KEY(show_fps_counter), KEY(console_language), KEY(redzone_patches), KEY(legacy_cpu_patches),
        KEY(nvidia_driver_notice), KEY(trophy_key), KEY(update_host), KEY(update_owner),
        KEY(update_repository), KEY(update_public_key));
    // The rows a game may override. Folders, the trophy key and the update source are among those
    // left out; a new setting has to be added here as well as to keys to become overridable.
    static constexpr auto overrides = std::make_tuple(
        KEY(volume_slider), KEY(neo_mode), KEY(dev_kit_mode), KEY(extra_dmem_in_mbytes),
        KEY(extra_fmem_in_mbytes), KEY(trophy_popup_disabled), KEY(trophy_notification_duration),
        KEY(show_splash), KEY(trophy_notification_side), KEY(console_language),
        KEY(redzone_patches));
};

template <>
struct Table<NetworkSettings> {
    using G = NetworkSettings;
    static constexpr std::string_view name = "Network";
    static constexpr auto keys = std::make_tuple(
        KEY(connected_to_network), KEY(vos_net_enabled), KEY(vosnet_server),
        KEY(vosnet_webapi_server), KEY(enable_upnp), KEY(p2p_port), KEY(disable_https),
        KEY(enable_device_discovery), KEY(vosnet_trophies_page));
    // Sharing the tuple makes every key overridable, including any added to keys later.
    static constexpr auto overrides = keys;
};

template <>
struct Table<LogSettings> {
    using G = LogSettings;
    static constexpr std::string_view name = "Log";
    static constexpr auto keys = std::make_tuple(
        KEY(append), KEY(enable), KEY(filter), KEY(flush_level), KEY(max_skip_duration),
        KEY(separate), KEY(size_limit), KEY(skip_duplicate), KEY(sync));
    static constexpr auto overrides = keys;
};

template <>
struct Table<DebugSettings> {
    using G = DebugSettings;
    static constexpr std::string_view name = "Debug";
    static constexpr auto keys =
        std::make_tuple(KEY(debug_dump), KEY(config_version), KEY(recompiled_library));
    // The config version and the recompiled library stay out of a game's reach.
    static constexpr auto overrides = std::make_tuple(KEY(debug_dump));
};

template <>
struct Table<InputSettings> {
    using G = InputSettings;
    static constexpr std::string_view name = "Input";
    static constexpr auto keys = std::make_tuple(
        KEY(cursor_state), KEY(cursor_hide_timeout), KEY(usb_device_backend), KEY(use_special_pad),
        KEY(special_pad_class), KEY(motion_controls_enabled), KEY(gyro_swap_yaw_roll),
        KEY(gyro_invert_yaw), KEY(gyro_invert_x), KEY(gyro_invert_roll), KEY(gyro_deadzone),
        KEY(use_unified_input_config), KEY(default_controller_id), KEY(background_controller_input),
        KEY(ime_accessibility_enabled), KEY(ime_url_mail_short_panel), KEY(is_circle_enter),
        KEY(camera_id), KEY(use_mice_as_mice), KEY(use_keyboard_as_keyboard),
        KEY(vibration_enabled));
    // Leaves out the special pad pair, the unified input switch and the default controller.
    static constexpr auto overrides = std::make_tuple(
        KEY(cursor_state), KEY(cursor_hide_timeout), KEY(usb_device_backend),
        KEY(motion_controls_enabled), KEY(gyro_swap_yaw_roll), KEY(gyro_invert_yaw),
        KEY(gyro_invert_x), KEY(gyro_invert_roll), KEY(gyro_deadzone),
        KEY(background_controller_input), KEY(ime_accessibility_enabled),
        KEY(ime_url_mail_short_panel), KEY(is_circle_enter), KEY(camera_id), KEY(use_mice_as_mice),
        KEY(use_keyboard_as_keyboard), KEY(vibration_enabled));
};

template <>
struct Table<AudioSettings> {
    using G = AudioSettings;
    static constexpr std::string_view name = "Audio";
    static constexpr auto keys = std::make_tuple(
        KEY(audio_backend), KEY(sdl_mic_device), KEY(sdl_main_output_device),
        KEY(sdl_padSpk_output_device), KEY(openal_mic_device), KEY(openal_main_output_device),
        KEY(openal_padSpk_output_device), KEY(openal_hrtf), KEY(openal_output_mode));
    static constexpr auto overrides = keys;
};

template <>
struct Table<GPUSettings> {
    using G = GPUSettings;
    static constexpr std::string_view name = "GPU";
    static constexpr auto keys = std::make_tuple(
        KEY(internal_screen_width), KEY(internal_screen_height), KEY(vk_record_thread),
        KEY(readback_offload), KEY(pending_pop_throttle), KEY(backing_write_memo),
        KEY(static_color_write_mask), KEY(desc_heap_recycle), KEY(vblank_frequency));
    // All rows but the internal screen width and height.
    static constexpr auto overrides =
        std::make_tuple(KEY(vk_record_thread), KEY(readback_offload), KEY(pending_pop_throttle),
                        KEY(backing_write_memo), KEY(static_color_write_mask),
                        KEY(desc_heap_recycle), KEY(vblank_frequency));
};

template <>
struct Table<VulkanSettings> {
    using G = VulkanSettings;
    static constexpr std::string_view name = "Vulkan";
    static constexpr auto keys =
        std::make_tuple(KEY(gpu_id), KEY(vkvalidation_enabled), KEY(vkvalidation_core_enabled),
                        KEY(vkvalidation_sync_enabled), KEY(vkvalidation_gpu_enabled),
                        KEY(vkcrash_diagnostic_enabled), KEY(vkhost_markers));
    static constexpr auto overrides = keys;
};

#undef KEY

// The fold over the comma operator calls f once per row, in table order, with the row's own type,
// so f must be generic. An exception from f ends the walk, so a caller that wants the remaining
// rows has to catch inside f.
template <typename Tuple, typename F>
void ForEachKey(const Tuple& keys, F&& f) {
    std::apply([&](const auto&... key) { (f(key), ...); }, keys);
}

template <typename Group>
std::string_view GroupName() {
    return Table<Group>::name;
}

// Writes the user value even while an override is set, so a game's value does not leak into the
// saved settings.
template <typename Group>
void WriteGroup(json& j, const Group& group) {
    // Drops whatever j held, and makes it an object even before the first key is added.
    j = json::object();
    ForEachKey(Table<Group>::keys,
               [&](const auto& key) { j[key.name] = ToJson(UserValueOf(group.*key.member)); });
}

// Needs every key of the table, since at() throws on a missing one; extra keys in j are ignored.
// Rows are assigned as they convert, so a throw leaves the group with the earlier rows already
// changed.
template <typename Group>
void ReadGroup(const json& j, Group& group) {
    ForEachKey(Table<Group>::keys, [&](const auto& key) {
        using T = typename std::remove_cvref_t<decltype(group.*key.member)>::value_type;
        (group.*key.member).value = FromJson<T>(j.at(key.name));
    });
}

template <typename Group>
bool LoadGroup(const json& member, Group& group, std::vector<std::string>& errors) {
    // Returns before anything is touched, so the group keeps its values.
    if (!member.is_object()) {
        errors.push_back(fmt::format("{}: type must be object, but is {}", GroupName<Group>(),
                                     member.type_name()));
        return false;
    }
    // This conversion runs WriteGroup, so merged starts with every table key at its current user
    // value. A key absent from the file thus keeps that value, and at() below finds every key.
    json merged = group;
    // A key the table does not know lands in merged too, but no row ever reads it, so it is
    // dropped without an error.
    for (const auto& [key, value] : member.items()) {
        merged[key] = value;
    }
    // Filled on the side, so the group stays readable as the fallback until all rows are done.
    Group fresh{};
    bool ok = true;
    ForEachKey(Table<Group>::keys, [&](const auto& key) {
        using T = typename std::remove_cvref_t<decltype(group.*key.member)>::value_type;
        // Caught per row so that one bad value costs only its own key. With {"volume_slider":
        // null} in the file, the conversion throws, "General.volume_slider: ..." is added to
        // errors, the current volume stays, and the other rows still load.
        try {
            (fresh.*key.member).value = FromJson<T>(merged.at(key.name));
        } catch (const std::exception& e) {
            errors.push_back(fmt::format("{}.{}: {}", GroupName<Group>(), key.name,
                                         Core::JsonFile::ErrorText(e)));
            (fresh.*key.member).value = (group.*key.member).value;
            ok = false;
        }
    });
    // Replaces the whole record, not just the listed keys: a member missing from the table ends up
    // as a default-constructed group has it.
    group = fresh;
    return ok;
}

template <typename Group>
std::vector<OverrideItem> OverridesOf() {
    std::vector<OverrideItem> items;
    items.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(Table<Group>::overrides)>>);
    ForEachKey(Table<Group>::overrides,
               [&](const auto& key) { items.push_back(make_override(key.name, key.member)); });
    return items;
}

// The header only declares these two templates, so other source files can link to them only if
// each group is instantiated here.
#define INSTANTIATE_GROUP(Group)                                                                   \
    template std::string_view GroupName<Group>();                                                  \
    template bool LoadGroup<Group>(const json&, Group&, std::vector<std::string>&);
ORVANE_FOR_EACH_SETTINGS_GROUP(INSTANTIATE_GROUP)
#undef INSTANTIATE_GROUP

} // namespace SettingsJson

void to_json(nlohmann::json& j, const GameInstallDir& dir) {
    // nlohmann reads a braced list of string-first pairs as an object, so this yields {"path":
    // ..., "enabled": ...} and not an array.
    j = nlohmann::json{{"path", dir.path.string()}, {"enabled", dir.enabled}};
}

// Both members are required. A throw here passes through FromJson for the list, so one bad entry
// refuses the entire list.
void from_json(const nlohmann::json& j, GameInstallDir& dir) {
    dir.path = SettingsJson::FromJson<std::filesystem::path>(j.at("path"));
    dir.enabled = SettingsJson::FromJson<bool>(j.at("enabled"));
}

// The json library finds to_json and from_json by argument-dependent lookup, so they stand in the
// global namespace beside the group types. GetOverridableFields uses only the type of its object;
// the items it returns work on whichever group is passed to them.
#define GROUP_JSON(Group)                                                                          \
    void to_json(nlohmann::json& j, const Group& group) {                                          \
        SettingsJson::WriteGroup(j, group);                                                        \
    }                                                                                              \
    void from_json(const nlohmann::json& j, Group& group) {                                        \
        SettingsJson::ReadGroup(j, group);                                                         \
    }                                                                                              \
    std::vector<OverrideItem> Group::GetOverridableFields() const {                                \
        return SettingsJson::OverridesOf<Group>();                                                 \
    }
ORVANE_FOR_EACH_SETTINGS_GROUP(GROUP_JSON)
#undef GROUP_JSON

template <typename Group, typename T>
OverrideItem make_override(const char* key, Setting<T> Group::*member) {
    OverrideItem item;
    item.key = key;
    // Captures the bare pointer, so key must outlive the item; the tables pass string literals.
    item.apply = [key, member](void* group, const nlohmann::json& entry,
                               std::vector<std::string>& changes) {
        // The cast is unchecked: the caller must pass a pointer to the same Group the item was
        // made for.
        Setting<T>& setting = static_cast<Group*>(group)->*member;
        try {
            // Converted before anything is written, so a bad entry leaves an earlier override in
            // place.
            const T converted = SettingsJson::FromJson<T>(entry);
            const T user = setting.value;
            bool differs;
            if constexpr (std::is_floating_point_v<T>) {
                differs = !(converted == user); // NaN on either side differs
            } else {
                differs = converted != user;
            }
            // Compared with the user value, not with an override already set. A user volume of 100
            // and an entry of 40 add "volume_slider ( 100 -> 40 )"; booleans show as 1 and 0.
            if (differs) {
                changes.push_back(fmt::format("{} ( {} -> {} )", key,
                                              SettingsJson::ChangeText(user),
                                              SettingsJson::ChangeText(converted)));
            }
            // Set even when both values are equal, which pins the game's value should the user
            // value change later.
            setting.game_specific_value = converted;
        } catch (const std::exception& e) {
            LOG_ERROR(Config, "[make_override] error parsing {}: {}", key, e.what());
            // Replaces invalid UTF-8, because dump() would otherwise throw on it and the exception
            // would escape this handler.
            LOG_ERROR(Config, "[make_override] Entry was: {}",
                      entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            LOG_ERROR(Config, "[make_override] Type name: {}", entry.type_name());
        }
    };
    item.get = [member](const void* group) {
        const Setting<T>& setting = static_cast<const Group*>(group)->*member;
        return SettingsJson::ToJson(setting.GameOrUserValue());
    };
    // Removing the override is enough to undo apply, which never writes the user value.
    item.clear = [member](void* group) {
        (static_cast<Group*>(group)->*member).game_specific_value.reset();
    };
    return item;
}

// The definition sits in this source file, so these lines provide the pairs other source files
// link to. A pair may appear only once, however many settings of that type the group has.
#define INSTANTIATE_OVERRIDE(Group, T)                                                             \
    template OverrideItem make_override<Group, T>(const char*, Setting<T> Group::*);
INSTANTIATE_OVERRIDE(GeneralSettings, int)
INSTANTIATE_OVERRIDE(GeneralSettings, bool)
INSTANTIATE_OVERRIDE(GeneralSettings, double)
INSTANTIATE_OVERRIDE(GeneralSettings, std::string)
INSTANTIATE_OVERRIDE(NetworkSettings, bool)
INSTANTIATE_OVERRIDE(NetworkSettings, std::string)
INSTANTIATE_OVERRIDE(NetworkSettings, int)
INSTANTIATE_OVERRIDE(LogSettings, bool)
INSTANTIATE_OVERRIDE(LogSettings, std::string)
INSTANTIATE_OVERRIDE(LogSettings, unsigned int)
INSTANTIATE_OVERRIDE(LogSettings, unsigned long long)
INSTANTIATE_OVERRIDE(DebugSettings, bool)
INSTANTIATE_OVERRIDE(InputSettings, int)
INSTANTIATE_OVERRIDE(InputSettings, bool)
INSTANTIATE_OVERRIDE(AudioSettings, unsigned int)
INSTANTIATE_OVERRIDE(AudioSettings, std::string)
INSTANTIATE_OVERRIDE(GPUSettings, bool)
INSTANTIATE_OVERRIDE(GPUSettings, unsigned int)
INSTANTIATE_OVERRIDE(VulkanSettings, int)
INSTANTIATE_OVERRIDE(VulkanSettings, bool)
#undef INSTANTIATE_OVERRIDE
