// The local users of the console: the list of users with their online-service account data, and
// the four pad slots that users are logged into. Records handed out stay valid while other
// users are added, removed or reloaded. Changes come from the main thread; game threads read
// through the copying queries, which take the store's lock as every change does.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct User {
    std::int32_t user_id = -1;
    std::string user_name;
    std::uint32_t user_color = 1;
    std::int32_t player_index = 0; // pad slot 1-4; other values: none
    bool logged_in = false;        // never stored
    std::string vosnet_npid;
    std::string vosnet_password; // secret: never logged
    std::string vosnet_token;    // secret: never logged
    std::string vosnet_email;
    bool vosnet_enabled = false;
    std::string np_country = "us";
    std::string np_language = "en";
    std::uint8_t np_age = 30;
    std::string np_date_of_birth = "1994-01-01";
};

struct Users {
    std::list<User> user; // a list, so records never move
    std::string commit_hash;
};

class UserManager {
public:
    static constexpr std::size_t MaxPlayers = 4;
    using LoggedInUsers = std::array<User*, MaxPlayers>;

    // First match from the start of the list, or null. For the main thread, which alone changes
    // the store.
    User* GetUserByID(std::int32_t user_id);
    User* GetUserByPlayerIndex(std::int32_t player_index);
    // Copies taken under the lock, for any thread.
    std::optional<User> CopyUserByID(std::int32_t user_id) const;
    std::array<std::optional<User>, MaxPlayers> CopyLoggedInUsers() const;
    Users CopyUsers() const;
    // The first user at player index 1; failing that the first user, or a new record when the
    // list is empty.
    User GetDefaultUser() const;
    std::vector<User> GetAllUsers() const;
    // Slots of players 1 to 4; null where a slot is empty.
    LoggedInUsers GetLoggedInUsers() const;

    // These save the process-wide users store where they change something.
    bool AddUser(const User& user);
    bool RemoveUser(std::int32_t user_id);
    bool RenameUser(std::int32_t user_id, const std::string& new_name);
    void SetPlayerIndex(std::int32_t user_id, std::int32_t player_index);
    bool SetDefaultUser(std::int32_t user_id);

    // Puts the user into pad slot `player_index` (1-4) and queues a login event; a user who held
    // the slot is logged out first. Logging a user in who holds another slot is a fatal error.
    void LoginUser(User* user, std::int32_t player_index);
    // Empties the user's slot and queues a logout event.
    void LogoutUser(User* user);

    static Users CreateDefaultUsers();
    // "Vostek", "Vostek-2".. become "Orvane", "Orvane-2"..; true when a name changed.
    bool RenameLegacyDefaultUsers();

    // Unlocked: for the main thread.
    const Users& GetUsers() const {
        return m_users;
    }
    // Takes a loaded list. Users that stay (by id) keep their records, so references to them
    // and their slots remain; slots of users that are gone are emptied.
    void SetUsers(Users users);

private:
    void DropFromSlots(const User* user);

    mutable std::mutex m_mutex;
    Users m_users;
    LoggedInUsers m_logged_in{};
};
