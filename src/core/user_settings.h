// The process-wide local users store and its file users.json in the user root. The file holds
// the users' online-service secrets: it is only ever created readable by its owner, and an
// unreadable file is kept aside, never overwritten.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/user_manager.h"

class UserSettingsImpl {
public:
    static std::shared_ptr<UserSettingsImpl> GetInstance();
    static void SetInstance(std::shared_ptr<UserSettingsImpl> instance);

    // Reads users.json (creating it with the default users when it is missing). False when the
    // file was missing, could not be read completely, or could not be rewritten as needed.
    bool Load();
    // Writes the users into users.json, keeping the members it does not own; true when written.
    bool Save();
    static bool SaveInstance();

    UserManager& GetUserManager() {
        return m_manager;
    }
    const UserManager& GetUserManager() const {
        return m_manager;
    }

private:
    UserManager m_manager;
};

void to_json(nlohmann::json& j, const User& user);
