/*
 * Keeps user records in a list and points to the logged-in ones from an array of four slots, with
 * one mutex guarding both. The two lookups by id and by player index take no lock, while the
 * copying queries lock and hand out values. Methods that edit a record let go of the lock before
 * they ask the process-wide settings object to save, because saving copies the users under the
 * same mutex. Login and logout change slots and queue events without saving. A reload merges into
 * the old records, so that slot pointers stay good.
 */
#include <algorithm>
#include <string_view>
#include <utility>

#include "common/assert.h"
#include "core/libraries/system/userservice.h"
#include "core/user_manager.h"
#include "core/user_settings.h"

using Libraries::UserService::OrbisUserServiceEventType;

// Takes no lock itself, so AddUser and RenameUser can call it while they hold m_mutex, which one
// thread must not lock twice.
User* UserManager::GetUserByID(std::int32_t user_id) {
    for (User& user : m_users.user) {
        if (user.user_id == user_id) {
            return &user;
        }
    }
    return nullptr;
}

User* UserManager::GetUserByPlayerIndex(std::int32_t player_index) {
    for (User& user : m_users.user) {
        if (user.player_index == player_index) {
            return &user;
        }
    }
    return nullptr;
}

std::optional<User> UserManager::CopyUserByID(std::int32_t user_id) const {
    std::lock_guard lock{m_mutex};
    for (const User& user : m_users.user) {
        if (user.user_id == user_id) {
            return user;
        }
    }
    return std::nullopt;
}

std::array<std::optional<User>, UserManager::MaxPlayers> UserManager::CopyLoggedInUsers() const {
    std::lock_guard lock{m_mutex};
    std::array<std::optional<User>, MaxPlayers> slots;
    for (std::size_t i = 0; i < MaxPlayers; ++i) {
        if (m_logged_in[i] != nullptr) {
            // The record is copied while the lock is held; the caller gets a value, not a pointer
            // into the list.
            slots[i] = *m_logged_in[i];
        }
    }
    return slots;
}

Users UserManager::CopyUsers() const {
    std::lock_guard lock{m_mutex};
    return m_users;
}

User UserManager::GetDefaultUser() const {
    std::lock_guard lock{m_mutex};
    for (const User& user : m_users.user) {
        if (user.player_index == 1) {
            return user;
        }
    }
    return m_users.user.empty() ? User{} : m_users.user.front();
}

std::vector<User> UserManager::GetAllUsers() const {
    std::lock_guard lock{m_mutex};
    return {m_users.user.begin(), m_users.user.end()};
}

// The lock covers the copying of the array only; its pointers lead to the live records.
UserManager::LoggedInUsers UserManager::GetLoggedInUsers() const {
    std::lock_guard lock{m_mutex};
    return m_logged_in;
}

bool UserManager::AddUser(const User& user) {
    {
        std::lock_guard lock{m_mutex};
        // A taken id is refused before anything changes, so nothing is saved either.
        if (GetUserByID(user.user_id) != nullptr) {
            return false;
        }
        User& added = m_users.user.emplace_back(user);
        added.logged_in = false; // it holds no slot yet
    }
    UserSettingsImpl::SaveInstance();
    return true;
}

bool UserManager::RemoveUser(std::int32_t user_id) {
    bool removed = false;
    {
        std::lock_guard lock{m_mutex};
        // The walk goes on after a hit, so every record with this id is removed.
        for (auto it = m_users.user.begin(); it != m_users.user.end();) {
            if (it->user_id == user_id) {
                // Slots are matched by address, so they must be emptied before erase frees the
                // record they point to.
                DropFromSlots(&*it);
                it = m_users.user.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
    }
    if (!removed) {
        return false;
    }
    UserSettingsImpl::SaveInstance();
    return true;
}

bool UserManager::RenameUser(std::int32_t user_id, const std::string& new_name) {
    {
        std::lock_guard lock{m_mutex};
        User* user = GetUserByID(user_id);
        if (user == nullptr) {
            return false;
        }
        user->user_name = new_name;
    }
    UserSettingsImpl::SaveInstance();
    return true;
}

// Gives the index to one user and takes it from the others. With 1000 at index 1 and 1002 at index
// 3, a call for 1002 and index 1 leaves 1002 at 1 and 1000 at -1.
void UserManager::SetPlayerIndex(std::int32_t user_id, std::int32_t player_index) {
    {
        std::lock_guard lock{m_mutex};
        for (User& user : m_users.user) {
            if (user.user_id == user_id) {
                user.player_index = player_index;
            } else if (user.player_index == player_index) {
                user.player_index = -1;
            }
        }
    }
    UserSettingsImpl::SaveInstance();
}

bool UserManager::SetDefaultUser(std::int32_t user_id) {
    if (!CopyUserByID(user_id)) {
        return false;
    }
    // Index 1 is what GetDefaultUser looks for. This call saves as well but returns nothing, so
    // the save after it supplies the result.
    SetPlayerIndex(user_id, 1);
    return UserSettingsImpl::SaveInstance();
}

void UserManager::LoginUser(User* user, std::int32_t player_index) {
    if (user == nullptr || player_index < 1 || player_index > static_cast<int>(MaxPlayers)) {
        return;
    }
    std::lock_guard lock{m_mutex};
    User*& slot = m_logged_in[player_index - 1];
    // Logging the same user into the same slot again queues no second event.
    if (slot == user) {
        return;
    }
    // Runs before any change, so a user never ends up in two slots.
    for (std::size_t i = 0; i < MaxPlayers; ++i) {
        ASSERT_MSG(m_logged_in[i] != user, "User {} is already logged in as player {}",
                   user->user_id, i + 1);
    }
    if (slot != nullptr) {
        // The user who held the slot leaves it, and the game hears of it.
        User* previous = slot;
        slot = nullptr;
        previous->logged_in = false;
        // Queued ahead of the login below, so the events come in the order in which the slot
        // changes hands.
        Libraries::UserService::AddUserServiceEvent(
            {OrbisUserServiceEventType::Logout, previous->user_id});
    }
    user->logged_in = true;
    user->player_index = player_index;
    Libraries::UserService::AddUserServiceEvent({OrbisUserServiceEventType::Login, user->user_id});
    slot = user;
}

void UserManager::LogoutUser(User* user) {
    if (user == nullptr) {
        return;
    }
    std::lock_guard lock{m_mutex};
    user->logged_in = false;
    Libraries::UserService::AddUserServiceEvent({OrbisUserServiceEventType::Logout, user->user_id});
    // Guards the array access: a player index of -1 would otherwise become element -2.
    if (user->player_index >= 1 && user->player_index <= static_cast<int>(MaxPlayers)) {
        m_logged_in[user->player_index - 1] = nullptr;
    }
}

Users UserManager::CreateDefaultUsers() {
    Users users;
    constexpr const char* names[] = {"Orvane", "Orvane-2", "Orvane-3", "Orvane-4"};
    // For i = 2 this gives id 1002, "Orvane-3", colour 3 and player index 3.
    for (std::int32_t i = 0; i < 4; ++i) {
        User& user = users.user.emplace_back();
        user.user_id = 1000 + i;
        user.user_name = names[i];
        user.user_color = static_cast<std::uint32_t>(i + 1);
        user.player_index = i + 1;
    }
    return users;
}

bool UserManager::RenameLegacyDefaultUsers() {
    std::lock_guard lock{m_mutex};
    constexpr std::pair<std::string_view, const char*> renames[] = {
        {"Vostek", "Orvane"},
        {"Vostek-2", "Orvane-2"},
        {"Vostek-3", "Orvane-3"},
        {"Vostek-4", "Orvane-4"},
    };
    bool changed = false;
    for (User& user : m_users.user) {
        for (const auto& [old_name, new_name] : renames) {
            // Whole names are compared, so "Vostek-5" stays as it is. Saving is left to the
            // caller.
            if (user.user_name == old_name) {
                user.user_name = new_name;
                changed = true;
                break;
            }
        }
    }
    return changed;
}

void UserManager::SetUsers(Users users) {
    std::lock_guard lock{m_mutex};
    std::list<User> kept = std::move(m_users.user);
    std::list<User> result;
    for (User& loaded : users.user) {
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const User& old) {
            return old.user_id == loaded.user_id;
        });
        // Also taken by the second of two loaded users with one id, since the first has already
        // moved the old record out of `kept`.
        if (same == kept.end()) {
            result.push_back(std::move(loaded));
            continue;
        }
        // Reuse the record so references to it stay valid; a user in a slot stays there.
        const auto slot = std::find(m_logged_in.begin(), m_logged_in.end(), &*same);
        // Splicing moves the list node itself, so the record keeps its address and the slot
        // pointer still fits after the new values are assigned.
        result.splice(result.end(), kept, same);
        User& record = result.back();
        record = std::move(loaded);
        if (slot != m_logged_in.end()) {
            record.logged_in = true;
            record.player_index = static_cast<std::int32_t>(slot - m_logged_in.begin()) + 1;
        } else {
            record.logged_in = false;
        }
    }
    // What is left in `kept` had no match in the loaded list and is freed when this function
    // returns, so its slots are emptied first.
    for (const User& gone : kept) {
        DropFromSlots(&gone);
    }
    m_users.user = std::move(result);
    m_users.commit_hash = std::move(users.commit_hash);
}

void UserManager::DropFromSlots(const User* user) {
    for (User*& slot : m_logged_in) {
        if (slot == user) {
            slot = nullptr;
        }
    }
}
