/*
 * Keeps the process-wide settings store and carries its eight groups between memory, JSON views
 * and config.json. Load drops the game-specific values, reads the file under the config.json mutex
 * and fills the groups through ReadDocument; with nothing to read, CreateConfig takes over and
 * migrates config.toml or uses the defaults. Save takes the same mutex and merges the user values
 * over the existing file, so keys this program does not know survive. Changes to single groups go
 * through SetGroupValues and the override items, and stay in memory until Save is called. The
 * instance and the migration question each have their own lock, which covers the pointer and not
 * the object behind it.
 */
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/build_info.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/json_file.h"
#include "core/settings_json.h"

using nlohmann::json;

namespace EmulatorSettingsDetail {

std::mutex g_instance_mutex;
std::shared_ptr<EmulatorSettingsImpl> g_instance;
// The log source is installed once per process, even if SetInstance later swaps the store; the
// source looks the store up on each call, so it follows the swap.
std::once_flag g_log_source_once;

std::mutex g_question_mutex;
std::shared_ptr<ConfigMigrationQuestion> g_question;

// Only the user may read it: it can hold the trophy key.
constexpr unsigned ConfigFileMode = 0600;

constexpr Core::JsonFile::SaveLines SaveLines{
    .failed = "Error saving settings: {}",
    .unreadable = "Error saving settings: {} exists but cannot be read: {}",
    .not_replaced = "Error saving settings: {} was not replaced",
    .not_opened = "Failed to open config for writing: {}",
};

// "Tessaly" member and the "Input" key it mirrors.
constexpr std::pair<const char*, const char*> GyroMembers[] = {
    {"gyroSwapYawRoll", "gyro_swap_yaw_roll"},
    {"gyroInvertYaw", "gyro_invert_yaw"},
    {"gyroInvertX", "gyro_invert_x"},
    {"gyroInvertRoll", "gyro_invert_roll"},
};

std::filesystem::path UserRoot() {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir);
}

// The three number kinds count as one.
bool SameKind(const json& a, const json& b) {
    // Parsed text such as 80 is an unsigned number in nlohmann::json while an int setting converts
    // to a signed one, so comparing type() alone would refuse it. A fraction also passes here;
    // range and exact type are left to the group's reader.
    return a.is_number() ? b.is_number() : a.type() == b.type();
}

// Self may be const or not, and f must accept all eight group types. ResetToDefaults, ReadDocument
// and Save list the groups by hand, so a new group has to be added there as well as here.
template <typename Self, typename F>
void ForEachGroup(Self& self, F&& f) {
    f(self.general);
    f(self.network);
    f(self.log);
    f(self.debug);
    f(self.input);
    f(self.audio);
    f(self.gpu);
    f(self.vulkan);
}

// `f` of the group saved under `name`; nothing for a name no group has.
template <typename Self, typename F>
auto VisitGroup(Self& self, std::string_view name, F&& f)
    -> std::optional<decltype(f(self.general))> {
    // The type comes from calling f on the general group, so f has to give a convertible result
    // for the other groups too.
    std::optional<decltype(f(self.general))> result;
    ForEachGroup(self, [&](auto& group) {
        using Group = std::remove_cvref_t<decltype(group)>;
        // An engaged optional ends the search even when it holds false, so a failed SetGroupValues
        // is not confused with an unknown group name.
        if (!result && name == SettingsJson::GroupName<Group>()) {
            result = f(group);
        }
    });
    return result;
}

// Returns a copy of the pointer, so the question stays alive and the lock is free while the box
// waits for the player, even if SetMigrationQuestion replaces it meanwhile.
std::shared_ptr<ConfigMigrationQuestion> CurrentQuestion() {
    std::lock_guard lock{g_question_mutex};
    return g_question;
}

} // namespace EmulatorSettingsDetail

// The first call, or the first after SetInstance was given null, creates a store holding the
// built-in defaults; it does not read config.json, which takes a call to Load. The returned
// pointer keeps that store alive for the caller even after a swap.
std::shared_ptr<EmulatorSettingsImpl> EmulatorSettingsImpl::GetInstance() {
    std::shared_ptr<EmulatorSettingsImpl> instance;
    {
        std::lock_guard lock{EmulatorSettingsDetail::g_instance_mutex};
        if (!EmulatorSettingsDetail::g_instance) {
            EmulatorSettingsDetail::g_instance = std::make_shared<EmulatorSettingsImpl>();
        }
        instance = EmulatorSettingsDetail::g_instance;
    }
    // Outside the instance lock: the source itself calls GetInstance.
    std::call_once(EmulatorSettingsDetail::g_log_source_once, InstallLogSettingsSource);
    return instance;
}

// Callers that already hold the former instance go on using it; the new one is seen from the next
// GetInstance on.
void EmulatorSettingsImpl::SetInstance(std::shared_ptr<EmulatorSettingsImpl> instance) {
    std::lock_guard lock{EmulatorSettingsDetail::g_instance_mutex};
    EmulatorSettingsDetail::g_instance = std::move(instance);
}

void EmulatorSettingsImpl::InstallLogSettingsSource() {
    Common::Log::SetSettingsSource([] {
        const auto settings = GetInstance();
        // Read once, so that all fields below come from the same layer.
        const ConfigMode mode = settings->config_mode;
        const LogSettings& log = settings->log;
        Common::Log::Settings out;
        out.append = log.append.Get(mode);
        out.enable = log.enable.Get(mode);
        out.filter = log.filter.Get(mode);
        out.flush_level = log.flush_level.Get(mode);
        out.max_skip_duration = log.max_skip_duration.Get(mode);
        out.separate = log.separate.Get(mode);
        out.size_limit = log.size_limit.Get(mode);
        out.skip_duplicate = log.skip_duplicate.Get(mode);
        out.sync = log.sync.Get(mode);
        return out;
    });
}

// A null pointer withdraws the question; CreateConfig then acts as if the box could not be shown.
void EmulatorSettingsImpl::SetMigrationQuestion(std::shared_ptr<ConfigMigrationQuestion> question) {
    std::lock_guard lock{EmulatorSettingsDetail::g_question_mutex};
    EmulatorSettingsDetail::g_question = std::move(question);
}

// Assigning a fresh group resets all three layers, so the game-specific values go too. config_mode
// and the two flags for this run keep their state.
void EmulatorSettingsImpl::ResetToDefaults() {
    general = {};
    network = {};
    log = {};
    debug = {};
    input = {};
    audio = {};
    gpu = {};
    vulkan = {};
}

// Returns false for a path already listed and leaves its enabled flag alone. Paths are compared by
// their elements, not on disk: "/games" and "/games/" count as two folders.
bool EmulatorSettingsImpl::AddGameInstallDir(const std::filesystem::path& dir, bool enabled) {
    std::vector<GameInstallDir>& dirs = general.install_dirs.value;
    if (std::any_of(dirs.begin(), dirs.end(), [&](const auto& d) { return d.path == dir; })) {
        return false;
    }
    dirs.push_back({dir, enabled});
    return true;
}

// Removes the first match and does nothing for an unknown path. The two methods that set the whole
// list do not filter duplicates, so an equal second entry would remain.
void EmulatorSettingsImpl::RemoveGameInstallDir(const std::filesystem::path& dir) {
    std::vector<GameInstallDir>& dirs = general.install_dirs.value;
    const auto it =
        std::find_if(dirs.begin(), dirs.end(), [&](const auto& d) { return d.path == dir; });
    if (it != dirs.end()) {
        dirs.erase(it);
    }
}

void EmulatorSettingsImpl::SetGameInstallDirEnabled(const std::filesystem::path& dir,
                                                    bool enabled) {
    std::vector<GameInstallDir>& dirs = general.install_dirs.value;
    const auto it =
        std::find_if(dirs.begin(), dirs.end(), [&](const auto& d) { return d.path == dir; });
    if (it != dirs.end()) {
        it->enabled = enabled;
    }
}

// Marks each folder as enabled, so earlier disabled states are lost; SetAllGameInstallDirs takes
// the flags along.
void EmulatorSettingsImpl::SetGameInstallDirs(const std::vector<std::filesystem::path>& dirs) {
    std::vector<GameInstallDir> list;
    list.reserve(dirs.size());
    for (const auto& dir : dirs) {
        list.push_back({dir, true});
    }
    general.install_dirs.value = std::move(list);
}

void EmulatorSettingsImpl::SetAllGameInstallDirs(const std::vector<GameInstallDir>& dirs) {
    general.install_dirs.value = dirs;
}

// Leaves out disabled folders, so positions do not match GetGameInstallDirsEnabled, which has one
// flag per stored entry. With A on, B off and C on, this gives A, C while the flags are true,
// false, true; pair the flags with GetAllGameInstallDirs instead.
std::vector<std::filesystem::path> EmulatorSettingsImpl::GetGameInstallDirs() const {
    std::vector<std::filesystem::path> paths;
    for (const auto& dir : general.install_dirs.value) {
        if (dir.enabled) {
            paths.push_back(dir.path);
        }
    }
    return paths;
}

// A reference to the live list: adding, removing or resetting folders can invalidate its elements,
// so copy it before changing the list.
const std::vector<GameInstallDir>& EmulatorSettingsImpl::GetAllGameInstallDirs() const {
    return general.install_dirs.value;
}

std::vector<bool> EmulatorSettingsImpl::GetGameInstallDirsEnabled() const {
    std::vector<bool> flags;
    for (const auto& dir : general.install_dirs.value) {
        flags.push_back(dir.enabled);
    }
    return flags;
}

// This and the three accessors below work on the user's value whatever config_mode is, and the
// path is empty until one is set.
std::filesystem::path EmulatorSettingsImpl::GetFontDir() const {
    return general.font_dir.value;
}

void EmulatorSettingsImpl::SetFontDir(const std::filesystem::path& dir) {
    general.font_dir.value = dir;
}

std::filesystem::path EmulatorSettingsImpl::GetAddonInstallDir() const {
    return general.addon_install_dir.value;
}

void EmulatorSettingsImpl::SetAddonInstallDir(const std::filesystem::path& dir) {
    general.addon_install_dir.value = dir;
}

bool EmulatorSettingsImpl::ConnectedToNetwork() const {
    return network.connected_to_network.Get(config_mode);
}

// The flag for this run wins in each mode, even Clean. A relaxed load is enough because no other
// data is published through the flag.
bool EmulatorSettingsImpl::ShowFpsCounter() const {
    return show_fps_this_run.load(std::memory_order_relaxed) ||
           general.show_fps_counter.Get(config_mode);
}

bool EmulatorSettingsImpl::Load(const std::string& serial) {
    // Done before the serial is looked at, so values of a previous game are gone on both paths.
    ClearGameSpecificValues();
    if (!serial.empty()) {
        return false;
    }

    const std::filesystem::path folder = EmulatorSettingsDetail::UserRoot();
    const std::filesystem::path path = folder / "config.json";
    bool ok = true;
    Core::JsonFile::ReadStatus status;
    {
        // Save locks this mutex itself, so the block has to end before CreateConfig or Save is
        // called below; only the status is carried out of it.
        std::lock_guard lock{Core::JsonFile::ConfigJsonMutex()};
        Core::JsonFile::ReadResult file = Core::JsonFile::Read(path);
        status = file.status;
        if (status == Core::JsonFile::ReadStatus::Invalid ||
            status == Core::JsonFile::ReadStatus::TooLarge) {
            LOG_CRITICAL(Debug, "Error loading settings: {}", file.error);
            Core::JsonFile::KeepInvalid(path, Core::JsonFile::WhyKeptAside(file), false,
                                        EmulatorSettingsDetail::ConfigFileMode);
            // The version is empty again after this, so the check further down normally saves a
            // fresh file at once, while the result stays false.
            ResetToDefaults();
            ok = false;
        } else if (status == Core::JsonFile::ReadStatus::Ok) {
            std::vector<std::string> errors;
            ReadDocument(file.document, errors);
            if (!errors.empty()) {
                for (const std::string& error : errors) {
                    LOG_CRITICAL(Debug, "Error loading settings: {}", error);
                }
                // The refused values are rewritten by the next save; keep them.
                Core::JsonFile::KeepInvalid(
                    path, fmt::format("{} value(s) refused, the rest was loaded", errors.size()),
                    true, EmulatorSettingsDetail::ConfigFileMode);
                ok = false;
            }
        }
    }

    // Nothing was loaded in these two cases; CreateConfig fills the groups, and its result is the
    // result of the load.
    if (status == Core::JsonFile::ReadStatus::Missing ||
        status == Core::JsonFile::ReadStatus::Unreadable) {
        return CreateConfig(folder);
    }
    // Save stamps the build's commit id into the file. A file last saved by another build is
    // therefore rewritten once with this build's groups, and later loads by the same build leave
    // it alone.
    if (debug.config_version.Get(config_mode) != Common::BuildInfo::CommitId) {
        // Save stands first so that it runs even when ok is already false; swapping the operands
        // would skip it after a refused value.
        ok = Save() && ok;
    }
    return ok;
}

bool EmulatorSettingsImpl::CreateConfig(const std::filesystem::path& folder) {
    std::error_code ec;
    // symlink_status does not follow links, so a config.toml that is a dangling link still counts
    // as present. The error code overload keeps a failed lookup from throwing.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder / "config.toml", ec))) {
        const auto question = EmulatorSettingsDetail::CurrentQuestion();
        const auto answer = question ? question->Ask() : ConfigMigrationQuestion::Answer::NotShown;
        if (answer == ConfigMigrationQuestion::Answer::Update) {
            if (!TransferSettings()) {
                question->ShowTransferFailed();
                // Ends the process before Save can store a partly filled set of groups as
                // config.json. quick_exit runs no static destructors and no atexit handlers.
                std::quick_exit(1);
            }
            return Save();
        }
        if (answer == ConfigMigrationQuestion::Answer::NotShown) {
            LOG_WARNING(Config,
                        "config.toml was found but the migration question could not be shown; "
                        "running on the default settings, config.json is not written");
            ResetToDefaults();
            // With no config.json written, the next Load comes back here and can ask again.
            return false;
        }
    }
    // Reached without a config.toml or after the player chose the defaults. Saving also settles
    // the question, since later loads find config.json and do not come here.
    ResetToDefaults();
    return Save();
}

// Refused values are added to errors and reading goes on, so one bad entry does not cost the other
// groups. A group missing from the document is left as it was.
void EmulatorSettingsImpl::ReadDocument(const json& document, std::vector<std::string>& errors) {
    if (!document.is_object()) {
        return;
    }
    const auto load = [&](const char* name, auto& group) {
        if (const auto it = document.find(name); it != document.end()) {
            SettingsJson::LoadGroup(*it, group, errors);
        }
    };
    load("General", general);
    load("Network", network);
    if (const auto it = document.find("General"); it != document.end() && it->is_object()) {
        const auto net = document.find("Network");
        try {
            // Has to follow the loading of Network: it starts from the values just loaded and
            // fills in keys that the Network object lacks.
            TakeNetworkKeysFromGeneral(*it, net != document.end() ? *net : json::object());
        } catch (const std::exception& e) {
            // A value of the wrong kind makes the group reader throw. Caught here, it leaves the
            // network group unchanged and lets the groups below still load.
            errors.push_back(
                fmt::format("General (Network keys): {}", Core::JsonFile::ErrorText(e)));
        }
    }
    load("Log", log);
    load("Debug", debug);
    load("Input", input);
    load("Audio", audio);
    load("GPU", gpu);
    load("Vulkan", vulkan);

    const auto tessaly = document.find("Tessaly");
    if (tessaly == document.end() || !tessaly->is_object()) {
        return;
    }
    // Collects the members present under their Input names. As this is loaded after Input, a
    // Tessaly value wins: gyroInvertX true over gyro_invert_x false gives true.
    json gyro = json::object();
    for (const auto& [member, key] : EmulatorSettingsDetail::GyroMembers) {
        if (const auto it = tessaly->find(member); it != tessaly->end()) {
            gyro[key] = *it;
        }
    }
    if (!gyro.empty()) {
        // A separate list, so these messages can be marked as coming from Tessaly and not from the
        // Input object.
        std::vector<std::string> gyro_errors;
        SettingsJson::LoadGroup(gyro, input, gyro_errors);
        for (const std::string& error : gyro_errors) {
            errors.push_back("Tessaly as " + error);
        }
    }
}

// The serial is ignored: the file holds the user's values, not those of a game. False means that
// the file is read-only, could not be read for merging, or that converting or writing failed.
bool EmulatorSettingsImpl::Save(const std::string& /*serial*/) {
    debug.config_version.value = std::string{Common::BuildInfo::CommitId};
    const std::filesystem::path path = EmulatorSettingsDetail::UserRoot() / "config.json";

    // Held from reading the old file until the new one is finished, so no other holder of this
    // mutex can change the file in between and lose its change.
    std::lock_guard lock{Core::JsonFile::ConfigJsonMutex()};
    if (Core::JsonFile::ReadOnlyByPlayer(path)) {
        return false;
    }
    try {
        json fresh = json::object();
        fresh["General"] = general;
        fresh["Network"] = network;
        fresh["Log"] = log;
        fresh["Debug"] = debug;
        fresh["Input"] = input;
        fresh["Audio"] = audio;
        fresh["GPU"] = gpu;
        fresh["Vulkan"] = vulkan;

        std::string dropped; // why the existing file's content cannot be merged
        std::optional<Core::JsonFile::ReadResult> existing =
            Core::JsonFile::ReadForSave(path, EmulatorSettingsDetail::SaveLines, dropped);
        if (!existing) {
            return false;
        }
        const bool read = existing->status == Core::JsonFile::ReadStatus::Ok;
        if (read && !existing->document.is_object()) {
            dropped =
                fmt::format("its top level is a {}, not an object", existing->document.type_name());
        }
        // Merging starts from the old content when it was read and is an object, otherwise from an
        // empty object.
        json document = dropped.empty() && read ? std::move(existing->document) : json::object();
        // Objects are merged member by member, with the fresh value winning. An Input of {"mine":
        // 1, "gyro_invert_x": false} merged with a fresh true becomes {"mine": 1, "gyro_invert_x":
        // true}. Arrays are replaced whole.
        document.merge_patch(fresh);
        // This reference stays valid while Tessaly is inserted below, because nlohmann::json keeps
        // object members in a std::map.
        const json& input_object = document["Input"];
        for (const auto& [member, key] : EmulatorSettingsDetail::GyroMembers) {
            // The contains check is required: on a const object, operator[] must not be given a
            // missing key.
            if (input_object.is_object() && input_object.contains(key)) {
                json& tessaly = document["Tessaly"];
                // operator[] adds a missing member as null. An existing Tessaly object is kept,
                // and its other members with it.
                if (tessaly.is_null()) {
                    tessaly = json::object();
                }
                tessaly[member] = input_object[key];
            }
        }
        // Repeats the network keys in General, where TakeNetworkKeysFromGeneral looks for them.
        // When both objects hold a key, loading uses the one in Network.
        for (const auto& [key, value] : fresh["Network"].items()) {
            document["General"][key] = value;
        }
        // dump throws on text that is not valid UTF-8; doing it before FinishSave means that such
        // a failure leaves the file as it was.
        const std::string text = document.dump(2);

        return Core::JsonFile::FinishSave(path, EmulatorSettingsDetail::SaveLines, dropped, text,
                                          EmulatorSettingsDetail::ConfigFileMode);
    } catch (const std::exception& e) {
        LOG_ERROR(Config, "Error saving settings: {}", Core::JsonFile::ErrorText(e));
        return false;
    }
}

// True when each given key was known and accepted; an unknown group gives false. Nothing is
// written to disk.
bool EmulatorSettingsImpl::SetGroupValues(std::string_view group, const json& values,
                                          bool game_specific) {
    return EmulatorSettingsDetail::VisitGroup(*this, group,
                                              [&](auto& g) {
                                                  using Group = std::remove_cvref_t<decltype(g)>;
                                                  return SetGroupValuesOf<Group>(g, values,
                                                                                 game_specific);
                                              })
        .value_or(false);
}

// Checks all values before applying any, so a value of the wrong kind changes nothing. Unknown
// keys are skipped but make the result false: with one known and one unknown key, the known one is
// set and false is returned.
template <typename Group>
bool EmulatorSettingsImpl::SetGroupValuesOf(Group& group, const json& values, bool game_specific) {
    const std::string_view name = SettingsJson::GroupName<Group>();
    try {
        json base = group;
        json game_keys = json::object();
        if (game_specific) {
            // Used here just for its key names: it writes each overridable key, with null where
            // there is no difference, and a null member still counts as contained.
            WriteGameSpecificJson(group, game_keys);
        }
        const json& key_set = game_specific ? game_keys : base;
        json accepted = json::object();
        for (const auto& [key, value] : values.items()) {
            if (!key_set.contains(key)) {
                continue;
            }
            const json& current = base.at(key);
            if (!EmulatorSettingsDetail::SameKind(current, value)) {
                LOG_ERROR(Config, "{}.{} takes a {}, not a {}", name, key, current.type_name(),
                          value.type_name());
                return false;
            }
            accepted[key] = value;
        }
        if (game_specific) {
            std::vector<std::string> changes;
            ApplyGameSpecificJson(group, accepted, changes);
        } else {
            // The group reader needs every key, so the accepted values are laid over the complete
            // current set.
            for (const auto& [key, value] : accepted.items()) {
                base[key] = value;
            }
            // A copy keeps the default and game-specific layers, which the reader does not set,
            // and leaves the group untouched if the reader throws half-way.
            Group updated = group;
            from_json(base, updated);
            group = updated;
        }
        return accepted.size() == values.size();
    } catch (const std::exception& e) {
        LOG_ERROR(Config, "Error setting {} values: {}", name, Core::JsonFile::ErrorText(e));
        return false;
    }
}

void EmulatorSettingsImpl::ClearGameSpecificValues() {
    EmulatorSettingsDetail::ForEachGroup(*this, [](auto& group) {
        for (const OverrideItem& item : group.GetOverridableFields()) {
            // The item casts this pointer back to its own group type, so it must be the group that
            // supplied the list.
            item.clear(&group);
        }
    });
}

// Clean gives the built-in defaults and Global the user's values; Normal starts from the user's
// values and replaces the overridable ones by what each item reports. An unknown name gives a null
// JSON value.
json EmulatorSettingsImpl::GetGroupJson(std::string_view name) const {
    return EmulatorSettingsDetail::VisitGroup(
               *this, name,
               [&](const auto& group) -> json {
                   using Group = std::remove_cvref_t<decltype(group)>;
                   if (config_mode == ConfigMode::Clean) {
                       return Group{};
                   }
                   json j = group;
                   if (config_mode == ConfigMode::Normal) {
                       for (const auto& item : group.GetOverridableFields()) {
                           j[item.key] = item.get(&group);
                       }
                   }
                   return j;
               })
        .value_or(json{});
}

// Writes each overridable key, with null standing for "same as the user's value": user 60 and item
// 60 give null, user 60 and item 30 give 30. Other members already in out are kept.
template <typename Group>
void EmulatorSettingsImpl::WriteGameSpecificJson(const Group& group, json& out) {
    const json base = group;
    for (const OverrideItem& item : group.GetOverridableFields()) {
        json& member = out[item.key];
        member = item.get(&group);
        if (member == base.at(item.key)) {
            member = nullptr;
        }
    }
}

// Entries that are not overridable are ignored, and overridable keys missing from entries keep
// their present game value. Call ClearGameSpecificValues first to start from a clean layer.
template <typename Group>
void EmulatorSettingsImpl::ApplyGameSpecificJson(Group& group, const json& entries,
                                                 std::vector<std::string>& changes) {
    const std::vector<OverrideItem> items = group.GetOverridableFields();
    if (items.empty() || !entries.is_object()) {
        return;
    }
    for (const OverrideItem& item : items) {
        if (const auto it = entries.find(item.key); it != entries.end()) {
            item.apply(&group, *it, changes);
        }
    }
}

// The two template bodies are in this source file, so other sources can link to them only for the
// groups instantiated here. SetGroupValuesOf needs no entry, as SetGroupValues uses it in this
// file.
#define INSTANTIATE_GROUP(Group)                                                                   \
    template void EmulatorSettingsImpl::WriteGameSpecificJson<Group>(const Group&, json&);         \
    template void EmulatorSettingsImpl::ApplyGameSpecificJson<Group>(Group&, const json&,          \
                                                                     std::vector<std::string>&);
ORVANE_FOR_EACH_SETTINGS_GROUP(INSTANTIATE_GROUP)
#undef INSTANTIATE_GROUP

void EmulatorSettingsImpl::TakeNetworkKeysFromGeneral(const json& general_object,
                                                      const json& network_object) {
    const std::vector<OverrideItem> items = network.GetOverridableFields();
    if (items.empty() || !general_object.is_object()) {
        return;
    }
    // Starts from the complete group, because the reader throws if a key is missing.
    json merged = network;
    bool taken = false;
    for (const OverrideItem& item : items) {
        const auto it = general_object.find(item.key);
        if (it == general_object.end()) {
            continue;
        }
        // The Network object's own value has priority. With a and b in General and a in Network,
        // only b is taken.
        if (network_object.is_object() && network_object.contains(item.key)) {
            continue;
        }
        merged[item.key] = *it;
        taken = true;
    }
    if (taken) {
        // The group is replaced whole once the reader has succeeded, which also empties its
        // game-specific layer; Load has cleared that layer beforehand.
        NetworkSettings fresh{};
        from_json(merged, fresh);
        network = fresh;
    }
}

std::vector<std::string> EmulatorSettingsImpl::GetAllOverridableKeys() {
    std::vector<std::string> keys;
    // The key list belongs to the group types, so a temporary default store serves and the shared
    // instance is not touched. Keys come group by group in ForEachGroup order.
    const EmulatorSettingsImpl defaults;
    EmulatorSettingsDetail::ForEachGroup(defaults, [&](const auto& group) {
        for (const OverrideItem& item : group.GetOverridableFields()) {
            keys.emplace_back(item.key);
        }
    });
    return keys;
}

// Compares top-level keys only and copies their values whole. With a and b in reference, a source
// of b and c adds or overwrites b in out; a reference that is not an object lets nothing through.
void EmulatorSettingsImpl::CopyKnownKeys(const json& reference, json& out, const json& source) {
    for (const auto& [key, value] : source.items()) {
        if (reference.is_object() && reference.contains(key)) {
            out[key] = value;
        }
    }
}

void EmulatorSettingsImpl::PrintChangedSummary(const std::vector<std::string>& changes) {
    if (changes.empty()) {
        return;
    }
    LOG_DEBUG(Config, "Game-specific overrides applied:");
    for (const std::string& change : changes) {
        LOG_DEBUG(Config, "    * {}", change);
    }
}
