/*
 * Loads and saves the user list as the "Users" object of a JSON file and holds the shared instance
 * the program reaches it through. Load reads the file under the file mutex, hands the users to the
 * manager, and calls Save when the file is missing, an old default name was changed or the stored
 * commit hash is not this build's. Save reads the file again and lays its own members over it, so
 * other members survive. Save takes the file mutex itself, so Load must have released it by then.
 * The instance mutex guards the pointer only, not the object behind it.
 */
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/build_info.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/json_file.h"
#include "core/settings_json.h"
#include "core/user_settings.h"

using nlohmann::json;

namespace UserSettingsDetail {

std::mutex g_instance_mutex;
// Shared ownership lets a caller go on using an instance that SetInstance has since replaced.
std::shared_ptr<UserSettingsImpl> g_instance;
// Serialises the read-merge-write of users.json.
std::mutex g_file_mutex;

// Owner only: the file holds online-service passwords and tokens.
constexpr unsigned UsersFileMode = 0600;

constexpr Core::JsonFile::SaveLines SaveLines{
    .failed = "Error saving user settings: {}",
    .unreadable = "Error saving user settings: {} exists but cannot be read: {}",
    .not_replaced = "Error saving user settings: {} was not replaced",
    .not_opened = "Failed to open user settings for writing: {}",
};

// A users file others can read shows them the passwords and tokens in it: it is narrowed on
// the descriptor that was checked, and a link is never followed.
void NarrowToOwner(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Narrowing is an extra step: when it cannot be done, loading goes on.
    if (fd < 0) {
        return;
    }
    struct stat info {};
    // 077 covers all group and other bits. Mode 0644 leaves 044 and is narrowed; 0600 leaves 0 and
    // is not touched.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
        if (::fchmod(fd, UsersFileMode) == 0) {
            LOG_WARNING(Config,
                        "User settings were readable by other users, now by the owner only: {}",
                        path.string());
        } else {
            LOG_WARNING(Config,
                        "User settings are readable by other users and could not be "
                        "narrowed to the owner ({}): {}",
                        std::strerror(errno), path.string());
        }
    }
    ::close(fd);
}

std::filesystem::path UsersPath() {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "users.json";
}

// An absent key leaves the field as it was. So does a value of the wrong kind, because the
// conversion throws before the assignment; that case also adds a line to `errors`, and reading
// goes on with the next field.
template <typename T>
void ReadField(const json& element, const char* key, T& field, std::size_t index,
               std::vector<std::string>& errors) {
    const auto it = element.find(key);
    if (it == element.end()) {
        return;
    }
    try {
        field = SettingsJson::FromJson<T>(*it);
    } catch (const std::exception& e) {
        // The reason names kinds and ranges only, never the value: it may be a secret.
        errors.push_back(
            fmt::format("Users.user[{}].{}: {}", index, key, Core::JsonFile::ErrorText(e)));
    }
}

User ReadUser(const json& element, std::size_t index, std::vector<std::string>& errors) {
    User user;
    // A null entry counts as a user with the default values and is not reported as an error.
    if (element.is_null()) {
        return user;
    }
    if (!element.is_object()) {
        // Unlike a bad field, this gives up the whole list: the exception passes through ReadUsers
        // to Load, which falls back to the default users.
        throw std::runtime_error(fmt::format("Users.user[{}]: type must be object, but is {}",
                                             index, element.type_name()));
    }
    ReadField(element, "user_id", user.user_id, index, errors);
    ReadField(element, "user_name", user.user_name, index, errors);
    ReadField(element, "user_color", user.user_color, index, errors);
    ReadField(element, "player_index", user.player_index, index, errors);
    ReadField(element, "vosnet_npid", user.vosnet_npid, index, errors);
    ReadField(element, "vosnet_password", user.vosnet_password, index, errors);
    ReadField(element, "vosnet_token", user.vosnet_token, index, errors);
    ReadField(element, "vosnet_email", user.vosnet_email, index, errors);
    ReadField(element, "vosnet_enabled", user.vosnet_enabled, index, errors);
    ReadField(element, "np_country", user.np_country, index, errors);
    ReadField(element, "np_language", user.np_language, index, errors);
    ReadField(element, "np_age", user.np_age, index, errors);
    ReadField(element, "np_date_of_birth", user.np_date_of_birth, index, errors);
    return user;
}

json UsersJson(const Users& users) {
    json list = json::array();
    for (const User& user : users.user) {
        // The conversion goes through to_json for User, so the keys are set in that one place.
        list.push_back(user);
    }
    return json{{"user", std::move(list)}, {"commit_hash", users.commit_hash}};
}

// The "Users" object of a document laid over the default users. Throws for a structure that
// cannot hold users at all; a field of the wrong kind keeps the new-record value and is listed.
Users ReadUsers(const json& document, std::vector<std::string>& errors) {
    Users defaults = UserManager::CreateDefaultUsers();
    if (!document.is_object()) {
        return defaults;
    }
    const auto member = document.find("Users");
    if (member == document.end()) {
        return defaults;
    }
    if (!member->is_object()) {
        throw std::runtime_error(
            fmt::format("Users: type must be object, but is {}", member->type_name()));
    }
    json merged = UsersJson(defaults);
    // Members are replaced whole, not merged more deeply. A file without "user" keeps the four
    // default users, while a file that lists one user yields just that one.
    for (const auto& [key, value] : member->items()) {
        merged[key] = value;
    }
    const json& list = merged["user"];
    if (!list.is_array()) {
        throw std::runtime_error(
            fmt::format("Users.user: type must be array, but is {}", list.type_name()));
    }
    Users users;
    for (std::size_t i = 0; i < list.size(); ++i) {
        users.user.push_back(ReadUser(list[i], i, errors));
    }
    try {
        users.commit_hash = SettingsJson::FromJson<std::string>(merged["commit_hash"]);
    } catch (const std::exception& e) {
        // A bad hash costs only the hash; the users read above are kept.
        errors.push_back(fmt::format("Users.commit_hash: {}", Core::JsonFile::ErrorText(e)));
    }
    return users;
}

} // namespace UserSettingsDetail

// The keys must match those in ReadUser, or a saved value is not found on the next load and falls
// back to its default. logged_in is left out because it describes the running session.
void to_json(json& j, const User& user) {
    j = json{
        {"user_id", user.user_id},
        {"user_name", user.user_name},
        {"user_color", user.user_color},
        {"player_index", user.player_index},
        {"vosnet_npid", user.vosnet_npid},
        {"vosnet_password", user.vosnet_password},
        {"vosnet_token", user.vosnet_token},
        {"vosnet_email", user.vosnet_email},
        {"vosnet_enabled", user.vosnet_enabled},
        {"np_country", user.np_country},
        {"np_language", user.np_language},
        {"np_age", user.np_age},
        {"np_date_of_birth", user.np_date_of_birth},
    };
}

std::shared_ptr<UserSettingsImpl> UserSettingsImpl::GetInstance() {
    std::lock_guard lock{UserSettingsDetail::g_instance_mutex};
    // Checked under the lock, so threads that arrive together get the same object. A new instance
    // has no users until Load or another call fills it.
    if (!UserSettingsDetail::g_instance) {
        UserSettingsDetail::g_instance = std::make_shared<UserSettingsImpl>();
    }
    return UserSettingsDetail::g_instance;
}

// After a null is passed, the next GetInstance creates a new, empty instance.
void UserSettingsImpl::SetInstance(std::shared_ptr<UserSettingsImpl> instance) {
    std::lock_guard lock{UserSettingsDetail::g_instance_mutex};
    UserSettingsDetail::g_instance = std::move(instance);
}

bool UserSettingsImpl::SaveInstance() {
    return GetInstance()->Save();
}

bool UserSettingsImpl::Load() {
    const std::filesystem::path path = UserSettingsDetail::UsersPath();
    Core::JsonFile::ReadResult file;
    Users loaded;
    bool ok = true;
    {
        // This scope ends before the calls to Save below, which lock the same mutex; holding it
        // across them would deadlock.
        std::lock_guard lock{UserSettingsDetail::g_file_mutex};
        file = Core::JsonFile::Read(path);
        if (file.status != Core::JsonFile::ReadStatus::Missing) {
            UserSettingsDetail::NarrowToOwner(path);
        }
        switch (file.status) {
        case Core::JsonFile::ReadStatus::Missing:
            break;
        case Core::JsonFile::ReadStatus::Unreadable:
            LOG_ERROR(Config, "Failed to open user settings: {}", path.string());
            // Nothing is written over a file that could not be read; the run still needs users.
            if (m_manager.GetUsers().user.empty()) {
                m_manager.SetUsers(UserManager::CreateDefaultUsers());
            }
            // Leaves before SetUsers and Save, so users already in memory stay as they are.
            return false;
        case Core::JsonFile::ReadStatus::Invalid:
        case Core::JsonFile::ReadStatus::TooLarge:
            LOG_CRITICAL(Debug, "Error loading user settings: {}", file.error);
            Core::JsonFile::KeepInvalid(path, Core::JsonFile::WhyKeptAside(file), false,
                                        UserSettingsDetail::UsersFileMode);
            loaded = UserManager::CreateDefaultUsers();
            ok = false;
            break;
        case Core::JsonFile::ReadStatus::Ok: {
            std::vector<std::string> errors;
            try {
                loaded = UserSettingsDetail::ReadUsers(file.document, errors);
            } catch (const std::exception& e) {
                // Replaces the field errors gathered so far, since the defaults now stand in for
                // the whole list.
                errors.assign(1, Core::JsonFile::ErrorText(e));
                loaded = UserManager::CreateDefaultUsers();
            }
            if (!errors.empty()) {
                for (const std::string& error : errors) {
                    LOG_CRITICAL(Debug, "Error loading user settings: {}", error);
                }
                // The next save rewrites what was refused; keep the file as it was.
                Core::JsonFile::KeepInvalid(path, fmt::format("{} value(s) refused", errors.size()),
                                            true, UserSettingsDetail::UsersFileMode);
                // The fields that were accepted are still used; false only reports that the file
                // was not read completely.
                ok = false;
            }
            break;
        }
        }
    }

    if (file.status == Core::JsonFile::ReadStatus::Missing) {
        // A store that already has users keeps them, and they are what the new file gets.
        if (m_manager.GetUsers().user.empty()) {
            m_manager.SetUsers(UserManager::CreateDefaultUsers());
        }
        // The result is not needed, as a missing file is reported as false either way.
        Save();
        return false;
    }
    m_manager.SetUsers(std::move(loaded));
    // Must follow SetUsers, because it works on the names now held by the manager.
    const bool renamed = m_manager.RenameLegacyDefaultUsers();
    if (renamed || m_manager.GetUsers().commit_hash != Common::BuildInfo::CommitId) {
        // Save stands first so that it runs even when `ok` is already false; the other way round,
        // && would skip it.
        ok = Save() && ok;
    }
    return ok;
}

bool UserSettingsImpl::Save() {
    const std::filesystem::path path = UserSettingsDetail::UsersPath();
    // Held from the read to the write, so two saves cannot lose each other's changes. The
    // manager's mutex is taken inside this one by CopyUsers, so code that holds the manager's
    // mutex must not call Save.
    std::lock_guard lock{UserSettingsDetail::g_file_mutex};
    try {
        json users = UserSettingsDetail::UsersJson(m_manager.CopyUsers());
        // Overrides the hash that came from the loaded file, so that the next Load by the same
        // build sees a match and does not rewrite the file for it.
        users["commit_hash"] = std::string{Common::BuildInfo::CommitId};

        std::string dropped;
        std::optional<Core::JsonFile::ReadResult> existing =
            Core::JsonFile::ReadForSave(path, UserSettingsDetail::SaveLines, dropped);
        if (!existing) {
            return false;
        }
        // With no usable document to merge into, the save starts from an empty object.
        json document = existing->status == Core::JsonFile::ReadStatus::Ok
                            ? std::move(existing->document)
                            : json::object();
        if (document.is_object() && document.contains("Users") && document["Users"].is_object()) {
            // The "user" array is replaced as a whole, so removed users vanish from the file,
            // while members of "Users" under other keys stay.
            for (const auto& [key, value] : users.items()) {
                document["Users"][key] = value;
            }
        } else {
            // Throws for a document that is not an object: such a file is left alone.
            document["Users"] = std::move(users);
        }
        // The text is complete before FinishSave is called. dump throws for a string that is not
        // valid UTF-8, and the save then ends in the handler below.
        const std::string text = document.dump(2);

        return Core::JsonFile::FinishSave(path, UserSettingsDetail::SaveLines, dropped, text,
                                          UserSettingsDetail::UsersFileMode);
    } catch (const std::exception& e) {
        LOG_ERROR(Config, "Error saving user settings: {}", Core::JsonFile::ErrorText(e));
        return false;
    }
}
