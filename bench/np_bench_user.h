// The one user of the NP benchmarks: online, with the account the benchmark's test server knows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/user_settings.h"

namespace Bench {

inline void InstallNpUser(std::int32_t user_id, const std::string& npid,
                          const std::string& password) {
    auto users = std::make_shared<UserSettingsImpl>();
    User user;
    user.user_id = user_id;
    user.vosnet_enabled = true;
    user.vosnet_npid = npid;
    user.vosnet_password = password;
    Users list;
    list.user = {user};
    users->GetUserManager().SetUsers(std::move(list));
    UserSettingsImpl::SetInstance(users);
}

} // namespace Bench
