// The emulator's settings store: eight groups of settings, each setting with a built-in
// default, the user's value (what config.json holds) and an optional value for the running
// game, read through one store-wide ConfigMode. Also the group JSON views, the game-specific
// layer, config.json itself and the one-time migration of the old config.toml.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

enum class ConfigMode : std::uint32_t {
    Normal = 0, // the game's value where one is set, else the user's
    Global = 1, // the user's value
    Clean = 2,  // the built-in default
};

namespace SettingsDetail {

// Scalars are kept in relaxed atomics: the volume is written by the hotkeys and the control
// channel while the audio threads read it. Relaxed loads and stores are plain moves on x86-64.
template <typename T>
class RelaxedValue {
public:
    RelaxedValue() = default;
    RelaxedValue(T v) : stored{v} {}
    RelaxedValue(const RelaxedValue& other) : stored{other.load()} {}
    RelaxedValue& operator=(const RelaxedValue& other) {
        store(other.load());
        return *this;
    }
    RelaxedValue& operator=(T v) {
        store(v);
        return *this;
    }
    operator T() const {
        return load();
    }
    T load() const {
        return stored.load(std::memory_order_relaxed);
    }
    void store(T v) {
        stored.store(v, std::memory_order_relaxed);
    }

private:
    std::atomic<T> stored{};
};

// std::optional's interface as far as the store uses it, over two relaxed atomics. A reader
// racing a writer sees either the old or the new value, never a torn one.
template <typename T>
class RelaxedOptional {
public:
    RelaxedOptional() = default;
    RelaxedOptional(std::nullopt_t) {}
    RelaxedOptional(T v) {
        *this = v;
    }
    RelaxedOptional(const RelaxedOptional& other) {
        *this = other;
    }
    RelaxedOptional& operator=(const RelaxedOptional& other) {
        if (other.has_value()) {
            *this = *other;
        } else {
            reset();
        }
        return *this;
    }
    RelaxedOptional& operator=(T v) {
        stored.store(v, std::memory_order_relaxed);
        engaged.store(true, std::memory_order_release);
        return *this;
    }
    RelaxedOptional& operator=(std::nullopt_t) {
        reset();
        return *this;
    }
    void reset() {
        engaged.store(false, std::memory_order_release);
    }
    bool has_value() const {
        return engaged.load(std::memory_order_acquire);
    }
    explicit operator bool() const {
        return has_value();
    }
    T operator*() const {
        return stored.load(std::memory_order_relaxed);
    }
    T value_or(T fallback) const {
        return has_value() ? **this : fallback;
    }

private:
    std::atomic<T> stored{};
    std::atomic<bool> engaged{false};
};

} // namespace SettingsDetail

// One setting with its three layers.
template <typename T>
struct Setting {
    using value_type = T;
    using Stored = std::conditional_t<std::is_arithmetic_v<T>, SettingsDetail::RelaxedValue<T>, T>;
    using StoredOptional = std::conditional_t<std::is_arithmetic_v<T>,
                                              SettingsDetail::RelaxedOptional<T>, std::optional<T>>;

    Stored default_value{};
    Stored value{};
    StoredOptional game_specific_value{};

    Setting() = default;
    Setting(T v) : default_value(v), value(std::move(v)) {}

    T Get(ConfigMode mode) const {
        switch (mode) {
        case ConfigMode::Normal:
            return GameOrUserValue();
        case ConfigMode::Clean:
            return default_value;
        default:
            return value;
        }
    }
    T GameOrUserValue() const {
        if (game_specific_value.has_value()) {
            return *game_specific_value;
        }
        return value;
    }
};

struct GameInstallDir {
    std::filesystem::path path;
    bool enabled = true;

    bool operator==(const GameInstallDir&) const = default;
};

// One overridable key of one group, handled without knowing its value type. The group record
// arrives untyped and must be the store's member of the item's group type.
struct OverrideItem {
    const char* key = nullptr;
    std::function<void(void* group, const nlohmann::json& entry, std::vector<std::string>& changes)>
        apply;
    std::function<nlohmann::json(const void* group)> get;
    std::function<void(void* group)> clear;
};

struct GeneralSettings {
    Setting<std::vector<GameInstallDir>> install_dirs{};
    Setting<std::filesystem::path> addon_install_dir{};
    Setting<std::filesystem::path> home_dir{};
    Setting<std::filesystem::path> font_dir{};
    Setting<std::filesystem::path> game_directory{};
    Setting<int> volume_slider{100};
    Setting<bool> neo_mode{false};
    Setting<bool> dev_kit_mode{false};
    Setting<int> extra_dmem_in_mbytes{0};
    Setting<int> extra_fmem_in_mbytes{0};
    Setting<bool> trophy_popup_disabled{false};
    Setting<double> trophy_notification_duration{6.0};
    Setting<std::string> trophy_notification_side{"right"};
    Setting<bool> show_splash{false};
    Setting<bool> show_fps_counter{false};
    Setting<int> console_language{1};
    Setting<bool> redzone_patches{false};
    Setting<bool> legacy_cpu_patches{false};
    Setting<bool> nvidia_driver_notice{true};
    // The console's key (and IV) for enciphered trophy files, which the player supplies: 32
    // hexadecimal digits, or 64 with the IV behind the key. A secret: never logged or shown.
    Setting<std::string> trophy_key{""};
    // Where the updater looks for releases: an HTTPS base URL and the release page's owner and
    // repository names.
    Setting<std::string> update_host{"https://api.github.com"};
    Setting<std::string> update_owner{"orvane"};
    Setting<std::string> update_repository{"orvane"};
    // The release key that signs every update: its raw Ed25519 public key in 64 hexadecimal
    // digits.
    Setting<std::string> update_public_key{
        "49a9af101806a0bced45c64bfc41056585f173add75101ab46c707aadf3647d9"};

    std::vector<OverrideItem> GetOverridableFields() const;
};

// The default online service; the ports are fixed, the host is a deployment choice.
inline constexpr const char* DefaultVosNetServer = "vosnet.orvane.net:31313";
inline constexpr const char* DefaultVosNetWebApiServer = "http://vosnet.orvane.net:31315";

struct NetworkSettings {
    Setting<bool> connected_to_network{false};
    Setting<bool> vos_net_enabled{false};
    Setting<std::string> vosnet_server{DefaultVosNetServer};
    Setting<std::string> vosnet_webapi_server{DefaultVosNetWebApiServer};
    // The online service's web page of the player's trophies; no address is built in, and the
    // launcher offers no link while this is empty.
    Setting<std::string> vosnet_trophies_page{""};
    Setting<bool> enable_upnp{true};
    Setting<int> p2p_port{3658};
    Setting<bool> disable_https{false};
    Setting<bool> enable_device_discovery{false};

    std::vector<OverrideItem> GetOverridableFields() const;
};

struct LogSettings {
    Setting<bool> append{false};
    Setting<bool> enable{true};
    Setting<std::string> filter{""};
    Setting<std::string> flush_level{""};
    Setting<unsigned int> max_skip_duration{5000};
    Setting<bool> separate{false};
    Setting<unsigned long long> size_limit{104857600};
    Setting<bool> skip_duplicate{true};
    Setting<bool> sync{true};

    std::vector<OverrideItem> GetOverridableFields() const;
};

struct DebugSettings {
    Setting<bool> debug_dump{false};
    Setting<std::string> config_version{""};
    Setting<std::string> recompiled_library{""};

    std::vector<OverrideItem> GetOverridableFields() const;
};

struct InputSettings {
    Setting<int> cursor_state{1};
    Setting<int> cursor_hide_timeout{5};
    Setting<int> usb_device_backend{0};
    Setting<bool> use_special_pad{false};
    Setting<int> special_pad_class{1};
    Setting<bool> motion_controls_enabled{true};
    Setting<bool> gyro_swap_yaw_roll{false};
    Setting<bool> gyro_invert_yaw{false};
    Setting<bool> gyro_invert_x{false};
    Setting<bool> gyro_invert_roll{false};
    Setting<int> gyro_deadzone{0};
    Setting<bool> use_unified_input_config{true};
    Setting<std::string> default_controller_id{""};
    Setting<bool> background_controller_input{false};
    Setting<bool> ime_accessibility_enabled{false};
    Setting<bool> ime_url_mail_short_panel{false};
    Setting<bool> is_circle_enter{false};
    Setting<int> camera_id{-1};
    Setting<bool> use_mice_as_mice{false};
    Setting<bool> use_keyboard_as_keyboard{false};
    Setting<bool> vibration_enabled{true};

    std::vector<OverrideItem> GetOverridableFields() const;
};

struct AudioSettings {
    Setting<unsigned int> audio_backend{0};
    Setting<std::string> sdl_mic_device{"Default Device"};
    Setting<std::string> sdl_main_output_device{"Default Device"};
    Setting<std::string> sdl_padSpk_output_device{"Default Device"};
    Setting<std::string> openal_mic_device{"Default Device"};
    Setting<std::string> openal_main_output_device{"Default Device"};
    Setting<std::string> openal_padSpk_output_device{"Default Device"};
    Setting<unsigned int> openal_hrtf{0};
    Setting<unsigned int> openal_output_mode{0};

    std::vector<OverrideItem> GetOverridableFields() const;
};

struct GPUSettings {
    Setting<unsigned int> internal_screen_width{1280};
    Setting<unsigned int> internal_screen_height{720};
    Setting<bool> vk_record_thread{true};
    Setting<bool> readback_offload{false};
    Setting<unsigned int> pending_pop_throttle{64};
    Setting<bool> backing_write_memo{true};
    Setting<bool> static_color_write_mask{true};
    Setting<bool> desc_heap_recycle{true};
    Setting<unsigned int> vblank_frequency{60};

    std::vector<OverrideItem> GetOverridableFields() const;
};

struct VulkanSettings {
    Setting<int> gpu_id{-1};
    Setting<bool> vkvalidation_enabled{false};
    Setting<bool> vkvalidation_core_enabled{true};
    Setting<bool> vkvalidation_sync_enabled{false};
    Setting<bool> vkvalidation_gpu_enabled{false};
    Setting<bool> vkcrash_diagnostic_enabled{false};
    Setting<bool> vkhost_markers{false};

    std::vector<OverrideItem> GetOverridableFields() const;
};

// Builds the override item of one Setting<T> member of a group record. Instantiated for the
// value types that the groups' override lists use.
template <typename Group, typename T>
OverrideItem make_override(const char* key, Setting<T> Group::*member);

// JSON form of the groups (user values only) and the group readers. A reader needs every key
// of its group and sets only the user values; integers out of their type's range and values of
// the wrong kind are refused with an exception.
void to_json(nlohmann::json& j, const GameInstallDir& dir);
void from_json(const nlohmann::json& j, GameInstallDir& dir);
#define ORVANE_SETTINGS_GROUP_JSON(Group)                                                          \
    void to_json(nlohmann::json& j, const Group& group);                                           \
    void from_json(const nlohmann::json& j, Group& group);
ORVANE_SETTINGS_GROUP_JSON(GeneralSettings)
ORVANE_SETTINGS_GROUP_JSON(NetworkSettings)
ORVANE_SETTINGS_GROUP_JSON(LogSettings)
ORVANE_SETTINGS_GROUP_JSON(DebugSettings)
ORVANE_SETTINGS_GROUP_JSON(InputSettings)
ORVANE_SETTINGS_GROUP_JSON(AudioSettings)
ORVANE_SETTINGS_GROUP_JSON(GPUSettings)
ORVANE_SETTINGS_GROUP_JSON(VulkanSettings)
#undef ORVANE_SETTINGS_GROUP_JSON

// The question asked when only the old config.toml exists. The program installs a message box;
// without one installed the question counts as not shown.
class ConfigMigrationQuestion {
public:
    enum class Answer {
        Update,   // migrate config.toml
        Defaults, // start from the defaults (also: the box was closed without a choice)
        NotShown, // no box could be shown: decide nothing, ask again next time
    };
    virtual ~ConfigMigrationQuestion() = default;
    virtual Answer Ask() = 0;
    // Tells the player that the migration failed; the program ends right after.
    virtual void ShowTransferFailed() = 0;
};

class EmulatorSettingsImpl {
public:
    GeneralSettings general;
    NetworkSettings network;
    LogSettings log;
    DebugSettings debug;
    InputSettings input;
    AudioSettings audio;
    GPUSettings gpu;
    VulkanSettings vulkan;

    ConfigMode config_mode = ConfigMode::Normal;
    // The online client gave up for this run; never saved.
    std::atomic<bool> vosnet_disabled_this_run{false};
    // --show-fps: the counter is shown for this run; never saved.
    std::atomic<bool> show_fps_this_run{false};

    static std::shared_ptr<EmulatorSettingsImpl> GetInstance();
    static void SetInstance(std::shared_ptr<EmulatorSettingsImpl> instance);
    // Points the log set-up at the "Log" group of the current instance, read through its mode.
    // GetInstance does it once by itself.
    static void InstallLogSettingsSource();
    static void SetMigrationQuestion(std::shared_ptr<ConfigMigrationQuestion> question);

    void ResetToDefaults();

    bool AddGameInstallDir(const std::filesystem::path& dir, bool enabled = true);
    void RemoveGameInstallDir(const std::filesystem::path& dir);
    void SetGameInstallDirEnabled(const std::filesystem::path& dir, bool enabled);
    void SetGameInstallDirs(const std::vector<std::filesystem::path>& dirs);
    void SetAllGameInstallDirs(const std::vector<GameInstallDir>& dirs);
    std::vector<std::filesystem::path> GetGameInstallDirs() const;
    const std::vector<GameInstallDir>& GetAllGameInstallDirs() const;
    std::vector<bool> GetGameInstallDirsEnabled() const;
    std::filesystem::path GetFontDir() const;
    void SetFontDir(const std::filesystem::path& dir);
    std::filesystem::path GetAddonInstallDir() const;
    void SetAddonInstallDir(const std::filesystem::path& dir);

    // Whether the developer overlay shows the frame-rate counter in this run.
    bool ShowFpsCounter() const;
    // Whether the player lets the game reach the network, in the current mode.
    bool ConnectedToNetwork() const;

    // config.json in the user root. Load with an empty serial reads (or creates) it; with a
    // serial it only clears the game-specific values and returns false. Both return false
    // when the file could not be read or written as asked, with the reason in the log.
    bool Load(const std::string& serial);
    bool Save(const std::string& serial = {});
    bool SetGroupValues(std::string_view group, const nlohmann::json& values, bool game_specific);

    // Fills the store from config.toml in the user root; false when it cannot be read.
    bool TransferSettings();
    // Replaces `setting` whole by the string under `key` of the TOML table `node`, or by its own
    // default when there is none. Defined for the TOML reader's value type only.
    template <typename TomlNode>
    static void TransferString(Setting<std::string>& setting, const TomlNode& node,
                               std::string_view key);

    void ClearGameSpecificValues();
    nlohmann::json GetGroupJson(std::string_view name) const;
    template <typename Group>
    static void WriteGameSpecificJson(const Group& group, nlohmann::json& out);
    template <typename Group>
    static void ApplyGameSpecificJson(Group& group, const nlohmann::json& entries,
                                      std::vector<std::string>& changes);
    void TakeNetworkKeysFromGeneral(const nlohmann::json& general, const nlohmann::json& network);
    static std::vector<std::string> GetAllOverridableKeys();
    static void CopyKnownKeys(const nlohmann::json& reference, nlohmann::json& out,
                              const nlohmann::json& source);
    static void PrintChangedSummary(const std::vector<std::string>& changes);

private:
    bool CreateConfig(const std::filesystem::path& folder);
    void ReadDocument(const nlohmann::json& document, std::vector<std::string>& errors);
    template <typename Group>
    static bool SetGroupValuesOf(Group& group, const nlohmann::json& values, bool game_specific);
};
